#!/usr/bin/env bash
# Compares vexlor with xz, zstd and 7z on a corpus of real data built from
# Debian packages: English text, source trees, x86-64 binaries, BMP/PPM/PGM
# images converted from packaged pictures, WAV sound and speech, DNA, and
# binary tables. Prints compressed size, ratio, compression and
# decompression speed (MB/s of original data) and peak memory of each run.
#
#   bash bench/compare.sh [build dir]        (default build/release)
#
# The corpus is built once under bench/corpus/ (ignored by git); delete it
# to rebuild. Every tool runs single-threaded. vexlor and 7z take the corpus
# directory; xz and zstd, which compress one stream, take a tar of it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
corpus=$root/bench/corpus
work=$root/bench/out/compare
case $build in /*) ;; *) build=$root/$build ;; esac
vexlor=$build/vexlor

need=()
command -v xz >/dev/null || need+=(xz-utils)
command -v zstd >/dev/null || need+=(zstd)
command -v 7zz >/dev/null || command -v 7z >/dev/null || need+=(7zip)
[ -x /usr/bin/time ] || need+=(time)
command -v pngtopnm >/dev/null || need+=(netpbm)
command -v espeak-ng >/dev/null || need+=(espeak-ng)
[ -d /usr/share/sounds/alsa ] || need+=(alsa-utils)
[ -d /usr/share/games/fortunes ] || need+=(fortunes)
[ -d /usr/share/desktop-base ] || need+=(desktop-base)
[ -d /usr/share/doc/abacas-examples ] || need+=(abacas-examples)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

sevenzip=$(command -v 7zz || command -v 7z)

if [ ! -x "$vexlor" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j4 --target vexlor >/dev/null
fi

build_corpus() {
  rm -rf "$corpus.tmp"
  mkdir -p "$corpus.tmp"/{text,source,x86,image,audio,dna,table}
  local c=$corpus.tmp

  # English text: fortunes and the common licences.
  find /usr/share/games/fortunes -type f ! -name '*.dat' ! -name '*.u8' -exec cat {} + >"$c/text/fortunes.txt"
  cat /usr/share/common-licenses/* >"$c/text/licenses.txt"

  # Source trees: the C++ library headers and this project's own sources.
  cp -r /usr/include/c++/12/bits "$c/source/libstdcxx-bits"
  cp -r "$root/engine" "$root/blocks" "$root/archive" "$c/source/"

  # x86-64 machine code.
  cp /usr/bin/cmake /usr/bin/xz "$c/x86/"

  # Pictures: the packaged boot-screen wallpapers of three themes, scaled to at most 1280 pixels wide.
  local n=0
  while IFS= read -r png && [ $n -lt 3 ]; do
    n=$((n + 1))
    pngtopnm "$png" 2>/dev/null | pamscale -xyfit 1280 1280 | ppmtoppm >"$c/image/picture$n.ppm"
    ppmtobmp "$c/image/picture$n.ppm" >"$c/image/picture$n.bmp" 2>/dev/null
    ppmtopgm "$c/image/picture$n.ppm" >"$c/image/picture$n.pgm"
    # One picture stays a PPM; the others are kept as BMP and PGM only.
    [ $n -eq 1 ] || rm "$c/image/picture$n.ppm"
  done < <(find /usr/share/desktop-base -name 'grub-16x9.png' -printf '%s %p\n' | sort -rn | cut -d' ' -f2-)

  # Sound: the packaged ALSA test sounds and synthesised speech.
  cp /usr/share/sounds/alsa/*.wav "$c/audio/"
  head -c 2500 "$c/text/licenses.txt" | espeak-ng -w "$c/audio/speech.wav" 2>/dev/null

  # DNA: the packaged example genomes.
  find /usr/share/doc/abacas-examples -type f | while IFS= read -r f; do
    case "$f" in
      *.gz) zcat "$f" ;;
      *) cat "$f" ;;
    esac
  done | grep -E '^(>|[ACGTNacgtn]+$)' >"$c/dna/genomes.fa" || true

  # Binary tables: the compiled time zone database.
  tar -C /usr/share/zoneinfo -cf "$c/table/zoneinfo.tar" .

  mv "$corpus.tmp" "$corpus"
}

[ -d "$corpus" ] || build_corpus
rm -rf "$work"
mkdir -p "$work"
tar -C "$(dirname "$corpus")" -cf "$work/corpus.tar" "$(basename "$corpus")"
original=$(stat -c %s "$work/corpus.tar")

echo "Corpus: $(find "$corpus" -type f | wc -l) files, $original bytes (tar)"
for kind in "$corpus"/*/; do
  printf '  %-8s %10d bytes\n' "$(basename "$kind")" "$(du -sb "$kind" | cut -f1)"
done
echo

