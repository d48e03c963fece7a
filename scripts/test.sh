#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan, and runs
# every test, then each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRASK_SANITIZE=ON -DBRASK_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A run in which no test ran is a failure, not a pass.
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --no-tests=error

bash scripts/fuzz.sh
