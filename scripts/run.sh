#!/usr/bin/env bash
# Runs the simulated counter. Options are passed on to it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Only counter-sim is built (test.sh builds the rest). Its progress is one
# line on stderr (stdout is the counter's); the build's own output goes to a
# log that is shown if it fails. The build runs in a process group of its
# own, so that Ctrl-C stops it with one line, not a cascade of make errors.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set -m
{ cmake --preset host && cmake --build --preset host --target counter-sim --parallel "$(nproc)"; } >"$log" 2>&1 &
build=$!
set +m

on_terminal=false
[ -t 2 ] && on_terminal=true
clear_line() { if $on_terminal; then printf '\r\033[K' >&2; fi; }
stop_build() {
  kill -TERM -- "-$build" 2>/dev/null || true
  wait "$build" 2>/dev/null || true
  clear_line
  echo "run.sh: interrupted while building counter-sim" >&2
  exit "$1"
}
trap 'stop_build 130' INT
trap 'stop_build 143' TERM

# The stage is the last of the profiled build's steps (configuring, building
# the instrumented program, training, building with the profile) and the
# percentage that of the step's own build. Not on a terminal, a stage is a
# line of its own, and only once there is work (an up-to-date build is quiet).
started=$SECONDS
shown=""
while kill -0 "$build" 2>/dev/null; do
  stage=$(grep -E '^\[ *[0-9]+%\] (Configuring|Building|Training) [^/]*counter-sim' "$log" | tail -n 1 | sed 's/^\[[^]]*\] //') || true
  percent=$(grep -oE '^\[ *[0-9]+%\]' "$log" | tail -n 1 | tr -d '[] ') || true
  [ -n "$percent" ] || stage="Configuring the build"
  stage=${stage:-Building counter-sim}
  if $on_terminal; then
    line="run.sh: $stage${percent:+ ($percent)}, $((SECONDS - started)) s"
    printf '\r\033[K%s' "${line:0:$(($(tput cols 2>/dev/null || echo 80) - 1))}" >&2
  elif [ "$stage" != "$shown" ] && grep -qE '^\[ *[0-9]+%\] (Building C|Linking|Training|Configuring the [a-z]+ build)' "$log"; then
    echo "run.sh: $stage" >&2
    shown=$stage
  fi
  sleep 0.2
done
if wait "$build"; then status=0; else status=$?; fi
clear_line
if [ "$status" -ne 0 ]; then
  grep -vE '^\[ *[0-9]+%\]' "$log" >&2 || true
  echo "run.sh: building counter-sim failed (status $status)" >&2
  exit "$status"
fi
rm -f "$log"  # exec leaves no shell for the trap
exec build/host/counter-sim "$@"
