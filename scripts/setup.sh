#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need: every package that
# scripts/programs.tsv names (the outside programs the project starts and the
# package files it reads). Safe to run again: it only calls apt-get when
# something is missing.
#
#   bash scripts/setup.sh          install what is missing
#   bash scripts/setup.sh --list   print the packages it installs, one a line
set -euo pipefail
cd "$(dirname "$0")/.."

packages=()
while IFS=$'\t' read -r program package _; do
  [[ -z "$program" || "$program" == \#* ]] && continue
  [[ " ${packages[*]} " == *" $package "* ]] || packages+=("$package")
done < scripts/programs.tsv

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    # sudo is how a user other than root reaches apt-get; the set-up cannot install it.
    command -v sudo >/dev/null || { echo "setup.sh: run it as root, or install sudo, to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libvirt's QEMU driver, run as root, looks up the user and group it was built
# to run guests as before it reads any qemu.conf. The daemon's package makes
# them; the runner's libvirt form uses the embedded driver without that
# package, so they are made here (a system account, no home, no login).
if [ "$(id -u)" -eq 0 ] && ! getent passwd libvirt-qemu >/dev/null; then
  getent group libvirt-qemu >/dev/null || groupadd --system libvirt-qemu
  useradd --system --gid libvirt-qemu --no-create-home --home-dir /var/lib/libvirt \
    --shell /usr/sbin/nologin --comment "libvirt QEMU guests" libvirt-qemu
fi
