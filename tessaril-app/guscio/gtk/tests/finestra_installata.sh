#!/usr/bin/env bash
# Installs the program from a build folder into a temporary prefix and runs the window test that starts
# the program, with the installed link in place of the build's program. Arguments: the build folder and
# the window test program.
set -euo pipefail
build=$1
prove=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefisso" >/dev/null
TESSARIL_PROGRAMMA="$tmp/prefisso/bin/tessaril-librarian" \
  xvfb-run -a -s "-screen 0 1400x1000x24 -nolisten tcp" \
  "$prove" --gtest_filter=Programma.SiApreESiChiudeComeChiedeIlSistema
