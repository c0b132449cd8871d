#!/usr/bin/env bash
# CPU while playing (a benchmark, not a test): our player (bench/tools/first_play, the engine
# as the program makes it) and the stand-alone engine program, each playing the paced live MP3
# stream into one PulseAudio null sink (without an audio device the engine skips decoding, and
# the figure would mean nothing). CPU time is read from /proc over 10 s, after 4 s of play;
# runs alternate.
# usage: bench/playing_cpu.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A sound server of our own with one null sink.
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse" HOME="$work"
export PULSE_SERVER="unix:$work/pulse/native"
mkdir -p "$work/pulse"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=bench" >"$work/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "no sound server:"; cat "$work/pulse.log"; exit 1; }

ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 -c:a libmp3lame -b:a 128k \
  -id3v2_version 0 -write_xing 0 "$work/stream.mp3"
coproc SERVE { exec python3 "$root/bench/tools/live_server.py" "$work"; }
pids+=("$SERVE_PID")
read -r port <&"${SERVE[0]}"
url="http://127.0.0.1:$port/live.mp3"

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_of() {  # program... → CPU milliseconds over 10 s of play
  "$@" >/dev/null 2>&1 &
  local pid=$! a b
  sleep 4
  a=$(ticks "$pid")
  sleep 10
  b=$(ticks "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $(((b - a) * 1000 / hz))
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=(); theirs=()
for _ in $(seq "$rounds"); do
  theirs+=("$(cpu_of mpv --no-config --ao=pulse --vo=null --really-quiet "$url")")
  ours+=("$(cpu_of "$build/bench/first_play" "$build/bundle/lib/libtavirel-audio.so" "$url" pulse 30)")
done
o=$(median "${ours[@]}"); t=$(median "${theirs[@]}")
echo "CPU while playing the live MP3 into a null sink, per 10 s (median of $rounds):"
echo "  engine program: $t ms (runs: ${theirs[*]})"
echo "  ours:           $o ms (runs: ${ours[*]}) ratio $(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.2f", b ? a / b : 0}')"
