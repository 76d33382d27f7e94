#!/usr/bin/env bash
# Measures one complete idgraft transfer against reference commands and
# checks each figure against its target; exits 1 when a target is missed.
#
# The transfer copies an unserialized file's field onto itself: no question
# is asked and the file ends as it began, so every run is the same.
#
# Needs valgrind, strace and GNU time; times with hyperfine where installed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for tool in cmake valgrind strace /usr/bin/time dd truncate; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is needed" >&2; exit 2; }
done

echo "building idgraft (Release) in $work/build ..." >&2
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/build" >/dev/null
idgraft=$work/build/idgraft
true_program=$(type -P true)

small=$work/small.sys
large=$work/large.sys
cp "$root/examples/new/KELVOR.SYS" "$small"
cp "$small" "$large"
truncate -s 4G "$large"

# The obvious alternative: one dd reads the 14 bytes, another writes them.
dd_pipeline="dd if=$small bs=1 skip=43 count=14 status=none | dd of=$small bs=1 seek=43 count=14 conv=notrunc status=none"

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

# Median wall time in microseconds of each shell command, both run the same
# way so that neither pays for starting a shell the other does not.
wall_times() {
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 50 --runs 1000 --export-csv "$work/hyperfine.csv" "$@" >/dev/null
    # Columns: command, mean, stddev, median, user, system, min, max.
    awk -F, 'NR > 1 { printf "%.0f\n", $(NF - 4) * 1e6 }' "$work/hyperfine.csv"
  else
    for command in "$@"; do
      local start=$EPOCHREALTIME
      for _ in $(seq 1000); do eval "$command" >/dev/null; done
      awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.0f\n", (e - s) * 1000 }'
    done
  fi
}

missed=0
# report MEASURE VALUE REFERENCE FIGURE VERDICT: one row of the table.
report() {
  printf '%-40s %12s %12s %10s  %s\n' "$@"
  [[ $5 == ok* ]] || missed=1
}

verdict() { # verdict FIGURE LIMIT: "ok" when FIGURE <= LIMIT
  awk -v f="$1" -v l="$2" 'BEGIN { print (f <= l ? "ok" : "MISSED") " (target <= " l ")" }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

printf '%-40s %12s %12s %10s  %s\n' measure idgraft reference figure verdict

a=$(instructions "$idgraft" "$small" "$small")
b=$(instructions "$true_program")
r=$(ratio "$a" "$b")
report "instructions, against true" "$a" "$b" "${r}x" "$(verdict "$r" 1.25)"

a=$(peak_memory "$idgraft" "$small" "$small")
b=$(peak_memory "$true_program")
r=$(ratio "$a" "$b")
report "peak resident KiB, against true" "$a" "$b" "${r}x" "$(verdict "$r" 1.30)"

a=$(system_calls "$idgraft" "$small" "$small")
b=$(system_calls "$true_program")
report "system calls, against true" "$a" "$b" "+$((a - b))" "$(verdict $((a - b)) 16)"

read -r a b < <(wall_times "$idgraft $small $small" "$dd_pipeline" | paste -sd ' ')
r=$(ratio "$a" "$b")
report "wall time us, against dd | dd" "$a" "$b" "${r}x" "$(verdict "$r" 0.50)"

a=$(instructions "$idgraft" "$large" "$large")
b=$(instructions "$idgraft" "$small" "$small")
r=$(awk -v a="$a" -v b="$b" 'BEGIN { d = (a - b) / b * 100; printf "%.2f\n", d < 0 ? -d : d }')
report "instructions, 4 GiB sparse against small" "$a" "$b" "${r}%" "$(verdict "$r" 2)"

exit "$missed"
