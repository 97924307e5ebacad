#!/usr/bin/env bash
# A month of the unit's rounds (518 400 rounds of 5 s) in minutes: the plug-in
# built with a pause of SOAK_PAUSE_MS between passes (everything else as
# shipped, RelWithDebInfo) into build-soak/, run by bench_soak for one device
# and for 100, in mode 1 and in mode 5, each run against a bacnet-sim of its
# own, all runs at once. Each prints resident memory at the start and every
# tenth of the way and the CPU time per round of each tenth. With SOAK_COUNT=1
# each runs under callgrind, counting every device's passes and rounds
# (morvak7::do_sample) tenth by tenth: instructions per round at the start and
# at the end, and every tenth between (some 100 times slower: fewer rounds).
# Environment:
#   SOAK_ROUNDS       rounds of the one-device runs (default 518400, a month)
#   SOAK_ROUNDS_MANY  rounds of the 100-device runs (default 10000: 100 devices
#                     share one simulated device, a month of them takes hours)
#   SOAK_PAUSE_MS     the pause built in (default 1)
#   SOAK_MODES        default "1 5"
#   SOAK_DEVICES      default "1 100"
#   SOAK_COUNT=1      under callgrind, instructions per round of every tenth
#   SOAK_BUILD        the build directory (default build-soak/)
#   JOBS              build jobs (default 4)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${SOAK_BUILD:-$ROOT/build-soak}"
RUN="$BUILD/run"
ROUNDS="${SOAK_ROUNDS:-518400}"
ROUNDS_MANY="${SOAK_ROUNDS_MANY:-10000}"
PAUSE="${SOAK_PAUSE_MS:-1}"
MODES="${SOAK_MODES:-1 5}"
DEVICES="${SOAK_DEVICES:-1 100}"
JOBS="${JOBS:-4}"
COUNT="${SOAK_COUNT:-0}"

say() { echo "soak: $*" >&2; }

say "building with a pause of $PAUSE ms into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAK7_BENCH=ON -DMORVAK7_TESTS=OFF \
  -DMORVAK7_FUZZ=OFF -DMORVAK7_SANITIZE= -DMORVAK7_PAUSE_MS="$PAUSE" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target morvak7 bacnet-sim bench_soak >/dev/null
rm -rf "$RUN"
mkdir -p "$RUN"

PIDS=()
SIMS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}" "${SIMS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

start_sim() {  # DIR: a new bacnet-sim; its port in STARTED_PORT
  "$BUILD/bin/bacnet-sim" --address 127.0.0.1 --port 0 >"$1/sim.out" 2>"$1/sim.err" &
  SIMS+=($!)
  for _ in $(seq 100); do
    grep -q listening "$1/sim.out" 2>/dev/null && break
    sleep 0.05
  done
  STARTED_PORT=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$1/sim.out")
}

for mode in $MODES; do
  for devices in $DEVICES; do
    rounds="$ROUNDS"
    [ "$devices" = 1 ] || rounds="$ROUNDS_MANY"
    dir="$RUN/mode$mode-devices$devices"
    mkdir -p "$dir"
    start_sim "$dir"
    port="$STARTED_PORT"
    [ -n "$port" ] || { say "bacnet-sim did not start (see $dir/sim.err)"; exit 1; }
    say "mode $mode, $devices device(s), $rounds rounds"
    if [ "$COUNT" = 1 ]; then
      (cd "$dir" && exec valgrind --tool=callgrind --collect-atstart=no --toggle-collect='morvak7::do_sample()' \
         --callgrind-out-file="$dir/callgrind.out" \
         "$BUILD/bin/bench_soak" "$BUILD/morvak7.so" "$devices" "$rounds" "$port" "$mode" \
         >/dev/null 2>"$dir/soak.txt") &
    else
      (cd "$dir" && exec "$BUILD/bin/bench_soak" "$BUILD/morvak7.so" "$devices" "$rounds" "$port" "$mode" \
         >/dev/null 2>"$dir/soak.txt") &
    fi
    PIDS+=($!)
  done
done
failed=0
for pid in "${PIDS[@]}"; do wait "$pid" || failed=1; done
PIDS=()
for dir in "$RUN"/mode*; do
  grep '^soak ' "$dir/soak.txt" || true
  for dump in "$dir"/callgrind.out.*; do
    [ -e "$dump" ] || continue
    desc=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^summary: //p' "$dump")
    rounds=$(sed -n 's/.*rounds=\([0-9]*\).*/\1/p' <<<"$desc")
    [ -n "$total" ] && [ "${rounds:-0}" -gt 0 ] &&
      echo "count $(basename "$dir") $desc instructions=$total per_round=$((total / rounds))"
  done | sort -t= -k2 -n
done
[ "$failed" = 0 ] || { say "a run failed (see $RUN/*/soak.txt)"; exit 1; }
