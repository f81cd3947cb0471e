# What the benchmark scripts share; sourced, not run. Needs $work, a
# scratch folder of the caller.

# Runs the shell command $1 once and prints its wall seconds (from the
# shell's microsecond clock), its CPU seconds (user + system, children
# included) and its peak resident set in KiB.
timed() {
  local start end user sys rss
  start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$work/time" bash -c "$1"
  end=$EPOCHREALTIME
  read -r user sys rss <"$work/time"
  awk -v s="$start" -v e="$end" -v u="$user" -v y="$sys" -v r="$rss" \
    'BEGIN { printf "%.4f %.2f %d\n", e - s, u + y, r }'
}

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
