#!/usr/bin/env bash
# Installs, when missing, every Debian package that building and testing ravelin needs; with
# the argument `lint`, only the tools of `make lint` and `make format` instead; with `fuzz`,
# only the compiler and runtime of `make fuzz`; with `deb`, the tools that build, check and
# install-test the Debian package (`make deb`) and the package's build dependencies, as
# debian/control declares them; with `bench`, the loads, the anchors and the profiler of
# `make bench` (bench/bench.py).
#
#   install-deps.sh [MODE]          install what MODE needs (default: build)
#   install-deps.sh --list [MODE]   print those packages, one a line, and install nothing
#
# `--list control` prints debian/control's Build-Depends alone; tests/deps_lists_test.sh holds
# them and the build list to each other.
# Quick when everything is present: it only asks dpkg, and runs apt-get for what is absent.
set -euo pipefail

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
mode=${1:-build}
case "$mode" in
  build | lint | fuzz | deb | bench | control) ;;
  *) echo "install-deps: unknown mode \"$mode\" (want: build, lint, fuzz, deb, bench or control)" >&2; exit 2 ;;
esac
if [ "$mode" = control ] && [ $list -eq 0 ]; then
  echo "install-deps: the mode control only lists (--list control)" >&2
  exit 2
fi

# The Build-Depends field of debian/control, one package a line: comments dropped, versions,
# architectures and build profiles cut, and of alternatives the first. debhelper-compat is
# only provided (by debhelper), so debhelper is installed in its place.
control_build_depends() {
  awk '/^#/ { next }
       /^[^ \t]/ { in_field = ($0 ~ /^Build-Depends:/) }
       in_field { sub(/^Build-Depends:/, ""); print }' \
    "$(dirname "$0")/../debian/control" |
    tr ',' '\n' |
    sed 's/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/|.*//; s/[[:space:]]//g' |
    sed 's/^debhelper-compat$/debhelper/' |
    grep -v '^$'
}

# clang-tidy 14 cannot parse libstdc++ 12's <expected>; 16 can.
lint_packages=(clang-tidy-16 clang-format)
# libFuzzer and the sanitizer runtimes that the fuzz targets link.
fuzz_packages=(clang-16 libclang-rt-16-dev)

# debhelper brings dpkg-dev; lintian judges the package; systemd gives systemd-analyze, which
# checks the unit; systemd-container and mmdebstrap boot the package under a real systemd
# (make deb-systemd-test). The package's build dependencies are added from debian/control.
deb_packages=(debhelper dpkg-dev lintian systemd systemd-container mmdebstrap)

# wrk and h2load (nghttp2-client) load the servers; nginx-light and golang-go run two of the
# anchors of ../shared/anchors (the grpc++ one builds with the build packages); linux-perf
# gives perf, for profiles of the agent under those loads; util-linux gives taskset.
bench_packages=(wrk nghttp2-client nginx-light golang-go linux-perf util-linux python3 openssl)

build_packages=(
  # toolchain
  g++ make cmake ninja-build pkg-config ccache git
  # messages and RPC
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc libabsl-dev
  golang-github-gogo-googleapis-dev
  # HTTP server, formatting, parsers
  libboost1.74-dev libfmt-dev libyaml-dev libpugixml-dev
  # SHA-256 of the files written and of bearer tokens, constant-time comparison; TLS
  libssl-dev
  # the metrics' registry and text format (prometheus-cpp's core)
  prometheus-cpp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the real ldirectord judges every file we write; util-linux gives unshare
  ldirectord util-linux procps
  # real clients of the end-to-end tests: curl for HTTP, Python's grpcio and h2 for gRPC;
  # openssl makes the certificates of the TLS tests; prometheus gives promtool, which judges
  # the metrics text, and a real server that scrapes the agent
  curl python3 python3-grpcio python3-protobuf python3-h2 openssl prometheus
  # h2load and wrk, the loads of tests/soak/soak.sh
  nghttp2-client wrk
)

case "$mode" in
  lint) packages=("${lint_packages[@]}") ;;
  fuzz) packages=("${fuzz_packages[@]}") ;;
  deb) mapfile -t packages < <({ printf '%s\n' "${deb_packages[@]}"; control_build_depends; } |
    awk '!seen[$0]++') ;;
  control) mapfile -t packages < <(control_build_depends) ;;
  bench) packages=("${bench_packages[@]}") ;;
  *) packages=("${build_packages[@]}") ;;
esac

if [ $list -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# ldirectord's maintainer scripts try to start the service; there is no systemd here, so keep
# the package from starting anything while it installs.
policy=/usr/sbin/policy-rc.d
created_policy=0
# Armed before the file exists, so that no failure can leave it behind: it would stop every
# later package on the host from starting its service.
trap 'if [ $created_policy -eq 1 ]; then "${sudo[@]}" rm -f "$policy"; fi' EXIT
if [ ! -e "$policy" ]; then
  created_policy=1
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
fi
# No Recommends: a build and test machine needs none, and through ldirectord's Perl modules
# they pull in a mail transport whose set-up fails on a minimal system.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
