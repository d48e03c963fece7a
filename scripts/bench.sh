#!/usr/bin/env bash
# Builds the release version with the benchmarks and runs them: every
# table-engine workload on this engine and on SQLite with the table of
# times per operation and ratios, then the SQL workloads with theirs.
# Arguments go to both programs (the SQL one takes --rows, --runs,
# --caches and --dir and ignores the rest), e.g.
#   bash scripts/bench.sh --rows=20000 --benchmark_repetitions=3
#   bash scripts/bench.sh --benchmark_filter='find_.*'
#   bash scripts/bench.sh --runs=3 --caches=program
# BRASK_BENCH_PART=table or sql runs one of the two; BRASK_SQL_BENCH_ARGS
# holds flags for the SQL program alone (e.g. --filter=join).
# Benchmarks measure speed; tests never do.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${BRASK_SKIP_DEPS:-0}" != 1 ]]; then bash scripts/install-deps.sh; fi
build=build/release
jobs=$(nproc)
if (( jobs > 4 )); then jobs=4; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRASK_BENCH=ON -DBRASK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target brdb_bench brdb_sql_bench

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
part=${BRASK_BENCH_PART:-both}
if [[ "$part" != sql ]]; then "$build/bench/brdb_bench" "$@"; fi
# shellcheck disable=SC2086  # the SQL program's own flags, split on blanks
if [[ "$part" != table ]]; then "$build/bench/sql/brdb_sql_bench" "$@" ${BRASK_SQL_BENCH_ARGS:-}; fi
