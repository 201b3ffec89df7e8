#!/usr/bin/env bash
# Times `vexlor a` on N small files named one by one (as `find | xargs`
# passes them) against the same files matched by the pattern '*', prints
# both times and their ratio, and checks that the two archives are the same
# bytes: the names are given in the directory's own order, which is the
# order the pattern lists them in.
#
#   bash bench/named-files.sh [build dir]      (default build/release)
#   N=50000 METHOD=-m4 bash bench/named-files.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
case $build in /*) ;; *) build=$PWD/$build ;; esac
vexlor=$build/vexlor
n=${N:-20000}
method=${METHOD:--m0}
[ -x "$vexlor" ] || { echo "no vexlor in $build: build it first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-named-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
cd "$work/files"
for ((i = 0; i < n; i++)); do printf 'file %d of the named-files benchmark\n' "$i" > "f$i.txt"; done
mapfile -t names < <(ls -U)

seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  awk -v t="$((end - start))" 'BEGIN { printf "%.3f", t / 1e9 }'
}

pattern=$(seconds "$vexlor" a "$method" "$work/pattern.vx" '*')
named=$(seconds "$vexlor" a "$method" "$work/named.vx" "${names[@]}")
printf 'files: %d (%s)\n' "$n" "$method"
printf "pattern '*':      %s s\n" "$pattern"
printf 'named one by one: %s s\n' "$named"
awk -v a="$named" -v b="$pattern" 'BEGIN { printf "ratio:            %.2f\n", a / b }'

if cmp -s "$work/pattern.vx" "$work/named.vx"; then
  echo 'archives: identical'
else
  echo 'archives: DIFFER' >&2
  exit 1
fi
