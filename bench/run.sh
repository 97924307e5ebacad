#!/usr/bin/env bash
# Builds the benchmarks in release mode into build-bench/, runs every row and
# prints one table: row, measured, floor, ratio, goal.
#
# The plug-in's log lines go to files under build-bench/run/, never to a
# terminal. Environment:
#   JOBS                 build jobs (default: nproc)
#   BENCH_REPETITIONS    repetitions of each in-process benchmark (default 9;
#                        the median counts, the runs are interleaved at random)
#   BENCH_WIRE_PASSES    passes of the wire row (default 2000)
#   BENCH_DEVHOST=0      skip the devhost cross-check of row 4 (it takes ~10 s)
#   BENCH_ARMHF=0        skip the armhf build of row 5
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-bench"
BUILD_ARM="$ROOT/build-bench-armhf"
RUN="$BUILD/run"
JOBS="${JOBS:-$(nproc)}"
REPS="${BENCH_REPETITIONS:-9}"
WIRE_PASSES="${BENCH_WIRE_PASSES:-2000}"

say() { echo "bench: $*" >&2; }

for tool in cmake python3 strip nm; do
  command -v "$tool" >/dev/null || { say "missing $tool"; exit 1; }
done
if ! [ -f /usr/include/benchmark/benchmark.h ]; then
  say "missing Google Benchmark (Debian package libbenchmark-dev)"
  exit 1
fi

say "building in release mode into $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMORVAK7_BENCH=ON -DMORVAK7_TESTS=OFF \
  -DMORVAK7_FUZZ=OFF -DMORVAK7_SANITIZE= >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target morvak7 devhost bench_layer \
  bench_layer_devhost bench_footprint bench_wire >/dev/null

rm -rf "$RUN"
mkdir -p "$RUN"

# --- row 5: the armhf plug-in -------------------------------------------------
ARM_SO=""
if [ "${BENCH_ARMHF:-1}" != 0 ] && command -v arm-linux-gnueabihf-g++ >/dev/null; then
  say "building the armhf plug-in into $BUILD_ARM"
  if cmake -S "$ROOT" -B "$BUILD_ARM" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armhf.cmake" \
       -DCMAKE_BUILD_TYPE=Release -DMORVAK7_TESTS=OFF -DMORVAK7_BENCH=OFF -DMORVAK7_FUZZ=OFF \
       >"$RUN/armhf-build.log" 2>&1 &&
     cmake --build "$BUILD_ARM" -j "$JOBS" --target morvak7 >>"$RUN/armhf-build.log" 2>&1; then
    ARM_SO="$BUILD_ARM/morvak7.so"
  else
    say "the armhf build failed (see $RUN/armhf-build.log)"
  fi
fi
if [ -z "$ARM_SO" ] && [ -f "$ROOT/build-armhf/morvak7.so" ]; then
  ARM_SO="$ROOT/build-armhf/morvak7.so"
  say "using $ARM_SO"
fi

stripped_size() {  # STRIP FILE
  "$1" --strip-all -o "$RUN/stripped.so" "$2"
  stat -c %s "$RUN/stripped.so"
  rm -f "$RUN/stripped.so"
}

{
  echo "x86_64 $(stripped_size strip "$BUILD/morvak7.so")"
  if [ -n "$ARM_SO" ]; then echo "armhf $(stripped_size arm-linux-gnueabihf-strip "$ARM_SO")"; fi
} >"$RUN/sizes.txt"
nm -D --defined-only -C "$BUILD/morvak7.so" | cut -d' ' -f3- >"$RUN/exports.txt"

# --- rows 1-3: in process -----------------------------------------------------
run_layer() {  # PROGRAM NAME REPETITIONS
  say "running $1 ($3 repetitions)"
  mkdir -p "$RUN/$2"
  (cd "$RUN/$2" && BENCH_WORKDIR="$RUN/$2" "$BUILD/bin/$1" \
     --benchmark_repetitions="$3" --benchmark_enable_random_interleaving=true \
     --benchmark_min_time=0.1 --benchmark_out="$RUN/$2.json" --benchmark_out_format=json \
     >"$RUN/$2/stdout.log" 2>"$RUN/$2/stderr.log")
}
run_layer bench_layer layer "$REPS"
run_layer bench_layer_devhost layer-devhost 3

# --- row 5: devices in one process ----------------------------------------------
say "running bench_footprint with 1, 100 and 1000 devices"
mkdir -p "$RUN/footprint"
for n in 1 100 1000; do
  (cd "$RUN/footprint" && "$BUILD/bin/bench_footprint" "$BUILD/morvak7.so" "$n" \
     >"stdout-$n.log" 2>>"$RUN/footprint.txt")
done

# --- row 4: the wire ------------------------------------------------------------
say "running bench_wire ($WIRE_PASSES passes)"
mkdir -p "$RUN/wire"
(cd "$RUN/wire" && "$BUILD/bin/bench_wire" "$WIRE_PASSES" >stdout.log 2>"$RUN/wire.txt")
if [ "${BENCH_DEVHOST:-1}" != 0 ]; then
  say "running devhost --simulate for 3 rounds"
  mkdir -p "$RUN/devhost"
  (cd "$RUN/devhost" && "$BUILD/bin/devhost" --plugin "$BUILD/morvak7.so" --simulate --rounds 3 \
     --workdir "$RUN/devhost" >stdout.log 2>stderr.log) || say "devhost failed (see $RUN/devhost)"
fi

say "done; raw results in $RUN"
python3 "$ROOT/bench/table.py" "$RUN"
