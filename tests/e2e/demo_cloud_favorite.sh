#!/usr/bin/env bash
# The real program against the local demo cloud under X: sign in through the dialog, heart the
# first station found (the heart takes the click, the row does not play), find the station in
# the Favorites tab and play it from there, sync, and read the favourite back from the cloud.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

start_demo_cloud
register_account
start_program
sign_in_through_dialog
echo "ok: signed in through the dialog"

# Stations tab, the search dialog with no filters: the most popular stations.
searched() { grep -q 'GET /api/v1/stations?q=&' "$work/cloud.log"; }
for _ in $(seq 5); do
  xdotool mousemove --window "$window" 384 700 click 1
  sleep 0.5
  xdotool mousemove --window "$window" 1214 22 click 1
  search=$(wait_for_dialog "$window" "Search stations" 5) || continue
  xdotool mousemove --window "$search" 440 26 click 1
  poll 20 searched && break
done
searched || fail "the program did not search the catalogue"
query=$(grep -o 'GET /api/v1/stations?q=&[^ ]*' "$work/cloud.log" | tail -1 | cut -d' ' -f2)
station=$(curl -sf "$origin$query" | jq -r '.items[0].id')
stream=$(curl -sf "$origin$query" | jq -r '.items[0].stream_url' | sed 's|.*/streams/||')
echo "ok: the first station found is $station ($stream)"

# The heart of the first row turns red; the click must not reach the row, which would play.
heart_red() { [ "$(pixel "$window" 1241 114)" = "#E5484D" ]; }
streams_before=$(grep -c 'GET /streams/' "$work/cloud.log" || true)
sleep 1
xdotool mousemove --window "$window" 1241 114 click 1
poll 10 heart_red || fail "the heart did not fill (saw $(pixel "$window" 1241 114))"
[ "$(grep -c 'GET /streams/' "$work/cloud.log" || true)" = "$streams_before" ] ||
  fail "tapping the heart played the station"
echo "ok: the heart is filled and nothing plays"

# Favorites tab: its one row plays that station.
xdotool mousemove --window "$window" 128 700 click 1
played() { grep -q "GET /streams/$stream" "$work/cloud.log"; }
for _ in $(seq 10); do
  sleep 1
  xdotool mousemove --window "$window" 400 182 click 1
  poll 3 played && break
done
played || fail "no row of the Favorites tab played $stream"
echo "ok: the Favorites tab shows the station and plays it"

# "Sync settings" in the app bar sends the change now; the cloud then holds the favourite.
synced() { cloud_state | jq -e --arg id "$station" 'any(.state.favorites[]; .stationId == $id)' \
  >/dev/null; }
for _ in $(seq 5); do
  xdotool mousemove --window "$window" 1250 22 click 1
  poll 10 synced && break
done
synced || fail "the cloud's state has no favourite $station: $(cloud_state)"
echo "ok: the demo cloud holds the favourite"
kill -0 "$app" || fail "the program ended"
