#!/usr/bin/env bash
# Builds the engine bench corpus (bench/corpus/, ignored by git) from real
# files of every data type the block analysis tells apart: x86 code, English
# text, DNA, record tables, 24-bit and grey images, PCM audio. Everything comes
# from Debian packages; missing ones are installed. Usage: make-corpus.sh [dir]
set -euo pipefail
out=${1:-"$(dirname "$0")/corpus"}
mkdir -p "$out"

need=()
command -v jpegtopnm >/dev/null || need+=(netpbm)
command -v espeak-ng >/dev/null || need+=(espeak-ng)
[ -d /usr/share/sounds/sound-icons ] || need+=(sound-icons)
[ -f /usr/share/doc/python-pyfaidx-examples/examples/chr17.hg19.part.fa ] || need+=(python-pyfaidx-examples)
[ -d /usr/share/doc/any2fasta/examples ] || need+=(any2fasta-examples)
[ -f /usr/share/vim/vim90/doc/usr_01.txt ] || need+=(vim-runtime)
[ -f /usr/lib/file/magic.mgc ] || need+=(libmagic-mgc)
[ -x /usr/bin/strace ] || need+=(strace)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# x86 code: a whole executable.
cp /usr/bin/strace "$out/code.elf"

# English text: the user manual of an editor.
head -c 2500000 < <(cat /usr/share/vim/vim90/doc/usr_*.txt /usr/share/vim/vim90/doc/[a-t]*.txt) >"$out/manual.txt"

# DNA: FASTA sequences and a sequence graph.
{
  cat /usr/share/doc/python-pyfaidx-examples/examples/chr17.hg19.part.fa \
      /usr/share/doc/python-pyfaidx-examples/examples/genes.fasta
  zcat /usr/share/doc/any2fasta/examples/test.fna.gz
  head -c 2500000 < <(zcat /usr/share/doc/any2fasta/examples/test.gfa.gz)
} >"$out/genome.fa"

# Record tables: the compiled file-type database (fixed-size entries).
head -c 3000000 /usr/lib/file/magic.mgc >"$out/magic.mgc"

# Images: a photograph as 24-bit BMP and as grey PGM, a screenshot as PPM.
photo=$(find / -xdev -name f3.jpg -path '*embedded-book*' 2>/dev/null | head -1 || true)
shot=$(find / -xdev -name jetty-pic.png 2>/dev/null | head -1 || true)
if [ -n "$photo" ]; then
  jpegtopnm "$photo" 2>/dev/null | ppmtobmp -bpp 24 2>/dev/null >"$out/photo.bmp"
  jpegtopnm "$photo" 2>/dev/null | ppmtopgm >"$out/photo.pgm"
fi
if [ -n "$shot" ]; then
  pngtopnm "$shot" 2>/dev/null >"$out/screen.ppm"
fi

# Audio: instrument samples and synthesised speech, 16-bit PCM WAV.
for w in /usr/share/sounds/sound-icons/*.wav; do
  [ -L "$w" ] || cp "$w" "$out/$(basename "$w")"
done
head -c 1200 /usr/share/vim/vim90/doc/usr_01.txt | espeak-ng -w "$out/speech.wav" 2>/dev/null || true

ls -l "$out" | awk 'NR > 1 { n++; s += $5 } END { printf "corpus: %d files, %d bytes\n", n, s }'
