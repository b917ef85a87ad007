#!/usr/bin/env bash
# Builds the Debian package libtarnwell-http-dev with CPack and writes it to
# build/package/libtarnwell-http-dev_<version>_all.deb, then checks the file:
# its control fields, that it holds exactly the headers, the CMake package, the
# .pc file, the copyright and the changelog (no benchmark), that the changelog's
# latest entry is this version, and that lintian finds no error or warning.
# Fails if any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
# Packaging tools only this script needs, installed on first use.
tarnwell_packages=(lintian)
tarnwell_setup

name=libtarnwell-http-dev
version=$(sed -n 's/^#define TARNWELL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' tarnwell/http/version.hpp |
    paste -sd.)
build=build/deb
deb=build/package/${name}_${version}_all.deb
fail() { echo "package-deb: $*"; exit 1; }

mkdir -p build
# The benchmark is built so that the check below proves the package leaves it out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTARNWELL_PC_RELOCATABLE=OFF \
    -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_BENCH=ON >"$build.log" 2>&1 || { cat "$build.log"; fail "configure failed"; }
(cd "$build" && rm -f ./*.deb && cpack) >>"$build.log" 2>&1 || { cat "$build.log"; fail "cpack failed"; }
rm -rf build/package
mkdir -p build/package
mv "$build/${name}_${version}_all.deb" "$deb" || fail "cpack did not write ${name}_${version}_all.deb"
echo "package-deb: wrote $deb"

field() { dpkg-deb --field "$deb" "$1"; }
for expected in "Package=$name" "Version=$version" "Architecture=all" "Depends=libboost-dev" \
                "Section=libdevel" "Priority=optional" "Source=tarnwell"; do
    have=$(field "${expected%%=*}")
    [ "$have" = "${expected#*=}" ] || fail "${expected%%=*} is '$have', expected '${expected#*=}'"
done
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# A synopsis, then an extended description of more than one line.
[ "$(field Description | wc -l)" -gt 2 ] || fail "the description has no extended part"

# Every file is one of these, and each of these is there.
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | sort)
doc=/usr/share/doc/$name
required=(/usr/include/tarnwell/http/request.hpp /usr/include/tarnwell/http/version.hpp
          /usr/include/tarnwell/http/framing.hpp /usr/include/tarnwell/http/detail/field_text.hpp
          /usr/include/tarnwell/http/body.hpp
          /usr/share/cmake/tarnwell/tarnwellConfig.cmake /usr/share/cmake/tarnwell/tarnwellConfigVersion.cmake
          /usr/share/cmake/tarnwell/tarnwellTargets.cmake /usr/share/pkgconfig/tarnwell-http.pc
          "$doc/copyright" "$doc/changelog.gz")
for f in "${required[@]}"; do grep -qx "$f" <<<"$contents" || fail "$f is not in the package"; done
unexpected=$(grep -Ev "^(/usr/include/tarnwell/http/.*\.hpp|/usr/share/cmake/tarnwell/[^/]*\.cmake|/usr/share/pkgconfig/tarnwell-http\.pc|$doc/(copyright|changelog\.gz))$" \
    <<<"$contents" || true)
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
gzip -t "$unpacked$doc/changelog.gz" 2>/dev/null || fail "changelog.gz is not gzip data"
# Debian's changelog names the version first: "tarnwell (0.1.0) unstable; ...".
latest=$(gzip -dc "$unpacked$doc/changelog.gz" | sed -n '1s/^tarnwell (\([^)]*\)).*/\1/p')
[ "$latest" = "$version" ] || fail "the changelog's latest entry is '$latest', not $version: add an entry to cmake/debian/changelog"
grep -qF "$(head -1 LICENSE)" "$unpacked$doc/copyright" || fail "the copyright file lacks the licence"
grep -qx 'prefix=/usr' "$unpacked/usr/share/pkgconfig/tarnwell-http.pc" || fail "tarnwell-http.pc does not say prefix=/usr"

echo "== lintian $deb"
lintian --info --display-info --pedantic --fail-on error,warning "$deb" || fail "lintian found problems"
echo "package-deb: $deb passed its checks"
