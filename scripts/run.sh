#!/usr/bin/env bash
# Builds the program and starts it. With --demo it first starts the simulated instrument (its memory
# kept in build/demo/, so edits written to it survive the next demo), so the program finds a Tessaril.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIL_BENCH=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target tessaril-librarian tessaril-sim
app=build/run/tessaril-app/tessaril-librarian

demo=0
args=()
for a in "$@"; do
  if [ "$a" = "--demo" ]; then demo=1; else args+=("$a"); fi
done

if [ "$demo" -eq 1 ]; then
  mkdir -p build/demo/strumento
  export TESSARIL_PORTE_FINTE="$PWD/build/demo/porte.json"
  build/run/tools/tessaril-sim --state build/demo/strumento --ports "$TESSARIL_PORTE_FINTE" >build/demo/sim.log 2>&1 &
  sim=$!
  trap 'kill "$sim" 2>/dev/null || true' EXIT
  echo "Simulated Tessaril started (state in build/demo/strumento)."
fi

# With no display (a server, a container) the window opens on a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the window on a virtual X server (xvfb-run)."
  xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" "$app" "${args[@]}"
else
  "$app" "${args[@]}"
fi
