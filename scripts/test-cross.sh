#!/usr/bin/env bash
# Builds the tests that exercise the scanners and both parse paths with
# Debian's cross compilers and runs them under qemu-user: aarch64 on its NEON
# path and with TARNWELL_HTTP_NO_SIMD, and s390x (big-endian, plain char
# unsigned, no vector path). GoogleTest is compiled from /usr/src/googletest by
# each cross compiler; the programs run with the target's libraries from
# /usr/<triple> (qemu's -L). The example server and the fuzzers are x86-64 only.
# TARNWELL_JOBS sets the build's parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

# The test programs built and run on every processor, by CMake target name.
cross_tests=(
    constants_test scan_test scan_property_test simd_path_test
    consume_test consume2_test request_cases_test hostile_input_test header_table_test clients_test client_mix_test reuse_test
    framing_test field_text_test body_test smuggling_corpus_test
    value_scan_test response_test response_framing_test body_close_test response_reuse_test response_corpus_test
    writer_test writer_property_test
)

jobs=${TARNWELL_JOBS:-$(nproc)}
root=build/cross
# Boost's headers alone: the host's /usr/include would put its own C library
# headers in front of the cross compiler's.
mkdir -p "$root/boost-headers"
ln -sfn /usr/include/boost "$root/boost-headers/boost"

# cross_suite <build name> <triple's processor> [cmake arguments...]
cross_suite() {
    local name=$1 arch=$2
    shift 2
    local build=$root/$name
    local started=$SECONDS
    echo "== cross $name"
    # Ninja, because make builds the targets named on one command line one after the other.
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$arch-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DTARNWELL_WERROR=ON \
        -DTARNWELL_BUILD_BENCH=OFF -DTARNWELL_BUILD_EXAMPLES=OFF -DTARNWELL_BUILD_FUZZERS=OFF \
        -DTARNWELL_GTEST_SOURCE_DIR=/usr/src/googletest \
        -DBoost_INCLUDE_DIR="$PWD/$root/boost-headers" -DBoost_NO_BOOST_CMAKE=ON \
        -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST "$@" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; return 1; }
    cmake --build "$build" -j "$jobs" --target "${cross_tests[@]}" || return 1

    # The programs run side by side, each one's output kept and shown on failure.
    local t exe pids=() failed=()
    for t in "${cross_tests[@]}"; do
        exe=$(find "$build" -type f -name "$t" -perm -u+x -print -quit)
        [ -n "$exe" ] || { echo "test-cross: $t was not built in $build"; return 1; }
        "qemu-$arch" -L "/usr/$arch-linux-gnu" "$exe" --gtest_brief=1 >"$build/$t.log" 2>&1 &
        pids+=($!)
    done
    local i
    for i in "${!cross_tests[@]}"; do
        wait "${pids[$i]}" || failed+=("${cross_tests[$i]}")
    done
    for t in "${failed[@]}"; do
        echo "-- $t failed on $name:"
        tail -n 40 "$build/$t.log"
    done
    grep -h '^\[  PASSED  \]' "$build"/*.log | awk -v n="$name" '{s += $4} END {print "test-cross: " n ": " s " tests passed"}'
    echo "test-cross: $name took $((SECONDS - started)) s"
    [ ${#failed[@]} -eq 0 ]
}

status=0
cross_suite aarch64 aarch64 || status=1
cross_suite aarch64-no-simd aarch64 -DCMAKE_CXX_FLAGS=-DTARNWELL_HTTP_NO_SIMD || status=1
cross_suite s390x s390x || status=1
exit $status
