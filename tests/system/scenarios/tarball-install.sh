# What an integrator and an application developer do with the tarballs,
# by the README's own command lines, on the ARM board as it is before
# they are unpacked (pc/emulated-board/run --bare):
# - make board-tarball: the rootfs tarball carries no module and nothing
#   under /home/app;
# - the module built from the SDK's source with the README's command,
#   against the ARM board's kernel tree and with its toolchain;
# - the README's two C examples built with its SDK command line against
#   another C library than musl: Debian's armel glibc, static;
# - on the board: an application already at /home/app/norvel survives the
#   unpacking; the sample tried as the README says; S90kelmora loads the
#   module and starts the daemon and norvel; the README's checklist; the
#   environment read as a user who is not root, and a change refused to
#   him; the glibc-built supervision example put in place as the README
#   says: the daemon finds the sample gone, launches it, and its
#   heartbeats keep it beyond a window.
only_on arm "the tarballs are built for the board's CPU"

readme() { "$REPO/tests/readme" "$@" || fail "the README lacks: $*"; }

# --- On the PC -------------------------------------------------------------
# Under the board's preparation lock: a preparation in the other lane must
# not read build-arm while make rebuilds it.
(cd "$REPO" && flock build/vm-arm/lock make --no-print-directory board-tarball) > tarball.log 2>&1 ||
	fail "make board-tarball failed: $(tail -n 20 tarball.log)"
cp "$REPO/build-arm/kelmora-rootfs.tar.gz" .
mkdir sdk
tar -xzf "$REPO/build-arm/kelmora-sdk.tar.gz" -C sdk
tar -tzf kelmora-rootfs.tar.gz > rootfs.list
unwanted=$(grep -E '^\./home/|\.ko$' rootfs.list)
[ -z "$unwanted" ] || fail "the rootfs tarball carries: $unwanted"

# The ARM board's kernel gets the board services from kelboard, a module:
# modpost is told its symbols (the board's own kernel exports them itself).
readme command '^make -C kelubootenv ' > module-command
(cd sdk && CROSS_COMPILE=arm-linux-gnueabi- KDIR=$REPO/build-arm/linux-source-6.1 \
	KBUILD_EXTRA_SYMBOLS=$REPO/build-arm/kelboard/Module.symvers sh -e "$SCENARIO_DIR/module-command") \
	> module-build.log 2>&1 || fail "the README's module command failed: $(tail -n 20 module-build.log)"
! grep -qiE 'warning|error' module-build.log || fail "the module built with warnings: $(grep -iE 'warning|error' module-build.log)"
cp sdk/kelubootenv/kelubootenv.ko .

readme command 'gcc .*lib/libkelenv\.a' > sdk-command
for n in 1 2; do
	readme example $n > sdk/app.c
	(cd sdk && CROSS_COMPILE=arm-linux-gnueabi- sh -e "$SCENARIO_DIR/sdk-command") > example-$n.log 2>&1 ||
		fail "README example $n does not build with the README's SDK command: $(cat example-$n.log)"
	[ ! -s example-$n.log ] || fail "README example $n built with warnings: $(cat example-$n.log)"
	mv sdk/app example-$n
	grep -qa 'Fatal glibc error' example-$n || fail "example $n is not linked with glibc"
done
echo "measured: the README's examples linked with Debian's armel glibc: $(stat -c %s example-1) and $(stat -c %s example-2) bytes"

readme command '^tar -xzf kelmora-rootfs' > install-command
readme command '^mkdir -p /home/app && cp /usr/lib/kelmora/norvel' > sample-command
readme command '^cp app /home/app/norvel\.new' > replace-command
readme block '### Is it working?' > checklist
[ "$(wc -l < checklist)" -ge 4 ] || fail "the README's checklist has $(wc -l < checklist) lines"

# --- On the board --------------------------------------------------------
board --bare --timeout 240 -- '
. /host/board-lib.sh
# syslogd with its log in memory, which the checklist reads with logread.
killall syslogd
while pidof syslogd > /dev/null; do usleep 100000; done
rm -f /dev/log
syslogd -C
wait_for -S /dev/log 5 || step "syslogd -C has not created /dev/log"
# syslog_count TEXT: syslog lines holding TEXT.
syslog_count() { logread | grep -cF -- "$1"; }
# wait_syslog TEXT N SECONDS: until N lines hold TEXT.
wait_syslog() {
	polls=$(($3 * 5))
	until [ "$(syslog_count "$1")" -ge "$2" ]; do
		polls=$((polls - 1))
		if [ "$polls" -le 0 ]; then
			step "no ${2}th syslog line \"$1\" in $3 s; the last ones:"
			logread | tail -n 20
			return 1
		fi
		usleep 200000
	done
}

