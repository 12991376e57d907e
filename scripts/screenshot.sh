#!/usr/bin/env bash
# Takes a screenshot of the Vellumsync window after a real run against the
# device simulator serving sample-device on 127.0.0.1, with the log folded out.
#
#   scripts/screenshot.sh OUTPUT.png
#
# Builds the two programs if needed (build folder: $VELLUMSYNC_BUILD_DIR, default
# build-screenshot/, configured without tests), runs everything under its own Xvfb display and ends every process it
# started by its pid.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTPUT.png" >&2
    exit 2
fi
output=$(realpath -m "$1")
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${VELLUMSYNC_BUILD_DIR:-$repo/build-screenshot}

# Tools: Xvfb for the display, xdotool for the clicks, ImageMagick for the picture.
missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xdotool >/dev/null || missing+=(xdotool)
[ -x /usr/bin/import ] || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update
    apt-get install -y "${missing[@]}"
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target vellumsync vellumsync-device >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until the command succeeds, polling every 0.1 s for at most $1 seconds.
waitfor() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    until "$@"; do
        tries=$((tries - 1))
        if [ $tries -le 0 ]; then
            return 1
        fi
        sleep 0.1
    done
}

# The display: Xvfb picks a free number and writes it to fd 5.
Xvfb -displayfd 5 -screen 0 640x720x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
waitfor 20 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# The simulated device on free loopback ports.
"$build/bin/vellumsync-device" --root "$repo/sample-device" --port 0 --dataport 0 >"$work/device.log" 2>&1 &
pids+=($!)
waitfor 20 grep -qs "command port" "$work/device.log" || { echo "simulator did not start" >&2; cat "$work/device.log" >&2; exit 1; }
commandport=$(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\1/p' "$work/device.log")
dataport=$(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\2/p' "$work/device.log")

# A copy of the window program with its settings file beside it.
mkdir -p "$work/app" "$work/mirror"
cp "$build/bin/vellumsync" "$work/app/vellumsync"
cat >"$work/app/vellumsync.ini" <<INI
[net]
IP=127.0.0.1
comport=$commandport
dataport=$dataport
[folder]
folder=$work/mirror/
[debug]
doit=1
INI

(cd "$work/app" && exec ./vellumsync) >"$work/app.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vellumsync ' | head -n 1)
[ -n "$window" ] || { echo "window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }

# "Do it!" (btnmirror: 70,32 in the lower panel, which starts at 33).
xdotool mousemove --window "$window" 143 101 click 1

# The run is over when the mirror tree has stopped growing for two seconds.
filecount() { find "$work/mirror/download" -type f 2>/dev/null | wc -l; }
last=-1
steady=0
for _ in $(seq 1 120); do
    sleep 0.5
    count=$(filecount)
    if [ "$count" -gt 0 ] && [ "$count" -eq "$last" ]; then
        steady=$((steady + 1))
        [ $steady -ge 4 ] && break
    else
        steady=0
    fi
    last=$count
done
[ "$(filecount)" -gt 0 ] || { echo "nothing was mirrored" >&2; cat "$work/app.log" >&2; exit 1; }

# "V" (btnshowmore: 428,90 in the lower panel) folds the log out.
xdotool mousemove --window "$window" 441 132 click 1
sleep 1

mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "screenshot: $output ($(filecount) files mirrored)"
