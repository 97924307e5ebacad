#!/usr/bin/env bash
# Builds the benchmarks with the build type that ships (RelWithDebInfo) into
# build-bench/ (the armhf ones into build-bench-armhf/, the plug-in with the
# memory rows' shorter pause into build-bench-pause/ and
# build-bench-armhf-pause/), checks every floor against the plug-in, runs every
# row and prints one table: row, measured, floor, ratio, goal, and at the end
# how many goals were met.
#
# Instruction counts come from callgrind and do not depend on the machine's
# load; times are information only. The plug-in's log lines go to files under
# build-bench/run/, never to a terminal. Environment:
#   JOBS               build jobs (default: nproc)
#   BENCH_TIME_REPS    repetitions of each timed row (default 15)
#   BENCH_WIRE_PASSES  passes of the wire rows (default 1000)
#   BENCH_PEER_PASSES  passes of each block of the peer row (default 300)
#   BENCH_PEER=0       skip the peer row (it needs node and npm)
#   BENCH_ARMHF=0      skip the armhf build and its rows
#   BENCH_MEMORY_MARKS the rounds at which the memory rows measure (default
#                      "50 100 150 200 250": 50 rounds of warm-up, then 200)
#   BENCH_MEMORY_PAUSE_MS  the pause built into the memory rows' plug-in
#                      (default 1000; the shipped 5000 makes them 21 minutes)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-bench"
BUILD_ARM="$ROOT/build-bench-armhf"
RUN="$BUILD/run"
JOBS="${JOBS:-$(nproc)}"
TIME_REPS="${BENCH_TIME_REPS:-15}"
WIRE_PASSES="${BENCH_WIRE_PASSES:-1000}"
PEER_PASSES="${BENCH_PEER_PASSES:-300}"
MEMORY_MARKS="${BENCH_MEMORY_MARKS:-50 100 150 200 250}"
MEMORY_PAUSE="${BENCH_MEMORY_PAUSE_MS:-1000}"
BUILD_PAUSE="$ROOT/build-bench-pause"
BUILD_ARM_PAUSE="$ROOT/build-bench-armhf-pause"
ARMHF="${BENCH_ARMHF:-1}"
PEER="${BENCH_PEER:-1}"

say() { echo "bench: $*" >&2; }

for tool in cmake python3 strip nm valgrind; do
  command -v "$tool" >/dev/null || { say "missing $tool"; exit 1; }
done
if [ "$ARMHF" != 0 ]; then
  for tool in arm-linux-gnueabihf-g++ arm-linux-gnueabihf-strip qemu-arm; do
    command -v "$tool" >/dev/null || { say "missing $tool (or run with BENCH_ARMHF=0)"; exit 1; }
  done
fi
if [ "$PEER" != 0 ]; then
  for tool in node npm; do
    command -v "$tool" >/dev/null || { say "missing $tool (or run with BENCH_PEER=0)"; exit 1; }
  done
fi

say "building the shipped build type into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAK7_BENCH=ON -DMORVAK7_TESTS=OFF \
  -DMORVAK7_FUZZ=OFF -DMORVAK7_SANITIZE= >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target morvak7 bacnet-sim bench_rows bench_check bench_footprint bench_wire \
  >/dev/null
say "building the plug-in with a pause of $MEMORY_PAUSE ms into $BUILD_PAUSE"
cmake -S "$ROOT" -B "$BUILD_PAUSE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAK7_BENCH=ON -DMORVAK7_TESTS=OFF \
  -DMORVAK7_FUZZ=OFF -DMORVAK7_SANITIZE= -DMORVAK7_PAUSE_MS="$MEMORY_PAUSE" >/dev/null
cmake --build "$BUILD_PAUSE" -j "$JOBS" --target morvak7 >/dev/null
if [ "$ARMHF" != 0 ]; then
  say "building the armhf plug-in and footprint program into $BUILD_ARM"
  cmake -S "$ROOT" -B "$BUILD_ARM" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAK7_TESTS=OFF -DMORVAK7_BENCH=ON -DMORVAK7_FUZZ=OFF >/dev/null
  cmake --build "$BUILD_ARM" -j "$JOBS" --target morvak7 bench_footprint >/dev/null
  cmake -S "$ROOT" -B "$BUILD_ARM_PAUSE" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVAK7_TESTS=OFF -DMORVAK7_BENCH=ON -DMORVAK7_FUZZ=OFF \
    -DMORVAK7_PAUSE_MS="$MEMORY_PAUSE" >/dev/null
  cmake --build "$BUILD_ARM_PAUSE" -j "$JOBS" --target morvak7 >/dev/null
fi

rm -rf "$RUN"
mkdir -p "$RUN"

