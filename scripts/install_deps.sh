#!/bin/sh
# Installs what building and testing need and is missing: Debian packages
# through apt, Python packages through pip. Safe to run repeatedly.
set -eu
PYTHON=${PYTHON:-python3}

apt_packages="g++ cmake ninja-build ccache libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev"
missing=""
for pkg in $apt_packages; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi

"$PYTHON" -m pip install -q --disable-pip-version-check -r "$(dirname "$0")/../requirements-dev.txt"
