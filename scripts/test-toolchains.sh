#!/usr/bin/env bash
# Builds and runs the tests with other toolchains and standards than the plain
# suite's (g++, libstdc++, C++17): clang++ with libc++ in C++20, and g++ in
# C++20 and C++23, all with -Wall -Wextra -Wpedantic -Werror. The benchmarks,
# the example server and the fuzzers stay out. Then a C++20 consumer takes the
# installed package in through find_package and through pkg-config.
# TARNWELL_JOBS sets the parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

jobs=${TARNWELL_JOBS:-$(nproc)}
root=build/toolchains

# standard=<year> library=<shared library the programs use> suite <build name> [cmake arguments...]
suite() {
    local name=$1
    shift
    local build=$root/$name
    local started=$SECONDS
    echo "== $name"
    # -O2, as in the plain suite: at -O3, g++ 12 in C++20 and C++23 sees a
    # memcpy overlap that cannot happen in a string concatenation (-Wrestrict).
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_WERROR=ON \
        -DTARNWELL_BUILD_BENCH=OFF -DTARNWELL_BUILD_EXAMPLES=OFF -DTARNWELL_BUILD_FUZZERS=OFF \
        -DCMAKE_CXX_STANDARD="$standard" -DCMAKE_CXX_STANDARD_REQUIRED=ON -DCMAKE_CXX_EXTENSIONS=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; return 1; }
    cmake --build "$build" -j "$jobs" || return 1
    ctest --test-dir "$build" --output-on-failure -j "$jobs" >"$build.ctest.log" 2>&1 ||
        { cat "$build.ctest.log"; return 1; }
    tail -n 3 "$build.ctest.log"
    # The standard and the library asked for must be the ones used.
    grep -q -- "-std=c++$standard " "$build/compile_commands.json" ||
        { echo "test-toolchains: $name did not compile with -std=c++$standard"; return 1; }
    local libs
    libs=$(ldd "$build/tests/scan_test")
    grep -q "$library" <<<"$libs" ||
        { echo "$libs"; echo "test-toolchains: $name's programs do not use $library"; return 1; }
    echo "test-toolchains: $name took $((SECONDS - started)) s"
}

# A C++20 project taking the installed package in, both ways.
cxx20_consumer() {
    local tmp=$root/consumer
    local started=$SECONDS
    echo "== C++20 consumer"
    rm -rf "$tmp"
    cmake -S . -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_BENCH=OFF \
        -DTARNWELL_BUILD_EXAMPLES=OFF >"$tmp.log" 2>&1 || { cat "$tmp.log"; return 1; }
    cmake --install "$tmp/build" --prefix "$tmp/prefix" >>"$tmp.log" 2>&1 || { cat "$tmp.log"; return 1; }
    cmake -S tests/consumer -B "$tmp/by-package" -DCMAKE_PREFIX_PATH="$PWD/$tmp/prefix" \
        -DCMAKE_CXX_STANDARD=20 -DCMAKE_CXX_STANDARD_REQUIRED=ON -DCMAKE_CXX_EXTENSIONS=OFF \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >>"$tmp.log" 2>&1 || { cat "$tmp.log"; return 1; }
    cmake --build "$tmp/by-package" >>"$tmp.log" 2>&1 || { cat "$tmp.log"; return 1; }
    grep -q -- "-std=c++20 " "$tmp/by-package/compile_commands.json" ||
        { echo "test-toolchains: the consumer did not compile with -std=c++20"; return 1; }
    "$tmp/by-package/consumer" || return 1
    local cflags compiler
    cflags=$(PKG_CONFIG_PATH=$tmp/prefix/share/pkgconfig pkg-config --cflags tarnwell-http) || return 1
    for compiler in "g++" "clang++ -stdlib=libc++"; do
        # shellcheck disable=SC2086 # the compiler's arguments and the flags are meant to be split
        $compiler -std=c++20 -Wall -Wextra -Wpedantic -Werror $cflags tests/consumer/main.cpp \
            -o "$tmp/by-pkg-config" || return 1
        echo "$compiler -std=c++20, pkg-config: $("$tmp/by-pkg-config")"
    done
    echo "test-toolchains: C++20 consumer took $((SECONDS - started)) s"
}

mkdir -p "$root"
status=0
standard=20 library=libc++.so suite clang-libc++-cxx20 \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-clang-libc++.cmake" -DTARNWELL_GTEST_SOURCE_DIR=/usr/src/googletest ||
    status=1
standard=20 library=libstdc++.so suite gcc-cxx20 -DCMAKE_CXX_COMPILER=g++ || status=1
standard=23 library=libstdc++.so suite gcc-cxx23 -DCMAKE_CXX_COMPILER=g++ || status=1
cxx20_consumer || status=1
exit $status
