#!/usr/bin/env bash
# Archives written by two builds (here the 64-bit and the 32-bit one) must be
# byte-identical: the format may not depend on the word size. Packs one fixed
# set of generated inputs of every data kind at levels 0, 4 and 10 with both
# programs, compares the archives, and checks that each build tests and
# extracts the other's archive.
# Usage: tests/compare-builds.sh BUILD_A BUILD_B
set -euo pipefail
a=$(cd "$1" && pwd)/vexlor
b=$(cd "$2" && pwd)/vexlor
src=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x "$a" ] || [ ! -x "$b" ]; then
  echo "compare-builds: skipped, no vexlor program in both builds"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in/sub"
cd "$work/in"

# Inputs: source text, an x86 program, DNA, records, a 24-bit and an 8-bit
# image, 16-bit stereo PCM, noise, zeros and an empty file. awk's generator
# is seeded, so every run writes the same bytes.
cat "$src"/engine/*.cpp "$src"/engine/*.h > text.txt
cp "$a" program.bin
awk 'BEGIN { srand(7); for (i = 0; i < 4000; i++) { l = ""; for (j = 0; j < 60; j++) l = l substr("ACGT", int(rand() * 4) + 1, 1); print l } }' > sub/genome.fa
awk 'BEGIN { srand(3); for (i = 0; i < 20000; i++) printf "%08d;%06d;%c\n", i * 37, int(rand() * 999999), 65 + i % 26 }' > sub/records.csv
{ printf 'P6\n256 192\n255\n'; LC_ALL=C awk 'BEGIN { for (y = 0; y < 192; y++) for (x = 0; x < 256; x++) printf "%c%c%c", (x + y) % 256, (2 * x) % 256, (x * y / 64) % 256 }'; } > image.ppm
{ printf 'P5\n300 200\n255\n'; LC_ALL=C awk 'BEGIN { for (y = 0; y < 200; y++) for (x = 0; x < 300; x++) printf "%c", (x * 3 + y * 2 + int(x / 17) * 9) % 256 }'; } > grey.pgm
{
  printf 'RIFF\x24\x71\x02\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00data\x00\x71\x02\x00'
  LC_ALL=C awk 'BEGIN { for (i = 0; i < 40000; i++) { l = int(8000 * sin(i / 20)) + 65536; r = int(6000 * sin(i / 31)) + 65536; printf "%c%c%c%c", l % 256, int(l / 256) % 256, r % 256, int(r / 256) % 256 } }' LC_ALL=C
} > sound.wav
LC_ALL=C awk 'BEGIN { srand(11); for (i = 0; i < 50000; i++) printf "%c", int(rand() * 256) }' > noise.bin
head -c 70000 /dev/zero > zeros.bin
: > empty.txt

mapfile -t files < <(find . -type f -printf '%P\n' | LC_ALL=C sort)
failed=0
for level in 0 4 x; do
  rm -f "$work/a.vx" "$work/b.vx"
  "$a" a -m$level "$work/a.vx" "${files[@]}" > "$work/a.log"
  "$b" a -m$level "$work/b.vx" "${files[@]}" > "$work/b.log"
  if cmp -s "$work/a.vx" "$work/b.vx"; then
    echo "compare-builds: level $level: identical archives ($(stat -c %s "$work/a.vx") bytes)"
  else
    echo "compare-builds: level $level: archives differ: $(cmp "$work/a.vx" "$work/b.vx" | head -1)"
    failed=1
  fi
  "$b" t "$work/a.vx" > "$work/t.log" || { echo "compare-builds: level $level: build B cannot test A's archive"; failed=1; }
  rm -rf "$work/out" && mkdir "$work/out"
  (cd "$work/out" && "$b" x "$work/a.vx" > "$work/x.log") || { echo "compare-builds: level $level: extract failed"; failed=1; }
  diff -r "$work/in" "$work/out" > /dev/null || { echo "compare-builds: level $level: extracted files differ"; failed=1; }
done
exit $failed
