#!/usr/bin/env bash
# Installs what is needed, builds the release version and starts the
# program on the default data directory (~/.local/share/brask, or the
# folder given as the first argument); further arguments are the
# program's switches ("/fr", "/noeb", "/notheme").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRASK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

program=$PWD/$build/app/brask
data=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/brask}
[ $# -gt 0 ] && shift
mkdir -p "$data"
# The program works on its working directory as the data folder.
cd "$data"
exec "$program" "$@"
