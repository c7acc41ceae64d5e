#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each one on its corpus in fuzz/corpus/NAME/:
#
#   scripts/fuzz.sh [--merge] [SECONDS] [NAME...]
#
# First every input of the corpus is replayed once; then the fuzzer explores
# for SECONDS (default 60; 0 only replays). Without NAMEs every fuzzer runs,
# one after the other. New inputs go to a scratch folder; --merge adds those
# that reach new code to the corpus in the repository. A crash, a leak, a hang
# (over TPX_FUZZ_TIMEOUT seconds for one input, default 10) or a wrong answer
# fails the run; the input that caused it is kept in build-fuzz/findings/NAME/.
# The build folder is TPX_FUZZ_BUILD (default build-fuzz).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TPX_FUZZ_BUILD:-$here/build-fuzz}
timeout=${TPX_FUZZ_TIMEOUT:-10}

merge=0
if [[ ${1:-} == --merge ]]; then
    merge=1
    shift
fi
seconds=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
names=("$@")
if ((${#names[@]} == 0)); then
    for d in "$here"/fuzz/corpus/*/; do
        names+=("$(basename "$d")")
    done
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DTPX_SANITIZE=ON -DTPX_FUZZ=ON >/dev/null
targets=()
for name in "${names[@]}"; do
    targets+=("fuzz_$name")
done
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen

for name in "${names[@]}"; do
    fuzzer=$build/bin/fuzz_$name
    corpus=$here/fuzz/corpus/$name
    findings=$build/findings/$name
    log=$build/logs/$name.log
    mkdir -p "$findings" "$(dirname "$log")"
    options=(-timeout="$timeout" -artifact_prefix="$findings/" -print_final_stats=1)
    [[ -f $here/fuzz/dict/$name.dict ]] && options+=(-dict="$here/fuzz/dict/$name.dict")

    mapfile -t inputs < <(find "$corpus" -type f | sort)
    echo "== $name: replaying ${#inputs[@]} inputs"
    if ! "$fuzzer" "${options[@]}" "${inputs[@]}" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "FAILED: $name on its corpus; full output in $log" >&2
        exit 1
    fi

    ((seconds > 0)) || continue
    scratch=$(mktemp -d)
    echo "== $name: fuzzing for $seconds s"
    if ! "$fuzzer" "${options[@]}" -max_total_time="$seconds" "$scratch" "$corpus" >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "FAILED: $name found a new input that breaks it, kept in $findings/;" \
             "replay it with: $fuzzer $findings/<file>" >&2
        rm -rf "$scratch"
        exit 1
    fi
    grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
    if ((merge)); then
        "$fuzzer" "${options[@]}" -merge=1 "$corpus" "$scratch" >>"$log" 2>&1
        echo "   corpus now $(find "$corpus" -type f | wc -l) inputs"
    fi
    rm -rf "$scratch"
done
