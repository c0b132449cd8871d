#!/usr/bin/env bash
# Start-up side by side with another radio player (a benchmark, not a test): time from process
# start to the first top-level window being mapped, and resident memory once settled, for our
# program with an empty browse cache and with 500 cached stations, and for goodvibes (Debian's
# GTK radio player) as the yardstick. The runs alternate, so a busy machine weighs on all alike;
# the ratios are medians of the per-round ratios. Needs an X display (scripts/bench gives Xvfb).
# usage: bench/startup.sh BUNDLE_DIR START_TO_WINDOW [ROUNDS]
set -euo pipefail
bundle=$(cd "$1" && pwd)
probe=$2
rounds=${3:-7}
settle=3
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
origin="http://127.0.0.1:9"  # a closed port: nothing is fetched

mkdir -p "$work/cached/data/com.vantorel.tvfm"
python3 "$root/bench/tools/browse_cache.py" 500 "$origin" \
  "$work/cached/data/com.vantorel.tvfm/preferences.sqlite3"

# One run of a program in a fresh home (or the prepared one) → "ms KiB".
ours() {  # home
  env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
    TAVIREL_API_BASE="$origin" TAVIREL_GEOIP_BASE="$origin" \
    "$probe" "$settle" "$bundle/tavirel"
}
yardstick() {  # home
  env HOME="$1" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache" \
    "$probe" "$settle" goodvibes
}
fresh() { rm -rf "$work/fresh" && mkdir -p "$work/fresh" && echo "$work/fresh"; }

# goodvibes keeps its home, as a user's would: the first start of a new home builds the media
# framework's plugin registry (seconds), which is not what is compared. One start of each
# warms the home and the page cache, uncounted.
mkdir -p "$work/yardstick"
yardstick "$work/yardstick" >/dev/null
ours "$(fresh)" >/dev/null

declare -a t_empty t_cached t_gv m_empty m_cached m_gv r_empty r_cached
for _ in $(seq "$rounds"); do
  read -r te me < <(ours "$(fresh)")
  read -r tg mg < <(yardstick "$work/yardstick")
  read -r tc mc < <(ours "$work/cached")
  t_empty+=("$te"); t_cached+=("$tc"); t_gv+=("$tg")
  m_empty+=("$me"); m_cached+=("$mc"); m_gv+=("$mg")
  r_empty+=("$(awk -v a="$te" -v b="$tg" 'BEGIN {printf "%.3f", a / b}')")
  r_cached+=("$(awk -v a="$tc" -v b="$tg" 'BEGIN {printf "%.3f", a / b}')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mib() { awk -v k="$(median "$@")" 'BEGIN {printf "%.1f", k / 1024}'; }
echo "start to window mapped (median of $rounds alternated rounds):"
echo "  goodvibes:                 $(median "${t_gv[@]}") ms (runs: ${t_gv[*]})"
echo "  ours, empty cache:         $(median "${t_empty[@]}") ms (runs: ${t_empty[*]})" \
  "ratio $(median "${r_empty[@]}")"
echo "  ours, 500 cached stations: $(median "${t_cached[@]}") ms (runs: ${t_cached[*]})" \
  "ratio $(median "${r_cached[@]}")"
echo "resident memory ${settle} s after start:"
echo "  goodvibes:                 $(mib "${m_gv[@]}") MiB"
echo "  ours, empty cache:         $(mib "${m_empty[@]}") MiB"
echo "  ours, 500 cached stations: $(mib "${m_cached[@]}") MiB" \
  "ratio $(awk -v a="$(median "${m_cached[@]}")" -v b="$(median "${m_gv[@]}")" \
    'BEGIN {printf "%.2f", a / b}')"
