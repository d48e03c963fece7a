#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each briefly, so that a
# reader that crashes on hostile input fails CI. Every target prints how
# many of its inputs reached the code it is named after ("reached <name>:
# <n> of <m> inputs", fuzz/fuzz_reach.h); a target whose inputs never got
# there tests nothing, and fails the run too.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-10}
# One input that runs longer than this is a hang, and a failure.
input_timeout=${FUZZ_INPUT_TIMEOUT:-20}
# Targets run side by side, so the whole step stays short as targets are
# added (each keeps one core).
jobs=${FUZZ_JOBS:-3}
build=build/fuzz
# The targets are built so that undefined behaviour stops them; say so to
# the runtime as well.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
if ! ls fuzz/*.cpp >/dev/null 2>&1; then
  echo "no fuzz targets"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DBRASK_FUZZ=ON -DBRASK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Runs one target; its output goes to its log. Inputs may grow to the
# full length from the start (-len_control=0): a short run would otherwise
# never leave the seeds' sizes.
run_target() {
  local target=$1 name corpus seeds
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  local args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$target" -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb=2048 -print_final_stats=0 \
    -len_control=0 "${args[@]}" >"$build/$name.log" 2>&1
}

# Says what a finished target reached; false when it failed or reached
# nothing.
report_target() {
  local name=$1 status=$2 line
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$name.log"
    echo "$name failed"
    return 1
  fi
  line=$(grep -E "^reached $name: [0-9]+ of [0-9]+ inputs$" "$build/$name.log" | tail -n 1 || true)
  if [ -z "$line" ]; then
    tail -n 20 "$build/$name.log"
    echo "$name did not say what its inputs reached"
    return 1
  fi
  echo "$line"
  if [[ "$line" =~ ^reached\ [^:]+:\ 0\ of ]]; then
    echo "$name: no input reached the code it is named after"
    return 1
  fi
}

targets=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"

failed=0
declare -A running=()
for target in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$jobs" ]; do
    status=0
    wait -n -p done_pid || status=$?
    report_target "${running[$done_pid]}" "$status" || failed=1
    unset "running[$done_pid]"
  done
  run_target "$target" &
  running[$!]=$(basename "$target")
done
for pid in "${!running[@]}"; do
  status=0
  wait "$pid" || status=$?
  report_target "${running[$pid]}" "$status" || failed=1
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzzing done"
