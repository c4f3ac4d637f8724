#!/usr/bin/env bash
# Builds the panel (and the Modbus TCP unit simulator beside it) and runs the panel;
# arguments go to tarvik-panel (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarvik-panel hotmelt-sim >/dev/null
exec build/apps/tarvik-panel/tarvik-panel "$@"
