# The README's command lines for the board's shell, exactly as printed and
# in its order: daemonctl, uenv, fw_printenv and fw_setenv (with its script
# example as changes.txt), the proc file. Each must end as the README says:
# status 0, but for the two that name things the board lacks.
only_on x86-64 "the commands are the same on the ARM board; the x86-64 board runs them faster"

: > commands
for heading in '### `daemonctl`' '### `uenv`' '### `fw_printenv` and `fw_setenv`' \
	'### `kelubootenv` (the environment driver)'; do
	"$REPO/tests/readme" block "$heading" >> commands || fail "the README has no commands under $heading"
done
# The script example: the indented block after the list item that shows it.
awk '/^      # field settings$/ { inside = 1 } inside && /^$/ { exit } inside' "$REPO/README.md" |
	sed 's/^ *//' > changes.txt
[ "$(wc -l < changes.txt)" -ge 3 ] || fail "the README's script example is missing"

board --timeout 90 -- '
. /host/board-lib.sh
cd /host
i=0
while IFS= read -r line; do
	i=$((i + 1))
	sh -c "$line" > /host/command-$i.out 2>&1 < /dev/null
	echo $? > /host/command-$i.status
done < /host/commands
uenv list > /host/final
'
expect_status 0

i=0
while IFS= read -r line; do
	i=$((i + 1))
	case "$line" in
	'daemonctl heartbeat --socket /tmp/test-daemon') expected=1 ;;  # nobody listens there
	'uenv --device /path/to/env list'*) expected=7 ;;
	*) expected=0 ;;
	esac
	[ "$(cat command-$i.status)" = "$expected" ] ||
		fail "'$line' ended with status $(cat command-$i.status), not $expected: $(cat command-$i.out)"
done < commands
echo "measured: $i README command lines run on the board"
grep -qx 'serverip=10.0.0.7' final || fail "the script example did not set serverip: $(cat final)"
grep -q '^update_ip=' final && fail "the script example did not delete update_ip"
grep -qx 'bootargs=mem=42M console=ttyS0,115200n8 root=/dev/mtdblock3' final ||
	fail "bootargs after the README's commands: $(grep '^bootargs=' final)"
