#!/usr/bin/env bash
# Time of `x` for a tree of many small files and for the bench corpus, for
# this build and, side by side, for BASELINE=/path/to/vexlor (an older build):
# what putting each file in place costs. Each figure is the median wall time
# of REPS runs into an emptied directory; the runs of the two builds are
# interleaved so a busy machine slows both alike.
# Usage: [BASELINE=...] [REPS=5] [FILES=8000] bench/extract-files.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/release"}
vexlor="$build/vexlor"
reps=${REPS:-5}
files=${FILES:-8000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Small files of real text: pieces of the system's documentation.
mkdir -p "$work/tree"
i=0
while IFS= read -r -d '' f; do
  d="$work/tree/d$((i / 200))"
  mkdir -p "$d"
  head -c 4096 "$f" > "$d/f$i.txt"
  i=$((i + 1))
  [ "$i" -ge "$files" ] && break
done < <(find /usr/share -type f -size +0 -readable -print0 2>/dev/null)

[ -d "$here/corpus" ] || "$here/make-corpus.sh" "$here/corpus" >/dev/null
(cd "$work" && "$vexlor" a -r -m0 tree.vx tree >/dev/null)
(cd "$here" && "$vexlor" a -r -m4 "$work/corpus.vx" corpus >/dev/null)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
run() {  # binary archive -> seconds of one x
  rm -rf "$work/out"
  local t0 t1
  t0=$(date +%s.%N)
  "$1" x "$2" "$work/out" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }' 
}

printf '%-26s %10s %12s %8s\n' "archive" "this (s)" "baseline (s)" "ratio"
for name in tree corpus; do
  arc="$work/$name.vx"
  : > "$work/this.t"
  : > "$work/base.t"
  for _ in $(seq "$reps"); do
    run "$vexlor" "$arc" >> "$work/this.t"
    [ -n "${BASELINE:-}" ] && run "$BASELINE" "$arc" >> "$work/base.t"
  done
  this=$(median < "$work/this.t")
  label="$name ($(stat -c %s "$arc") B)"
  if [ -n "${BASELINE:-}" ]; then
    base=$(median < "$work/base.t")
    printf '%-26s %10.3f %12.3f %8.3f\n' "$label" "$this" "$base" "$(awk -v a="$this" -v b="$base" 'BEGIN { print a / b }')"
  else
    printf '%-26s %10.3f %12s %8s\n' "$label" "$this" "-" "-"
  fi
done
