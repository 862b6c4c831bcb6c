#!/usr/bin/env bash
# Builds the program and starts it. With --demo it first starts the simulated instrument (its memory
# kept in build/demo/, so edits written to it survive the next demo), so the program finds a Tessaril,
# and installs the simulated maker's tool where the program looks for a development copy (its state in
# build/demo/vorne/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIL_BENCH=OFF >/dev/null
cmake --build build/run -j"$(nproc)" --target tessaril-librarian tessaril-sim tessaril-vorne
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
  # "tessaril_sim" sorts after every numbered copy, so the demo uses this one.
  mkdir -p "docs/tessaril vorne/tessaril_sim" build/demo/vorne
  cp --remove-destination build/run/tools/vorne/tessaril "docs/tessaril vorne/tessaril_sim/tessaril"
  export TESSARIL_VORNE_SIM="$PWD/build/demo/vorne"
  echo "Simulated maker's tool installed in docs/tessaril vorne/tessaril_sim (state in build/demo/vorne)."
fi

# With no display (a server, a container) the window opens on a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the window on a virtual X server (xvfb-run)."
  xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" "$app" "${args[@]}"
else
  "$app" "${args[@]}"
fi
