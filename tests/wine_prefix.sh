#!/bin/sh
# SPDX-License-Identifier: MIT
# The wine prefix in which the tests run the Windows build:
#   wine_prefix.sh start PREFIX        makes it afresh and starts its server
#   wine_prefix.sh run PREFIX ARG...   runs wine ARG... in it
#   wine_prefix.sh stop PREFIX         ends everything in it and removes it
set -eu
action=$1
export WINEPREFIX="$2"
shift 2
export WINEDEBUG=-all                                        # no diagnostics mixed into the output
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' # no installers, no menu entries

# Debian's wine package puts wineserver on the PATH on older releases, and
# only under /usr/lib/<multiarch>/wine/ on newer ones.
find_wineserver() {
    for candidate in "$(command -v wineserver || true)" /usr/lib/*/wine/wineserver /usr/lib/wine/wineserver; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return
        fi
    done
    echo "wine_prefix.sh: wineserver not found on the PATH nor under /usr/lib/*/wine/" >&2
    exit 1
}

case $action in
start)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The server is made persistent before the first program starts, so that
    # it and the services it starts stay up between runs (a run then takes
    # milliseconds), with /dev/null rather than a test's pipes as their
    # standard streams, which they would hold open.
    wineserver=$(find_wineserver)
    "$wineserver" -p </dev/null >/dev/null 2>&1
    wine wineboot -i </dev/null >/dev/null 2>&1
    # wine's desktop process ends a few seconds after its last program has;
    # the next console then starts one of its own, and two consoles that do
    # so at once can block each other for good. A program that waits for
    # input which never comes keeps the desktop up until stop.
    mkfifo "$WINEPREFIX/never-written"
    wine cmd /c more <>"$WINEPREFIX/never-written" >/dev/null 2>&1 &
    ;;
run) exec wine "$@" ;;
stop)
    wineserver=$(find_wineserver)
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w # until it has saved the registry into the prefix
    rm -rf "$WINEPREFIX"
    ;;
*)
    echo "usage: wine_prefix.sh start|run|stop PREFIX [ARG...]" >&2
    exit 2
    ;;
esac