# --- the simulated device, a process of its own ---------------------------------
BACKGROUND=()
SIMS=()
cleanup() {
  local pid
  for pid in "${BACKGROUND[@]}" "${SIMS[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
start_sim() {  # NAME: a new bacnet-sim; its port in STARTED_PORT
  "$BUILD/bin/bacnet-sim" --address 127.0.0.1 --port 0 >"$RUN/$1.out" 2>"$RUN/$1.err" &
  SIMS+=($!)
  for _ in $(seq 100); do
    grep -q listening "$RUN/$1.out" 2>/dev/null && break
    sleep 0.05
  done
  STARTED_PORT=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$RUN/$1.out")
}
start_sim sim
SIM_PORT="$STARTED_PORT"
[ -n "$SIM_PORT" ] || { say "bacnet-sim did not start (see $RUN/sim.err)"; exit 1; }
# The 1000 devices of the memory rows poll a simulated device of their own:
# sharing one would cost the loopback rows their answers.
start_sim sim-memory
MEMORY_PORT="$STARTED_PORT"
[ -n "$MEMORY_PORT" ] || { say "bacnet-sim did not start (see $RUN/sim-memory.err)"; exit 1; }

# --- memory over time: 1000 devices, in the background from the start ----------
# Run in a subshell of its own (with & or in parentheses): it becomes the program,
# so that $! is the program's own process.
footprint() {  # NAME PLUGIN_BUILD PORT N [ROUND...]: runs bench_footprint (armhf names under qemu-arm)
  local name="$1" plugin="$2/morvak7.so" port="$3"; shift 3
  mkdir -p "$RUN/footprint-$name"
  case "$name" in
    armhf*) cd "$RUN/footprint-$name" &&
              exec qemu-arm "$BUILD_ARM/bin/bench_footprint" "$plugin" "$1" "$port" "${@:2}" \
                 >stdout.log 2>stderr.log ;;
    *) cd "$RUN/footprint-$name" &&
         exec "$BUILD/bin/bench_footprint" "$plugin" "$1" "$port" "${@:2}" \
            >stdout.log 2>stderr.log ;;
  esac
}
which="native"
[ "$ARMHF" != 0 ] && which="native and armhf"
say "starting 1000 devices, memory at rounds $MEMORY_MARKS ($which; pause $MEMORY_PAUSE ms)"
# shellcheck disable=SC2086
footprint native-1000 "$BUILD_PAUSE" "$MEMORY_PORT" 1000 $MEMORY_MARKS &
BACKGROUND+=($!)
if [ "$ARMHF" != 0 ]; then
  # shellcheck disable=SC2086
  footprint armhf-1000 "$BUILD_ARM_PAUSE" "$MEMORY_PORT" 1000 $MEMORY_MARKS &
  BACKGROUND+=($!)
fi

# --- sizes and exports ------------------------------------------------------------
stripped_size() {  # STRIP FILE
  "$1" --strip-all -o "$RUN/stripped.so" "$2"
  stat -c %s "$RUN/stripped.so"
  rm -f "$RUN/stripped.so"
}
{
  echo "x86_64 $(stripped_size strip "$BUILD/morvak7.so")"
  if [ "$ARMHF" != 0 ]; then echo "armhf $(stripped_size arm-linux-gnueabihf-strip "$BUILD_ARM/morvak7.so")"; fi
} >"$RUN/sizes.txt"
nm -D --defined-only -C "$BUILD/morvak7.so" | cut -d' ' -f3- >"$RUN/exports.txt"

# --- every floor's lines and host calls against the plug-in's -----------------------
say "checking each floor's lines and host calls against the plug-in's"
mkdir -p "$RUN/check"
(cd "$RUN/check" && "$BUILD/bin/bench_check" >stdout.log 2>"$RUN/check.txt") ||
  say "a floor differs from the plug-in (see $RUN/check.txt)"

# --- instruction counts -------------------------------------------------------------
say "counting instructions under callgrind"
mkdir -p "$RUN/count"
(cd "$RUN/count" && valgrind --tool=callgrind --collect-atstart=no --compress-strings=no \
   --compress-pos=no --callgrind-out-file="$RUN/count/callgrind.out" \
   "$BUILD/bin/bench_rows" count >stdout.log 2>stderr.log) ||
  { say "bench_rows count failed (see $RUN/count/stderr.log)"; exit 1; }

# --- times, information only ------------------------------------------------------
say "timing the same rows ($TIME_REPS repetitions)"
mkdir -p "$RUN/time"
(cd "$RUN/time" && "$BUILD/bin/bench_rows" time "$TIME_REPS" >stdout.log 2>"$RUN/time.txt")
say "timing passes over loopback ($WIRE_PASSES)"
mkdir -p "$RUN/wire"
(cd "$RUN/wire" && "$BUILD/bin/bench_wire" "$WIRE_PASSES" "$SIM_PORT" >stdout.log 2>"$RUN/wire.txt")

# --- the peer: another stack's client against the same simulated device ----------
if [ "$PEER" != 0 ]; then
  mkdir -p "$BUILD/peer" "$RUN/peer"
  cp "$ROOT/bench/peer/package.json" "$ROOT/bench/peer/package-lock.json" "$ROOT/bench/peer/pass.js" "$BUILD/peer/"
  if [ ! -d "$BUILD/peer/node_modules/@bacnet-js/client" ]; then
    say "installing the peer's client into $BUILD/peer"
    (cd "$BUILD/peer" && npm ci --no-audit --no-fund --silent >"$RUN/peer/npm.log" 2>&1) ||
      { say "npm ci failed (see $RUN/peer/npm.log)"; exit 1; }
  fi
  say "peer row: devhost's pass and the peer's, $PEER_PASSES passes each, three blocks in turn"
  for block in 1 2 3; do
    (cd "$RUN/peer" && "$BUILD/bin/bench_wire" "$PEER_PASSES" "$SIM_PORT" >/dev/null 2>>"$RUN/peer-devhost.txt")
    node "$BUILD/peer/pass.js" "$SIM_PORT" "$PEER_PASSES" 2>>"$RUN/peer.txt"
  done
fi

# --- footprint of 1 and 100 devices, armhf ------------------------------------------
if [ "$ARMHF" != 0 ]; then
  say "footprint of 1 and 100 devices under qemu-arm"
  (footprint armhf-1 "$BUILD_ARM" "$SIM_PORT" 1)
  (footprint armhf-100 "$BUILD_ARM" "$SIM_PORT" 100)
fi

say "waiting for the 1000 devices"
for pid in "${BACKGROUND[@]}"; do
  wait "$pid" || say "a footprint run failed (see $RUN/footprint-*/stderr.log)"
done
BACKGROUND=()

say "done; raw results in $RUN"
python3 "$ROOT/bench/table.py" "$RUN"
