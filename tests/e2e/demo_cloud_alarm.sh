#!/usr/bin/env bash
# The real program against the local demo cloud under X: another device has set an alarm for
# the coming minute; after signing in, the program starts the alarm's station at that minute
# (its stream is fetched, the mini player shows) without being touched.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

start_demo_cloud
register_account
station=$(curl -sf "$origin/api/v1/stations?limit=50" |
          jq -r '[.items[] | select(.stream_url | endswith(".mp3"))][0].id')
stream=$(curl -sf "$origin/api/v1/stations?limit=50" |
         jq -r --arg id "$station" '.items[] | select(.id == $id) | .stream_url' |
         sed 's|.*/streams/||')

# The first whole minute at least 45 s away: time enough to start and sign in.
ring=$(( ($(date +%s) + 45 + 59) / 60 * 60 ))
time=$(date -d "@$ring" +%H:%M)
weekday=$(date -d "@$ring" +%u)
revision=$(cloud_state | jq .revision)
cloud_state | jq --arg id "$station" --arg time "$time" --argjson day "$weekday" \
    --argjson revision "$revision" '{revision: $revision, state: (.state | .alarms = [
      {id: "1797000000000000", stationId: $id, type: "weekly", weekdays: [$day],
       time: $time, enabled: true}])}' |
  curl -sf -X PUT -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data @- "$origin/api/v1/me/state" >/dev/null || fail "the demo cloud refused the alarm"
echo "ok: an alarm for $station at $time"

start_program
sign_in_through_dialog
echo "ok: signed in"
[ "$(date +%s)" -lt "$ring" ] || fail "signing in took past the ring time"
grep -q "GET /streams/$stream" "$work/cloud.log" && fail "the station played before its time"

# It rings within a second of its minute; allow a loaded machine a good margin.
rang() { grep -q "GET /streams/$stream" "$work/cloud.log"; }
poll $((ring - $(date +%s) + 30)) rang || fail "the alarm did not start $stream at $time"
[ "$(date +%s)" -ge "$ring" ] || fail "the station started before $time"
echo "ok: the alarm started its station at $time"
mini_player_shown || fail "the mini player did not appear"
kill -0 "$app" || fail "the program ended"
