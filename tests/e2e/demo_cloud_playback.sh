#!/usr/bin/env bash
# The real program against the local demo cloud under X: find local stations, tap the first
# one, and the station plays (the stream is fetched, no sound device needed) with the mini
# player shown above the navigation bar.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

start_demo_cloud
start_program
find_local_stations
play_first_row ''
echo "ok: the station's stream was fetched"

# The mini player is a #E1F3FF bar just above the navigation bar.
mini_player_shown || fail "expected the mini player's #E1F3FF at (600,630), saw $(pixel "$window" 600 630)"
echo "ok: the mini player is shown"
kill -0 "$app" || fail "the program ended"
