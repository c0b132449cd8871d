#!/usr/bin/env bash
# Start-up with a cached catalogue of 500 stations (a benchmark, not a test): time from process
# start to the window being viewable, and resident memory once the cached list is shown.
# The cloud origin points at a closed loopback port, so nothing is fetched.
# usage: bench/cached_startup.sh BUNDLE_DIR [RUNS]
set -euo pipefail
bundle=$1
runs=${2:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib/window.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
origin="http://127.0.0.1:9"
mkdir -p "$work/data/com.vantorel.tvfm"
python3 - "$work/data/com.vantorel.tvfm/preferences.sqlite3" "$origin" <<'PY'
import json, sqlite3, sys, time
db, origin = sys.argv[1], sys.argv[2]
items = [{"id": f"s{i}", "name": f"Station {i}", "country_code": "DE", "favicon": "",
          "local_favicon": "", "stream_url": f"http://127.0.0.1:9/{i}", "language": ["german"],
          "tags": ["pop"]} for i in range(500)]
cache = {"locationVersion": 2,
         "location": {"latitude": None, "longitude": None, "countryCode": "DE", "city": "",
                      "source": "cache"},
         "items": items, "filters": {}, "total": 500, "tooBroad": False,
         "savedAt": int(time.time() * 1000)}
con = sqlite3.connect(db)
con.execute("CREATE TABLE IF NOT EXISTS preferences (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID")
con.execute("INSERT OR REPLACE INTO preferences VALUES (?, ?)",
            ("radio-browse-cache-v1-" + origin, json.dumps(cache)))
con.commit()
PY

times=()
rss=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  TAVIREL_API_BASE="$origin" TAVIREL_GEOIP_BASE="$origin" XDG_DATA_HOME="$work/data" \
    HOME="$work" "$bundle/tavirel" >/dev/null 2>&1 &
  pid=$!
  until viewable_window_of "$pid" >/dev/null; do sleep 0.005; done
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
  sleep 3
  rss+=($(awk '/VmRSS/ {print $2}' "/proc/$pid/status"))
  kill "$pid"; wait "$pid" 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "500 cached stations: start to window viewable median $(median "${times[@]}") ms (runs: ${times[*]})"
echo "500 cached stations: resident memory after start median $(( $(median "${rss[@]}") / 1024 )) MiB"
