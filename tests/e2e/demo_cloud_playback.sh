#!/usr/bin/env bash
# The real program against the local demo cloud under X: find local stations, tap the first
# one, and the station plays (the stream is fetched, no sound device needed) with the mini
# player shown above the navigation bar.
set -euo pipefail
bundle=$1
build=$(cd "$bundle/.." && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
use_private_display

"$build/tools/devcloud/tavirel-devcloud" --data "$work/cloud" --port 0 --port-file "$work/port" \
  --quick >"$work/cloud.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "FAIL: the demo cloud did not start"; cat "$work/cloud.log"; exit 1; }
origin="http://127.0.0.1:$(cat "$work/port")"

env -u LANGUAGE -u LC_ALL LANG=en_US.UTF-8 TAVIREL_API_BASE="$origin" TAVIREL_GEOIP_BASE="$origin" \
  XDG_DATA_HOME="$work/data" HOME="$work" "$bundle/tavirel" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window=$(wait_for_window "$app" 60) || { echo "FAIL: no window"; cat "$work/app.log"; exit 1; }

# Stations tab, then "Find local stations" in the app bar, then the first row.
for _ in $(seq 5); do
  xdotool mousemove --window "$window" 384 700 click 1
  sleep 0.5
  xdotool mousemove --window "$window" 1213 22 click 1
  for _ in $(seq 50); do grep -q 'GET /api/v1/local' "$work/cloud.log" && break 2; sleep 0.1; done
done
grep -q 'GET /api/v1/local' "$work/cloud.log" || { echo "FAIL: no local lookup"; exit 1; }

# The rows appear once the answer is applied, which takes longer on a busy machine: tap the
# first row until its stream is asked for.
played=""
for _ in $(seq 10); do
  sleep 1
  xdotool mousemove --window "$window" 400 110 click 1
  for _ in $(seq 30); do
    if grep -q 'GET /streams/' "$work/cloud.log"; then played=yes; break; fi
    sleep 0.1
  done
  [ -n "$played" ] && break
done
[ -n "$played" ] || { echo "FAIL: the stream was never requested"; tail -20 "$work/cloud.log"; exit 1; }
echo "ok: the station's stream was fetched"

# The mini player is a #E1F3FF bar just above the navigation bar.
sleep 1
colour=$(import -window "$window" -crop 1x1+600+630 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1)
if [ "$colour" = "#E1F3FF" ]; then
  echo "ok: the mini player is shown"
else
  echo "FAIL: expected the mini player's #E1F3FF at (600,630), saw $colour"; exit 1
fi
kill -0 "$app" || { echo "FAIL: the program ended"; exit 1; }
