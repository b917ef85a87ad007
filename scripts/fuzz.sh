#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build/fuzz and runs each one
# from its committed seed corpus for FUZZ_SECONDS seconds (default 30), all
# at once. Fails on any crash, sanitizer report, leak, timeout, memory
# blow-up or broken property, printing the end of that target's log; the
# input that did it is kept under build/fuzz/run/<target>/artifacts/.
#
# The seeds are copied into a scratch corpus under build/fuzz/run first, so
# the committed corpus is never changed by a run. See fuzz/README.md for long
# campaigns.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

seconds=${FUZZ_SECONDS:-30}
build=build/fuzz
targets=(fuzz_consume fuzz_consume2 fuzz_paths fuzz_reuse fuzz_body fuzz_response fuzz_writer)

echo "== $build (${seconds}s per target)"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTARNWELL_BUILD_FUZZERS=ON \
      -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_BENCH=OFF -DTARNWELL_BUILD_EXAMPLES=OFF -DTARNWELL_INSTALL=OFF \
      -DTARNWELL_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

pids=()
for target in "${targets[@]}"; do
  run=$build/run/$target
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/artifacts"
  cp fuzz/corpus/"$target"/* "$run/corpus/"
  # -max_len lets inputs pass the 16000-byte limit a little (for bodies, the
  # 16384 bytes of extensions too); -timeout and -rss_limit_mb turn a hang or
  # a memory blow-up into a failure.
  dict=fuzz/http.dict max_len=16100
  if [[ $target == fuzz_body ]]; then dict=fuzz/body.dict max_len=20000; fi
  if [[ $target == fuzz_response ]]; then dict=fuzz/response.dict max_len=20000; fi
  # Calls and their arguments: long enough for a head at the request bound.
  if [[ $target == fuzz_writer ]]; then dict=fuzz/writer.dict max_len=20000; fi
  "$build/fuzz/$target" "$run/corpus" -dict="$dict" -max_total_time="$seconds" \
      -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$run/artifacts/" >"$run/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  run=$build/run/$target
  if wait "${pids[$i]}"; then
    # The last status line holds the totals: runs, coverage, features.
    summary=$(grep -E '^#[0-9]+' "$run/log" | tail -n 1 || true)
    echo "fuzz: $target passed: ${summary:-no status line}"
  else
    failed=1
    echo "fuzz: $target FAILED; end of $run/log:"
    tail -n 60 "$run/log"
    ls -l "$run/artifacts"
  fi
done
exit "$failed"
