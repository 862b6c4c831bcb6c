#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. Xvfb picks a free display itself and names it once it
# listens, so two window tests started at once can never land on one server and cover each other's
# window (a display number found free by looking, as `xvfb-run -a` does, can be taken by the time it is
# used). Arguments: the command and its arguments.
set -euo pipefail
dir=$(mktemp -d)
server=""
fine() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap fine EXIT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
# The read ends with the number, or empty when the server ended before it listened.
numero=""
read -r numero <"$dir/display" || true
if [ -z "$numero" ]; then
  echo "the virtual X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$numero" "$@" || status=$?
exit "$status"
