#!/usr/bin/env bash
# Run by scripts/test-package.sh, as root, inside a fresh Debian root whose only
# things of tarnwell's are in /check: the .deb and the consumer's sources.
# Installs the package with apt-get, builds the consumer through find_package
# and through pkg-config with no prefix path, each of which must report the
# package's version, then purges the package; the root must then hold the same
# packages and files as before the install.
set -euo pipefail
version=$1
cd /check
export DEBIAN_FRONTEND=noninteractive
log=/check/log
fail() {
    echo "check-installed-package: $*"
    exit 1
}
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }; }
apt_get() { quiet apt-get -q -y -o Dpkg::Use-Pty=0 --no-install-recommends "$@"; }

# The installed packages and every path outside the scratch places.
snapshot() {
    dpkg-query -W -f '${Package} ${Version} ${Status}\n' | sort
    find / -xdev \( -path /proc -o -path /tmp -o -path /check -o -path /root -o -path /var/cache \
        -o -path /var/log -o -path /var/lib/apt \) -prune -o -print | sort
}

# Runs the consumer in $1, which must report the package's version.
run_consumer() {
    local out
    out=$("$1") || { echo "$out"; fail "$1 failed"; }
    echo "$out"
    grep -qx "consumer: tarnwell $version" <<<"$out" || fail "$1 was not compiled against tarnwell $version"
}

echo "== the tools a user of the package has"
apt_get update
apt_get install g++ cmake make pkg-config
snapshot >before.txt

echo "== apt-get install ./libtarnwell-http-dev_${version}_all.deb"
apt_get install "./libtarnwell-http-dev_${version}_all.deb"
[ "$(dpkg-query -W -f '${Version}' libtarnwell-http-dev)" = "$version" ] || fail "the package is not installed"
grep -q '^libboost-dev ' before.txt && fail "libboost-dev was there before; the check proves nothing about Depends"
dpkg-query -W -f '${Status}' libboost-dev | grep -q 'ok installed' || fail "Depends did not bring libboost-dev"

echo "== consumer through find_package(tarnwell 0.1 REQUIRED), no prefix path"
quiet cmake -S consumer -B /tmp/by-package
grep -qx 'tarnwell_DIR:PATH=/usr/share/cmake/tarnwell' /tmp/by-package/CMakeCache.txt || {
    grep '^tarnwell_DIR' /tmp/by-package/CMakeCache.txt
    fail "find_package did not find the package's files"
}
quiet cmake --build /tmp/by-package
run_consumer /tmp/by-package/consumer

echo "== consumer through pkg-config, no PKG_CONFIG_PATH"
[ "$(pkg-config --modversion tarnwell-http)" = "$version" ] || fail "pkg-config does not report version $version"
cflags=$(pkg-config --cflags tarnwell-http)
echo "pkg-config --cflags tarnwell-http: $cflags"
# shellcheck disable=SC2086 # the flags are meant to be split
quiet g++ -std=c++17 $cflags consumer/main.cpp -o /tmp/by-pkg-config
run_consumer /tmp/by-pkg-config

echo "== apt-get purge --autoremove libtarnwell-http-dev"
apt_get purge --autoremove libtarnwell-http-dev
snapshot >after.txt
diff before.txt after.txt || fail "the purge left the root different from before the install"
echo "check-installed-package: installed, found by find_package and pkg-config, purged without a trace"
