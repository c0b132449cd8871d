#!/usr/bin/env bash
# The real program against the local demo cloud under X: search for an HLS station, play it,
# open the player sheet and record. The segments are captured into a ".hls" cache folder while
# the bundled encoder writes "<station>_<time>.mp3.part"; stopping leaves the finished .mp3 with
# its .mp3.json beside it and removes both the ".part" name and the cache folder.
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

recordings="$work/Documents/recordings"

fail() {
  echo "FAIL: $*"
  echo "--- recordings folder"
  find "$recordings" -mindepth 1 -printf '%P %s\n' 2>/dev/null | sort || true
  echo "--- demo cloud log (end)"
  tail -25 "$work/cloud.log" || true
  echo "--- program log (end)"
  tail -40 "$work/app.log" || true
  exit 1
}

# Polls `$@` every 0.1 s for up to $1 seconds.
poll() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Prints the viewable dialog of the program that sits over $1 and has the title $2 (any title
# when $2 is empty), or nothing.
dialog_over() {
  local main=$1 title=$2 id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"com.vantorel.tvfm"/ {print $1}'); do
    [ "$id" = "$main" ] && continue
    xprop -id "$id" WM_TRANSIENT_FOR 2>/dev/null | grep -q "# $main\$" || continue
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' ||
      continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    if [ -z "$title" ] || [ "$(window_title "$id")" = "$title" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

wait_for_dialog() {
  local id
  for _ in $(seq 200); do
    if id=$(dialog_over "$1" "$2"); then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

pixel() {
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1
}

"$build/tools/devcloud/tavirel-devcloud" --data "$work/cloud" --port 0 --port-file "$work/port" \
  --quick >"$work/cloud.log" 2>&1 &
pids+=($!)
poll 60 test -s "$work/port" || fail "the demo cloud did not start"
origin="http://127.0.0.1:$(cat "$work/port")"

# An HLS station whose plain name finds it alone, so the search shows it as the only row.
station=""
while IFS= read -r name; do
  query=$(jq -rn --arg q "$name" '$q | @uri')
  if curl -sf "$origin/api/v1/stations?q=$query&limit=5" |
     jq -e '.items | length == 1 and (.[0].stream_url | endswith(".m3u8"))' >/dev/null; then
    station=$name
    break
  fi
done < <(curl -sf "$origin/api/v1/stations?limit=200" |
         jq -r '.items[] | select(.stream_url | endswith(".m3u8")) | .name |
                 select(test("^[A-Za-z0-9 ]+$"))')
[ -n "$station" ] || fail "the demo catalogue has no HLS station with a name of its own"
echo "ok: the demo catalogue offers the HLS station \"$station\""

env -u LANGUAGE -u LC_ALL LANG=en_US.UTF-8 TAVIREL_API_BASE="$origin" TAVIREL_GEOIP_BASE="$origin" \
  XDG_DATA_HOME="$work/data" HOME="$work" "$bundle/tavirel" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window=$(wait_for_window "$app" 60) || fail "no window"

# Stations tab, the search button in the app bar, then the keyword field of the dialog.
xdotool mousemove --window "$window" 384 700 click 1
sleep 0.5
xdotool mousemove --window "$window" 1249 22 click 1
search=$(wait_for_dialog "$window" "Search stations") || fail "the search dialog did not open"
xdotool mousemove --window "$search" 245 305 click 1
sleep 0.3
xdotool type --delay 20 "$station"
sleep 0.3
xdotool mousemove --window "$search" 440 26 click 1
searched() { grep 'GET /api/v1/stations?q=' "$work/cloud.log" | grep -qv 'no X-Client-OS'; }
poll 20 searched || fail "the program never asked the demo cloud for \"$station\""
echo "ok: the program searched for the station"

# The row appears once the answer is applied, later on a busy machine: tap it until it plays.
for _ in $(seq 10); do
  sleep 1
  xdotool mousemove --window "$window" 400 110 click 1
  poll 3 grep -q 'GET /streams/live.m3u8' "$work/cloud.log" && break
done
grep -q 'GET /streams/live.m3u8' "$work/cloud.log" || fail "the HLS playlist was never requested"
poll 30 grep -q 'GET /streams/hls/[0-9]*\.ts' "$work/cloud.log" ||
  fail "no HLS segment was fetched"
echo "ok: the station plays over HLS"

mini_player_shown() { [ "$(pixel "$window" 600 630)" = "#E1F3FF" ]; }
poll 20 mini_player_shown || fail "the mini player (#E1F3FF at 600,630) did not appear"
xdotool mousemove --window "$window" 600 630 click 1
sheet=$(wait_for_dialog "$window" "") || fail "the player sheet did not open"
echo "ok: the player sheet is open"

# The record button is the first one in the sheet's row of controls.
xdotool mousemove --window "$sheet" 150 268 click 1
part_grown() {
  local f
  for f in "$recordings"/*/*.mp3.part; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt 65536 ] && return 0
  done
  return 1
}
poll 60 part_grown || fail "no .mp3.part file grew past 64 KB"
parts=("$recordings"/*/*.mp3.part)
part=${parts[0]}
caches=("$recordings"/*.hls)
{ [ "${#caches[@]}" = 1 ] && [ -d "${caches[0]}" ]; } ||
  fail "expected one .hls cache folder while recording"
segments=("${caches[0]}"/*.ts)
[ -f "${segments[0]}" ] || fail "the .hls cache folder holds no segments"
echo "ok: recording into $(basename "$(dirname "$part")")/$(basename "$part") from a .hls cache"

xdotool mousemove --window "$sheet" 150 268 click 1
mp3=${part%.part}
finished() {
  [ -f "$mp3" ] && [ -f "$mp3.json" ] && [ ! -e "$part" ] &&
    ! ls -d "$recordings"/*.hls >/dev/null 2>&1
}
poll 60 finished || fail "after stopping, expected $mp3 and its .json, no .part and no .hls folder"
echo "ok: stopping left the .mp3 and .mp3.json, and removed the .part name and the .hls cache"

folder=$(basename "$(dirname "$mp3")")
[[ "$folder" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] || fail "the recording is not in a dated folder"
case $(basename "$mp3") in
  "${station}_"*.mp3) ;;
  *) fail "the file name does not start with the station's name: $(basename "$mp3")" ;;
esac
leftovers=$(find "$recordings" -name '*.part' -o -name '*.hls')
[ -z "$leftovers" ] || fail "leftovers after the recording: $leftovers"

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$mp3") ||
  fail "ffprobe cannot read $mp3"
awk -v d="$duration" 'BEGIN { exit !(d > 2) }' ||
  fail "the recording lasts $duration s, expected more than 2 s"
echo "ok: ffprobe reads the .mp3 ($duration s)"

jq -e --arg name "$station" '.stationName == $name and .reason == "stopped" and .bytes > 0' \
  "$mp3.json" >/dev/null || fail "unexpected information file: $(cat "$mp3.json")"
echo "ok: the .mp3.json names the station and says the recording was stopped"

kill -0 "$app" 2>/dev/null || fail "the program ended"
