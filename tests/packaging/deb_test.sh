#!/bin/sh
# Builds the .deb from a build folder, unpacks it into a scratch root with
# dpkg -x and checks that what a desktop needs is in place: the program, the
# desktop entry (opening a file with %f, declaring the picture and video
# types) and the icon; when the GIMP plug-in is built, that it comes as its
# own package halvex-gimp, in GIMP's plug-in folder, finding libhalvex from
# there. Exit 77 (skipped) without dpkg-deb.
set -eu
build=$1
command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb not found: skipped"; exit 77; }
command -v cpack >/dev/null 2>&1 || { echo "cpack not found: skipped"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
build=$(cd "$build" && pwd)
cd "$build"
cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/halvex_*.deb)
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
gimp_deb=$(ls "$scratch"/out/halvex-gimp_*.deb 2>/dev/null || true)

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
for type in image/png image/jpeg image/webp image/gif video/mp4 video/webm video/quicktime; do
  check "entry declares $type" grep -q "^MimeType=.*$type;" "$entry"
done
check "the desktop's file-type cache is left to dpkg" test ! -e "$root/usr/share/applications/mimeinfo.cache"
check "package is named halvex" test "$(dpkg-deb -f "$deb" Package)" = halvex
check "no other package than halvex and halvex-gimp" \
  test "$(ls "$scratch"/out/*.deb | wc -l)" -eq "$(if [ -n "$gimp_deb" ]; then echo 2; else echo 1; fi)"
check "the C library in halvex" sh -c "ls '$root'/usr/lib*/libhalvex.so.1 '$root'/usr/lib/*/libhalvex.so.1 2>/dev/null | grep -q ."
check "no GIMP plug-in in halvex" test ! -e "$root/usr/lib/gimp"
if [ -f "$build/gimp/halvex-gimp" ]; then
  if [ -z "$gimp_deb" ]; then
    check "a package halvex-gimp is built" false
  else
    dpkg-deb -x "$gimp_deb" "$root"
    plugin="$root/usr/lib/gimp/2.0/plug-ins/halvex-gimp/halvex-gimp"
    depends=$(dpkg-deb -f "$gimp_deb" Depends)
    check "halvex-gimp is named so" test "$(dpkg-deb -f "$gimp_deb" Package)" = halvex-gimp
    check "halvex-gimp depends on gimp" sh -c "echo '$depends' | grep -q 'gimp (>= 2.10)'"
    check "halvex-gimp depends on this halvex" sh -c "echo '$depends' | grep -qF 'halvex (= '"
    check "plug-in in GIMP's plug-in folder" test -x "$plugin"
    check "halvex-gimp holds only the plug-in" \
      test "$(dpkg-deb -c "$gimp_deb" | grep -vc '/$')" -eq 1
    # The plug-in's run path leads from its folder to the packaged libhalvex.
    check "plug-in finds the packaged libhalvex" sh -c \
      "env -u LD_LIBRARY_PATH ldd '$plugin' | grep 'libhalvex.so.1 => $root/'"
  fi
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
  check "desktop entry validates" desktop-file-validate "$entry"
fi
exit $fail
