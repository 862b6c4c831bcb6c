#!/usr/bin/env bash
# Installs the program from a build folder into temporary prefixes and looks at what lands there: the
# installed folder, the link to the program, the desktop entry, the icon, the udev rule and nothing else;
# then makes a self-update package from it. Arguments: the build folder and the source folder.
set -euo pipefail
build=$1
sorgenti=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

falliti=0
controlla() { # a description, then a command that must succeed
  local cosa=$1
  shift
  if "$@"; then echo "ok: $cosa"; else echo "FAILED: $cosa"; falliti=1; fi
}

# A prefix with a blank and the characters a desktop entry must escape.
prefisso="$tmp/a b\$c%d\"e"
cmake --install "$build" --prefix "$prefisso" >"$tmp/install.log"
# A second install over the first replaces what is there.
cmake --install "$build" --prefix "$prefisso" >>"$tmp/install.log"
cartella="$prefisso/share/tessaril-librarian"
programma="$prefisso/bin/tessaril-librarian"

controlla "the program is a relative link into the installed folder" \
  test "$(readlink "$programma")" = ../share/tessaril-librarian/bin/tessaril-librarian
controlla "the link leads to an executable file" test -f "$programma" -a -x "$programma"
controlla "the program starts from there (no display: it says so and ends)" \
  bash -c '! env -u DISPLAY -u WAYLAND_DISPLAY HOME="$2" "$1" 2>"$2/err.txt" && grep -q "could not start" "$2/err.txt"' \
  _ "$programma" "$tmp"
controlla "the installed folder carries its mark" grep -q "installed copy of Tessaril Librarian" "$cartella/installazione.txt"

voce="$prefisso/share/applications/com.kelv.tessaril-librarian.desktop"
controlla "the desktop entry is valid" desktop-file-validate "$voce"
atteso="Exec=\"$tmp/a b\\\\\$c%%d\\\\\"e/bin/tessaril-librarian\""
controlla "the desktop entry runs the program by its absolute path" grep -qxF "$atteso" "$voce"
for riga in "Name=Tessaril Librarian" "Comment=Librarian for the Tessaril" "Icon=com.kelv.tessaril-librarian" \
  "Categories=AudioVideo;Audio;Music;" "Terminal=false" "StartupWMClass=tessaril-librarian"; do
  controlla "the desktop entry says $riga" grep -qxF "$riga" "$voce"
done

# The instrument's USB ids in both modes, as the device code knows them.
regola="$cartella/70-tessaril-librarian.rules"
ids() { sed -n "s/.*UsbIds $1{0x\([0-9A-Fa-f]\{4\}\), 0x\([0-9A-Fa-f]\{4\}\)}.*/\1 \2/p" \
  "$sorgenti/tessaril-device/device.h" | tr 'A-F' 'a-f'; }
for modo in NORMALE BOOTLOADER; do
  read -r vid pid <<<"$(ids "$modo")"
  controlla "the udev rule gives the $modo port ($vid:$pid) to the user, away from ModemManager" \
    grep -qE "^SUBSYSTEM==\"tty\", SUBSYSTEMS==\"usb\", ATTRS\{idVendor\}==\"$vid\", ATTRS\{idProduct\}==\"$pid\",.* TAG\+=\"uaccess\", ENV\{ID_MM_DEVICE_IGNORE\}=\"1\"$" "$regola"
  controlla "the udev rule gives the $modo USB device ($vid:$pid) to the user" \
    grep -qE "^SUBSYSTEM==\"usb\", .*ATTR\{idVendor\}==\"$vid\", ATTR\{idProduct\}==\"$pid\",.* TAG\+=\"uaccess\"" "$regola"
done

(cd "$prefisso" && find . ! -type d | sort) >"$tmp/installati"
cat >"$tmp/attesi" <<'FINE'
./bin/tessaril-librarian
./share/applications/com.kelv.tessaril-librarian.desktop
./share/icons/hicolor/scalable/apps/com.kelv.tessaril-librarian.svg
./share/tessaril-librarian/70-tessaril-librarian.rules
./share/tessaril-librarian/bin/tessaril-librarian
./share/tessaril-librarian/installazione.txt
./share/tessaril-librarian/vorne/README.txt
FINE
controlla "nothing else is installed (no test programs)" diff "$tmp/attesi" "$tmp/installati"

# A prefix the desktop entry could not name is refused before anything is installed.
a_capo="$tmp/a
b"
controlla "a prefix with a line break is refused" \
  bash -c '! cmake --install "$1" --prefix "$2" >"$3/a_capo.log" 2>&1 && grep -q "line break" "$3/a_capo.log"' \
  _ "$build" "$a_capo" "$tmp"
controlla "and nothing is installed there" test ! -e "$a_capo"

# The self-update package: the contents of the installed folder, with relative names only; the maker's
# tool, when given, goes in its place.
printf '#!/bin/sh\n' >"$tmp/tessaril"
chmod +x "$tmp/tessaril"
pacchetto=$(bash "$sorgenti/scripts/pacchetto.sh" "$build" "$tmp/tessaril" | tail -n 1)
controlla "the package is made" test -f "$pacchetto"
tar -tzf "$pacchetto" >"$tmp/voci"
controlla "every name in the package is relative" bash -c '! grep -E "^/|^\./|^\.\./|/\.\./|/\.\.$|^\.\.$" "$1"' _ "$tmp/voci"
for voce_pacchetto in bin/tessaril-librarian installazione.txt 70-tessaril-librarian.rules vorne/README.txt \
  vorne/tessaril; do
  controlla "the package holds $voce_pacchetto" grep -qxF "$voce_pacchetto" "$tmp/voci"
done
tar -tvzf "$pacchetto" >"$tmp/voci_lunghe"
for eseguibile in bin/tessaril-librarian vorne/tessaril; do
  controlla "$eseguibile is an executable file in the package" grep -qE "^-r.x.* $eseguibile\$" "$tmp/voci_lunghe"
done
rm -f "$pacchetto"

exit "$falliti"
