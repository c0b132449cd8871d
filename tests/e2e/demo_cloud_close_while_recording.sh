#!/usr/bin/env bash
# The real program against the local demo cloud under X: record the first local station and
# close the window while the recording runs. The program stays until the recording is saved
# (its ".part" name gone, its information saying "app_closed") and then ends by itself.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

start_demo_cloud
start_program

find_local_stations
play_first_row ''
open_player_sheet
press_record
poll 60 part_grown '*' 16384 || fail "no recording grew past 16 KB"
parts=("$recordings"/*/*.part)
part=${parts[0]}
echo "ok: recording into $(basename "$part")"

close_window_and_wait_for_exit
echo "ok: the program ended after its window was closed"

saved=${part%.part}
[ ! -e "$part" ] || fail "the recording was left as $(basename "$part")"
[ -s "$saved" ] || fail "the recording $(basename "$saved") is missing or empty"
jq -e '.reason == "app_closed" and .bytes > 0' "$saved.json" >/dev/null ||
  fail "unexpected information file: $(cat "$saved.json" 2>/dev/null)"
echo "ok: the recording was saved as $(basename "$saved") with the reason app_closed"