# measure DIR command...: runs the command in DIR; sets Seconds and PeakKb.
measure() {
  local dir=$1
  shift
  if ! (cd "$dir" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/log.txt" 2>&1); then
    echo "failed: $*" >&2
    tail -5 "$work/log.txt" >&2
    exit 1
  fi
  read -r Seconds PeakKb <"$work/time.txt"
}

rows=()
row() {  # name size compSeconds compKb decompSeconds decompKb
  rows+=("$*")
  echo "measured: $*" >&2
}

run_vexlor() {
  local level=$1 arc=$work/corpus$1.vx out=$work/out$1
  rm -f "$arc"
  measure "$(dirname "$corpus")" "$vexlor" a -r "$level" "$arc" "$(basename "$corpus")"
  local cs=$Seconds ck=$PeakKb
  measure "$work" "$vexlor" x "$arc" "$out"
  if ! diff -r -q "$corpus" "$out/$(basename "$corpus")" >/dev/null; then
    echo "vexlor $level: extracted tree differs" >&2
    exit 1
  fi
  row "vexlor a $level" "$(stat -c %s "$arc")" "$cs" "$ck" "$Seconds" "$PeakKb"
  rm -rf "$out"
}

run_stream() {  # name compressor-args... (decompression with -d)
  local name=$1 tool=$2
  shift 2
  local arc=$work/corpus.tar.$tool
  measure "$work" sh -c "$tool $* -c '$work/corpus.tar' >'$arc'"
  local cs=$Seconds ck=$PeakKb
  measure "$work" sh -c "$tool -d -c '$arc' >'$work/back.tar'"
  cmp -s "$work/corpus.tar" "$work/back.tar" || { echo "$name: round trip differs" >&2; exit 1; }
  row "$name" "$(stat -c %s "$arc")" "$cs" "$ck" "$Seconds" "$PeakKb"
  rm -f "$work/back.tar"
}

run_7z() {
  local arc=$work/corpus.7z
  measure "$(dirname "$corpus")" "$sevenzip" a -mx9 -mmt1 "$arc" "$(basename "$corpus")"
  local cs=$Seconds ck=$PeakKb
  measure "$work" "$sevenzip" x -mmt1 -o"$work/out7z" "$arc"
  row "7z -mx9 -mmt1" "$(stat -c %s "$arc")" "$cs" "$ck" "$Seconds" "$PeakKb"
  rm -rf "$work/out7z"
}

for level in -m0 -m4 -mx; do run_vexlor $level; done
run_stream "xz -6" xz -6 -T1
run_stream "xz -9e" xz -9e -T1
run_stream "zstd -19 --long" zstd -19 --long -T1 -q
run_7z

mbs() { awk -v b="$original" -v s="$1" 'BEGIN { if (s > 0) printf "%.2f", b / 1e6 / s; else print "-" }'; }
printf '%-18s %12s %7s %10s %10s %10s %10s\n' tool bytes ratio "comp MB/s" "comp MiB" "dec MB/s" "dec MiB"
for r in "${rows[@]}"; do
  # The name holds spaces; the five numbers are the last fields.
  set -- $r
  n=$#
  eval "size=\${$((n - 4))} cs=\${$((n - 3))} ck=\${$((n - 2))} ds=\${$((n - 1))} dk=\${$n}"
  name=$(echo "$r" | awk '{ NF -= 5; print }')
  printf '%-18s %12d %7.3f %10s %10.0f %10s %10.0f\n' "$name" "$size" \
    "$(awk -v a="$size" -v b="$original" 'BEGIN { printf "%.4f", a / b }')" \
    "$(mbs "$cs")" "$(awk -v k="$ck" 'BEGIN { print k / 1024 }')" \
    "$(mbs "$ds")" "$(awk -v k="$dk" 'BEGIN { print k / 1024 }')"
done

# Compressed size per kind of data, to show where each coder gains or loses.
echo
printf '%-8s %12s %14s %14s %14s %14s\n' kind bytes "vexlor -m4" "vexlor -mx" "xz -9e" "7z -mx9"
for kind in "$corpus"/*/; do
  name=$(basename "$kind")
  bytes=$(du -sb "$kind" | cut -f1)
  line=$(printf '%-8s %12d' "$name" "$bytes")
  for level in -m4 -mx; do
    rm -f "$work/kind.vx"
    (cd "$corpus" && "$vexlor" a -r "$level" "$work/kind.vx" "$name" >/dev/null)
    line+=$(printf ' %14s' "$(stat -c %s "$work/kind.vx")")
  done
  tar -C "$corpus" -cf - "$name" | xz -9e -T1 -c >"$work/kind.xz"
  line+=$(printf ' %14s' "$(stat -c %s "$work/kind.xz")")
  rm -f "$work/kind.7z"
  (cd "$corpus" && "$sevenzip" a -mx9 -mmt1 "$work/kind.7z" "$name" >/dev/null)
  line+=$(printf ' %14s' "$(stat -c %s "$work/kind.7z")")
  echo "$line"
done
rm -rf "$work"
