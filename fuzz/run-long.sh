#!/usr/bin/env bash
# Longer fuzzing for developers: builds the release replays (for the seeds)
# and the libFuzzer targets, then runs every target at once for SECONDS
# (default 3600). The working corpus under build/fuzz-long/work grows from
# run to run; worth keeping inputs can be copied into fuzz/corpus/<Target>/,
# where CTest replays them in every build.
# Usage: fuzz/run-long.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
CXX=clang++ cmake -S . -B build/fuzz-long -DCMAKE_BUILD_TYPE=Debug -DVEXLOR_SANITIZE=ON -DVEXLOR_FUZZ=ON \
  -DVEXLOR_TESTS=OFF -DVEXLOR_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build/fuzz-long -j"$jobs"
rm -rf build/fuzz-long/seeds
fuzz/make-seeds.sh build/release/fuzz build/fuzz-long/seeds
fuzz/run-fuzzers.sh build/fuzz-long/fuzz build/fuzz-long/seeds build/fuzz-long/work "$seconds"
