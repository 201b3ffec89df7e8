#!/usr/bin/env bash
# Runs every libFuzzer target at once for a bounded time and fails when any
# of them finds something. Each target starts from its seeds and the saved
# corpus (fuzz/corpus/<Target>) and grows a working corpus under WORK.
# Usage: fuzz/run-fuzzers.sh FUZZ_DIR SEED_DIR WORK SECONDS
#   FUZZ_DIR  the fuzz/ directory of a -DVEXLOR_FUZZ=ON build
#   SEED_DIR  output of fuzz/make-seeds.sh
set -euo pipefail
fuzz_dir=$1
seed_dir=$2
work=$3
seconds=$4
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
fuzz_dir=$(cd "$fuzz_dir" && pwd)
seed_dir=$(cd "$seed_dir" && pwd)
work=$(cd "$work" && pwd)
# Targets run inside the work directory: whatever a decoder might write by
# mistake lands there. Their own output (the drivers' messages) is dropped.
cd "$work"

pids=()
names=()
for bin in "$fuzz_dir"/*Fuzz; do
  name=$(basename "$bin")
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  dirs=("$work/$name/corpus")
  [ -d "$seed_dir/$name" ] && dirs+=("$seed_dir/$name")
  [ -d "$src/corpus/$name" ] && dirs+=("$src/corpus/$name")
  # rss and malloc limits turn a huge allocation from hostile bytes into a
  # finding; the timeout catches hangs.
  "$bin" -max_total_time="$seconds" -timeout=30 -close_fd_mask=1 -rss_limit_mb=2560 -malloc_limit_mb=1024 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" \
    "${dirs[@]}" >"$work/$name/log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $name: $execs executions, no finding"
  else
    failed=1
    echo "fuzz $name: FINDING (log: $work/$name/log, input in $work/$name/artifacts/)"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$work/$name/log" | head -20 || true
  fi
done
exit $failed
