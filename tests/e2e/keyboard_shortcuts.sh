#!/usr/bin/env bash
# The real program against the local demo cloud under X, driven from the keyboard only (after
# one click that plays a station): Ctrl+? lists the shortcuts and Escape closes the list,
# Ctrl+2 and F5 reload the Stations tab, Ctrl+F opens the search and Escape closes it, Space
# pauses and resumes, Ctrl+R records, and Ctrl+Q ends the program after saving the recording.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

# Presses keys ($2…) in window $1.
keys() {
  local target=$1
  shift
  xdotool windowfocus "$target"
  xdotool key --clearmodifiers "$@"
}

gone() { ! dialog_over "$window" "$1" >/dev/null; }

local_lookups() { grep -c 'GET /api/v1/local' "$work/cloud.log" || true; }

# The mini player's play/pause button shows a triangle while paused and two bars with a gap
# in the middle while playing; the pixel at its centre tells them apart.
play_icon_centre() { pixel "$window" 1153 622; }
shows_pause() { [ "$(play_icon_centre)" = "#E1F3FF" ]; }
shows_play() { [ "$(play_icon_centre)" = "#102C4A" ]; }

start_demo_cloud
start_program

keys "$window" ctrl+question
shortcuts=$(wait_for_dialog "$window" "Keyboard Shortcuts") ||
  fail "Ctrl+? did not open the shortcuts window"
keys "$shortcuts" Escape
poll 20 gone "Keyboard Shortcuts" || fail "Escape did not close the shortcuts window"
echo "ok: Ctrl+? lists the shortcuts and Escape closes the list"

before=$(local_lookups)
keys "$window" ctrl+2 F5
more_lookups() { [ "$(local_lookups)" -gt "$before" ]; }
poll 30 more_lookups || fail "Ctrl+2 then F5 did not reload the local stations"
echo "ok: Ctrl+2 shows the Stations tab and F5 reloads it"

keys "$window" ctrl+f
search=$(wait_for_dialog "$window" "Search stations") || fail "Ctrl+F did not open the search"
keys "$search" Escape
poll 20 gone "Search stations" || fail "Escape did not close the search dialog"
echo "ok: Ctrl+F opens the search and Escape closes it"

play_first_row ''
mini_player_shown || fail "the mini player did not appear"
poll 30 shows_pause || fail "the playing station's button shows $(play_icon_centre), not pause"
keys "$window" space
poll 30 shows_play || fail "Space did not pause"
keys "$window" space
poll 30 shows_pause || fail "Space did not resume"
echo "ok: Space pauses and resumes"

keys "$window" ctrl+r
poll 60 part_grown '*' 16384 || fail "Ctrl+R did not start a recording"
parts=("$recordings"/*/*.part)
part=${parts[0]}
echo "ok: Ctrl+R records into $(basename "$part")"

keys "$window" ctrl+q
poll 90 eval '! kill -0 "$app" 2>/dev/null' || fail "the program did not end after Ctrl+Q"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
saved=${part%.part}
[ ! -e "$part" ] && [ -s "$saved" ] || fail "the recording was not saved as $(basename "$saved")"
jq -e '.reason == "app_closed" and .bytes > 0' "$saved.json" >/dev/null ||
  fail "unexpected information file: $(cat "$saved.json" 2>/dev/null)"
echo "ok: Ctrl+Q saved $(basename "$saved") and ended the program with status 0"