mkdir -p /home/app
echo "the integrator'"'"'s application" > /home/app/norvel
(cd /host && sh -e /host/install-command) || exit 1
record marker "$(cat /home/app/norvel)"
record daemon_installed "$(ls /usr/bin/daemon /usr/bin/fw_printenv /etc/init.d/S90kelmora 2>&1)"
sh -e /host/sample-command || exit 1
cp /host/kelubootenv.ko /lib/modules/kelubootenv.ko
/etc/init.d/S90kelmora start
wait_syslog "norvel is reged" 1 20 || exit 1

i=0
while IFS= read -r line; do
	i=$((i + 1))
	sh -c "$line" > /host/check-$i.out 2>&1
	echo $? > /host/check-$i.status
done < /host/checklist
record mode "$(stat -c %a /dev/env)"

echo "guest:x:1000:1000:guest:/tmp:/bin/sh" >> /etc/passwd
su guest -c "uenv list" > /host/guest-list 2>&1
record guest_list $?
su guest -c "fw_printenv serverip" > /host/guest-printenv 2>&1
record guest_printenv $?
su guest -c "fw_setenv serverip 10.9.9.9" > /host/guest-setenv 2>&1
record guest_setenv $?
su guest -c "uenv set serverip 10.9.9.9" > /host/guest-set 2>&1
record guest_set $?
su guest -c /host/example-2 > /host/example-2.out 2>&1
record example_2 $?
record serverip "$(uenv get -n serverip)"

# The application developer replaces the sample with the glibc-built one.
cp /host/example-1 /tmp/app
(cd /tmp && sh -e /host/replace-command) || exit 1
step "replaced the sample"
wait_syslog "norvel: registered" 1 40 || exit 1
step "the new application registered"
reged=$(syslog_count "norvel is reged")
sleep 13
record timeouts "$(syslog_count "sem_hb recv timed out")"
record reged_before "$reged"
record reged_after "$(syslog_count "norvel is reged")"
record running "$(norvels)"
logread > /host/syslog
'
expect_status 0

[ "$(result marker)" = "the integrator's application" ] ||
	fail "unpacking the tarball changed /home/app/norvel: now '$(result marker)'"
for i in $(seq 1 "$(wc -l < checklist)"); do
	[ "$(cat check-$i.status)" = 0 ] ||
		fail "checklist: '$(sed -n "${i}p" checklist)' failed: $(cat check-$i.out)"
done
grep -q '^kelubootenv ' check-1.out || fail "lsmod shows no kelubootenv: $(cat check-1.out)"
grep -q '^crw-r--r-- .* /dev/env$' check-2.out || fail "/dev/env: $(cat check-2.out)"
grep -q '^-rw-r--r-- .* /proc/driver/uenv$' check-2.out || fail "/proc/driver/uenv: $(cat check-2.out)"
grep -q '^bootargs=.*console=ttyS0,115200n8' check-3.out || fail "uenv get bootargs: $(cat check-3.out)"
[ "$(wc -w < check-4.out)" -ge 2 ] || fail "pidof daemon norvel: $(cat check-4.out)"
grep -q ' daemon: norvel is reged' check-5.out || fail "no daemon line in the checklist's syslog: $(cat check-5.out)"
grep -q ' norvel: norvel\[[0-9]*\]: ' check-5.out || fail "no norvel line in the checklist's syslog: $(cat check-5.out)"
[ "$(result mode)" = 644 ] || fail "/dev/env has mode $(result mode)"

[ "$(result guest_list)" = 0 ] || fail "uenv list as a user: $(cat guest-list)"
grep -q '^bootargs=' guest-list || fail "uenv list as a user: $(cat guest-list)"
[ "$(result guest_printenv)" = 0 ] || fail "fw_printenv as a user: $(cat guest-printenv)"
[ "$(cat guest-printenv)" = "serverip=$(result serverip)" ] || fail "fw_printenv as a user: $(cat guest-printenv)"
for change in setenv set; do
	[ "$(result guest_$change)" = 7 ] || fail "$change as a user: status $(result guest_$change): $(cat guest-$change)"
	grep -q 'Permission denied' guest-$change || fail "$change as a user: $(cat guest-$change)"
done
[ "$(result serverip)" != 10.9.9.9 ] || fail "a user changed serverip"
[ "$(result example_2)" = 0 ] || fail "the kelenv example as a user: $(cat example-2.out)"
[ "$(cat example-2.out)" = "serverip is $(result serverip)" ] || fail "the kelenv example printed: $(cat example-2.out)"

[ "$(result timeouts)" = 1 ] ||
	fail "$(result timeouts) heartbeat timeouts: expected the replaced sample's alone"
[ "$(result reged_after)" = "$(result reged_before)" ] || fail "norvel registered again while the example ran"
[ "$(result running | wc -w)" = 1 ] || fail "norvels running: $(result running)"
grep -q ' daemon: sem_hb recv timed out' syslog || fail "the daemon did not notice the sample gone"
grep -q ' norvel: registered$' syslog || fail "the example's line is not in syslog"
