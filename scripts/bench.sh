#!/usr/bin/env bash
# Builds the benchmark in Release and runs http_parser_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target http_parser_bench -j "$(nproc)" >/dev/null
"$build/bench/http_parser_bench"
