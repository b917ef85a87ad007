#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails if either fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=$(nproc)

run_suite() {
  local build=$1
  shift
  echo "== $build"
  cmake -S . -B "$build" -DTARNWELL_WERROR=ON "$@"
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=ON
bash scripts/fuzz.sh
bash scripts/test-consumers.sh
# clang++ with libc++ in C++20, g++ in C++20 and C++23, and a C++20 consumer.
bash scripts/test-toolchains.sh
# The scanner and parser tests on ARM64 (NEON and portable) and big-endian s390x, under qemu.
bash scripts/test-cross.sh
# The example server's tests once more, under ThreadSanitizer with four I/O threads.
bash tests/server/tsan.sh
bash scripts/test-package.sh
