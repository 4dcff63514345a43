#!/usr/bin/env bash
# Makes sure the tools the build needs are installed (Debian). As root it
# installs what is missing with apt-get; otherwise it says what to install.
set -euo pipefail

packages=(
  cmake make g++
  libgtest-dev libgmock-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libstdc++-arm-none-eabi-dev picolibc-arm-none-eabi
  python3 python3-serial python3-numpy python3-matplotlib python3-scipy
  libunicorn-dev pkg-config
  gdb-multiarch
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # --no-install-recommends keeps the arm C++ library packages (over a GiB)
  # out: the firmware needs only their headers.
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with:" >&2
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
