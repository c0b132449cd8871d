#!/usr/bin/env bash
# CPU while playing (a benchmark, not a test): our player (bench/tools/first_play, the engine
# as the program makes it) and the stand-alone engine program, each playing the paced live MP3
# stream into one PulseAudio null sink (without an audio device the engine skips decoding, and
# the figure would mean nothing). CPU time is read from /proc over a window of WINDOW seconds
# (30 by default) after 4 s of play, and given per 10 s. Rounds alternate which one goes
# first; the ratio is the median of the per-round ratios, since the machine's load changes
# between rounds. With TAVIREL_CPU_THREADS=1 our per-thread split of the last round is shown.
# usage: bench/playing_cpu.sh BUILD_DIR [ROUNDS [WINDOW]]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
window=${3:-30}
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
threads() {  # pid → "tid<TAB>name<TAB>ticks" per thread
  for t in /proc/"$1"/task/*; do
    sed -E 's/^([0-9]+) \((.*)\) (.*)$/\1\t\2\t\3/' "$t/stat" |
      awk -F'\t' '{split($3, f, " "); print $1 "\t" $2 "\t" f[12] + f[13]}'
  done
}
split_of() {  # → "name<TAB>ms per 10 s" of each thread over the window
  awk -F'\t' -v hz="$hz" -v w="$window" 'NR == FNR {a[$1] = $3; next}
    {ms = ($3 - a[$1]) * 10000 / hz / w; if (ms > 0) printf "%s\t%d\n", $2, ms}' \
    "$work/threads.a" "$work/threads.b" | sort -t $'\t' -k2 -n -r
}
split=""
cpu_of() {  # program... → CPU milliseconds per 10 s of play
  "$@" >/dev/null 2>&1 &
  local pid=$! a b
  sleep 4
  a=$(ticks "$pid")
  [ -n "${TAVIREL_CPU_THREADS:-}" ] && threads "$pid" >"$work/threads.a"
  sleep "$window"
  b=$(ticks "$pid")
  [ -n "${TAVIREL_CPU_THREADS:-}" ] && threads "$pid" >"$work/threads.b"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $(((b - a) * 10000 / hz / window))
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ours=(); theirs=(); ratio=()
hold=$((window + 10))
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    t=$(cpu_of mpv --no-config --ao=pulse --vo=null --really-quiet "$url")
    o=$(cpu_of "$build/bench/first_play" "$build/bundle/lib/libtavirel-audio.so" "$url" pulse "$hold")
    [ -n "${TAVIREL_CPU_THREADS:-}" ] && split=$(split_of)
  else
    o=$(cpu_of "$build/bench/first_play" "$build/bundle/lib/libtavirel-audio.so" "$url" pulse "$hold")
    [ -n "${TAVIREL_CPU_THREADS:-}" ] && split=$(split_of)
    t=$(cpu_of mpv --no-config --ao=pulse --vo=null --really-quiet "$url")
  fi
  ours+=("$o"); theirs+=("$t")
  ratio+=("$(awk -v a="$o" -v b="$t" 'BEGIN {printf "%.3f", b ? a / b : 0}')")
done
echo "CPU while playing the live MP3 into a null sink, per 10 s ($rounds alternated rounds of ${window} s):"
echo "  engine program: $(median "${theirs[@]}") ms (runs: ${theirs[*]})"
echo "  ours:           $(median "${ours[@]}") ms (runs: ${ours[*]}) ratio $(median "${ratio[@]}") (per round: ${ratio[*]})"
if [ -n "$split" ]; then
  echo "  ours per thread, last round (ms per 10 s):"
  printf '%s\n' "$split" | awk -F'\t' '{printf "    %-20s %d\n", $1, $2}'
fi
