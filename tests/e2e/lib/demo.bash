# Running the real program against the local demo cloud (sourced by the e2e scripts after
# lib/window.bash). The caller sets $bundle; this sets $work, $origin, $app and $window.

build=$(cd "$bundle/.." && pwd)
start_workspace
recordings="$work/Documents/recordings"

fail() {
  echo "FAIL: $*"
  echo "--- recordings folder"
  find "$recordings" -mindepth 1 -printf '%P %s\n' 2>/dev/null | sort || true
  echo "--- demo cloud log (end)"
  tail -25 "$work/cloud.log" || true
  echo "--- program log (end)"
  grep -A14 "Direct leak" "$work/app.log" | head -150 || true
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

start_demo_cloud() {
  "$build/tools/devcloud/tavirel-devcloud" --data "$work/cloud" --port 0 \
    --port-file "$work/port" --quick >"$work/cloud.log" 2>&1 &
  pids+=($!)
  poll 60 test -s "$work/port" || fail "the demo cloud did not start"
  origin="http://127.0.0.1:$(cat "$work/port")"
}

# Registers ana@example.org with the demo cloud; sets $token, a session of the script's own.
register_account() {
  token=$(jq -n '{account: "ana@example.org", password: "password1", clientOs: "linux",
                  clientVersion: "1.6.25", nickname: "Ana"}' |
          curl -sf -X POST -H 'Content-Type: application/json' --data @- \
            "$origin/api/v1/auth/register" | jq -r .token)
  [ -n "$token" ] && [ "$token" != null ] || fail "the demo cloud did not register the account"
}

# The account's personal state as the demo cloud holds it ({"revision": …, "state": …}).
cloud_state() { curl -sf -H "Authorization: Bearer $token" "$origin/api/v1/me/state"; }

# Me tab, "Sign in / Register", then the dialog's fields and its "Sign in" button, until the
# program has fetched the account's state.
sign_in_through_dialog() {
  signed_in() { grep -q 'GET /api/v1/me/state -> 200 client=' "$work/cloud.log"; }
  local login
  for _ in $(seq 5); do
    xdotool mousemove --window "$window" 1152 700 click 1
    sleep 0.5
    xdotool mousemove --window "$window" 1175 86 click 1
    login=$(wait_for_dialog "$window" "Sign in") || continue
    xdotool mousemove --window "$login" 175 54 click 1
    sleep 0.3
    xdotool type --delay 20 "ana@example.org"
    xdotool mousemove --window "$login" 175 117 click 1
    sleep 0.3
    xdotool type --delay 20 "password1"
    sleep 0.3
    xdotool mousemove --window "$login" 276 168 click 1
    poll 30 signed_in && return 0
  done
  fail "the program did not sign in"
}

# Starts the program in English with a home of its own; waits for its window.
start_program() {
  env -u LANGUAGE -u LC_ALL LANG=en_US.UTF-8 TAVIREL_API_BASE="$origin" \
    TAVIREL_GEOIP_BASE="$origin" XDG_DATA_HOME="$work/data" HOME="$work" \
    "$bundle/tavirel" >"$work/app.log" 2>&1 &
  app=$!
  pids+=("$app")
  window=$(wait_for_window "$app" 60) || fail "no window"
}

