#!/usr/bin/env bash
# CPU of halyard with the bar collapsed, under Xvfb with a compositor:
#   - six working agents (six turning spinners): target <= 2 % of one core
#   - no working agent: the bar should cost nothing (no timer runs)
# Each figure is halyard's user+system time from /proc over SECONDS seconds.
# Usage: bench/bar_idle_cpu.sh [build-dir] [seconds]
set -euo pipefail
BUILD=${1:-build}
SECS=${2:-30}
HALYARD=$BUILD/src/app/halyard
CLEAT=$BUILD/cleat/cleat
. "$(dirname "$0")/x-session.sh"
x_session 170 xcompmgr xdotool
xcompmgr >/dev/null 2>&1 & PIDS+=($!)

# A mesh of one machine with six agents, all `status`.
scenario() {
  local status=$1 agents="" i
  for i in 1 2 3 4 5 6; do
    agents+="{\"id\":\"a$i\",\"machine\":\"local\",\"kind\":\"claude\",\"name\":\"agent$i\",\"title\":\"Task $i\","
    agents+="\"cwd\":\"/home/dev/p$((i % 2))\",\"status\":\"$status\",\"since_ago\":30}"
    [ $i -lt 6 ] && agents+=","
  done
  printf '{"me":"local","connected":true,"machines":[{"id":"local","name":"workstation","os":"linux"}],"agents":[%s]}\n' "$agents"
}

cpu_ticks() { awk '{print $14 + $15}' /proc/$1/stat; }

measure() {
  local status=$1
  local run=$WORK/$status
  mkdir -p "$run/cleat" "$run/config" "$run/cache"
  scenario "$status" >"$run/scenario.json"
  local port=$(( 20000 + RANDOM % 20000 ))
  printf '{"local_addr": "127.0.0.1:%s"}\n' "$port" >"$run/cleat/settings.json"
  echo '{}' >"$run/cleat/mesh.json"
  CLEAT_HOME=$run/cleat XDG_CONFIG_HOME=$run/config XDG_CACHE_HOME=$run/cache \
    "$CLEAT" serve --scenario "$run/scenario.json" --addr 127.0.0.1:$port >"$run/cleat.log" 2>&1 &
  local cleat=$!; PIDS+=($cleat)
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
  xdotool mousemove 200 500
  CLEAT_HOME=$run/cleat XDG_CONFIG_HOME=$run/config XDG_CACHE_HOME=$run/cache \
    "$HALYARD" >"$run/halyard.log" 2>&1 &
  local app=$!; PIDS+=($app)
  sleep 5 # start-up and the first snapshot
  if ! xdotool search --onlyvisible --name '^Halyard bar$' >/dev/null 2>&1; then
    echo "warning: no bar window is shown; the figure is the app without its bar" >&2
  fi
  local t0; t0=$(cpu_ticks $app)
  sleep "$SECS"
  local t1; t1=$(cpu_ticks $app)
  local hz; hz=$(getconf CLK_TCK)
  awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$SECS" -v what="$status" \
    'BEGIN { printf "collapsed bar, six %s agents: %.2f %% of one core over %d s\n", what, 100 * d / hz / s, s }'
  kill $app $cleat 2>/dev/null || true
  wait $app $cleat 2>/dev/null || true
}

measure working
measure idle
