#!/usr/bin/env bash
# Builds the program and starts it. With --demo it first starts the simulated instrument, so the
# program finds a Tessaril to talk to.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIL_BENCH=OFF >/dev/null
cmake --build build/run -j"$(nproc)"
app=build/run/tessaril-app/tessaril-librarian
if [ ! -x "$app" ]; then
  echo "The libraries and tests are built; the desktop window is not built yet, so there is nothing to start."
  exit 0
fi
# With no display (a server, a container) the window opens on a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the window on a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" "$app" "$@"
fi
exec "$app" "$@"
