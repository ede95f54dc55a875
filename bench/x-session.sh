# Sourced by the measuring scripts: a private Xvfb display and a scratch
# folder, both torn down on exit. Usage: x_session FIRST_DISPLAY_NUMBER TOOL...
# Sets DISPLAY, WORK and PIDS (append background pids to PIDS).
x_session() {
  local n=$1; shift
  local t
  for t in Xvfb "$@"; do command -v "$t" >/dev/null || { echo "needs $t" >&2; exit 1; }; done
  WORK=$(mktemp -d)
  PIDS=()
  trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n+1)); done
  export DISPLAY=:$n
  unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 & PIDS+=($!)
  for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.05; done
}
