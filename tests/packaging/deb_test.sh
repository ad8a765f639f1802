#!/bin/sh
# Builds the .deb from a build folder, unpacks it into a scratch root with
# dpkg -x and checks that what a desktop needs is in place: the program, the
# desktop entry (opening a file with %f, declaring the picture and video
# types) and the icon. Exit 77 (skipped) without dpkg-deb.
set -eu
build=$1
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb not found: skipped"; exit 77; }
command -v cpack >/dev/null 2>&1 || { echo "cpack not found: skipped"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$(cd "$build" && pwd)
cd "$build"
cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/*.deb)
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

fail=0
check() {  # check DESCRIPTION COMMAND...
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
entry="$root/usr/share/applications/com.halvex.tool.desktop"
check "program at /usr/bin/halvex" test -x "$root/usr/bin/halvex"
check "desktop entry in place" test -f "$entry"
check "icon in place" test -f "$root/usr/share/icons/hicolor/scalable/apps/com.halvex.tool.svg"
if [ -f "$build/share/halvex.1" ]; then  # sanitizer builds write no manual
  check "manual page in place" test -f "$root/usr/share/man/man1/halvex.1"
fi
check "entry opens a file" grep -qx 'Exec=halvex %f' "$entry"
check "entry names the icon" grep -qx 'Icon=com.halvex.tool' "$entry"
for type in image/png image/jpeg image/webp image/tiff image/gif video/mp4 video/webm video/quicktime; do
  check "entry declares $type" grep -q "^MimeType=.*$type;" "$entry"
done
check "the desktop's file-type cache is left to dpkg" test ! -e "$root/usr/share/applications/mimeinfo.cache"
check "package is named halvex" test "$(dpkg-deb -f "$deb" Package)" = halvex
if command -v desktop-file-validate >/dev/null 2>&1; then
  check "desktop entry validates" desktop-file-validate "$entry"
fi
exit $fail
