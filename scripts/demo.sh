#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows what Vellumsync does, with the bundled sample device served by the
# simulator on 127.0.0.1: a first mirror into a fresh folder, a second run
# that finds nothing to fetch, and a dry run after a note changed on the
# device. The simulator serves a copy of sample-device/, which the demo
# changes; the bundled folder stays as it is. Every command it runs is shown
# before it runs, and it builds the window too, which it names at the end.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

# Shows a command as one would type it, then runs it.
show() {
    printf '$'
    printf ' %q' "$@"
    printf '\n'
    "$@"
}

show cmake --build "$build" --target vellumsync vellumsync-cli vellumsync-device

work=$(mktemp -d /tmp/vellumsync-demo.XXXXXX)
trap stop_simulator EXIT
show cp -r "$repo/sample-device" "$work/device"
printf '$ %q --root %q --host 127.0.0.1 --port 0 --dataport 0 &\n' "$bin/vellumsync-device" "$work/device"
start_simulator "$bin/vellumsync-device" "$work/device" "$work"
write_settings "$work/vellumsync.ini" "$work/mirror"
mirror=("$bin/vellumsync-cli" --settings "$work/vellumsync.ini")

heading() {
    printf '\n== %s\n\n' "$*"
}

echo
echo "The simulated device listens on 127.0.0.1, command port $command_port, data port $data_port."
echo "Settings file: $work/vellumsync.ini; the mirror goes to $work/mirror:"
sed 's/^/    /' "$work/vellumsync.ini"

status=0
heading "1. The first mirror: every file of the device is fetched"
show "${mirror[@]}" || status=$?
echo
echo "The mirror, in $work/mirror (beside the program's own folder .vellumsync/):"
(cd "$work/mirror" && find . -path ./.vellumsync -prune -o -type f -print | sort | sed 's|^\./|  |')

heading "2. The same again: everything is there already, nothing is fetched"
show "${mirror[@]}" || status=$?

note="eTablet/var/enotes/meeting 2024-03-05.txt"
heading "3. A note grows on the device; a dry run shows what the next run would fetch"
echo "Appending a line to $note on the simulated device."
echo "Added on the device after the first mirror." >>"$work/device/$note"
echo
show "${mirror[@]}" --dry-run || status=$?

echo
echo "The mirror and the changed device copy stay in $work; the simulator has ended."
echo "Every option: $bin/vellumsync-cli --help"
echo
echo "The window is $bin/vellumsync: it reads and writes $bin/vellumsync.ini."
echo "To point it, or the command line, at a simulator of your own: \"Try it by hand\" in README.md."
exit $status
