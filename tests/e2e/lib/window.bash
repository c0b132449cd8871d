# Helpers for driving the real program under an X server (sourced by the e2e scripts).

# Prints the id of the viewable top-level window of process $1, or nothing.
viewable_window_of() {
  local pid=$1 id
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/"com.vantorel.tvfm"/ {print $1}'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" &&
       xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# Waits up to $2 seconds for process $1 to show its window; prints the window id.
wait_for_window() {
  local pid=$1 limit=$2 waited=0 id
  while [ "$waited" -lt $((limit * 10)) ]; do
    if id=$(viewable_window_of "$pid"); then
      echo "$id"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
    waited=$((waited + 1))
  done
  return 1
}

# The window title as the desktop sees it (UTF-8).
window_title() {
  xprop -id "$1" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}

# Moves this script onto an X server of its own, so that other tests' windows can neither
# cover its windows nor take its clicks. Sets DISPLAY and adds the server to the caller's
# $pids, which its clean-up ends.
use_private_display() {
  local n=""
  # The server picks a free display number itself and writes it to fd 3: numbers the scripts
  # chose for themselves could collide when several started at once.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/xvfb.display" \
    >"$work/xvfb.log" 2>&1 &
  private_display_pid=$!
  pids+=("$private_display_pid")
  # Up to 30 s: a loaded machine (the sanitizer lane) starts servers slowly.
  for _ in $(seq 600); do
    n=$(head -n 1 "$work/xvfb.display" 2>/dev/null | tr -dc '0-9')
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return 0
    fi
    kill -0 "$private_display_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/xvfb.log" 2>/dev/null || true
  echo "FAIL: no X server of its own could be started"
  exit 1
}

# A scratch folder in $work and an X server of the script's own; what the script starts goes
# into $pids, and both are cleaned up when it exits.
start_workspace() {
  work=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
        wait 2>/dev/null || true
        rm -rf "$work"' EXIT
  use_private_display
}
