#!/usr/bin/env bash
# Proves the Debian package the way a user meets it. Builds it with
# scripts/package-deb.sh, makes a fresh Debian 12 root (debootstrap
# --variant=minbase bookworm) that has never seen the source, and in it, through
# chroot, runs tests/consumer/check-installed-package.sh: `apt-get install
# ./<package>.deb`, the consumer built with plain find_package and with
# pkg-config and no prefix path, then a purge that must leave the root as it was.
# Needs root (or sudo) and Debian's mirror (TARNWELL_DEBIAN_MIRROR to pick
# another); takes about two minutes. Fails if any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
# Packaging tools only this script needs, installed on first use.
tarnwell_packages=(debootstrap)
tarnwell_setup

bash scripts/package-deb.sh
version=$(sed -n 's/^#define TARNWELL_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' tarnwell/http/version.hpp |
    paste -sd.)
deb=build/package/libtarnwell-http-dev_${version}_all.deb
mirror=${TARNWELL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

tmp=$(mktemp -d)
root=$tmp/root
# The chroot's /proc is mounted in a mount namespace of its own (unshare below),
# so it is gone once the check ends, however it ends. Still, nothing is deleted
# while anything under the root is mounted, and the deletion stays on this file
# system, so that a mount left behind can never cost the host its files.
cleanup() {
    # The /proc mounted below when no private namespace could be had.
    if grep -qF " $root/proc " /proc/mounts; then
        "${sudo[@]}" umount -l "$root/proc" || true
    fi
    if grep -qF " $root/" /proc/mounts; then
        echo "test-package: something is still mounted under $root; it is left in place"
        return 1
    fi
    "${sudo[@]}" rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== debootstrap --variant=minbase bookworm"
"${sudo[@]}" debootstrap --variant=minbase bookworm "$root" "$mirror" >"$tmp/debootstrap.log" 2>&1 || {
    tail -n 30 "$tmp/debootstrap.log"
    echo "test-package: debootstrap failed"
    exit 1
}
# The root gets the package and the consumer's sources, nothing else of tarnwell.
"${sudo[@]}" mkdir "$root/check"
"${sudo[@]}" cp "$deb" tests/consumer/check-installed-package.sh "$root/check/"
"${sudo[@]}" cp -r tests/consumer "$root/check/consumer"
"${sudo[@]}" cp /etc/resolv.conf "$root/etc/resolv.conf"

in_root=(chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    bash /check/check-installed-package.sh "$version")
if "${sudo[@]}" unshare --mount --pid --fork --mount-proc="$root/proc" true 2>/dev/null; then
    "${sudo[@]}" unshare --mount --pid --fork --mount-proc="$root/proc" "${in_root[@]}"
else
    # Run from inside a chroot itself, where / is no mount point and no
    # private mount namespace can be made: mount /proc for the check alone,
    # and take it away again whatever the check did.
    "${sudo[@]}" mount -t proc proc "$root/proc"
    status=0
    "${sudo[@]}" "${in_root[@]}" || status=$?
    "${sudo[@]}" umount "$root/proc" || "${sudo[@]}" umount -l "$root/proc"
    exit "$status"
fi
