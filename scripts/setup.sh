#!/usr/bin/env bash
# Installs everything the build and the tests need and builds the Python
# package into .venv. Safe to run again: it installs only what is missing and
# rebuilds incrementally. KYVEN_WERROR=ON turns compiler warnings into errors.
#
# With --tests (what scripts/test passes) the package is built in
# build/release together with the C++ tests, so that one optimised build
# serves CTest and the installed package alike.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"

packages=(g++ make pkg-config git libgmp-dev libssl-dev libfmt-dev libabsl-dev
          libgtest-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -x "$venv/bin/python" ]; then
  if ! python3 -m venv "$venv"; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
    $sudo apt-get install -y -qq --no-install-recommends python3-venv
    rm -rf "$venv"
    python3 -m venv "$venv"
  fi
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "cmake>=3.26" ninja pytest pytest-xdist numpy

settings=(--config-settings=cmake.define.KYVEN_WERROR="${KYVEN_WERROR:-OFF}")
if [ "${1:-}" = "--tests" ]; then
  settings+=(--config-settings=build-dir=build/release
             --config-settings=cmake.define.KYVEN_BUILD_TESTS=ON)
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  "${settings[@]}" "$root"
