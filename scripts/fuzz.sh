#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each briefly, so that a
# reader that crashes on hostile input fails CI.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-10}
# One input that runs longer than this is a hang, and a failure.
input_timeout=${FUZZ_INPUT_TIMEOUT:-20}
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

for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/seeds/${name#fuzz_}"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb=2048 -print_final_stats=0 \
    "${args[@]}" \
    >"$build/$name.log" 2>&1 || { tail -n 60 "$build/$name.log"; exit 1; }
done
echo "fuzzing done"
