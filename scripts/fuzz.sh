#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for SECONDS (default 300), at most VELLUMSYNC_FUZZ_JOBS (default: the
# number of cores) at a time. New inputs go to build-fuzz/fuzz-work/<target>,
# crashes and hangs to build-fuzz/fuzz-artifacts/<target>/; the seed corpus in
# fuzz/corpus/ and the dictionaries fuzz/<target>.dict are only read. Prints the executions of every target; exits
# non-zero when a target found something.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELLUMSYNC_FUZZ_BUILD:-$repo/build-fuzz}
seconds=${1:-300}
jobs=${VELLUMSYNC_FUZZ_JOBS:-$(nproc)}
targets=(textlisting xmllisting commandreply)

# Per input: at most 10 seconds (longer counts as a hang) and 2 GiB.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048)

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: scripts/fuzz.sh [SECONDS]" >&2
    exit 2
fi

source "$repo/scripts/common.sh"
install_missing clang cmake ninja-build qt6-base-dev libclang-rt-14-dev

if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELLUMSYNC_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

runtarget() {
    local name=$1
    local work="$build/fuzz-work/$name"
    local artifacts="$build/fuzz-artifacts/$name/"
    local dictionary=()
    [ -f "$repo/fuzz/$name.dict" ] && dictionary=(-dict="$repo/fuzz/$name.dict")
    mkdir -p "$work" "$artifacts"
    "$build/bin/fuzz_$name" -max_total_time="$seconds" "${limits[@]}" "${dictionary[@]}" -print_final_stats=1 \
        -artifact_prefix="$artifacts" "$work" "$repo/fuzz/corpus/$name" >"$build/fuzz-$name.log" 2>&1
}

echo "Fuzzing ${targets[*]} for $seconds s each, $jobs at a time; logs in $build/fuzz-<target>.log"
declare -A status
declare -A pids
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    runtarget "$name" &
    pids[$name]=$!
done
for name in "${targets[@]}"; do
    if wait "${pids[$name]}"; then status[$name]=0; else status[$name]=$?; fi
done

failed=0
echo
for name in "${targets[@]}"; do
    log="$build/fuzz-$name.log"
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    persecond=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    if [ "${status[$name]}" -eq 0 ]; then
        printf '%-13s %12s executions (%s per second), nothing found\n' "$name" "${executions:-?}" "${persecond:-?}"
    else
        failed=1
        found=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
        printf '%-13s %12s executions, FOUND (exit status %s): %s\n' "$name" "${executions:-?}" \
            "${status[$name]}" "${found:-see $log}"
        grep -m 3 -E '^(SUMMARY|==[0-9]+==ERROR|check failed|ALARM)' "$log" | sed 's/^/    /' || true
    fi
done
exit $failed
