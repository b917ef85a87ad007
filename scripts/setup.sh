# Sourced by the other scripts: installs the Debian packages the build needs
# when any is missing. Needs root (or sudo) only when something is missing.

tarnwell_packages=(
  g++ clang cmake make pkg-config
  libboost-dev libgtest-dev libbenchmark-dev libhttp-parser-dev
  # parser_compare's peers: llhttp built from the C sources node-llhttp installs
  # (/usr/share/llhttp), picohttpparser linked from libh2o-evloop (the -dev
  # package holds the library's link name)
  node-llhttp libh2o-evloop-dev
  libclang-rt-dev
  nginx-light  # scripts/load.sh measures the example server beside nginx
  haproxy strace  # and the proxy beside HAProxy, counting system calls with strace
  git  # test-consumers.sh fetches tarnwell with FetchContent, which clones with git
  curl wget wrk python3 nodejs  # the example servers' tests drive them with real clients, Node's http as one and as an upstream
  ninja-build  # the cross and toolchain builds name many targets at once
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user  # test-cross.sh: ARM64 and big-endian s390x
  libc++-dev libc++abi-dev  # test-toolchains.sh: clang++ with libc++
)

tarnwell_setup() {
  local missing=()
  local p
  for p in "${tarnwell_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

tarnwell_setup
