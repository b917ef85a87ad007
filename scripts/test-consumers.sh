#!/usr/bin/env bash
# Installs tarnwell into a temporary prefix and builds and runs the program in
# tests/consumer, from a copy outside the repo, the three ways a project takes
# tarnwell in: find_package of the installed package, add_subdirectory of the
# source tree, and a plain compiler command with pkg-config's flags.
# Fails if the install or any of the three fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

repo=$PWD
version=$(sed -n 's/^project(tarnwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
log=$tmp/log

# Runs a command with its output in $log, shown only when it fails.
quiet() {
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        echo "test-consumers: failed: $*"
        return 1
    fi
}

echo "== install into a temporary prefix"
quiet cmake -S . -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF
quiet cmake --build "$tmp/build" --target http_parser_bench -j "$(nproc)"
quiet cmake --install "$tmp/build" --prefix "$prefix"
(cd "$prefix" && find . -type f | sort)
for f in bin/http_parser_bench share/cmake/tarnwell/tarnwellConfig.cmake share/pkgconfig/tarnwell-http.pc share/doc/tarnwell/LICENSE \
         include/tarnwell/http/request.hpp; do
    [ -f "$prefix/$f" ] || { echo "test-consumers: $f was not installed"; exit 1; }
done

cp -r tests/consumer "$tmp/consumer"

by_find_package() {
    quiet cmake -S "$tmp/consumer" -B "$tmp/by-package" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON -DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=ON || return 1
    # The package must be the one just installed, not one found elsewhere.
    grep -qx "tarnwell_DIR:PATH=$prefix/share/cmake/tarnwell" "$tmp/by-package/CMakeCache.txt" || {
        grep '^tarnwell_DIR' "$tmp/by-package/CMakeCache.txt"
        echo "test-consumers: find_package found another tarnwell"
        return 1
    }
    quiet cmake --build "$tmp/by-package" || return 1
    "$tmp/by-package/consumer" || return 1
    # Before 1.0 a minor release may break the interface, so 0.1.x must refuse
    # a project written for 0.0 (a same-major rule would accept it).
    if cmake -S "$tmp/consumer" -B "$tmp/wants-0.0" -DCMAKE_PREFIX_PATH="$prefix" -DTARNWELL_WANTED=0.0 \
        >/dev/null 2>&1; then
        echo "test-consumers: the package accepted a request for version 0.0"
        return 1
    fi
}

by_add_subdirectory() {
    quiet cmake -S "$tmp/consumer" -B "$tmp/by-subdirectory" -DTARNWELL_SOURCE_DIR="$repo" || return 1
    quiet cmake --build "$tmp/by-subdirectory" || return 1
    # Taken in as a dependency, tarnwell builds only the library.
    [ ! -e "$tmp/by-subdirectory/tarnwell/tests" ] && [ ! -e "$tmp/by-subdirectory/tarnwell/bench" ] || {
        echo "test-consumers: add_subdirectory configured tarnwell's tests or benchmarks"
        return 1
    }
    "$tmp/by-subdirectory/consumer"
}

by_pkg_config() {
    export PKG_CONFIG_PATH=$prefix/share/pkgconfig
    local have
    have=$(pkg-config --modversion tarnwell-http) || return 1
    [ "$have" = "$version" ] || { echo "test-consumers: pkg-config says version $have, project says $version"; return 1; }
    local cflags
    cflags=$(pkg-config --cflags tarnwell-http) || return 1
    echo "pkg-config --cflags tarnwell-http: $cflags"
    # shellcheck disable=SC2086 # the flags are meant to be split
    quiet g++ -std=c++17 $cflags "$tmp/consumer/main.cpp" -o "$tmp/by-pkg-config" || return 1
    "$tmp/by-pkg-config"
}

failed=()
summary=()
for way in find_package add_subdirectory pkg_config; do
    echo "== consumer through $way"
    if "by_$way"; then
        summary+=("$way ok")
    else
        summary+=("$way FAILED")
        failed+=("$way")
    fi
done
echo "test-consumers: $(IFS=,; echo "${summary[*]}" | sed 's/,/, /g')"
[ ${#failed[@]} -eq 0 ]
