#!/usr/bin/env bash
# Mirrors the bundled sample device: the simulator serves it on 127.0.0.1,
# vellumsync-cli mirrors it into a fresh folder, and the tree is shown.
set -euo pipefail
source "$(dirname "$0")/setup.sh"

work=$(mktemp -d /tmp/vellumsync-demo.XXXXXX)
ports="$work/ports"
"$build/device/vellumsync-device" --root "$repo/sample-device" --host 127.0.0.1 --port 0 --dataport 0 >"$ports" &
device=$!
trap 'kill "$device" 2>/dev/null; wait "$device" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
    grep -q "command port" "$ports" 2>/dev/null && break
    sleep 0.05
done
read -r command data < <(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\1 \2/p' "$ports")
if [ -z "${command:-}" ]; then
    echo "The simulator did not start." >&2
    exit 1
fi

# The settings file points at the simulator, never at the device's own address.
cat >"$work/vellumsync.ini" <<INI
[net]
IP=127.0.0.1
comport=$command
dataport=$data
[folder]
folder=$work/mirror
INI

echo "Simulator on 127.0.0.1: command port $command, data port $data"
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
