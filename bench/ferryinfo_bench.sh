#!/usr/bin/env bash
# Benchmark of ferryinfo on large files.
#
# Generates an HDP file of 8192 x 8192 samples (other sizes on request) and
# its conversion, and times in paired runs, the order alternating from pair
# to pair so that a slow spell of the machine falls on both sides alike:
#   report    ferryinfo FILE                 against cat FILE >/dev/null
#   picture   ferryinfo --png OUT -f FILE    (default --max-size), on its own
# for the binary data file and for the HDP file. Printed per file, over all
# pairs: the median wall seconds of ferryinfo and of cat, the median of the
# per-pair ratios (with their spread), the median CPU seconds of both, and
# the peak resident memory of ferryinfo per sample; then the picture's
# median wall seconds and its size in bytes.
#
#   bench/ferryinfo_bench.sh                   uses (and if needed builds) the native preset
#   FERRY_BENCH_BUILD=dir ...                  any other optimised build folder
#   FERRY_BENCH_SIZES="2048 8192" ...          other square sizes
#   FERRY_BENCH_PAIRS=21 ...                   pairs per file (default 11)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERRY_BENCH_BUILD:-$root/build/native}
info=$build/tool/ferryinfo/ferryinfo
sizes=${FERRY_BENCH_SIZES:-"8192"}
pairs=${FERRY_BENCH_PAIRS:-11}

[ -x /usr/bin/time ] || {
  echo "GNU time is needed (Debian: apt-get install time)" >&2
  exit 1
}
if [ ! -x "$info" ] || [ ! -x "$build/bench/hdp_gen" ] || [ ! -x "$build/ferrycvt" ]; then
  if [ -z "${FERRY_BENCH_BUILD:-}" ]; then
    (cd "$root" && cmake --preset native >/dev/null &&
      cmake --build --preset native --target ferryinfo ferrycvt hdp_gen)
  else
    cmake --build "$build" -j2 --target ferryinfo ferrycvt hdp_gen
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ferryinfo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/bench_lib.sh"

# Paired runs of the report of $1 against cat of $1; one line of results.
report_pairs() {
  local file=$1 samples=$2 report floor r f
  report="'$info' '$file' >/dev/null"
  floor="cat '$file' >/dev/null"
  timed "$report" >/dev/null
  timed "$floor" >/dev/null
  : >"$work/pairs"
  for ((i = 0; i < pairs; i++)); do
    if ((i % 2 == 0)); then
      r=$(timed "$report")
      f=$(timed "$floor")
    else
      f=$(timed "$floor")
      r=$(timed "$report")
    fi
    echo "$r $f" >>"$work/pairs"
  done
  col() { awk -v k="$1" '{ print $k }' "$work/pairs" | median; }
  local ratios
  ratios=$(awk '{ print ($4 > 0 ? $1 / $4 : 0) }' "$work/pairs")
  printf '%8.3f %8.3f %6.2f %5.2f-%-5.2f %8.2f %8.2f %6.2f' "$(col 1)" "$(col 4)" \
    "$(median <<<"$ratios")" "$(sort -g <<<"$ratios" | head -1)" "$(sort -g <<<"$ratios" | tail -1)" \
    "$(col 2)" "$(col 5)" \
    "$(awk -v k="$(awk '$3 > m { m = $3 } END { print m }' "$work/pairs")" -v s="$samples" \
      'BEGIN { print k * 1024 / s }')"
}

# Median wall seconds of drawing the picture of $1, and the picture's bytes.
picture_runs() {
  local file=$1 png="$work/map.png"
  : >"$work/pictures"
  for ((i = 0; i < pairs; i++)); do
    timed "'$info' --png '$png' -f '$file' >/dev/null 2>&1" >>"$work/pictures"
  done
  printf '%8.3f %9d' "$(awk '{ print $1 }' "$work/pictures" | median)" "$(stat -c %s "$png")"
}

printf '%-14s %8s %8s %6s %11s %8s %8s %6s %8s %9s\n' file info_s cat_s ratio spread \
  info_cpu cat_cpu B/smp png_s png_bytes
for n in $sizes; do
  hdp="$work/in_$n.hdp"
  dat="$work/out_$n.dat"
  "$build/bench/hdp_gen" "$n" "$n" 2 4 "$hdp"
  "$build/ferrycvt" -f "$hdp" "$dat" 2>/dev/null
  for file in "$dat" "$hdp"; do
    printf '%-14s %s %s\n' "${n}x$n.${file##*.}" "$(report_pairs "$file" $((n * n)))" \
      "$(picture_runs "$file")"
  done
  rm -f "$hdp" "$dat"
done
echo "($pairs pairs per file, report and cat alternating; ratio = median of per-pair ratios)"
