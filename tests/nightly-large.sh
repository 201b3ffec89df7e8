#!/usr/bin/env bash
# Large-data checks, too slow for CI; run nightly or before a release:
#   1. one file over 4 GiB (sparse, so it costs no disk) plus a small file
#      behind it: sizes, offsets and checksums past 32 bits;
#   2. one segment holding more than 4 GiB in total (two 2.5 GiB files);
#   3. one segment of 100,000 small files.
# Each archive must list every name, test clean and extract byte-identical.
# Usage: tests/nightly-large.sh BUILD_DIR [WORK_DIR]
#   WORK_DIR needs a few GB free for the extracted files (default: a temp dir).
set -euo pipefail
vexlor=$(cd "$1" && pwd)/vexlor
work=${2:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap 'rm -rf "$work/case"' EXIT

check() {  # name, expected file count, switches, files...
  local name=$1 count=$2 switches=$3
  shift 3
  local t0=$SECONDS
  (cd "$work/case/in" && "$vexlor" a -m0 $switches "$work/case/arc" "$@" > "$work/case/add.log")
  "$vexlor" l "$work/case/arc" | grep -q "^$count files in archive.$"
  "$vexlor" t "$work/case/arc" | grep -q "Tested $count file(s)."
  mkdir "$work/case/out"
  "$vexlor" x "$work/case/arc" "$work/case/out" > /dev/null
  diff -r "$work/case/in" "$work/case/out" > /dev/null
  echo "nightly: $name: $(stat -c %s "$work/case/arc") byte archive, passed in $((SECONDS - t0)) s"
  rm -rf "$work/case"
}

fresh() { rm -rf "$work/case"; mkdir -p "$work/case/in"; }

fresh
truncate -s 4600M "$work/case/in/sparse.img"
printf 'behind the big one\n' > "$work/case/in/tail.txt"
check "file over 4 GiB" 2 "" sparse.img tail.txt

fresh
for f in a b; do
  # A 1 MiB random block repeated: quick to generate, and the coder finds
  # every repeat inside its window, so 5 GiB pass in minutes.
  head -c 1M /dev/urandom > "$work/case/in/block"
  for i in $(seq 2560); do cat "$work/case/in/block"; done > "$work/case/in/$f.bin"
  rm "$work/case/in/block"
done
check "segment over 4 GiB" 2 "" a.bin b.bin

fresh
mkdir -p "$work/case/in/many"
awk -v dir="$work/case/in/many" 'BEGIN { for (i = 0; i < 100000; i++) { f = sprintf("%s/f%06d.txt", dir, i); printf "file %d\n", i > f; close(f) } }'
check "100,000 files" 100000 -r many
