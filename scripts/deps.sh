#!/bin/bash
# Installs the Debian packages the build, the programs and the tests need.
set -euo pipefail
PKGS="build-essential cmake ninja-build pkg-config git
 libgtest-dev libgmock-dev libbenchmark-dev
 libusb-1.0-0-dev qtbase5-dev qttools5-dev qttools5-dev-tools libqwt-qt5-dev libfftw3-dev
 libqt5svg5 python3-xlib valgrind
 swig python3-dev xvfb xauth socat umockdev libumockdev-dev python3-zeroconf iproute2
 libclang-rt-14-dev clang locales"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "Installing:$missing"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
