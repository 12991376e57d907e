#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes screenshots of the Vellumsync window in its states, each after a real
# run against the device simulator on 127.0.0.1:
#
#   scripts/screenshot.sh OUTPUT.png
#
#   OUTPUT.png           after a mirror of sample-device, the log folded out
#   OUTPUT-progress.png  during a run of a slow device: the whole run's progress in the status line
#   OUTPUT-stopped.png   the same run stopped with Esc
#   OUTPUT-failed.png    no device on the ports: the failure explained, the log folded out by itself
#   OUTPUT-waiting.png   "Sync when the device appears", no device yet
#   OUTPUT-synced.png    the device appeared, and was mirrored
#
# Builds the two programs if needed (build folder: $VELLUMSYNC_BUILD_DIR, default
# build-screenshot/, configured without tests), runs everything under its own
# Xvfb display with a configuration folder of its own, and ends every process
# it started by its pid.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTPUT.png" >&2
    exit 2
fi
output=$(realpath -m "$1")
stem=${output%.png}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${VELLUMSYNC_BUILD_DIR:-$repo/build-screenshot}

# Tools: Xvfb for the display, xdotool for the clicks and keys, ImageMagick for the picture.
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
Xvfb -displayfd 5 -screen 0 800x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
waitfor 20 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
# Nothing of this user's desktop: no settings of theirs are read or written.
export XDG_CONFIG_HOME=$work/config

# A simulated device serving DIR on 127.0.0.1; PORTS "COMMAND DATA", or free ones.
# Sets device_pid, command_port and data_port.
startdevice() {
    local root=$1 ports=${2:-"0 0"}
    shift 2 || shift $#
    local log=$work/device.log
    read -r cport dport <<<"$ports"
    "$build/bin/vellumsync-device" --root "$root" --port "$cport" --dataport "$dport" "$@" >"$log" 2>&1 &
    device_pid=$!
    pids+=("$device_pid")
    waitfor 20 grep -qs "command port" "$log" || { echo "simulator did not start" >&2; cat "$log" >&2; exit 1; }
    command_port=$(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\1/p' "$log")
    data_port=$(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\2/p' "$log")
}

stopdevice() {
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
}

# The window, a copy of the program with its settings file beside it (the
# marker file says it is a build tree's), pointing at 127.0.0.1 and PORTS,
# mirroring into MIRROR. Sets window and window_pid.
startwindow() {
    local ports=$1 mirror=$2 extra=${3:-}
    local app=$work/app
    rm -rf "$app"
    mkdir -p "$app" "$mirror"
    cp "$build/bin/vellumsync" "$app/vellumsync"
    touch "$app/vellumsync-build-tree"
    read -r cport dport <<<"$ports"
    printf '[net]\nIP=127.0.0.1\ncomport=%s\ndataport=%s\n[folder]\nfolder=%s/\n%b' \
        "$cport" "$dport" "$mirror" "$extra" >"$app/vellumsync.ini"
    (cd "$app" && exec ./vellumsync) >"$work/app.log" 2>&1 &
    window_pid=$!
    pids+=("$window_pid")
    window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$window_pid" --name '^Vellumsync ' | head -n 1)
    [ -n "$window" ] || { echo "window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
    # Tools and keys go to the window.
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
}

stopwindow() {
    kill "$window_pid" 2>/dev/null || true
    wait "$window_pid" 2>/dev/null || true
}

# Parts, in the window's coordinates (the lower panel starts at 33).
doit() { xdotool mousemove --window "$window" 143 101 click 1; }           # "Do it!" (btnmirror 70,32)
showmore() { xdotool mousemove --window "$window" 441 132 click 1; }      # "V" (btnshowmore 428,90)
menu() { xdotool mousemove --window "$window" 34 76 click 1; sleep 0.5; } # "Menu" (btnmenu 2,32)

shot() {
    # The pointer away from the parts, so that no tooltip stands over them.
    xdotool mousemove 790 790
    sleep 0.7
    mkdir -p "$(dirname "$1")"
    import -window "$window" "$1"
    echo "screenshot: $1"
}

# The run is over when the mirror tree has stopped growing for two seconds.
filecount() { find "$1/download" -type f 2>/dev/null | wc -l; }
waitsteady() {
    local last=-1 steady=0 count
    for _ in $(seq 1 120); do
        sleep 0.5
        count=$(filecount "$1")
        if [ "$count" -gt 0 ] && [ "$count" -eq "$last" ]; then
            steady=$((steady + 1))
            [ $steady -ge 4 ] && return 0
        else
            steady=0
        fi
        last=$count
    done
    return 1
}

# 1. A mirror of the sample device, with Debug: the log folded out after it.
startdevice "$repo/sample-device"
startwindow "$command_port $data_port" "$work/mirror" '[debug]\ndoit=1\n'
doit
waitsteady "$work/mirror" || { echo "nothing was mirrored" >&2; cat "$work/app.log" >&2; exit 1; }
showmore
shot "$output"
stopwindow
stopdevice

# 2. A slow device with one large book: the whole run's progress, then Esc.
mkdir -p "$work/slow"
startdevice "$work/slow" "0 0" --generated-file /eTablet/var/ebook/big.pdf:64M --slow-data --slow-chunk 65536 --slow-pause 20
startwindow "$command_port $data_port" "$work/mirror-slow"
doit
sleep 4
shot "$stem-progress.png"
xdotool key --window "$window" Escape
shot "$stem-stopped.png"
stopwindow
stopdevice

# 3. Nothing on the ports: the failure and its hint where the eye is.
startdevice "$repo/sample-device"
ports="$command_port $data_port"
stopdevice
startwindow "$ports" "$work/mirror-failed"
doit
shot "$stem-failed.png"
stopwindow

# 4. "Sync when the device appears": waiting, then the device comes and is mirrored.
startwindow "$ports" "$work/mirror-sync"
menu
xdotool key --window "$window" s
sleep 3
shot "$stem-waiting.png"
startdevice "$repo/sample-device" "$ports"
waitsteady "$work/mirror-sync" || { echo "the device was not mirrored when it appeared" >&2; cat "$work/app.log" >&2; exit 1; }
shot "$stem-synced.png"
stopwindow
stopdevice
