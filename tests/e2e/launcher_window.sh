#!/usr/bin/env bash
# The real launcher under X: title by desktop language, window size, independent instances.
set -euo pipefail
bundle=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/window.bash"

start_workspace
failures=0

start() {  # start LANG → pid in $started, its output in $output
  output="$work/out.$RANDOM"
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG="$1" XDG_DATA_HOME="$work/data" \
    HOME="$work" "$bundle/tavirel" >"$output" 2>&1 &
  started=$!
  pids+=("$started")
}

check_title() {  # LANG expected
  start "$1"
  local id title
  if ! id=$(wait_for_window "$started" 60); then
    echo "FAIL: no window for LANG=$1"; failures=$((failures + 1))
    echo "--- its output (end)"; tail -30 "$output" || true
    echo "--- the X server's messages (end)"; tail -20 "$work/xvfb.log" || true
    return
  fi
  title=$(window_title "$id")
  if [ "$title" = "$2" ]; then
    echo "ok: LANG=$1 gives title '$title'"
  else
    echo "FAIL: LANG=$1 gives title '$title', expected '$2'"; failures=$((failures + 1))
  fi
  geometry=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  if [ "$geometry" = "1280x720" ]; then
    echo "ok: window is $geometry"
  else
    echo "FAIL: window is $geometry, expected 1280x720"; failures=$((failures + 1))
  fi
  kill "$started"
}

check_title zh_CN.UTF-8 "塔维 FM"
check_title en_US.UTF-8 "Tavirel FM"
check_title de_DE.UTF-8 "Tavirel FM"

# Two starts are two independent instances, each with its own window.
start en_US.UTF-8; first=$started
start en_US.UTF-8; second=$started
if wait_for_window "$first" 60 >/dev/null && wait_for_window "$second" 60 >/dev/null; then
  echo "ok: two starts give two windows"
else
  echo "FAIL: two starts did not give two windows"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
