#!/usr/bin/env bash
# Start-up and memory of the halyard executable under Xvfb with a tray host
# and the demo mesh:
#   - milliseconds from launch until the tray icon window is mapped (5 runs)
#   - resident memory after a minute with the demo mesh
# Usage: bench/app_startup.sh [build-dir] [seconds-before-rss]
set -euo pipefail
BUILD=${1:-build}
SETTLE=${2:-60}
HALYARD=$BUILD/src/app/halyard
CLEAT=$BUILD/cleat/cleat
. "$(dirname "$0")/x-session.sh"
x_session 150 trayer xdotool
export XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
trayer --edge top --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 & PIDS+=($!)
sleep 0.5

PORT=$(( 20000 + RANDOM % 20000 ))
export CLEAT_HOME=$WORK/cleat
mkdir -p "$CLEAT_HOME"
printf '{"local_addr": "127.0.0.1:%s"}\n' "$PORT" >"$CLEAT_HOME/settings.json"
"$CLEAT" serve --demo --addr 127.0.0.1:$PORT >"$WORK/cleat.log" 2>&1 & PIDS+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.05; done
[ -e "$CLEAT_HOME/mesh.json" ] || echo '{}' >"$CLEAT_HOME/mesh.json"

icon_mapped() { xdotool search --onlyvisible --class halyard 2>/dev/null | grep -q .; }

times=()
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$HALYARD" >/dev/null 2>&1 & pid=$!
  until icon_mapped; do
    kill -0 $pid 2>/dev/null || { echo "halyard exited" >&2; exit 1; }
    sleep 0.002
  done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  if [ $run -lt 5 ]; then kill $pid; wait $pid 2>/dev/null || true; sleep 0.3; fi
done
PIDS+=($pid)
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "tray icon mapped after launch (ms, 5 runs, sorted): $sorted"
echo "median: $(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p) ms"

sleep "$SETTLE"
rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
echo "RSS after ${SETTLE}s with the demo mesh: $((rss / 1024)) MB ($rss kB)"
