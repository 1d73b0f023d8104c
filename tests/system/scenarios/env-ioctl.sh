# /dev/env from a real process: bad pointers fail with EFAULT, wrong command
# words are refused, reads and writes do nothing, records of the whole value,
# change set and whole list commands work at odd addresses (on the ARM board
# without an alignment fix-up, which the runner counts), a file opened
# read-only cannot change anything (EBADF); the flash is not written. On the
# x86-64 board the same checks pass as a 32-bit program, which then changes
# serverip by a change set: Debian's fw_printenv reads it from the image.
board_cc -O2 -Wall -Wextra -Werror -I "$REPO/sdk/include" -o env-ioctl-check \
	"$SYSTEM_TESTS/env_ioctl_check.c" || fail "cannot build env_ioctl_check.c"
if [ "$BOARD_ARCH" = x86-64 ]; then
	i686-linux-gnu-gcc -static -O2 -Wall -Wextra -Werror -I "$REPO/sdk/include" -o env-ioctl-check-32 \
		"$SYSTEM_TESTS/env_ioctl_check.c" || fail "cannot build env_ioctl_check.c for i686 (scripts/install-deps vm)"
fi
board --timeout 60 -- '
. /host/board-lib.sh
writes=$(cat $KELBOARD/flash_writes)
/host/env-ioctl-check
record status $?
if [ -e /host/env-ioctl-check-32 ]; then
	/host/env-ioctl-check-32 > /host/check-32 2>&1
	record status_32 $?
fi
record new_writes $(($(cat $KELBOARD/flash_writes) - writes))
if [ -e /host/env-ioctl-check-32 ]; then
	/host/env-ioctl-check-32 set serverip 10.0.32.1 > /host/set-32 2>&1
	record set_32 $?
fi
# The "not support" line ends without a newline: the next message ends it.
echo x > /proc/driver/uenv
dmesg > /host/dmesg
'
expect_status 0
[ "$(result status)" = 0 ] || fail "env_ioctl_check failed: $(grep -h '^FAIL' "$CONSOLE")"
[ "$(result new_writes)" = 0 ] || fail "the flash was written $(result new_writes) times"
grep -q 'ioctl cmd\[0x4500\] not support!' dmesg || fail "no 'not support' line for 0x4500"
grep -q 'ioctl cmd\[0x4509\] not support!' dmesg || fail "no 'not support' line for 0x4509"
grep -q 'ioctl cmd\[0x45ff\] not support!' dmesg || fail "no 'not support' line for 0x45ff"
if [ "$BOARD_ARCH" = x86-64 ]; then
	[ "$(result status_32)" = 0 ] || fail "32-bit env_ioctl_check failed: $(grep -v '^ok' check-32 | head -n 5)"
	[ "$(result set_32)" = 0 ] || fail "32-bit change set failed: $(grep -v '^ok' set-32 | head -n 5)"
	[ "$(fw_env "$FLASH" -n serverip)" = 10.0.32.1 ] ||
		fail "after the 32-bit change set fw_printenv reads serverip=$(fw_env "$FLASH" -n serverip)"
fi
