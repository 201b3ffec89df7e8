#!/usr/bin/env bash
# Compares vexlor with xz, zstd, 7z, brotli and bzip2 on a corpus of real data
# built from Debian packages: English text, source trees, x86-64 binaries,
# BMP/PPM/PGM images converted from packaged pictures, WAV sound and speech,
# DNA, and binary tables.
#
#   bash bench/compare.sh [build dir]        (default build/release)
#   REPS=5 KINDS=0 bash bench/compare.sh     (runs per timing; skip the per-type table)
#   PEER_REPS=1 MAIN=0 DECODE_KINDS=0 SMALL=0 (runs of the peers' slow compressions;
#                                             skip the whole-corpus table, the decode
#                                             speed per type, the memory table of
#                                             small inputs)
#   BASELINE=/path/to/older/vexlor bash bench/compare.sh   (adds its rows: before/after)
#
# Table 1: each tool on the whole corpus: compressed size and its ratio to
# xz -6, compression and decompression speed in MB/s of original data and
# their ratio to xz (-6 for vexlor -m0/-m4 and the fast peers, -9e for vexlor
# -mx), peak RSS of each direction (/usr/bin/time -v). Times are medians of
# REPS runs (default 3) of user + system CPU time, which a machine shared with
# other jobs disturbs far less than wall time; every tool runs single-threaded.
# Table 2: compressed size of each data type of the corpus per tool.
# Table 3: decompression speed per data type, vexlor t against xz -t.
# Table 4: peak RSS of vexlor a on a 1 MiB input of each type.
#
# The corpus is built once under bench/corpus/ (ignored by git); delete it
# to rebuild. vexlor and 7z take the corpus directory; the stream
# compressors, which compress one stream, take a tar of it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/release}
corpus=$root/bench/corpus
work=$root/bench/out/compare.$$
case $build in /*) ;; *) build=$root/$build ;; esac
vexlor=$build/vexlor

need=()
command -v xz >/dev/null || need+=(xz-utils)
command -v zstd >/dev/null || need+=(zstd)
command -v brotli >/dev/null || need+=(brotli)
command -v bzip2 >/dev/null || need+=(bzip2)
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
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq || true
  # One package at a time, so a peer that cannot be had here is skipped
  # instead of stopping the run.
  for p in "${need[@]}"; do
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$p" >/dev/null 2>&1 ||
      { [ "$p" = 7zip ] && DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq p7zip-full >/dev/null 2>&1; } ||
      echo "note: could not install $p; skipping what needs it" >&2
  done
fi

sevenzip=$(command -v 7zz || command -v 7z || true)
reps=${REPS:-3}
peerReps=${PEER_REPS:-$reps}
kinds=${KINDS:-1}
main=${MAIN:-1}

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

# measure DIR command...: runs the command in DIR reps times; sets Seconds
# (median CPU time) and PeakKb (largest peak RSS). Before, if set, is a shell
# command run in DIR ahead of each run and not timed: removing the previous
# run's output there keeps the cost of deleting it out of every tool's figure.
measure() {
  local dir=$1 i
  shift
  local times=() kb=0 n=${Runs:-$reps}
  for ((i = 0; i < n; i++)); do
    [ -n "${Before:-}" ] && (cd "$dir" && sh -c "$Before")
    if ! (cd "$dir" && /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/log.txt" 2>&1); then
      echo "failed: $*" >&2
      tail -5 "$work/log.txt" >&2
      exit 1
    fi
    local u s k
    u=$(awk -F': ' '/User time/ { print $2 }' "$work/time.txt")
    s=$(awk -F': ' '/System time/ { print $2 }' "$work/time.txt")
    k=$(awk -F': ' '/Maximum resident/ { print $2 }' "$work/time.txt")
    times+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
    [ "$k" -gt "$kb" ] && kb=$k
  done
  Seconds=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  PeakKb=$kb
}

rows=()
row() {  # name reference size compSeconds compKb decompSeconds decompKb
  rows+=("$*")
  echo "measured: $*" >&2
}

run_vexlor() {  # level reference [program label]
  local level=$1 program=${3:-$vexlor} label=${4:-vexlor}
  local arc=$work/corpus$1.vx out=$work/out$1
  Before="rm -f '$arc'" measure "$(dirname "$corpus")" "$program" a -r $level "$arc" "$(basename "$corpus")"
  local cs=$Seconds ck=$PeakKb
  Before="rm -rf '$out'" measure "$work" "$program" x "$arc" "$out"
  if ! diff -r -q "$corpus" "$out/$(basename "$corpus")" >/dev/null; then
    echo "vexlor $level: extracted tree differs" >&2
    exit 1
  fi
  row "${label}_a_$level" "$2" "$(stat -c %s "$arc")" "$cs" "$ck" "$Seconds" "$PeakKb"
  rm -rf "$out"
}

run_stream() {  # name reference tool compressor-args... (decompression with -d)
  local name=$1 ref=$2 tool=$3
  shift 3
  command -v "$tool" >/dev/null || { echo "skipped: $name ($tool missing)" >&2; return; }
  local arc=$work/corpus.tar.$tool
  Before="rm -f '$arc'" Runs=$peerReps measure "$work" sh -c "exec $tool $* -c '$work/corpus.tar' >'$arc'"
  local cs=$Seconds ck=$PeakKb
  Before="rm -f '$work/back.tar'" measure "$work" sh -c "exec $tool -d -c '$arc' >'$work/back.tar'"
  cmp -s "$work/corpus.tar" "$work/back.tar" || { echo "$name: round trip differs" >&2; exit 1; }
  row "$name" "$ref" "$(stat -c %s "$arc")" "$cs" "$ck" "$Seconds" "$PeakKb"
  rm -f "$work/back.tar"
}

run_7z() {
  [ -n "$sevenzip" ] || { echo "skipped: 7z (not installed)" >&2; return; }
  local arc=$work/corpus.7z
  Before="rm -f '$arc'" Runs=$peerReps measure "$(dirname "$corpus")" "$sevenzip" a -mx9 -mmt1 "$arc" "$(basename "$corpus")"
  local cs=$Seconds ck=$PeakKb
  Before="rm -rf '$work/out7z'" measure "$work" "$sevenzip" x -mmt1 -o"$work/out7z" "$arc"
  row "7z_-mx9_-mmt1" xz6 "$(stat -c %s "$arc")" "$cs" "$ck" "$Seconds" "$PeakKb"
  rm -rf "$work/out7z"
}

if [ "$main" != 0 ]; then
  run_stream "xz_-6_-T1" xz6 xz -6 -T1
  run_stream "xz_-9e_-T1" xz9 xz -9e -T1
  for level in -m0 -m4; do run_vexlor $level xz6; done
  run_vexlor -mx xz9
  if [ -n "${BASELINE:-}" ]; then
    for level in -m0 -m4; do run_vexlor $level xz6 "$BASELINE" baseline; done
    run_vexlor -mx xz9 "$BASELINE" baseline
  fi
  run_stream "zstd_-19" xz6 zstd -19 -T1 -q
  run_stream "brotli_-q11" xz6 brotli -q 11 -w 24
  run_stream "bzip2_-9" xz6 bzip2 -9
  run_7z
fi

# The xz rows every other row is compared with.
declare -A refSize refComp refDecomp
for r in "${rows[@]}"; do
  set -- $r
  case $1 in
    xz_-6_-T1) refSize[xz6]=$3 refComp[xz6]=$4 refDecomp[xz6]=$6 ;;
    xz_-9e_-T1) refSize[xz9]=$3 refComp[xz9]=$4 refDecomp[xz9]=$6 ;;
  esac
done

mbs() { awk -v b="$original" -v s="$1" 'BEGIN { if (s > 0) printf "%.2f", b / 1e6 / s; else print "-" }'; }
mbs_of() { awk -v b="$1" -v n="$2" -v s="$3" 'BEGIN { if (s > 0) printf "%.1f", b * n / 1e6 / s; else print "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }
[ "$main" != 0 ] && echo "Whole corpus, $original bytes; speeds from median CPU time of $reps runs; x vs = speed ratio to the xz row named"
[ "$main" != 0 ] && printf '%-18s %11s %6s %8s %8s %6s %8s %6s %6s %8s %8s\n' tool bytes "/xz-6" "comp MB/s" "x vs" xz "dec MB/s" "x vs" xz "comp MiB" "dec MiB"
for r in "${rows[@]}"; do
  set -- $r
  name=${1//_/ } ref=$2 size=$3 cs=$4 ck=$5 ds=$6 dk=$7
  printf '%-18s %11d %6s %8s %8s %6s %8s %6s %6s %8.0f %8.0f\n' "$name" "$size" \
    "$(ratio "$size" "${refSize[xz6]:-0}")" "$(mbs "$cs")" "$(ratio "${refComp[$ref]:-0}" "$cs")" \
    "${ref/xz/xz-}" "$(mbs "$ds")" "$(ratio "${refDecomp[$ref]:-0}" "$ds")" "${ref/xz/xz-}" \
    "$(awk -v k="$ck" 'BEGIN { print k / 1024 }')" "$(awk -v k="$dk" 'BEGIN { print k / 1024 }')"
done

if [ "$kinds" != 0 ]; then
  echo
  echo "Compressed bytes per data type (each type compressed on its own)"
  tools=("vexlor -m4" "vexlor -mx" "xz -6" "xz -9e" "zstd -19" "brotli -q11" "bzip2 -9" "7z -mx9")
  printf '%-8s %11s' type original
  for t in "${tools[@]}"; do printf ' %11s' "$t"; done
  printf '\n'
  for kind in "$corpus"/*/; do
    k=$(basename "$kind")
    tar -C "$corpus" -cf "$work/kind.tar" "$k"
    printf '%-8s %11d' "$k" "$(stat -c %s "$work/kind.tar")"
    for t in "${tools[@]}"; do
      set -- $t
      size=-
      case $1 in
        vexlor)
          rm -f "$work/kind.vx"
          (cd "$corpus" && "$vexlor" a -r "$2" "$work/kind.vx" "$k" >/dev/null 2>&1) && size=$(stat -c %s "$work/kind.vx") ;;
        7z)
          rm -f "$work/kind.7z"
          [ -n "$sevenzip" ] && (cd "$corpus" && "$sevenzip" a -mx9 -mmt1 "$work/kind.7z" "$k" >/dev/null 2>&1) &&
            size=$(stat -c %s "$work/kind.7z") ;;
        brotli) command -v brotli >/dev/null && size=$(brotli -q 11 -w 24 -c "$work/kind.tar" | wc -c) ;;
        xz) size=$(xz "$2" -T1 -c "$work/kind.tar" | wc -c) ;;
        *) command -v "$1" >/dev/null && size=$("$1" "$2" -c "$work/kind.tar" | wc -c) ;;
      esac
      printf ' %11s' "$size"
    done
    printf '\n'
  done
