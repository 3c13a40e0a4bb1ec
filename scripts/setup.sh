#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(clang lld llvm cmake ninja-build libgtest-dev libgmock-dev nlohmann-json3-dev
          libclang-rt-14-dev qemu-system-x86 ovmf dmidecode mtools python3
          libbenchmark-dev valgrind uefitool-cli
          busybox-static systemd-boot-efi)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
