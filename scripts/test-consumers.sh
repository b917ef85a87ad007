#!/usr/bin/env bash
# Installs tarnwell into a temporary prefix and builds and runs the program in
# tests/consumer, from a copy outside the repo, the four ways a project takes
# tarnwell in: find_package of the installed package, add_subdirectory of the
# source tree, FetchContent from a git repository, and a plain compiler command
# with pkg-config's flags. Each way must report the version written in
# tarnwell/http/version.hpp. Fails if the install or any of the four fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

repo=$PWD
version=$(sed -n 's/^#define TARNWELL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' tarnwell/http/version.hpp |
    paste -sd.)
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
         include/tarnwell/http/request.hpp include/tarnwell/http/version.hpp include/tarnwell/http/framing.hpp \
         include/tarnwell/http/body.hpp; do
    [ -f "$prefix/$f" ] || { echo "test-consumers: $f was not installed"; exit 1; }
done
# The Debian package's own documents go only into the package.
[ ! -e "$prefix/share/doc/libtarnwell-http-dev" ] || { echo "test-consumers: a plain install holds the Debian files"; exit 1; }

cp -r tests/consumer "$tmp/consumer"

# Runs the consumer built in $1 and checks the version it was compiled against.
run_consumer() {
    local out
    out=$("$1/consumer") || { echo "$out"; return 1; }
    echo "$out"
    grep -qx "consumer: tarnwell $version" <<<"$out" || {
        echo "test-consumers: the consumer was not compiled against tarnwell $version"
        return 1
    }
}

# Taken in from source, tarnwell must add the library and nothing else: no
# subdirectory (tests, bench, examples, fuzz, ...) and no other target, read
# from what the consumer's configure step recorded and from tarnwell's build tree.
only_the_library() {
    local build=$1 tarnwell_build=$2
    local recorded
    recorded=$(cat "$build/tarnwell-build.txt") || return 1
    local extra_dirs
    extra_dirs=$(find "$tarnwell_build" -mindepth 1 -maxdepth 1 -type d ! -name CMakeFiles)
    if [ "$recorded" != $'subdirectories:\ntargets:tarnwell_http' ] || [ -n "$extra_dirs" ]; then
        echo "$recorded"
        echo "$extra_dirs"
        echo "test-consumers: taken in from source, tarnwell added more than its library"
        return 1
    fi
}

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
    run_consumer "$tmp/by-package" || return 1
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
    only_the_library "$tmp/by-subdirectory" "$tmp/by-subdirectory/tarnwell" || return 1
    run_consumer "$tmp/by-subdirectory"
}

# The repository fetched holds the checkout's files as they are on disk, edits
# not yet committed included, tagged as a release would be, so that the test
# needs no network and checks what is being worked on.
make_origin() {
    local origin=$1
    mkdir "$origin"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
            tar -c --null -T - | tar -x -C "$origin"
    else
        tar -c --exclude=./build . | tar -x -C "$origin"
    fi
    local g=(git -C "$origin" -c init.defaultBranch=main -c user.name=test-consumers -c user.email=test@localhost)
    "${g[@]}" init -q && "${g[@]}" add -A && "${g[@]}" commit -q -m "tarnwell $version" && "${g[@]}" tag "v$version"
}

by_fetch_content() {
    quiet make_origin "$tmp/origin" || return 1
    quiet cmake -S "$tmp/consumer" -B "$tmp/by-fetch-content" \
        -DTARNWELL_GIT_REPOSITORY="file://$tmp/origin" -DTARNWELL_GIT_TAG="v$version" || return 1
    quiet cmake --build "$tmp/by-fetch-content" || return 1
    only_the_library "$tmp/by-fetch-content" "$tmp/by-fetch-content/_deps/tarnwell-build" || return 1
    run_consumer "$tmp/by-fetch-content"
}

by_pkg_config() {
    export PKG_CONFIG_PATH=$prefix/share/pkgconfig
    local have
    have=$(pkg-config --modversion tarnwell-http) || return 1
    [ "$have" = "$version" ] || { echo "test-consumers: pkg-config says version $have, project says $version"; return 1; }
    local cflags
    cflags=$(pkg-config --cflags tarnwell-http) || return 1
    echo "pkg-config --cflags tarnwell-http: $cflags"
    mkdir "$tmp/by-pkg-config"
    # shellcheck disable=SC2086 # the flags are meant to be split
    quiet g++ -std=c++17 $cflags "$tmp/consumer/main.cpp" -o "$tmp/by-pkg-config/consumer" || return 1
    run_consumer "$tmp/by-pkg-config"
}

failed=()
summary=()
for way in find_package add_subdirectory fetch_content pkg_config; do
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
