#!/bin/sh
# Installs the Debian packages Kestrix needs, by purpose, when any of them is
# missing. Safe to run again: it does nothing once all are there.
#   scripts/install-deps.sh [build] [run] [test]     (no word: all three)
#   build  the compiler, CMake, Ninja and the libraries the programs link, with
#          dpkg-dev and file (make deb reads the programs' library dependencies)
#   run    what the programs and the mail event run: the archivers, the
#          transfer protocols, the mailer and the tosser
#   test   what `make test`, `make bench` and `make fuzz` add: the test and
#          benchmark libraries, clang and its fuzzer runtime, the tools the
#          tests drive (arc and jlha-utils make bundles of those kinds; strace
#          kills a program at each of its system calls; chromium opens the
#          published web archive and tidy checks its HTML; nftables cuts the
#          network simulator's links, iproute2 puts its boards in network
#          namespaces, vde2's switch and wirefilter delay their links, and
#          libfaketime sets each board's clock apart)
set -e
BUILD="cmake ninja-build g++ make pkg-config libssl-dev dpkg-dev file"
RUN="zip unzip lrzsz arj lhasa unar binkd crashmail"
# libclang-rt-dev is the runtime (libFuzzer, the sanitizers) of the release's
# default clang, whatever its version.
TEST="libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev clang libclang-rt-dev hyperfine time telnet tmux arc jlha-utils groff-base man-db strace chromium tidy nftables iproute2 vde2 faketime libfaketime"
[ $# -eq 0 ] && set -- build run test
PACKAGES=""
for purpose in "$@"; do
  case $purpose in
    build) PACKAGES="$PACKAGES $BUILD" ;;
    run) PACKAGES="$PACKAGES $RUN" ;;
    test) PACKAGES="$PACKAGES $TEST" ;;
    *) echo "usage: $0 [build] [run] [test]" >&2; exit 2 ;;
  esac
done
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
