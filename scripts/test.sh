#!/usr/bin/env bash
# Builds the Release configuration and runs the default test suite:
#   scripts/test.sh         the release preset, in build/release
#   scripts/test.sh dev     the same with warnings as errors, in build/dev
#                           (what .ci/run runs)
# The tests need GoogleTest (and a few tools the tests call). When a package
# is missing, it is installed with apt-get if this runs as root, and the
# packages are printed first; otherwise the exact apt-get line is printed and
# the script fails. A build in which CMake did not find GoogleTest has no
# tests, and that is a failure too, never an empty green run.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-release}
case $preset in
  release | dev) ;;
  *)
    echo "usage: scripts/test.sh [release|dev]" >&2
    exit 1
    ;;
esac

# GoogleTest; xz for the compressed test data; script (util-linux) for the
# pseudo-terminal tests; groff for the manual page check.
packages=(cmake make g++ libxxhash-dev libgtest-dev xz-utils util-linux groff-base)
install_line="apt-get install -y --no-install-recommends ${packages[*]}"

if command -v dpkg >/dev/null; then
  missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
      echo "installing: ${missing[*]}"
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -q || echo "apt-get update failed (offline?); trying with the cached lists"
      apt-get install -y -q --no-install-recommends "${missing[@]}" || {
        echo "scrimp tests: could not install ${missing[*]}" >&2
        exit 1
      }
    else
      echo "scrimp tests: missing packages: ${missing[*]}" >&2
      echo "install them as root with:" >&2
      echo "  $install_line" >&2
      exit 1
    fi
  fi
fi

cmake --preset "$preset"
if ! grep -q '^SCRIMP_TESTS_BUILT:INTERNAL=ON$' "build/$preset/CMakeCache.txt"; then
  echo "scrimp tests: CMake did not find GoogleTest in build/$preset, so no test is built." >&2
  echo "install it as root with:" >&2
  echo "  $install_line" >&2
  echo "(a cached -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON or -DSCRIMP_TESTS=OFF also hides it:" >&2
  echo " configure again with =OFF / =ON, or remove build/$preset)" >&2
  exit 1
fi
cmake --build --preset "$preset" -j2
ctest --preset "$preset"
