#!/usr/bin/env bash
# Two costs of ending cleanly, rerunnable:
#
# 1. How long `vexlor a -mx` takes from SIGINT to its exit (the new archive's
#    temporary removed), on 60 MB of text-like data, sent at REPS random
#    moments once the temporary exists; prints each time and the worst.
# 2. What the flush (fdatasync) between an existing archive's new segment
#    and its header costs per add: the time of that one system call, as
#    strace -T reports it, beside the whole add, for the bench corpus added
#    to an archive and for a one-file add.
#
#   bash bench/stop-and-flush.sh [build dir]    (default build/release)
#   REPS=12 TMPDIR=/mnt/disk bash bench/stop-and-flush.sh
#
# The text is an order-1 word chain over the corpus's manual (awk), so it
# codes at the speed of real text, not of a repeated file. The archives go
# to TMPDIR: the flush costs what that file system makes it cost.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
case $build in /*) ;; *) build=$PWD/$build ;; esac
vexlor=$build/vexlor
reps=${REPS:-8}
corpus=$PWD/bench/corpus
[ -x "$vexlor" ] || { echo "no vexlor in $build: build it first" >&2; exit 1; }
[ -f "$corpus/manual.txt" ] || bash bench/make-corpus.sh "$corpus"
command -v strace >/dev/null || { echo "strace is needed for the flush figure" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-stop-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

awk 'BEGIN { srand(1) }
     { for (i = 1; i <= NF; i++) { w[n++] = $i } }
     END {
       for (i = 0; i + 1 < n; i++) { next_[w[i], ++count[w[i]]] = w[i + 1] }
       size = 0; cur = w[0]
       while (size < 60000000) {
         c = count[cur]; cur = c ? next_[cur, int(rand() * c) + 1] : w[int(rand() * n)]
         line = line cur " "
         if (length(line) > 70) { print line; size += length(line) + 1; line = "" }
       }
     }' "$corpus/manual.txt" | head -c 60000000 > text

# Job control, so the program does not start with SIGINT ignored (as a
# background job of a script would) and the signal reaches it; the shell's
# job notices go to /dev/null.
stops() {
  set -m
  local i pid start end
  for ((i = 0; i < reps; i++)); do
    rm -f new.vx .new.vx.vxnew-*
    "$vexlor" a -mx new.vx text > /dev/null 2>&1 &
    pid=$!
    until compgen -G '.new.vx.vxnew-*' > /dev/null; do sleep 0.01; done
    sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
    start=$(date +%s%N)
    kill -INT "$pid"
    wait "$pid" || true
    end=$(date +%s%N)
    compgen -G '.new.vx.vxnew-*' > /dev/null && echo "a temporary was left" > left
    echo $(( (end - start) / 1000000 ))
  done
  set +m
}
stops 2>/dev/null > stops.txt
printf 'SIGINT to exit, a -mx on %d bytes of text (ms): %s\n' "$(stat -c %s text)" "$(tr '\n' ' ' < stops.txt)"
sort -n stops.txt | awk '{ v[NR] = $1 } END { printf "median %d ms, worst %d ms of %d\n", v[int((NR + 1) / 2)], v[NR], NR }'
[ -e left ] && echo "a temporary was left behind"

# One flush per add on an existing archive: its duration from strace, and
# the whole add's wall time.
flush() {
  local label=$1 archive=$2
  shift 2
  local start end
  start=$(date +%s%N)
  strace -f -T -e trace=fdatasync -o trace "$vexlor" a "$archive" "$@" > /dev/null
  end=$(date +%s%N)
  awk -v label="$label" -v total="$(( (end - start) / 1000000 ))" -F'<' '
    /fdatasync/ { s += substr($NF, 1, length($NF) - 1); n++ }
    END { printf "%-28s %d flush(es), %.1f ms flushing, add %d ms (under strace)\n", label, n, s * 1000, total }' trace
}
cp "$corpus/manual.txt" one.txt
"$vexlor" a -m0 corpus.vx one.txt > /dev/null
flush "corpus added (-m0):" corpus.vx "$corpus"/*
flush "one file added (-m0):" corpus.vx one.txt
"$vexlor" a -m0 small.vx one.txt > /dev/null
head -c 4000 "$corpus/manual.txt" > tiny.txt
flush "one 4 KB file added:" small.vx tiny.txt
