#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Mirrors the sample device once per seed of the simulator's --split-frames:
# every frame arrives in paced pieces and the byte after its terminator in a
# later read. Each mirror must end with exit status 0 and hold the same files
# as a run against a plain simulator, each byte-equal to the sample device.
# One line per seed, then a tally; the status is 1 when any seed failed.
#
#   bash scripts/splitseeds.sh               seeds 1 to 100
#   bash scripts/splitseeds.sh FIRST [LAST]  seeds FIRST to LAST (only FIRST without LAST)
set -euo pipefail
source "$(dirname "$0")/setup.sh"

# The programs in the build folder.
cli=$build/bin/vellumsync-cli
device=$build/bin/vellumsync-device

first=${1:-1}
last=${2:-${1:-100}}
sample=$repo/sample-device
work=$(mktemp -d /tmp/vellumsync-splitseeds.XXXXXX)
keep_work=false
trap 'stop_simulator; $keep_work || rm -rf "$work"' EXIT

# start_simulator runs its program in the background; this one adds the
# options of the current run and replaces its shell, so that the pid it
# records is the simulator's own.
device_options=()
device_with_options() { exec "$device" "${device_options[@]}" "$@"; }

# Mirrors the sample device into $work/NAME/mirror against a simulator started
# with the options given; sets run_status to the tool's exit status.
mirror_once() {
    local name=$1
    shift
    device_options=("$@")
    mkdir -p "$work/$name"
    start_simulator device_with_options "$sample" "$work/$name"
    write_settings "$work/$name/vellumsync.ini" "$work/$name/mirror"
    run_status=0
    "$cli" --settings "$work/$name/vellumsync.ini" --timeout 10 >"$work/$name/cli.log" 2>&1 || run_status=$?
    stop_simulator
    simulator_pid=
}

# The files of a run's mirror, relative to its download folder.
mirrored_files() {
    if [ -d "$work/$1/mirror/download" ]; then
        (cd "$work/$1/mirror/download" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    fi
}

mirror_once plain
if [ "$run_status" -ne 0 ]; then
    echo "The plain run failed (status $run_status); its log:" >&2
    cat "$work/plain/cli.log" >&2
    keep_work=true
    exit 1
fi
expected=$(mirrored_files plain)
echo "Plain run: $(grep -c . <<<"$expected") files mirrored. Seeds $first to $last with --split-frames:"

passed=0
failed_seeds=()
for seed in $(seq "$first" "$last"); do
    mirror_once "seed-$seed" --split-frames --seed "$seed"
    problems=()
    [ "$run_status" -eq 0 ] || problems+=("exit status $run_status")
    files=$(mirrored_files "seed-$seed")
    if [ "$files" != "$expected" ]; then
        missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$files") | grep -c . || true)
        extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$files") | grep -c . || true)
        problems+=("$missing files missing, $extra extra")
    fi
    while IFS= read -r file; do
        if [ -n "$file" ] && [ -f "$sample/$file" ] && ! cmp -s "$sample/$file" "$work/seed-$seed/mirror/download/$file"; then
            problems+=("$file differs")
        fi
    done <<<"$files"

    if [ ${#problems[@]} -eq 0 ]; then
        passed=$((passed + 1))
        echo "seed $seed: ok"
        rm -rf "${work:?}/seed-$seed"
    else
        failed_seeds+=("$seed")
        # The tool's last message, leaving out the summary and the connections' state changes.
        message=$(grep -vE '^(Summary:|Data socket:|Command socket:)' "$work/seed-$seed/cli.log" | tail -n 1)
        printf 'seed %s: FAILED: %s; last message: %s\n' "$seed" "$(IFS=';'; echo "${problems[*]}" | sed 's/;/; /g')" "$message"
    fi
done

total=$((last - first + 1))
echo
echo "$passed of $total seeds passed."
if [ ${#failed_seeds[@]} -gt 0 ]; then
    keep_work=true
    echo "Failed seeds: ${failed_seeds[*]}"
    echo "Their logs are in $work/seed-N/ (cli.log, device.log)."
    exit 1
fi
