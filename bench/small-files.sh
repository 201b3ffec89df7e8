#!/usr/bin/env bash
# What many small files cost: `x` of an archive into a fresh directory (wall
# time) and `a -r -m0` of the files (CPU time, user + system), for this build
# and for BASELINE=/path/to/vexlor (an older build) side by side. The rows:
#   tree     FILES generated files of 10 B to 1 KiB (default 100,000) in a
#            source-tree shape: 2 to 75 files per directory (20 on average),
#            some 5,000 directories nested up to six deep, wide near the top;
#            the same bytes on every run
#   include  /usr/include, real headers
#   corpus   the bench corpus (bench/make-corpus.sh builds it when missing)
# Each figure is the median of REPS runs (default 5); the two builds' runs are
# interleaved, taking turns at going first, so a busy machine slows both
# alike. Everything the runs write goes to a private tmpfs when one can be
# mounted (in a mount namespace of the script's own), so the disk's
# own speed does not blur the figures; otherwise a temporary directory is
# used, and the script says so. The x archives are made by this build at
# -m0; both builds read the same ones.
# Usage: BASELINE=/path/to/vexlor [REPS=5] [FILES=100000] [ROWS="tree include corpus"]
#        bash bench/small-files.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/release"}
build=$(cd "$build" && pwd)
vexlor="$build/vexlor"
baseline=${BASELINE:-}
reps=${REPS:-5}
files=${FILES:-100000}
rows=${ROWS:-tree include corpus}
[ -x "$vexlor" ] || { echo "no vexlor in $build: build it first" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "BASELINE=$baseline is not a program" >&2; exit 1; }

case " $rows " in *" corpus "*) [ -d "$here/corpus" ] || "$here/make-corpus.sh" "$here/corpus" >/dev/null ;; esac

# A mount namespace of its own, so the tmpfs goes with the script however
# it ends.
if [ -z "${VEXLOR_BENCH_UNSHARED:-}" ] && unshare -rm true 2>/dev/null; then
  exec env VEXLOR_BENCH_UNSHARED=1 unshare -rm bash "$0" "$build"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vexlor-small-XXXXXX")
mounted=0
if [ -n "${VEXLOR_BENCH_UNSHARED:-}" ] && mount -t tmpfs -o size=4g vexlor-bench "$work" 2>/dev/null; then
  mounted=1
  where="a private tmpfs"
else
  where="$work ($(stat -f -c %T "$work"); no tmpfs could be mounted)"
fi
cleanup() {
  cd /
  if [ "$mounted" = 1 ]; then umount "$work"; else rm -rf "$work"; fi
  rmdir "$work"
}
trap cleanup EXIT

# The tree, written by one awk program with its own random numbers (the
# Park-Miller generator, exact in awk's doubles), so every awk makes the same
# bytes. Run twice: once to list the directories, once to fill them.
make_tree() {  # root count mode(dirs|files)
  awk -v root="$1" -v total="$2" -v mode="$3" '
    function rnd(n) { seed = (seed * 16807) % 2147483647; return int(seed / 2147483647 * n) }
    function pick(list,   parts, n) { n = split(list, parts, " "); return parts[rnd(n) + 1] }
    BEGIN {
      seed = 20261213
      dirnames = "src lib include core util net io test tests doc docs api impl common internal platform " \
                 "config data scripts tools examples vendor third_party build cmake man locale plugins"
      stems = "main util parse buffer stream config list map hash table string path file socket thread " \
              "queue cache error log test reader writer index node tree graph format print scan token"
      exts = ".c .c .c .h .h .h .cpp .hpp .py .py .txt .md .json .js .html .css .sh .yml .xml .rs"
      words = "the of and to in is for return if else while int char void const static struct " \
              "include define self none true false value result error count size index buffer " \
              "data file name path list next prev node key length offset begin end { } ( ) ; = == != +"
      # Subdirectories per directory, on average, by depth: wide near the
      # top, a few levels of modules, thinning out below.
      split("16 8 5 3 1.5 0.8 0.4 0", branching, " ")
      queue[0] = root; depth[0] = 0; head = 0; tail = 1; made = 0
      while (made < total) {
        if (head == tail) { queue[tail] = root "/more" tail; depth[tail] = 1; tail++ }
        dir = queue[head]; d = depth[head]; head++
        if (mode == "dirs") print dir
        n = 2 + rnd(24) + (rnd(4) == 0 ? rnd(50) : 0)
        for (i = 0; i < n && made < total; i++) {
          name = dir "/" pick(stems) made pick(exts)
          size = int(10 * exp(rnd(10000) / 10000 * log(102.4)))
          text = ""
          while (length(text) < size) {
            line = pick(words)
            for (w = rnd(10); w > 0; w--) line = line " " pick(words)
            text = text line "\n"
          }
          if (mode == "files") { printf "%s", substr(text, 1, size) > name; close(name) }
          made++
        }
        m = branching[d + 1] + 0
        subdirs = int(rnd(1000) * 2 * m / 1000 + 0.5)
        for (i = 0; i < subdirs; i++) { queue[tail] = dir "/" pick(dirnames) tail; depth[tail] = d + 1; tail++ }
      }
    }'
}
cd "$work"
case " $rows " in *" tree "*)
  make_tree tree "$files" dirs | xargs mkdir -p
  make_tree tree "$files" files
  ;;
