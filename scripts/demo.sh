#!/usr/bin/env bash
# Shows what Vellumsync does, with the bundled sample device served by the
# simulator on 127.0.0.1: a first mirror into a fresh folder, a second run
# that finds nothing to fetch, and a dry run after a note changed on the
# device. The simulator serves a copy of sample-device/, which the demo
# changes; the bundled folder stays as it is.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build" --target vellumsync-cli vellumsync-device

work=$(mktemp -d /tmp/vellumsync-demo.XXXXXX)
trap stop_simulator EXIT
cp -r "$repo/sample-device" "$work/device"
start_simulator "$bin/vellumsync-device" "$work/device" "$work"
write_settings "$work/vellumsync.ini" "$work/mirror"
mirror=("$bin/vellumsync-cli" --settings "$work/vellumsync.ini")

heading() {
    printf '\n== %s\n\n' "$*"
}

echo
echo "The simulated device listens on 127.0.0.1, command port $command_port, data port $data_port."
echo "Settings file: $work/vellumsync.ini; the mirror goes to $work/mirror."

status=0
heading "1. The first mirror: every file of the device is fetched"
"${mirror[@]}" || status=$?
echo
echo "The mirror, in $work/mirror (beside the program's own folder .vellumsync/):"
(cd "$work/mirror" && find . -path ./.vellumsync -prune -o -type f -print | sort | sed 's|^\./|  |')

heading "2. The same again: everything is there already, nothing is fetched"
"${mirror[@]}" || status=$?

note="eTablet/var/enotes/meeting 2024-03-05.txt"
heading "3. A note grows on the device; a dry run shows what the next run would fetch"
echo "Appending a line to $note on the simulated device."
echo "Added on the device after the first mirror." >>"$work/device/$note"
echo
"${mirror[@]}" --dry-run || status=$?

echo
echo "The mirror and the changed device copy stay in $work; the simulator has ended."
echo "Every option: $bin/vellumsync-cli --help"
exit $status
