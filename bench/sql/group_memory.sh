#!/usr/bin/env bash
# Peak memory of a GROUP BY over a large table through "brdb sql", the way
# a person runs a grouping over a big table: builds a table of N rows
# (default 1 000 000; id, grp with 100 groups, v) by doubling it with
# INSERT ... SELECT, then runs the grouping in a fresh brdb process under
# /usr/bin/time and prints its maximum resident size and time.
#   bash bench/sql/group_memory.sh [rows] [build-dir]
set -euo pipefail
rows=${1:-1000000}
build=${2:-build/release}
brdb="$build/tools/brdb"
dir=$(mktemp -d /tmp/brask_group_memory_XXXXXX)
trap 'rm -rf "$dir"' EXIT

{
  echo "CREATE TABLE g (id INTEGER, grp INTEGER, v INTEGER, PRIMARY KEY (id));"
  echo "INSERT INTO g VALUES (1, 1, 7);"
  n=1
  while (( n * 2 <= rows )); do
    echo "INSERT INTO g SELECT id + $n, MOD(id + $n, 100), MOD(id * 7919, 1000) FROM g;"
    n=$(( n * 2 ))
  done
  if (( n < rows )); then
    echo "INSERT INTO g SELECT id + $n, MOD(id + $n, 100), v FROM g WHERE id <= $(( rows - n ));"
  fi
} > "$dir/build.sql"
"$brdb" sql "$dir" "$dir/build.sql"
echo "SELECT COUNT(*) FROM g;" > "$dir/count.sql"
echo "rows: $("$brdb" sql "$dir" "$dir/count.sql")"
echo "SELECT grp, COUNT(*), SUM(v) FROM g GROUP BY grp;" > "$dir/group.sql"
/usr/bin/time -f "group by: %e s, peak resident %M KiB" "$brdb" sql "$dir" "$dir/group.sql" > "$dir/out.txt"
echo "groups: $(wc -l < "$dir/out.txt")"
