#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when any
# of them is missing. Safe to run again: it does nothing once all are there.
set -e
PACKAGES="cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev libssl-dev zip unzip lrzsz crashmail binkd telnet tmux arj lhasa unar arc jlha-utils clang libclang-rt-14-dev hyperfine time chromium tidy"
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
