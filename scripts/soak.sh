#!/usr/bin/env bash
# The soak: scripts/soak.sh [CONTROLS] [HOURS] [SEED] (default 100 controls, 24 virtual
# hours, seed 1). Runs the panel in virtual time under seeded random faults of its units
# and its store and with requests from another screen, and checks from the trace that the
# state moved only as the state machine allows, every request was served, every failure
# was reported, the memory stayed flat and the same seed gave the same trace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
controls=${1:-100}
hours=${2:-24}
seed=${3:-1}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target tarvik-panel tarvik-soak
build/tests/soak/tarvik-soak --panel build/apps/tarvik-panel/tarvik-panel \
  --work build/soak-run --controls "$controls" --hours "$hours" --seed "$seed"
