#!/usr/bin/env bash
# The real program against the local demo cloud under X: search for an HLS station, play it,
# open the player sheet and record. The segments are captured into a ".hls" cache folder while
# the bundled encoder writes "<station>_<time>.mp3.part"; stopping leaves the finished .mp3 with
# its .mp3.json beside it and removes both the ".part" name and the cache folder.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

start_demo_cloud

pick_hls_station
echo "ok: the demo catalogue offers the HLS station \"$station\""

start_program
search_and_play_hls_station
echo "ok: the station plays over HLS"

open_player_sheet
echo "ok: the player sheet is open"

press_record
poll 60 part_grown mp3 65536 || fail "no .mp3.part file grew past 64 KB"
parts=("$recordings"/*/*.mp3.part)
part=${parts[0]}
caches=("$recordings"/*.hls)
{ [ "${#caches[@]}" = 1 ] && [ -d "${caches[0]}" ]; } ||
  fail "expected one .hls cache folder while recording"
segments=("${caches[0]}"/*.ts)
[ -f "${segments[0]}" ] || fail "the .hls cache folder holds no segments"
echo "ok: recording into $(basename "$(dirname "$part")")/$(basename "$part") from a .hls cache"

press_record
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
