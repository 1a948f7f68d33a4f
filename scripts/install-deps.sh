#!/bin/sh
# Installs the Debian packages filmlook builds and tests with. Run as root
# (or through sudo); does nothing when everything is present.
set -eu
PKGS="cmake ninja-build g++ pkg-config
libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev libcli11-dev
libjpeg-dev libpng-dev libwebp-dev
pybind11-dev python3-dev python3-numpy python3-pytest
clang-14 libfuzzer-14-dev libclang-rt-14-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "filmlook: installing$missing" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
