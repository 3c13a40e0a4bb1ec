#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need: every package that
# scripts/programs.tsv names for this Debian release (the outside programs the
# project starts and the package files it reads). Safe to run again: it only
# calls apt-get when something is missing. A package that the release's
# archive does not have stops it with one line naming the package and its row.
#
#   bash scripts/setup.sh                  install what is missing
#   bash scripts/setup.sh --list [RELEASE] print the packages it installs, one a line
#                                          (RELEASE: a codename, default this system's)
set -euo pipefail
cd "$(dirname "$0")/.."

# The release is VERSION_CODENAME of /etc/os-release (bookworm, trixie, ...).
release=$( (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || true)
if [ "${1:-}" = "--list" ] && [ -n "${2:-}" ]; then
  release=$2
fi

# A row's package cell: one package, or RELEASE:PACKAGE words with at most one
# plain PACKAGE for the releases not named, "-" for none (Tools/qemu_run/programs.py
# reads it the same way). A row whose cell gives this release no package does not hold here.
packages=()
declare -A row_of=()
while IFS=$'\t' read -r program cell _; do
  [[ -z "$program" || "$program" == \#* ]] && continue
  chosen="" default=""
  for word in $cell; do
    if [[ $word == "$release":* ]]; then
      chosen=${word#*:}
    elif [[ $word != *:* ]]; then
      default=$word
    fi
  done
  package=${chosen:-$default}
  [[ -n "$package" && "$package" != - ]] || continue
  if [[ " ${packages[*]} " != *" $package "* ]]; then
    packages+=("$package")
    row_of[$package]=$program
  fi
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
  for p in "${missing[@]}"; do
    if ! apt-cache show --no-all-versions "$p" >/dev/null 2>&1; then
      echo "setup.sh: Debian ${release:-of this system} has no package $p (scripts/programs.tsv, the row of ${row_of[$p]}): give the row this release's package as ${release:-RELEASE}:PACKAGE" >&2
      exit 1
    fi
  done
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
