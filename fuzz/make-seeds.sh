#!/usr/bin/env bash
# Writes every fuzz target's seed corpus: OUT/<Target>/seed-NNN.
# Usage: fuzz/make-seeds.sh REPLAY_DIR OUT
#   REPLAY_DIR  a normal build's fuzz/ directory holding the <Target>Replay programs
set -euo pipefail
replay_dir=$1
out=$2
mkdir -p "$out"
for replay in "$replay_dir"/*FuzzReplay; do
  name=$(basename "$replay" Replay)
  # The archive seeds come from the add driver, which reports its totals.
  "$replay" --write-seeds "$out/$name" > /dev/null
done
