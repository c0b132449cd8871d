#!/usr/bin/env bash
# Play to stable sound, side by side with the stand-alone engine program (a benchmark, not a
# test), on loopback live streams: MP3 and AAC at 128 kbit/s sent like a radio server's (the
# first 1600 bytes at once, then 1600 every 100 ms) and HLS of MPEG-TS segments with AAC.
# Ours (bench/tools/first_play) is a fresh process whose first play loads and starts the
# engine, as in the program; the figure runs from the play request to stable playback. The
# engine program runs from its start to its "playback restart complete" line, where it starts
# to output audio. Both use the null audio output. Ours also reports the longest its main loop
# went without running during the first play (a window would not respond that long). Runs
# alternate; ratios are medians of per-round ratios.
# usage: bench/first_play.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v mpv >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends mpv >/dev/null
fi

work=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

tone="-f lavfi -i sine=frequency=440:duration=20"
ffmpeg -loglevel error -y $tone -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 \
  "$work/stream.mp3"
ffmpeg -loglevel error -y $tone -c:a aac -b:a 128k -f adts "$work/stream.aac"
mkdir -p "$work/hls"
ffmpeg -loglevel error -y $tone -c:a aac -b:a 128k -f hls -hls_time 2 -hls_list_size 4 \
  -hls_segment_filename "$work/hls/seg%03d.ts" "$work/hls/live.m3u8"
sed -i '/EXT-X-ENDLIST/d' "$work/hls/live.m3u8"  # a live playlist

coproc SERVE { exec python3 "$root/bench/tools/live_server.py" "$work"; }
server=$SERVE_PID
read -r port <&"${SERVE[0]}"
base="http://127.0.0.1:$port"

engine_program() {  # url → ms
  local start end out player seen=""
  start=$(date +%s%N)
  # --really-quiet silences everything but the one line the clock waits for.
  exec {out}< <(exec mpv --no-config --ao=null --vo=null --really-quiet \
    --msg-level=cplayer=v "$1" 2>&1)
  player=$!
  while IFS= read -r -u "$out" line; do
    if [[ $line == *"playback restart complete"* ]]; then
      seen=1
      break
    fi
  done
  end=$(date +%s%N)
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  exec {out}<&-
  [ -n "$seen" ] || { echo "mpv ended without reaching playback" >&2; exit 1; }
  echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for stream in live.mp3 live.aac hls/live.m3u8; do
  mpv_ms=(); cold=(); warm=(); stall=(); ratio=()
  for _ in $(seq "$rounds"); do
    m=$(engine_program "$base/$stream")
    read -r c w s < <("$build/bench/first_play" "$build/bundle/lib/libtavirel-audio.so" \
      "$base/$stream" null)
    mpv_ms+=("$m"); cold+=("$c"); warm+=("$w"); stall+=("$s")
    ratio+=("$(awk -v a="$c" -v b="$m" 'BEGIN {printf "%.3f", a / b}')")
  done
  echo "play to stable, $stream (median of $rounds alternated rounds):"
  echo "  engine program, start to playback: $(median "${mpv_ms[@]}") ms (runs: ${mpv_ms[*]})"
  echo "  ours, first play (engine loaded):  $(median "${cold[@]}") ms (runs: ${cold[*]})" \
    "ratio $(median "${ratio[@]}")"
  echo "  ours, second play:                 $(median "${warm[@]}") ms (runs: ${warm[*]})"
  echo "  ours, longest main-loop stall in the first play: $(median "${stall[@]}") ms" \
    "(runs: ${stall[*]})"
done
