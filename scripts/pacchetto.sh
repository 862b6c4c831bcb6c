#!/usr/bin/env bash
# Makes a self-update package from a build folder: installs the program into a temporary prefix and packs
# the contents of its installed folder (share/tessaril-librarian) into a .tar.gz whose names are all
# relative, ready to be signed with minisign. The maker's `tessaril` tool, when given, goes into vorne/.
# Prints the package's path.
#   bash scripts/pacchetto.sh build/run [path/to/tessaril]
set -euo pipefail
build=$(realpath "$1")
strumento=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefisso" >/dev/null
cartella="$tmp/prefisso/share/tessaril-librarian"
if [ -n "$strumento" ]; then install -m 0755 "$strumento" "$cartella/vorne/tessaril"; fi

pacchetto="$build/tessaril-librarian-linux-$(uname -m).tar.gz"
trap 'rm -rf "$tmp" "$pacchetto.part"' EXIT
(cd "$cartella" && find . -mindepth 1 -printf '%P\0' | LC_ALL=C sort -z) >"$tmp/voci"
tar -C "$cartella" --null --no-recursion -T "$tmp/voci" --owner=0 --group=0 --numeric-owner \
  -czf "$pacchetto.part"
mv "$pacchetto.part" "$pacchetto"
echo "$pacchetto"
