#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (VELLUMSYNC_ASAN_BUILD overrides it), runs the whole suite so that
# any sanitizer report fails it, then mirrors the sample device with the
# sanitized vellumsync-cli under LeakSanitizer: a leak fails the script too.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELLUMSYNC_ASAN_BUILD:-$repo/build-asan}

packages=(g++ cmake ninja-build qt6-base-dev libqt6opengl6-dev libgl-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMSYNC_SANITIZE=ON >/dev/null
fi
cmake --build "$build"

# Every report ends the process with a failure status; the child processes
# the tests start inherit the same settings.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== The whole suite, sanitized"
(cd "$build" && ctest --output-on-failure -j2 --timeout 300)

echo
echo "== A full mirror of the sample device under LeakSanitizer"
work=$(mktemp -d /tmp/vellumsync-sanitize.XXXXXX)
ports="$work/ports"
"$build/device/vellumsync-device" --root "$repo/sample-device" --host 127.0.0.1 --port 0 --dataport 0 >"$ports" 2>"$work/device.log" &
device=$!
trap 'kill "$device" 2>/dev/null; wait "$device" 2>/dev/null || true; rm -rf "$work"' EXIT

for _ in $(seq 200); do
    grep -q "command port" "$ports" 2>/dev/null && break
    sleep 0.05
done
read -r command data < <(sed -n 's/.*command port \([0-9]*\), data port \([0-9]*\).*/\1 \2/p' "$ports")
if [ -z "${command:-}" ]; then
    echo "The simulator did not start:" >&2
    cat "$work/device.log" >&2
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

status=0
"$build/cli/vellumsync-cli" --settings "$work/vellumsync.ini" >"$work/cli.log" 2>"$work/cli.err" || status=$?
cat "$work/cli.log"
if [ "$status" -ne 0 ] || grep -qE "Sanitizer|runtime error" "$work/cli.err"; then
    echo "vellumsync-cli ended with status $status:" >&2
    cat "$work/cli.err" >&2
    exit 1
fi
mirrored=$(find "$work/mirror/download" -type f | wc -l)
echo "Mirrored $mirrored files; no sanitizer report, no leak."
