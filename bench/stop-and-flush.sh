#!/usr/bin/env bash
# Two costs of ending cleanly, rerunnable:
#
# 1. How long `vexlor a` takes from SIGINT to its exit (the new archive's
#    temporary removed), sent at REPS random moments once the temporary
#    exists; prints each time and the worst. On 60 MB of text-like data at
#    -mx, and at -h6 (a 4 GiB bucket table, fresh, so nearly every access
#    first faults in a page) on an 18 MB 24-bit BMP and a 10 MB 16-bit WAV,
#    whose pieces go through the repeat probe.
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

# A photograph-like image (smooth waves and noise) and two-channel audio
# (two tones and noise), the same bytes on every run.
perl -e '
  srand(1);
  my ($w, $h) = (3000, 2000);
  my $row = ($w * 3 + 3) & ~3;
  open(my $f, ">", "image.bmp") or die;
  binmode $f;
  print $f "BM", pack("VvvV", 54 + $row * $h, 0, 0, 54), pack("VllvvVVllVV", 40, $w, $h, 1, 24, 0, $row * $h, 2835, 2835, 0, 0);
  for my $y (0 .. $h - 1) {
    my $line = "";
    for my $x (0 .. $w - 1) {
      my $v = int(128 + 60 * sin($x / 50) + 40 * cos($y / 37) + rand(17) - 8);
      $line .= pack("CCC", $v & 255, ($v + 30) & 255, ($v * 2) & 255);
    }
    print $f $line, "\0" x ($row - $w * 3);
  }
  close $f;
  my $n = 44100 * 60;
  open($f, ">", "audio.wav") or die;
  binmode $f;
  print $f "RIFF", pack("V", 36 + 4 * $n), "WAVEfmt ", pack("VvvVVvv", 16, 1, 2, 44100, 44100 * 4, 4, 16), "data", pack("V", 4 * $n);
  for (my $i = 0; $i < $n; $i += 4096) {
    my $block = "";
    for my $j ($i .. ($i + 4095 < $n ? $i + 4095 : $n - 1)) {
      my $s = int(8000 * sin($j * 0.0313) + 3000 * sin($j * 0.00717) + rand(601) - 300);
      $block .= pack("ss", $s, -int($s / 2));
    }
    print $f $block;
  }
  close $f;'

# Job control, so the program does not start with SIGINT ignored (as a
# background job of a script would) and the signal reaches it; the shell's
# job notices go to /dev/null.
stops() {
  set -m
  local i pid start end
  for ((i = 0; i < reps; i++)); do
    rm -f new.vx .new.vx.vxnew-*
    "$vexlor" a "$1" new.vx "$2" > /dev/null 2>&1 &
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
report() {
  printf 'SIGINT to exit, %s (ms): %s\n' "$1" "$(tr '\n' ' ' < stops.txt)"
  sort -n stops.txt | awk '{ v[NR] = $1 } END { printf "  median %d ms, worst %d ms of %d\n", v[int((NR + 1) / 2)], v[NR], NR }'
}
stops -mx text 2>/dev/null > stops.txt
report "a -mx on $(stat -c %s text) bytes of text"
stops -h6 image.bmp 2>/dev/null > stops.txt
report "a -h6 on a $(stat -c %s image.bmp)-byte BMP"
stops -h6 audio.wav 2>/dev/null > stops.txt
report "a -h6 on a $(stat -c %s audio.wav)-byte WAV"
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
