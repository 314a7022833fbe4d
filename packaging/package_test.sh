#!/usr/bin/env bash
# Builds the Debian package from a build tree into a temporary folder and
# checks it the way a distribution would: desktop-file-validate, appstreamcli
# and lintian report no errors (and no folder that is not 0755), the
# dependencies came from the binary, the icons have their sizes, and the
# program unpacked with dpkg-deb -x answers --version without a display.
# With-window builds also carry the window program beside the program,
# executable.
# Usage: package_test.sh <build tree> <version> [with-window|without-window]
set -euo pipefail
build=$1
version=$2
window=${3:-with-window}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/fernhollow_${version}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || { ls "$work/out"; fail "no $(basename "$deb")"; }

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libgtk-3-0* && $depends == *libwebkit2gtk-4.1-0* ]] || fail "dependencies not from the binary: $depends"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/fernhollow usr/share/applications/fernhollow.desktop \
         usr/share/metainfo/org.fernhollow.Desktop.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/fernhollow.svg usr/share/doc/fernhollow/copyright; do
  [[ -f $root/$f ]] || fail "missing /$f"
done
if [[ $window == with-window ]]; then
  # The program starts it from its own folder.
  f=$root/usr/bin/fernhollow-window
  [[ -f $f && ! -L $f && -x $f ]] || fail "no executable /usr/bin/fernhollow-window beside /usr/bin/fernhollow"
fi
for size in 48 128; do
  got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/fernhollow.png")
  [[ $got == "${size}x${size}" ]] || fail "the ${size} px icon is $got"
done

desktop-file-validate "$root/usr/share/applications/fernhollow.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/org.fernhollow.Desktop.metainfo.xml" ||
  fail "appstreamcli validate"
# Errors fail; warnings and notes are printed for the record. Folders that
# took the builder's umask (0775 under umask 0002) fail too.
lintian --fail-on error --no-tag-display-limit "$deb" | tee "$work/lintian.log" || fail "lintian"
if grep -q 'non-standard-dir-perm' "$work/lintian.log"; then
  fail "folders in the package are not 0755 (lintian's non-standard-dir-perm)"
fi

got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "$root/usr/bin/fernhollow" --version)
[[ $got == "Fernhollow $version" ]] || fail "--version said: $got"
echo "package test: $(basename "$deb") ok"
