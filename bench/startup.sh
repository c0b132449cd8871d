#!/usr/bin/env bash
# Start-up figures of the real program (a benchmark, not a test): time from process start to
# the window being viewable, and resident memory once it has settled. Needs an X display
# (run through scripts/bench, which provides Xvfb).
# usage: bench/startup.sh BUNDLE_DIR [RUNS]
set -euo pipefail
bundle=$1
runs=${2:-10}
source "$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/lib/window.bash"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

times=()
rss=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  XDG_DATA_HOME="$work/data" HOME="$work" "$bundle/tavirel" >/dev/null 2>&1 &
  pid=$!
  until viewable_window_of "$pid" >/dev/null; do sleep 0.005; done
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
  sleep 2
  rss+=($(awk '/VmRSS/ {print $2}' "/proc/$pid/status"))
  kill "$pid"; wait "$pid" 2>/dev/null || true
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "start to window viewable: median $(median "${times[@]}") ms (runs: ${times[*]})"
echo "resident memory after start: median $(( $(median "${rss[@]}") / 1024 )) MiB"
