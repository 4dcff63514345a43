#!/usr/bin/env bash
# Runs the simulated counter. Options are passed on to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset host >/dev/null
cmake --build --preset host --parallel "$(nproc)" >&2  # progress on stderr: stdout is the counter's
if [ -x build/host/counter-sim ]; then
  exec build/host/counter-sim "$@"
fi
echo "The simulated counter is not built yet: the firmware, the board models and the tests are."
