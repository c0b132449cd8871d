#!/usr/bin/env bash
# The real program against the local demo cloud under X: record an HLS station and close the
# window while the recording runs. The program stays until the encoder has finished and the
# MP3 is saved (no ".part" name, information saying "app_closed", the ".hls" cache removed),
# then ends by itself.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

start_demo_cloud
pick_hls_station
start_program
search_and_play_hls_station
open_player_sheet
press_record
close_while_recording mp3
leftovers=$(find "$recordings" -name '*.part' -o -name '*.hls')
[ -z "$leftovers" ] || fail "leftovers after the recording: $leftovers"
echo "ok: the recording was saved as $(basename "$saved") with the reason app_closed"
