# The reader of the daemon's output (logger -t daemon) is killed, then
# norvel hangs. The daemon's lines are lost from then on, and it goes on:
# the norvel it launches writes to syslog through a logger of its own, not
# to the daemon's dead pipe (its first line would kill it), registers and
# is supervised: its hang is caught and it is launched again.
board --timeout 120 -- '
. /host/board-lib.sh
sleep 1
pid=$(norvel_pid) || exit 1
reader=$(command_pids logger -t daemon)
[ -n "$reader" ] || { step "no logger -t daemon runs"; exit 1; }
step "killing the daemon log reader $reader; hanging norvel $pid"
kill -9 "$reader"
record hung_at "$(uptime_s)"
kill -USR1 "$pid"
wait_for_norvel_restart "$pid" 30 || exit 1
second=$(cat /host/norvel_new_pid)
record second_pid "$second"
cp /host/norvel_killed_at /host/first_killed_at
cp /host/norvel_started_at /host/second_started_at
record second_output "$(readlink /proc/$second/fd/1)"
record daemon_output "$(readlink /proc/$(pidof daemon)/fd/1)"
# Past its first heartbeat, 3 s after its start.
sleep 4
step "hanging norvel $second"
record second_hung_at "$(uptime_s)"
kill -USR1 "$second"
wait_for_norvel_restart "$second" 30 || exit 1
sleep 1
record running "$(norvels)"
'
expect_status 0
second=$(result second_pid) third=$(result norvel_new_pid)
[ "$(result running)" = "$third" ] || fail "the third norvel did not stay up alone"
case "$(result second_output)" in
"$(result daemon_output)") fail "the relaunched norvel writes to the daemon's output" ;;
pipe:*) ;;
*) fail "the relaunched norvel's output is $(result second_output), not a pipe" ;;
esac
# The dead reader: not one line of the daemon's reached syslog since.
lost=$(sed -n '/scenario: killing the daemon log reader/,$p' "$CONSOLE" | grep -c ' daemon: ')
[ "$lost" -eq 0 ] || fail "$lost lines of the daemon's reached syslog after its reader was killed"
expect_console_order 'daemon: norvel is reged' 'scenario: killing the daemon log reader' \
	"norvel: norvel\\[$second\\]: started" "norvel: norvel\\[$second\\]: register sent to the daemon" \
	"scenario: hanging norvel $second" "norvel: norvel\\[$second\\]: SIGUSR1: simulating a hang" \
	"norvel: norvel\\[$third\\]: started" "norvel: norvel\\[$third\\]: register sent to the daemon"
expect_between "first hang to kill" "$(elapsed "$(result hung_at)" "$(result first_killed_at)")" 6.5 13
expect_between "kill to relaunch" "$(elapsed "$(result first_killed_at)" "$(result second_started_at)")" 4.3 6.5
# Its heartbeat 3 s after its start was taken: the window it began closes
# about 9 s after the hang. Were its register or heartbeats refused, it
# would be killed 10 s after its launch, 6 s after the hang.
expect_between "second hang to kill" "$(elapsed "$(result second_hung_at)" "$(result norvel_killed_at)")" 7.5 11
expect_between "second kill to relaunch" "$(elapsed "$(result norvel_killed_at)" "$(result norvel_started_at)")" 4.3 6.5
