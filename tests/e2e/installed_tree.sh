#!/usr/bin/env bash
# `cmake --install` of this build into a fresh prefix gives a tree that runs from
# prefix/bin/tavirel on its own: the library and the encoder found relative to the executable
# (none of the build's paths inside), the desktop entry, icons and metadata in their places.
# Against the local demo cloud it shows its window with the application icon and records an
# HLS station, which only works when the installed encoder is found.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"
source "$here/lib/demo.bash"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
echo "ok: installed into a fresh prefix"

for file in bin/tavirel share/applications/com.vantorel.tvfm.desktop \
    share/metainfo/com.vantorel.tvfm.metainfo.xml \
    share/icons/hicolor/scalable/apps/com.vantorel.tvfm.svg \
    share/icons/hicolor/48x48/apps/com.vantorel.tvfm.png \
    share/icons/hicolor/symbolic/apps/com.vantorel.tvfm-symbolic.svg; do
  [ -f "$prefix/$file" ] || fail "the installed tree has no $file"
done
library=$(find "$prefix" -name libtavirel-app.so)
encoder=$(find "$prefix" -path '*/libexec/*' -name ffmpeg)
[ -n "$library" ] && [ -x "$encoder" ] || fail "library or encoder missing: $(find "$prefix")"
echo "ok: the tree holds ${library#"$prefix/"}, ${encoder#"$prefix/"} and the desktop files"

runpath=$(readelf -d "$prefix/bin/tavirel" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
case $runpath in
  '$ORIGIN/'*) ;;
  *) fail "the executable's run path is not relative to it: '$runpath'" ;;
esac
# The build's own folders are nowhere in the run path: the tree does not lean on the build.
[[ $runpath != *"$build"* ]] || fail "the run path names the build: $runpath"
resolved=$(ldd "$prefix/bin/tavirel" | awk '/libtavirel-app.so/ {print $3}')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$library")" ] ||
  fail "the executable loads $resolved rather than $library"
echo "ok: the executable finds its library through the run path $runpath"

bundle="$prefix/bin"
start_demo_cloud
pick_hls_station
start_program
# The icon follows the window's first frame.
has_icon() { xprop -id "$window" _NET_WM_ICON | grep -aq 'Icon ([0-9]* x [0-9]*)'; }
poll 20 has_icon || fail "the window has no icon"
echo "ok: the installed program shows its window with the application icon"

search_and_play_hls_station
open_player_sheet
press_record
close_while_recording mp3
! grep -q "FFmpeg was not found" "$work/app.log" || fail "the encoder was not found"
echo "ok: the installed encoder recorded $(basename "$saved"), saved when the window closed"