esac

TIMEFORMAT='%R %U %S'
# One timed run: appends "wall cpu" to a file. An add may exit 2 for what it
# names and leaves out (links to directories in /usr/include, say); anything
# else, or any failure of x, ends the script.
measure() {  # result-file ok-status command...
  local into=$1 ok=$2 status=0 wall user sys
  shift 2
  { time "$@" >/dev/null 2>"$work/stderr"; } 2>"$work/time" || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne "$ok" ]; then
    echo "$* exited with $status:" >&2
    head -5 "$work/stderr" >&2
    exit 1
  fi
  read -r wall user sys <"$work/time"
  awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "%s %.3f\n", w, u + s }' >>"$into"
}
run_x() {  # binary archive result-file
  rm -rf "$work/out"
  measure "$3" 0 "$1" x "$2" "$work/out"
}
run_a() {  # binary source-parent source result-file
  rm -f "$work/new.vx"
  (cd "$2" && measure "$4" 2 "$1" a -r -m0 "$work/new.vx" "$3")
}
median() {  # column file
  sort -n -k"$1" "$2" | awk -v c="$1" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "work files on $where; medians of $reps interleaved runs"
echo "x: wall seconds into a fresh directory; a: CPU seconds (user + system) of a -r -m0"
printf '%-30s %10s %10s %7s   %10s %10s %7s\n' "row" "x this" "x base" "ratio" "a this" "a base" "ratio"
for row in $rows; do
  case $row in
    tree) parent=$work source=tree ;;
    include) parent=/usr source=include ;;
    corpus) parent=$here source=corpus ;;
    *) echo "unknown row $row" >&2; exit 1 ;;
  esac
  arc="$work/$row.vx"
  (cd "$parent" && "$vexlor" a -r -m0 "$arc" "$source" >/dev/null 2>&1) || [ -s "$arc" ]
  count=$(cd "$parent" && find "$source" -type f | wc -l)
  rm -f "$work"/*.t
  for i in $(seq "$reps"); do
    order=("$vexlor" ${baseline:+"$baseline"})
    [ $((i % 2)) -eq 0 ] && [ -n "$baseline" ] && order=("$baseline" "$vexlor")
    for bin in "${order[@]}"; do
      tag=this
      [ "$bin" = "$vexlor" ] || tag=base
      run_x "$bin" "$arc" "$work/x-$tag.t"
      run_a "$bin" "$parent" "$source" "$work/a-$tag.t"
      cp "$work/new.vx" "$work/new-$tag.vx"
    done
  done
  xs=$(median 1 "$work/x-this.t")
  as=$(median 2 "$work/a-this.t")
  label="$row ($count files, $(($(stat -c %s "$arc") / 1024)) KiB)"
  if [ -n "$baseline" ]; then
    xb=$(median 1 "$work/x-base.t")
    ab=$(median 2 "$work/a-base.t")
    printf '%-30s %10.3f %10.3f %7s   %10.3f %10.3f %7s\n' "$label" "$xs" "$xb" "$(ratio "$xs" "$xb")" \
      "$as" "$ab" "$(ratio "$as" "$ab")"
    cmp -s "$work/new-this.vx" "$work/new-base.vx" || echo "  (the two builds' archives of $row differ)"
  else
    printf '%-30s %10.3f %10s %7s   %10.3f %10s %7s\n' "$label" "$xs" "-" "-" "$as" "-" "-"
  fi
done
