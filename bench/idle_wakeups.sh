#!/usr/bin/env bash
# What an idle window costs (a benchmark, not a test): after the start has settled, CPU time and
# context switches (each a wake-up of a thread) of the whole process over 10 s with nobody
# touching it, for our program and for goodvibes. Needs an X display and a session bus
# (scripts/bench gives both).
# usage: bench/idle_wakeups.sh BUNDLE_DIR [SECONDS]
set -euo pipefail
bundle=$(cd "$1" && pwd)
span=${2:-10}
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
origin="http://127.0.0.1:9"

# Per thread of process $1: id, CPU ticks, context switches.
threads() {
  local t
  for t in /proc/"$1"/task/*; do
    echo "$(basename "$t") $(awk '{print $14 + $15}' "$t/stat" 2>/dev/null || echo 0)" \
      "$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$t/status" 2>/dev/null || echo 0)"
  done | sort
}

measure() {  # name, program...
  local name=$1
  shift
  mkdir -p "$work/$name"
  HOME="$work/$name" XDG_DATA_HOME="$work/$name/data" XDG_CONFIG_HOME="$work/$name/config" \
    XDG_CACHE_HOME="$work/$name/cache" TAVIREL_API_BASE="$origin" TAVIREL_GEOIP_BASE="$origin" \
    "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 6  # the window is up and the start has settled
  threads "$pid" >"$work/before"
  sleep "$span"
  threads "$pid" >"$work/after"
  # Threads that ended in between are left out; new ones count from zero.
  read -r ticks switches < <(join -a 2 -e 0 -o 1.2,1.3,2.2,2.3 "$work/before" "$work/after" |
    awk '{t += $3 - $1; s += $4 - $2} END {print t + 0, s + 0}')
  echo "  $name: $((ticks * 1000 / $(getconf CLK_TCK))) ms CPU, $switches context switches" \
    "in ${span} s"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
}

echo "idle window after start, ${span} s:"
measure tavirel "$bundle/tavirel"
measure goodvibes goodvibes
