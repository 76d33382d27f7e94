#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the dosbox-x of a Debian root made for it, on a host release that
# has no dosbox-x package: through the root's own dynamic loader and with
# the root's library folders, so that it needs neither root nor a chroot,
# and every path in a case's configuration names the host's file. exec
# keeps this process's pid for dosbox-x, for the signal that ends it.
# Usage: dosbox_x_in_root.sh ROOT ARGUMENT...
set -eu
root=$1
shift
libraries=$(find "$root/usr/lib/x86_64-linux-gnu" -name '*.so*' -printf '%h\n' | sort -u | paste -sd:)
exec "$root/lib64/ld-linux-x86-64.so.2" --library-path "$libraries" "$root/usr/bin/dosbox-x" "$@"
