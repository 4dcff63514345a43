#!/usr/bin/env bash
# Builds the host, sanitizer and target presets and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in host host-asan target; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
  # counter-sim is built on demand (the host's with its profile); a test
  # holds its results against counter-sim-plain's.
  if [ "$preset" != target ]; then
    cmake --build --preset "$preset" --target counter-sim --parallel "$jobs"
  fi
  ctest --preset "$preset" --parallel "$jobs"
done
