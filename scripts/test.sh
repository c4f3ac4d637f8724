#!/usr/bin/env bash
# Builds everything and runs every test: first the normal build, then the same suite
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Pass --no-sanitize to skip the second run; --clang to build both with clang instead of
# the default compiler (in build-clang and build-sanitize-clang); --all (what CI runs) for
# both runs with the default compiler and then one more with clang, without sanitizers,
# so that the tree keeps building with both compilers, and last scripts/naming.sh --check
# (the naming rule); --tsan to build with
# ThreadSanitizer instead (in build-tsan, with --clang build-tsan-clang) and run the
# tests of the parts that run threads: the Modbus link, the panel's input thread, the
# MQTT store and the Qt binding.
# TARVIK_JOBS sets the parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: $0 [--all | [--no-sanitize] [--clang] [--tsan]]" >&2
  exit 2
}
jobs=${TARVIK_JOBS:-$(nproc)}
sanitize=1
tsan=0
clang=0
all=0
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    --clang) clang=1 ;;
    --tsan) tsan=1 ;;
    --all) all=1 ;;
    *) usage ;;
  esac
done
[ "$all" = 1 ] && [ $# -gt 1 ] && usage
if [ "$clang" = 1 ] || [ "$all" = 1 ]; then scripts/deps.sh clang; else scripts/deps.sh; fi

# suite SUFFIX SANITIZE: the normal build in build$SUFFIX and its tests, then, with
# SANITIZE=1, the sanitizer build in build-sanitize$SUFFIX and its tests.
# Each build says how long it took (ctest says it of the tests), to keep CI's time in view.
suite() {
  local suffix=$1 sanitize=$2 start=$SECONDS
  cmake -S . -B "build$suffix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "build$suffix" -j "$jobs"
  echo "test.sh: build$suffix built in $((SECONDS - start)) s"
  ctest --test-dir "build$suffix" --output-on-failure -j "$jobs"
  if [ "$sanitize" = 1 ]; then
    start=$SECONDS
    cmake -S . -B "build-sanitize$suffix" -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON \
      -DTARVIK_BUILD_BENCH=OFF >/dev/null
    cmake --build "build-sanitize$suffix" -j "$jobs"
    echo "test.sh: build-sanitize$suffix built in $((SECONDS - start)) s"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "build-sanitize$suffix" --output-on-failure -j "$jobs"
  fi
}

if [ "$all" = 1 ]; then
  suite "" 1
  CC=clang CXX=clang++ suite -clang 0
  # The naming rule holds for every name of the tree.
  start=$SECONDS
  NAMING_JOBS=$jobs scripts/naming.sh --check
  echo "test.sh: naming rule checked in $((SECONDS - start)) s"
  exit 0
fi

suffix=""
[ "$clang" = 1 ] && export CC=clang CXX=clang++ && suffix=-clang

if [ "$tsan" = 1 ]; then
  cmake -S . -B "build-tsan$suffix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON \
    -DTARVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "build-tsan$suffix" -j "$jobs"
  # clang 14's TSan runtime fails a check of its own in the child of the clone() with
  # which QProcess starts a program; the runs of the panel program are left to gcc's.
  [ -n "$suffix" ] && export GTEST_FILTER='-PanelProgramTest.*'
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "build-tsan$suffix" --output-on-failure -j "$jobs" --no-tests=error \
    -R '^(platform|control|modbus|modbus_control|panel|panel_pipe|qt|quick|designer_plugin|form|panel_window|mqtt|mqtt_broker|mqtt_broker_restart|shared_broker|metrics)$'
  exit 0
fi

suite "$suffix" "$sanitize"
