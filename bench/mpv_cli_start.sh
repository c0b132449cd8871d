#!/usr/bin/env bash
# Start-to-playback time of the stand-alone engine program on a loopback live MP3 stream
# (a benchmark, not a test), to set beside playback_bench's BM_PlaybackStart/direct, which
# times our player on the same kind of stream: 128 kbit/s, 1600-byte pieces every 100 ms,
# the first at once, the file looped for ever.
# The clock runs from the program's start to its "playback restart complete" line, which it
# writes where it starts to output audio (what our player calls stable playback).
# usage: bench/mpv_cli_start.sh [RUNS]
set -euo pipefail
runs=${1:-5}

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

ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 -c:a libmp3lame \
  -b:a 128k -id3v2_version 0 -write_xing 0 "$work/stream.mp3"

cat >"$work/serve.py" <<'EOF'
import http.server, sys, time

data = open(sys.argv[1], "rb").read()
PIECE, INTERVAL = 1600, 0.1  # 16000 bytes a second: 128 kbit/s


class Live(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.end_headers()
        start, offset, sent = time.monotonic(), 0, 0
        try:
            while True:
                delay = start + sent * INTERVAL - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                if offset >= len(data):
                    offset = 0
                piece = data[offset:offset + PIECE]
                self.wfile.write(piece)
                self.wfile.flush()
                offset += len(piece)
                sent += 1
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Live)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
EOF

coproc SERVE { exec python3 "$work/serve.py" "$work/stream.mp3"; }
server=$SERVE_PID
read -r port <&"${SERVE[0]}"
url="http://127.0.0.1:$port/live.mp3"

times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  # --really-quiet silences everything but the one line the clock waits for.
  exec {out}< <(exec mpv --no-config --ao=null --vo=null --really-quiet \
    --msg-level=cplayer=v "$url" 2>&1)
  player=$!
  seen=""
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
  if [ -z "$seen" ]; then
    echo "mpv ended without reaching playback" >&2
    exit 1
  fi
  times+=($(((end - start) / 1000000)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "mpv program start to playback: median $(median "${times[@]}") ms (runs: ${times[*]})"
