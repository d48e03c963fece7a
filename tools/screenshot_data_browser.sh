#!/usr/bin/env bash
# Takes a screenshot of the data browser (a sample table in a grid with its
# form) under a virtual X server, for looking at the data layer without a
# desktop. Not part of CI.
#
# Needs Xvfb, which the build does not install:
#   apt-get install -y xvfb
#
# usage: tools/screenshot_data_browser.sh [out.png] [build dir]
#   out.png    where the picture goes (default: data_browser.png)
#   build dir  a configured build with the browser (default: build/release,
#              built here when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(realpath -m "${1:-data_browser.png}")
build=${2:-build/release}

if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run not found: apt-get install -y xvfb" >&2
  exit 1
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRASK_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target brask_data_browser >/dev/null

data=$(mktemp -d /tmp/brask_browser_XXXXXX)
trap 'rm -rf "$data"' EXIT
# The sanitizer build reports Qt's process-lifetime allocations at exit;
# the picture is what matters here.
ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1280x720x24" \
  "$build/tools/data_browser/brask_data_browser" "$data" contacts --make-sample --screenshot "$out"
echo "screenshot: $out"
