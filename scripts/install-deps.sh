#!/bin/sh
# Installs the Debian packages filmlook builds and tests with. Run as root
# (or through sudo); does nothing when everything is present. One package a
# line, grouped by what needs it.
#   scripts/install-deps.sh          what the build and every test need
#   scripts/install-deps.sh --bench  and the benchmarks' optional peers
set -eu
PKGS="
cmake ninja-build g++ pkg-config ccache
libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev libcli11-dev
libjpeg-dev libpng-dev libwebp-dev
libssl-dev
libexiv2-dev
libheif-dev libheif-examples
libtiff-dev libtiff-tools
liblcms2-dev liblcms2-utils
libcpp-httplib-dev
libfreetype-dev fonts-dejavu-core
pybind11-dev python3-dev python3-numpy python3-pytest
python3-distributed
chromium chromium-driver python3-selenium
ffmpeg imagemagick
time libjpeg-turbo-progs
clang-14 libfuzzer-14-dev libclang-rt-14-dev
"
# Peers that bench/ runs beside its own figures when they are installed
# (cv::resize beside resample). Nothing else uses them, and OpenCV brings
# some 140 packages, so ./dev and the plain run leave them out.
BENCH_PKGS="
libopencv-dev
"
[ "${1:-}" = "--bench" ] && PKGS="$PKGS $BENCH_PKGS"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "filmlook: installing$missing" >&2
# Another apt run (a second checkout's set-up) may hold the lock: wait for it.
APT="apt-get -o DPkg::Lock::Timeout=900"
$SUDO $APT update -qq
DEBIAN_FRONTEND=noninteractive $SUDO $APT install -y -qq --no-install-recommends $missing >/dev/null
