#!/usr/bin/env bash
# The real launcher under X with unusable surroundings: a data folder that cannot be made still
# gives a window (and saving a setting later says it failed); a bad service origin in the
# environment ends start-up at once with one line naming the variable.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"

start_workspace
failures=0

run_app() {  # extra environment assignments… → pid in $started, output in $out
  out="$work/out.$RANDOM"
  env -u LANGUAGE -u LC_ALL LANG=en_US.UTF-8 HOME="$work" XDG_DATA_HOME="$work/data" \
    TAVIREL_API_BASE=http://127.0.0.1:9 TAVIREL_GEOIP_BASE=http://127.0.0.1:9 \
    "$@" "$bundle/tavirel" >"$out" 2>&1 &
  started=$!
  pids+=("$started")
}

# /proc refuses new folders, so the data folder cannot be created.
run_app XDG_DATA_HOME=/proc/tavirel-data
if wait_for_window "$started" 60 >/dev/null; then
  echo "ok: a data folder that cannot be made still gives a window"
else
  echo "FAIL: no window without a data folder"; cat "$out"; failures=$((failures + 1))
fi
if kill -0 "$started" 2>/dev/null && grep -q "Preferences are unavailable" "$out"; then
  echo "ok: the program runs on and said why preferences are unavailable"
else
  echo "FAIL: expected the program running and a console line"; cat "$out"
  failures=$((failures + 1))
fi
kill "$started" 2>/dev/null || true

check_refused() {  # variable value
  run_app "$1=$2"
  local status=0
  wait "$started" || status=$?
  if [ "$status" -ne 0 ] && [ "$(grep -c "TAVIREL_" "$out")" -eq 1 ] &&
     grep -q "^$1 must be" "$out"; then
    echo "ok: $1=$2 ends start-up with status $status: $(grep "^$1" "$out")"
  else
    echo "FAIL: $1=$2 gave status $status and:"; cat "$out"; failures=$((failures + 1))
  fi
}
check_refused TAVIREL_API_BASE "ftp://127.0.0.1"
check_refused TAVIREL_API_BASE "http://cloud.example.org"
check_refused TAVIREL_GEOIP_BASE "https://geo.example.org/json"
check_refused TAVIREL_GEOIP_BASE "not an origin"

[ "$failures" -eq 0 ]
