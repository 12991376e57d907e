#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ (VELLUMSYNC_ASAN_BUILD overrides it), runs the suite (all but
# the 5 GiB file's test) so that any sanitizer report fails it, then mirrors
# the sample device with the sanitized vellumsync-cli under LeakSanitizer: a
# leak fails the script too.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELLUMSYNC_ASAN_BUILD:-$repo/build-asan}

source "$repo/scripts/common.sh"
install_missing "${build_packages[@]}"

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMSYNC_SANITIZE=ON >/dev/null
fi
cmake --build "$build"

# Every report ends the process with a failure status; the child processes
# the tests start inherit the same settings.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The 5 GiB file's test takes the same paths as every other download; under
# the sanitizers it would cost minutes of hashing and writing for nothing more.
echo "== The whole suite, sanitized (all but the 5 GiB file)"
(cd "$build" && ctest --output-on-failure -j2 --timeout 300 -E '^faults\.largefile$')

echo
echo "== A full mirror of the sample device under LeakSanitizer"
work=$(mktemp -d /tmp/vellumsync-sanitize.XXXXXX)
trap 'stop_simulator; rm -rf "$work"' EXIT
start_simulator "$build/bin/vellumsync-device" "$repo/sample-device" "$work"
write_settings "$work/vellumsync.ini" "$work/mirror"

status=0
"$build/bin/vellumsync-cli" --settings "$work/vellumsync.ini" >"$work/cli.log" 2>"$work/cli.err" || status=$?
cat "$work/cli.log"
if [ "$status" -ne 0 ] || grep -qE "Sanitizer|runtime error" "$work/cli.err"; then
    echo "vellumsync-cli ended with status $status:" >&2
    cat "$work/cli.err" >&2
    exit 1
fi
mirrored=$(find "$work/mirror/download" -type f | wc -l)
echo "Mirrored $mirrored files; no sanitizer report, no leak."
