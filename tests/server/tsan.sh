#!/usr/bin/env bash
# The example servers alone, built under ThreadSanitizer, driven by the same
# cases as in the other builds but with four I/O threads. Run by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/setup.sh

build=build/tsan
echo "== $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_WERROR=ON -DTARNWELL_BUILD_BENCH=OFF \
    -DTARNWELL_EXAMPLES_TSAN=ON
cmake --build "$build" --target tarnwell_examples -j "$(nproc)"
ctest --test-dir "$build" -R '^(server|proxy)[.]' --output-on-failure -j "$(nproc)"
