#!/usr/bin/env bash
# Builds the release version with the benchmarks and runs them: every
# workload on this engine and on SQLite, then the table of times per
# operation and ratios. Arguments go to the benchmark program, e.g.
#   bash scripts/bench.sh --rows=20000 --benchmark_repetitions=3
#   bash scripts/bench.sh --benchmark_filter='find_.*'
#   bash scripts/bench.sh --runs=3 --caches=program
# Benchmarks measure speed; tests never do.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${BRASK_SKIP_DEPS:-0}" != 1 ]]; then bash scripts/install-deps.sh; fi
build=build/release
jobs=$(nproc)
if (( jobs > 4 )); then jobs=4; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRASK_BENCH=ON -DBRASK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target brdb_bench

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec "$build/bench/brdb_bench" "$@"
