#!/usr/bin/env bash
# The audio engine comes with the first play: a start that plays nothing shows its window
# without having mapped the engine's libraries, and the engine module is in the bundle.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"

start_workspace
output="$work/out"
XDG_DATA_HOME="$work/data" HOME="$work" TAVIREL_API_BASE="http://127.0.0.1:9" \
  TAVIREL_GEOIP_BASE="http://127.0.0.1:9" "$bundle/tavirel" >"$output" 2>&1 &
pid=$!
pids+=("$pid")
if ! wait_for_window "$pid" 60 >/dev/null; then
  echo "FAIL: no window"
  echo "--- its output (end)"; tail -30 "$output" || true
  exit 1
fi
failures=0
if grep -E 'libmpv|libavcodec|libtavirel-audio' "/proc/$pid/maps" >/dev/null; then
  echo "FAIL: the start mapped the audio engine:"
  grep -oE '/[^ ]*(libmpv|libavcodec|libtavirel-audio)[^ ]*' "/proc/$pid/maps" | sort -u
  failures=$((failures + 1))
else
  echo "ok: the window came without the audio engine"
fi
if [ -f "$bundle/lib/libtavirel-audio.so" ]; then
  echo "ok: the engine module is in the bundle"
else
  echo "FAIL: lib/libtavirel-audio.so is missing from the bundle"; failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
