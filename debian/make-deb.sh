#!/usr/bin/env bash
# Builds the Debian package of this tree: ravelin_VERSION_ARCH.deb in OUT_DIR, after lintian
# has found no error in it. The source package (.dsc, .tar.xz) stays in WORK_DIR.
#
#   debian/make-deb.sh WORK_DIR OUT_DIR
#
# In a git checkout VERSION is debian/changelog's version followed by +gitYYYYMMDD.REVISION
# (the commit's date in UTC and the first eight hex digits of HEAD), written into the copy's
# debian/changelog; debian/rules stamps the program with the REVISION it reads there, so a tree
# unpacked from the source package, without .git, keeps it. The tree, with changes not yet
# committed, is copied to WORK_DIR and built there, so the checkout gains no build files. A
# tree that is not a checkout (an unpacked source package) is built with its changelog's
# version.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 WORK_DIR OUT_DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "$1")
out=$(realpath -m "$2")
# A fixed name: the compiler flags carry the build path, and ccache finds its results again
# only when they do not change from one version to the next.
tree=$work/ravelin

base_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -SVersion)
in_checkout=0
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ]; then
  in_checkout=1
fi

rm -rf "$work"
mkdir -p "$tree" "$out"
if [ $in_checkout -eq 1 ]; then
  revision=$(git -C "$src" rev-parse HEAD)
  day=$(TZ=UTC git -C "$src" log -1 --format=%cd --date=format-local:%Y%m%d)
  version="$base_version+git$day.${revision:0:8}"
  if [ -n "$(git -C "$src" status --porcelain)" ]; then
    echo "make-deb: the tree has uncommitted changes; the package still names revision" \
      "${revision:0:8}" >&2
  fi
  # Tracked and new files as they are now, less those deleted from the work tree and the
  # packages that earlier runs left at the top.
  git -C "$src" ls-files -z --cached --others --exclude-standard --deduplicate |
    while IFS= read -r -d '' f; do
      if [[ $f != */* && $f == *.deb ]]; then continue; fi
      if [ -e "$src/$f" ] || [ -L "$src/$f" ]; then printf '%s\0' "$f"; fi
    done |
    tar -C "$src" --null -T - -cf - | tar -C "$tree" -xf -
  {
    printf 'ravelin (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Built from revision %s.\n\n' "$revision"
    printf ' -- %s  %s\n\n' "$(dpkg-parsechangelog -l "$src/debian/changelog" -SMaintainer)" \
      "$(git -C "$src" log -1 --format=%cD)"
    cat "$src/debian/changelog"
  } >"$tree/debian/changelog"
else
  version=$base_version
  tar -C "$src" --exclude='./build*' --exclude='./_build' --exclude='./*.deb' -cf - . |
    tar -C "$tree" -xf -
fi

# debhelper gives its build steps a HOME of their own; keep ccache on the caller's cache and
# settings.
if command -v ccache >/dev/null; then
  CCACHE_DIR=$(ccache --get-config cache_dir)
  export CCACHE_DIR
  config=$(ccache --show-stats --verbose | sed -n 's/^Config file: *//p')
  if [ -f "$config" ]; then export CCACHE_CONFIGPATH=$config; fi
fi

(cd "$tree" && dpkg-buildpackage --build=full --no-sign -j"$(nproc)")

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=ravelin_${version}_${arch}.deb
changes=$work/ravelin_${version}_${arch}.changes
# Errors and warnings fail the build; informational tags are printed for the reader.
# RAVELIN_LINT=0 leaves lintian out (the install test, which checks what the package does,
# not its policy).
if [ "${RAVELIN_LINT:-1}" != 0 ]; then
  lintian --fail-on error,warning --display-info --info "$changes" | tee "$work/lintian.txt"
fi
cp "$work/$deb" "$out/$deb"
echo "make-deb: $out/$deb"
