#!/usr/bin/env bash
# Runs every fuzz program in build/fuzz/bin for FUZZ_SECONDS, FUZZ_PARALLEL at a time, each on a
# working corpus in build/fuzz/corpus/<target> seeded from fuzz/corpus/<target> (the checked-in
# corpus is only read). Crashes land in build/fuzz/artifacts/<target>/, logs in
# build/fuzz/logs/. Prints each target's executions and coverage; fails when any target failed.
set -u
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-6}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
mkdir -p "$build/logs"

run_one() {
  local program=$1 name
  name=$(basename "$program")
  name=${name#corvane_}
  name=${name%_fuzz}
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$root/fuzz/corpus/$name"
  "$program" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name/" \
    >"$build/logs/$name.log" 2>&1
  echo "$name exit=$?"
}
export -f run_one
export seconds build root

ls "$build"/bin/corvane_*_fuzz | xargs -P "$parallel" -I{} bash -c 'run_one {}' | sort >"$build/logs/summary"
status=0
while read -r name result; do
  log=$build/logs/$name.log
  line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1)
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  printf '%-26s %-8s execs=%-10s %s\n' "$name" "$result" "${execs:-?}" \
    "$(echo "$line" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*')"
  [ "$result" = exit=0 ] || status=1
done <"$build/logs/summary"
exit $status
