#!/usr/bin/env bash
# Measures the counter and regenerates docs/datasheet.md with its plots.
#   bash scripts/bench.sh [--old REVISION] [datasheet.py options]
# --old REVISION also builds that revision (a commit, tag or branch of this
# repository) in a temporary directory and measures the simulator's speed of
# both builds side by side in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in host target; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$(nproc)" >/dev/null
done
# The profiled counter-sim, which is built only on demand.
cmake --build --preset host --target counter-sim --parallel "$(nproc)" >/dev/null

args=()
old=""
while [ $# -gt 0 ]; do
  case "$1" in
    --old)
      [ $# -ge 2 ] || { echo "bench.sh: --old needs a revision" >&2; exit 2; }
      old="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

if [ -n "$old" ]; then
  rev=$(git rev-parse --verify --quiet "$old^{commit}") || { echo "bench.sh: --old $old: no such revision" >&2; exit 2; }
  scratch=$(mktemp -d)
  trap 'git worktree remove --force "$scratch/src" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
  git worktree add --detach "$scratch/src" "$rev" >/dev/null
  # The old tree finds ../shared as this one does, if it needs it.
  [ -e ../shared ] && ln -s "$(cd ../shared && pwd)" "$scratch/shared"
  (cd "$scratch/src" && cmake --preset host >/dev/null && cmake --preset target >/dev/null)
  cmake --build "$scratch/src/build/host" --parallel "$(nproc)" --target counter-sim >/dev/null
  cmake --build "$scratch/src/build/target" --parallel "$(nproc)" --target firmware.elf >/dev/null
  args+=(--old-build "$scratch/src/build")
fi

# Debian's interpreter: it has the numpy and matplotlib that setup.sh installs.
/usr/bin/python3 bench/datasheet.py ${args[@]+"${args[@]}"}
