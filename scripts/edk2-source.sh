#!/usr/bin/env bash
# Fetches Debian's edk2 source package and applies Debian's patch series, into
# build/edk2/src/edk2-<version>/ (kept: a second run with the same source
# version only prints the folder). The index comes from a private apt
# configuration in build/edk2/apt-<suite>/ (a deb-src entry for the mirror this
# machine already uses, its own lists and cache); the user's apt set-up is
# neither read for sources nor changed. apt checks the downloaded files against
# the signed Sources index.
#
#   bash scripts/edk2-source.sh [--suite SUITE] [--out DIR] [--update]
#     --suite   the release whose edk2 to fetch (bookworm, trixie); default the host's
#     --out     the folder to keep everything in; default build/edk2
#     --update  refresh the index even when it is less than a day old
# The last line printed is the source folder.
set -euo pipefail
cd "$(dirname "$0")/.."

suite=""
out=build/edk2
update=0
usage="(--suite SUITE, --out DIR, --update)"
while [ $# -gt 0 ]; do
  if [ "$1" = --update ]; then
    update=1
    shift
  elif [ "$1" = --suite ] || [ "$1" = --out ]; then
    [ $# -ge 2 ] || { echo "edk2-source.sh: $1 takes a value $usage" >&2; exit 2; }
    if [ "$1" = --suite ]; then suite=$2; else out=$2; fi
    shift 2
  else
    echo "edk2-source.sh: unknown argument '$1' $usage" >&2
    exit 2
  fi
done
if [ -z "$suite" ]; then
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$suite" ] || { echo "edk2-source.sh: no VERSION_CODENAME in /etc/os-release; give --suite" >&2; exit 2; }
fi
if [[ ! "$suite" =~ ^[a-z]+$ ]]; then
  echo "edk2-source.sh: '$suite' is not a Debian release name" >&2
  exit 2
fi

# The mirror the machine already uses (deb822 first, then one-line sources).
mirror=$(grep -rhs '^URIs:.*debian' /etc/apt/sources.list.d/ | grep -v security | head -1 | awk '{print $2}' || true)
[ -n "$mirror" ] || mirror=$(grep -hs '^deb .*debian' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  | grep -v security | head -1 | awk '{print $2}' || true)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "edk2-source.sh: $keyring is missing (package debian-archive-keyring)" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
apt_dir=$out/apt-$suite
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$out/downloads" "$out/src"
cat >"$apt_dir/parts/edk2-source.sources" <<EOF
Types: deb-src
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: $keyring
EOF
# Only the private entry, lists and cache; the download runs as the caller (apt's _apt user may
# not reach a build folder).
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts")
apt_opts+=(-o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User="$(id -un)")

stamp=$apt_dir/lists/updated
if [ "$update" = 1 ] || [ -z "$(find "$stamp" -mmin -1440 2>/dev/null)" ]; then
  echo "== apt-get update (deb-src $mirror $suite)" >&2
  apt-get "${apt_opts[@]}" update -qq >&2
  touch "$stamp"
fi

version=$(apt-cache "${apt_opts[@]}" showsrc edk2 | awk '/^Package: /{p=$2} p=="edk2" && /^Version: /{print $2}' \
  | sort -V | tail -1)
[ -n "$version" ] || { echo "edk2-source.sh: no edk2 source package in $suite at $mirror" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%-*}
src=$out/src/edk2-$version
if [ -f "$src/.norv-prepared" ]; then
  echo "$src"
  exit 0
fi

echo "== apt-get source --download-only edk2=$version" >&2
pushd "$out/downloads" >/dev/null
apt-get "${apt_opts[@]}" source --download-only -qq "edk2=$version" >&2
popd >/dev/null
orig=$(ls "$out/downloads/edk2_${upstream}.orig.tar."* 2>/dev/null | head -1)
debian=$(ls "$out/downloads/edk2_${version#*:}.debian.tar."* 2>/dev/null | head -1)
[ -n "$orig" ] && [ -n "$debian" ] || { echo "edk2-source.sh: edk2 $version did not download as orig + debian tarballs" >&2; exit 1; }

# Unpacked beside the final folder and renamed when every patch applied, so
# that a failed run leaves no folder that looks prepared.
tmp=$src.partial
rm -rf "$tmp"
mkdir -p "$tmp"
echo "== unpacking $(basename "$orig") and $(basename "$debian")" >&2
tar -xf "$orig" -C "$tmp" --strip-components=1
tar -xf "$debian" -C "$tmp"
if [ -f "$tmp/debian/patches/series" ]; then
  n=0
  while read -r p _; do
    [[ -z "$p" || "$p" == \#* ]] && continue
    patch -d "$tmp" -p1 -s -N <"$tmp/debian/patches/$p" || { echo "edk2-source.sh: Debian's patch $p does not apply" >&2; exit 1; }
    n=$((n + 1))
  done <"$tmp/debian/patches/series"
  echo "== applied Debian's $n patches" >&2
fi
echo "$version" >"$tmp/.norv-prepared"
rm -rf "$src"
mv "$tmp" "$src"
echo "$src"
