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
  local n attempt
  for attempt in $(seq 20); do
    # A random number keeps scripts that start together from reaching for the same one.
    n=$((200 + RANDOM % 700))
    [ -e "/tmp/.X$n-lock" ] && continue
    # Its own messages are kept: a client that cannot connect is reported with them.
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    private_display_pid=$!
    # Up to 20 s: a loaded machine (the sanitizer lane) starts servers slowly.
    for _ in $(seq 400); do
      # Answered, and by our server: the lock file names the server that holds the number.
      if xdpyinfo -display ":$n" >/dev/null 2>&1 &&
         [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$private_display_pid" ]; then
        export DISPLAY=":$n"
        pids+=("$private_display_pid")
        return 0
      fi
      kill -0 "$private_display_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$private_display_pid" 2>/dev/null || true
  done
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
