#!/usr/bin/env bash
# Builds everything and runs every test: first the normal build, then the same suite
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Pass --no-sanitize to skip the second run; --clang to build both with clang instead of
# the default compiler (in build-clang and build-sanitize-clang); --tsan to build with
# ThreadSanitizer instead (in build-tsan, with --clang build-tsan-clang) and run the
# tests of the parts that run threads: the Modbus link, the panel's input thread, the
# MQTT store and the Qt binding.
set -euo pipefail
cd "$(dirname "$0")/.."
case " $* " in *" --clang "*) scripts/deps.sh clang ;; *) scripts/deps.sh ;; esac
jobs=$(nproc)
sanitize=1
tsan=0
suffix=""
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    --clang) export CC=clang CXX=clang++ && suffix=-clang ;;
    --tsan) tsan=1 ;;
    *) echo "usage: $0 [--no-sanitize] [--clang] [--tsan]" >&2 && exit 2 ;;
  esac
done

if [ "$tsan" = 1 ]; then
  cmake -S . -B "build-tsan$suffix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON \
    -DTARVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "build-tsan$suffix" -j "$jobs"
  # clang 14's TSan runtime fails a check of its own in the child of the clone() with
  # which QProcess starts a program; the runs of the panel program are left to gcc's.
  [ -n "$suffix" ] && export GTEST_FILTER='-PanelProgramTest.*'
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "build-tsan$suffix" --output-on-failure -j "$jobs" --no-tests=error \
    -R '^(modbus|modbus_control|panel|panel_pipe|qt|panel_window|mqtt|mqtt_broker|mqtt_broker_restart)$'
  exit 0
fi

cmake -S . -B "build$suffix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "build$suffix" -j "$jobs"
ctest --test-dir "build$suffix" --output-on-failure -j "$jobs"

if [ "$sanitize" = 1 ]; then
  cmake -S . -B "build-sanitize$suffix" -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "build-sanitize$suffix" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "build-sanitize$suffix" --output-on-failure -j "$jobs"
fi