# The colour of one pixel of window $1 at ($2,$3), as #RRGGBB.
pixel() {
  import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1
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

# Waits up to $3 seconds (20 when not given) for dialog_over $1 $2; prints its id.
wait_for_dialog() {
  local id
  for _ in $(seq $((${3:-20} * 10))); do
    if id=$(dialog_over "$1" "$2"); then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# The Stations tab, then "Find local stations" in the app bar, until the lookup is made.
find_local_stations() {
  for _ in $(seq 5); do
    xdotool mousemove --window "$window" 384 700 click 1
    sleep 0.5
    xdotool mousemove --window "$window" 1213 22 click 1
    poll 5 grep -q 'GET /api/v1/local' "$work/cloud.log" && return 0
  done
  fail "no local lookup"
}

# Taps the first station row until the demo cloud is asked for a stream matching $1.
play_first_row() {
  for _ in $(seq 10); do
    sleep 1
    xdotool mousemove --window "$window" 400 110 click 1
    poll 3 grep -q "GET /streams/$1" "$work/cloud.log" && return 0
  done
  fail "no stream matching $1 was requested"
}

# True once the mini player, a #E1F3FF bar above the navigation bar, is shown (waits up to 20 s).
mini_player_shown() {
  mini_player_colour() { [ "$(pixel "$window" 600 630)" = "#E1F3FF" ]; }
  poll 20 mini_player_colour
}

# Opens the player sheet from the mini player; sets $sheet.
open_player_sheet() {
  mini_player_shown || fail "the mini player (#E1F3FF at 600,630) did not appear"
  xdotool mousemove --window "$window" 600 630 click 1
  sheet=$(wait_for_dialog "$window" "") || fail "the player sheet did not open"
}

# The record button, the first of the sheet's row of controls (below the song line, which
# keeps its height while the stream names no song).
press_record() {
  xdotool mousemove --window "$sheet" 150 297 click 1
}

# True once some recording's ".part" file (of kind $1, e.g. mp3) has passed $2 bytes.
part_grown() {
  local f
  # $1 unquoted: it may be a pattern itself.
  for f in "$recordings"/*/*.$1.part; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -gt "$2" ] && return 0
  done
  return 1
}

# Sets $station to an HLS station whose plain name finds it alone, so a search shows it as the
# only row.
pick_hls_station() {
  station=""
  local name query
  while IFS= read -r name; do
    query=$(jq -rn --arg q "$name" '$q | @uri')
    if curl -sf "$origin/api/v1/stations?q=$query&limit=5" |
       jq -e '.items | length == 1 and (.[0].stream_url | endswith(".m3u8"))' >/dev/null; then
      station=$name
      return 0
    fi
  done < <(curl -sf "$origin/api/v1/stations?limit=200" |
           jq -r '.items[] | select(.stream_url | endswith(".m3u8")) | .name |
                   select(test("^[A-Za-z0-9 ]+$"))')
  fail "the demo catalogue has no HLS station with a name of its own"
}

# Searches for $station from the Stations tab's search dialog and plays the one row it finds,
# until HLS segments are fetched.
search_and_play_hls_station() {
  local search="" attempt
  # The Stations tab is built when first shown, which a loaded machine may take a while for:
  # the search button appears with it.
  for attempt in $(seq 5); do
    xdotool mousemove --window "$window" 384 700 click 1
    sleep 0.5
    xdotool mousemove --window "$window" 1249 22 click 1
    search=$(wait_for_dialog "$window" "Search stations" 5) && break
  done
  [ -n "$search" ] || fail "the search dialog did not open"
  xdotool mousemove --window "$search" 245 305 click 1
  sleep 0.3
  xdotool type --delay 20 "$station"
  sleep 0.3
  xdotool mousemove --window "$search" 440 26 click 1
  searched() { grep 'GET /api/v1/stations?q=' "$work/cloud.log" | grep -qv 'no X-Client-OS'; }
  poll 20 searched || fail "the program never asked the demo cloud for \"$station\""
  play_first_row live.m3u8
  poll 30 grep -q 'GET /streams/hls/[0-9]*\.ts' "$work/cloud.log" ||
    fail "no HLS segment was fetched"
}

# Closes the window and waits until the program has ended by itself, successfully (a
# sanitizer's report ends it with a failure status).
close_window_and_wait_for_exit() {
  # A close request as the window manager sends it: the program decides what happens.
  "${TAVIREL_REQUEST_CLOSE:?the request_close tool is not set}" "$window" ||
    fail "the close request could not be sent"
  poll 90 eval '! kill -0 "$app" 2>/dev/null' ||
    fail "the program did not end after its window closed"
  local status=0
  wait "$app" || status=$?
  [ "$status" = 0 ] || fail "the program ended with status $status"
}

# Waits until a recording's ".part" file (of kind $1, e.g. mp3) has grown, closes the window and
# checks that the program saved it before ending: no ".part" left, the information saying
# "app_closed". Sets $saved.
close_while_recording() {
  poll 60 part_grown "$1" 16384 || fail "no .$1.part file grew past 16 KB"
  local parts part
  parts=("$recordings"/*/*.$1.part)
  part=${parts[0]}
  echo "ok: recording into $(basename "$part")"

  close_window_and_wait_for_exit
  echo "ok: the program ended after its window was closed"

  saved=${part%.part}
  [ ! -e "$part" ] || fail "the recording was left as $(basename "$part")"
  [ -s "$saved" ] || fail "the recording $(basename "$saved") is missing or empty"
  jq -e '.reason == "app_closed" and .bytes > 0' "$saved.json" >/dev/null ||
    fail "unexpected information file: $(cat "$saved.json" 2>/dev/null)"
}
