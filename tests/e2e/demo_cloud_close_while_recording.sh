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
close_while_recording '*'
echo "ok: the recording was saved as $(basename "$saved") with the reason app_closed"
