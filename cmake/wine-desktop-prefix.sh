#!/bin/sh
# The Wine prefixes of the tests that need Wine's desktop (WineDesktop.cmake).
#
#   wine-desktop-prefix.sh template WINE WINESERVER
#       makes or updates the prefix $WINEPREFIX and waits until its
#       wineserver has ended, so its registry is on disk
#   wine-desktop-prefix.sh copy TEMPLATE WINESERVER
#       replaces the prefix $WINEPREFIX with a copy of TEMPLATE
#
# A copy hard-links the template's programs and DLLs (nearly all of its
# 700 MB; Wine only writes them when it makes or updates a prefix, which a
# copy of an up-to-date template never needs) and copies every other file:
# the registry, the .ini files and whatever else a test's programs may change.
set -eu

mode=${1-}
case "$mode" in
  template)
    [ $# -eq 3 ] || { echo "usage: $0 template WINE WINESERVER" >&2; exit 2; }
    wine=$2 server=$3
    mkdir -p "$WINEPREFIX"
    # The server and the programs it starts would keep this test's output
    # open until they end: their output goes to a file, shown on failure.
    log="$WINEPREFIX/prefix-update.log"
    if ! "$wine" cmd /c exit >"$log" 2>&1 || ! "$server" -w >>"$log" 2>&1; then
      cat "$log"
      exit 1
    fi
    ;;
  copy)
    [ $# -eq 3 ] || { echo "usage: $0 copy TEMPLATE WINESERVER" >&2; exit 2; }
    template=$2 server=$3
    [ -f "$template/system.reg" ] || { echo "$0: no Wine prefix in $template" >&2; exit 1; }
    # A server still running from the last run in this prefix would be
    # found again if the new folder got the old one's inode number, with an
    # explorer.exe on a display that is gone. No server: status 1.
    "$server" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    cp -al "$template/." "$WINEPREFIX"
    cd "$template"
    find . -type f ! -name '*.dll' ! -name '*.exe' -print0 |
      xargs -0 cp -p --parents --remove-destination -t "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 template WINE WINESERVER | copy TEMPLATE WINESERVER" >&2
    exit 2
    ;;
esac
