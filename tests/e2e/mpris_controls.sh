#!/usr/bin/env bash
# The real program's media controls (MPRIS 2) on a session bus of the script's own, against
# the local demo cloud under X: the player appears under its bus name, PlayPause, Next and
# Volume act on playback, Metadata follows the station and the song the stream names, every
# change goes out as PropertiesChanged, a second instance takes a name of its own, and Quit
# ends the program like closing its window. It waits for the demo stream's next song, which
# comes every 20 s (hence its longer ctest TIMEOUT).
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

name=org.mpris.MediaPlayer2.tavirel
root=org.mpris.MediaPlayer2
player=org.mpris.MediaPlayer2.Player

# Nothing else on the machine sees or answers this script's bus, and it starts no services.
cat >"$work/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$work/bus.conf" --print-address=3 3>"$work/bus" \
  >/dev/null 2>&1 &
pids+=($!)
poll 30 test -s "$work/bus" || fail "the private session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

# get INTERFACE PROPERTY [NAME]: the property as gdbus prints it, e.g. (<'Playing'>,).
get() {
  gdbus call --session --dest "${3:-$name}" --object-path /org/mpris/MediaPlayer2 \
    --method org.freedesktop.DBus.Properties.Get "$1" "$2" 2>/dev/null
}
call() {
  gdbus call --session --dest "$name" --object-path /org/mpris/MediaPlayer2 \
    --method "$player.$1" >/dev/null || fail "$1 failed"
}
status_is() { [ "$(get $player PlaybackStatus)" = "(<'$1'>,)" ]; }
metadata() { get $player Metadata; }
# The value of one metadata key, e.g. 'Station name', or nothing.
meta() { metadata | grep -o "'$1': <[^>]*>" | sed "s/^'$1': <\(.*\)>$/\1/"; }
named() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true; }

start_demo_cloud
start_program
poll 60 named "$name" || fail "the program did not take the bus name $name"
[ "$(get $root Identity)" = "(<'Tavirel FM'>,)" ] || fail "Identity: $(get $root Identity)"
[ "$(get $root DesktopEntry)" = "(<'com.vantorel.tvfm'>,)" ] || fail "DesktopEntry: $(get $root DesktopEntry)"
[ "$(get $player CanSeek)" = "(<false>,)" ] || fail "CanSeek: $(get $player CanSeek)"
status_is Stopped || fail "before any play: $(get $player PlaybackStatus)"
echo "ok: the player is on the bus as $name"

gdbus monitor --session --dest "$name" >"$work/signals" 2>&1 &
pids+=($!)
poll 30 grep -q 'Monitoring' "$work/signals" || fail "gdbus monitor did not start"

find_local_stations
play_first_row ''
poll 60 status_is Playing || fail "PlaybackStatus after a play: $(get $player PlaybackStatus)"
first=$(meta mpris:trackid)
[[ $first == "objectpath '/com/vantorel/tvfm/station/"* ]] || fail "track id: $(metadata)"
[ "$(get $player CanPlay)" = "(<true>,)" ] || fail "CanPlay: $(get $player CanPlay)"
[ "$(get $player CanGoNext)" = "(<true>,)" ] || fail "CanGoNext: $(get $player CanGoNext)"
echo "ok: playing $(meta xesam:title)"

call PlayPause
poll 30 status_is Paused || fail "PlayPause did not pause: $(get $player PlaybackStatus)"
call PlayPause
poll 30 status_is Playing || fail "PlayPause did not resume: $(get $player PlaybackStatus)"
echo "ok: PlayPause pauses and resumes"

call Next
next_track() { [ "$(meta mpris:trackid)" != "$first" ]; }
poll 30 next_track || fail "Next kept the track: $(metadata)"
poll 60 status_is Playing || fail "the next station did not play: $(get $player PlaybackStatus)"
echo "ok: Next moved to $(meta xesam:title)"

# Most demo stations send ICY titles: the song becomes the title and the station the album.
has_song() { [ -n "$(meta xesam:album)" ]; }
for _ in $(seq 8); do
  poll 15 has_song && break
  call Next
done
has_song || fail "no station named a song: $(metadata)"
station=$(meta xesam:album)
song=$(meta xesam:title)
echo "ok: the song $song on $station"

# The demo stream names another song every 20 s.
song_changed() { [ "$(meta xesam:title)" != "$song" ] && [ "$(meta xesam:album)" = "$station" ]; }
poll 90 song_changed || fail "the song did not change: $(metadata)"
echo "ok: the song changed to $(meta xesam:title)"

gdbus call --session --dest "$name" --object-path /org/mpris/MediaPlayer2 \
  --method org.freedesktop.DBus.Properties.Set $player Volume '<0.5>' >/dev/null ||
  fail "setting Volume failed"
poll 30 eval '[ "$(get $player Volume)" = "(<0.5>,)" ]' || fail "Volume: $(get $player Volume)"
echo "ok: Volume is read and set"

signalled() { grep -q "PropertiesChanged ('$player', {.*'$1'" "$work/signals"; }
for property in PlaybackStatus Metadata Volume; do
  poll 30 signalled "$property" || fail "no PropertiesChanged for $property: $(tail -5 "$work/signals")"
done
echo "ok: PropertiesChanged went out for PlaybackStatus, Metadata and Volume"

# A second instance leaves the name to the first and takes one with its process id.
env -u LANGUAGE -u LC_ALL LANG=en_US.UTF-8 TAVIREL_API_BASE="$origin" \
  TAVIREL_GEOIP_BASE="$origin" XDG_DATA_HOME="$work/data2" HOME="$work" \
  "$bundle/tavirel" >"$work/app2.log" 2>&1 &
second=$!
pids+=("$second")
poll 60 named "$name.instance$second" || fail "the second instance has no bus name of its own"
[ "$(get $root Identity "$name.instance$second")" = "(<'Tavirel FM'>,)" ] ||
  fail "the second instance's Identity"
kill "$second"
echo "ok: the second instance is $name.instance$second"

gdbus call --session --dest "$name" --object-path /org/mpris/MediaPlayer2 \
  --method $root.Quit >/dev/null || fail "Quit failed"
poll 90 eval '! kill -0 "$app" 2>/dev/null' || fail "the program did not end after Quit"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status after Quit"
echo "ok: Quit ended the program"
