#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs dosbox-x from a Debian root made for it, on a host release that has
# no dosbox-x package: FOLDER, the case's, is bound at the same path inside
# the root, so that the paths in the case's configuration hold there too.
# The mount lives in a namespace of this process alone, and dosbox-x keeps
# this process's pid, for the signal that ends it. Needs root.
# Usage: dosbox_x_in_root.sh ROOT FOLDER ARGUMENT...
set -eu
root=$1
folder=$2
shift 2
exec unshare --mount --propagation private -- sh -c '
  root=$1 folder=$2
  shift 2
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
  exec chroot "$root" env -C "$folder" dosbox-x "$@"' sh "$root" "$folder" "$@"
