#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures one complete idgraft transfer against reference commands and
# checks each figure against its target; exits 1 when a target is missed.
# The closest reference is reference_transfer.c: the calls a transfer
# makes and nothing else, built with idgraft's hardening.
#
# The transfer copies an unserialized file's field onto itself: no question
# is asked and the file ends as it began, so every run is the same.
#
# Arguments go to cmake when it configures the build, for comparing builds:
#   bench/compare.sh -DIDGRAFT_STATIC=ON
# Needs valgrind, strace and GNU time. The fixtures go into $TMPDIR (or
# /tmp), which should be on a disk for the flush to be measured.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in cmake cc valgrind strace /usr/bin/time dd truncate; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is needed" >&2; exit 2; }
done

echo "building idgraft (Release) in $work/build ..." >&2
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$work/build" >/dev/null
idgraft=$work/build/idgraft
true_program=$(type -P true)
# As CMakeLists.txt hardens idgraft on x86-64.
reference=$work/reference_transfer
cc -O2 -fPIE -pie -fstack-protector-strong -fstack-clash-protection -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 \
  -fcf-protection -Wl,-z,relro -Wl,-z,now -o "$reference" "$root/bench/reference_transfer.c"

small=$work/small.sys
large=$work/large.sys
cp "$root/examples/new/KELVOR.SYS" "$small"
cp "$small" "$large"
truncate -s 4G "$large"

# The obvious alternative: one dd reads the 14 bytes, another writes them
# and, as idgraft does, flushes them to storage before it ends. The peer
# without the flush shows what the flush costs.
dd_pipeline() {
  dd if="$small" bs=1 skip=43 count=14 status=none |
    dd of="$small" bs=1 seek=43 count=14 conv=notrunc,fsync status=none
}
reference_transfer() { "$reference" "$small" "$small" >/dev/null; }
dd_pipeline_unsynchronised() {
  dd if="$small" bs=1 skip=43 count=14 status=none | dd of="$small" bs=1 seek=43 count=14 conv=notrunc status=none
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" >/dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$work/callgrind.out"
}

# GNU time's maximum resident set size in KiB; the median of 15 runs.
peak_memory() {
  for _ in $(seq 15); do
    command time -f %M -o "$work/time.out" "$@" >/dev/null
    cat "$work/time.out"
  done | sort -n | sed -n 8p
}

system_calls() {
  strace -f -c -o "$work/strace.out" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$work/strace.out"
}

# Wall time of a transfer and of a pipeline (the function named by $1), run
# from one shell as a batch script runs them: 21 rounds of 50 runs of each,
# taken in turn so that a slow spell of the machine falls on both. Both run in
# the caller's locale, as in the caller's scripts. Prints the microseconds per
# run and the ratio of the round with the median ratio.
wall_times() {
  local peer=$1
  for _ in $(seq 21); do
    local start=${EPOCHREALTIME/[.,]/}  # in microseconds, whatever the locale
    for _ in $(seq 50); do "$idgraft" "$small" "$small" >/dev/null; done
    local middle=${EPOCHREALTIME/[.,]/}
    for _ in $(seq 50); do "$peer"; done
    echo "$start $middle ${EPOCHREALTIME/[.,]/}"
  done | awk '{ a = ($2 - $1) / 50; b = ($3 - $2) / 50; printf "%.0f %.0f %.2f\n", a, b, a / b }' |
    sort -k3 -n | sed -n 11p
}

missed=0
# report MEASURE VALUE REFERENCE FIGURE VERDICT: one row of the table.
report() {
  printf '%-40s %12s %12s %10s  %s\n' "$@"
  [[ $5 == ok* || $5 == "for comparison" ]] || missed=1
}

verdict() { # verdict FIGURE LIMIT: "ok" when FIGURE <= LIMIT
  awk -v f="$1" -v l="$2" 'BEGIN { print (f <= l ? "ok" : "MISSED") " (target <= " l ")" }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# The flush costs what the file system makes it cost: nothing on tmpfs.
# df names the file system as mounted; stat -f says ext2/ext3 for ext4.
echo "fixtures on $(df --output=fstype "$work" | tail -n 1) in $work" >&2
printf '%-40s %12s %12s %10s  %s\n' measure idgraft reference figure verdict

a=$(instructions "$idgraft" "$small" "$small")
b=$(instructions "$true_program")
r=$(ratio "$a" "$b")
report "instructions, against true" "$a" "$b" "${r}x" "$(verdict "$r" 1.20)"

a=$(peak_memory "$idgraft" "$small" "$small")
b=$(peak_memory "$true_program")
r=$(ratio "$a" "$b")
report "peak resident KiB, against true" "$a" "$b" "${r}x" "$(verdict "$r" 1.30)"

a=$(system_calls "$idgraft" "$small" "$small")
b=$(system_calls "$true_program")
report "system calls, against true" "$a" "$b" "$(printf %+d $((a - b)))" "$(verdict $((a - b)) 20)"

a=$(instructions "$idgraft" "$small" "$small")
b=$(instructions "$reference" "$small" "$small")
r=$(ratio "$a" "$b")
report "instructions, against the reference" "$a" "$b" "${r}x" "for comparison"

read -r a b r < <(wall_times reference_transfer)
report "wall time us, against the reference" "$a" "$b" "${r}x" "$(verdict "$r" 1.08)"

read -r a b r < <(wall_times dd_pipeline)
report "wall time us, against dd | dd, fsync" "$a" "$b" "${r}x" "$(verdict "$r" 0.60)"

read -r a b r < <(wall_times dd_pipeline_unsynchronised)
report "wall time us, against dd | dd, no fsync" "$a" "$b" "${r}x" "for comparison"

a=$(instructions "$idgraft" "$large" "$large")
b=$(instructions "$idgraft" "$small" "$small")
r=$(awk -v a="$a" -v b="$b" 'BEGIN { d = (a - b) / b * 100; printf "%.2f\n", d < 0 ? -d : d }')
report "instructions, 4 GiB sparse against small" "$a" "$b" "${r}%" "$(verdict "$r" 2)"

exit "$missed"