fi

if [ "${DECODE_KINDS:-1}" != 0 ]; then
  echo
  echo "Decompression MB/s per data type (vexlor t against xz -t -T1, no output written; median CPU time of $reps runs,"
  echo "each run repeating the test until about 50 MB have been decoded)"
  printf '%-8s %11s %8s %8s %6s %8s %8s %6s
' type original "xz -6" "vx -m4" "x vs" "xz -9e" "vx -mx" "x vs"
  for kind in "$corpus"/*/; do
    k=$(basename "$kind")
    tar -C "$corpus" -cf "$work/kind.tar" "$k"
    bytes=$(stat -c %s "$work/kind.tar")
    loops=$(((50000000 + bytes - 1) / bytes))
    speeds=()
    for pair in "-6 -m4" "-9e -mx"; do
      set -- $pair
      xz "$1" -T1 -c "$work/kind.tar" >"$work/kind.tar.xz"
      rm -f "$work/kind.vx"
      (cd "$corpus" && "$vexlor" a -r "$2" "$work/kind.vx" "$k" >/dev/null 2>&1)
      measure "$work" sh -c "for i in \$(seq $loops); do xz -t -T1 kind.tar.xz || exit 1; done"
      xs=$Seconds
      measure "$work" sh -c "for i in \$(seq $loops); do '$vexlor' t kind.vx >/dev/null || exit 1; done"
      speeds+=("$(mbs_of "$bytes" "$loops" "$xs")" "$(mbs_of "$bytes" "$loops" "$Seconds")" "$(ratio "$xs" "$Seconds")")
    done
    printf '%-8s %11d %8s %8s %6s %8s %8s %6s
' "$k" "$bytes" "${speeds[@]}"
  done
fi

if [ "${SMALL:-1}" != 0 ]; then
  echo
  echo "Peak RSS in MiB of vexlor a on 1 MiB of each type (the first MiB of the type's files)"
  levels=(-m0 -m4 -mx)
  printf '%-8s' type
  for l in "${levels[@]}"; do printf ' %8s' "a $l"; done
  printf '\n'
  for kind in "$corpus"/*/; do
    k=$(basename "$kind")
    { find "$kind" -type f | sort | xargs cat 2>/dev/null || true; } | head -c 1048576 >"$work/$k.1m"
    printf '%-8s' "$k"
    for l in "${levels[@]}"; do
      Before="rm -f small.vx" Runs=1 measure "$work" "$vexlor" a $l small.vx "$k.1m"
      printf ' %8.1f' "$(awk -v k="$PeakKb" 'BEGIN { print k / 1024 }')"
    done
    printf '\n'
  done
fi
rm -rf "$work"
