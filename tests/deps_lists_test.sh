#!/usr/bin/env bash
# The packages that `make test` installs to build (scripts/install-deps.sh) and those that the
# Debian package declares it builds with (debian/control's Build-Depends) must agree: each
# build dependency is installed for the developer build too, and each library (a -dev package)
# that the developer build installs is declared. A library named in one list only builds here
# and fails on a fresh machine, or the other way round.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)

build=$(bash "$src/scripts/install-deps.sh" --list build | sort -u)
control=$(bash "$src/scripts/install-deps.sh" --list control | sort -u)
[ -n "$control" ] || { echo "FAIL: no Build-Depends read from debian/control"; exit 1; }

failures=0
# debhelper builds the package; the developer build does without it.
only_control=$(comm -23 <(grep -vx debhelper <<<"$control") <(echo "$build"))
if [ -n "$only_control" ]; then
  echo "FAIL: in debian/control's Build-Depends but not installed by scripts/install-deps.sh:" $only_control
  failures=1
fi
only_build=$(comm -13 <(echo "$control") <(grep -- '-dev$' <<<"$build"))
if [ -n "$only_build" ]; then
  echo "FAIL: libraries installed by scripts/install-deps.sh but not in debian/control's Build-Depends:" $only_build
  failures=1
fi
[ $failures -eq 0 ] && echo "deps_lists: the two lists agree"
exit $failures
