#!/usr/bin/env bash
# Mirrors the bundled sample device: the simulator serves it on 127.0.0.1,
# vellumsync-cli mirrors it into a fresh folder, and the tree is shown.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

work=$(mktemp -d /tmp/vellumsync-demo.XXXXXX)
trap stop_simulator EXIT
start_simulator "$build/device/vellumsync-device" "$repo/sample-device" "$work"
write_settings "$work/vellumsync.ini" "$work/mirror"

echo "Simulator on 127.0.0.1: command port $command_port, data port $data_port"
echo "Mirroring into $work/mirror"
echo
status=0
"$build/cli/vellumsync-cli" --settings "$work/vellumsync.ini" || status=$?
echo
echo "The mirror, in $work/mirror:"
(cd "$work/mirror" && find . -type f | sort | sed 's|^\./|  |')
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -t 0 ]; then
    # The window reads vellumsync.ini beside its executable: a copy of it in
    # the demo folder uses the demo's settings file.
    cp "$build/shell/vellumsync" "$work/"
    echo
    echo "To use the window against the same simulator, run in another terminal:"
    echo "  $work/vellumsync"
    read -r -p "Press Enter to stop the simulator. " _
fi
exit $status
