#!/usr/bin/env bash
# Installs what is needed, builds the release version and starts the
# program on the default data directory (~/.local/share/brask, or the
# folder given as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRASK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

data=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/brask}
mkdir -p "$data"
exec "$build/app/brask" "$data"
