#!/usr/bin/env bash
# Measures the counter and regenerates docs/datasheet.md with its plots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in host target; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$(nproc)" >/dev/null
done
# Debian's interpreter: it has the numpy and matplotlib that setup.sh installs.
exec /usr/bin/python3 bench/datasheet.py "$@"
