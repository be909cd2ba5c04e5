#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds examples/ against the
# installed CMake package twice, with libscrimp.so (scrimp::scrimp) and with
# libscrimp.a (scrimp::scrimp_static), using the build's compiler and
# generator; runs each on FILE:
#   scripts/check_package.sh BUILD_DIR FILE [WORK_DIR]
# Checks that find_package took the scratch prefix's package, that the
# shared build needs the installed library by its SONAME (libscrimp.so.N,
# present in the prefix) and the static build no libscrimp at all, that the
# example succeeds and reports FILE's size, and that it fails on a missing
# file. WORK_DIR (default BUILD_DIR/package_test) is emptied first; the
# logs of the configures and builds stay there.
set -euo pipefail
[ $# -ge 2 ] && [ $# -le 3 ] || {
  echo "usage: $0 BUILD_DIR FILE [WORK_DIR]" >&2
  exit 2
}
build=$(cd "$1" && pwd)
file=$2
work=${3:-$build/package_test}
source=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$build/CMakeCache.txt" ] || {
  echo "$build: not a CMake build folder" >&2
  exit 2
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
cmake=$(cache CMAKE_COMMAND) cxx=$(cache CMAKE_CXX_COMPILER) generator=$(cache CMAKE_GENERATOR)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
prefix=$work/prefix

fail() {
  echo "check_package: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "install failed: $(cat "$work/install.log")"
soname=$(readelf -d "$prefix/$libdir/libscrimp.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname =~ ^libscrimp\.so\.[0-9]+$ ]] || fail "libscrimp.so has the SONAME '$soname', not libscrimp.so.MAJOR"
[ -e "$prefix/$libdir/$soname" ] || fail "the prefix has no $libdir/$soname"

size=$(stat -c %s "$file")
for variant in shared static; do
  dir=$work/$variant
  static=OFF
  [ $variant = static ] && static=ON
  "$cmake" -S "$source/examples" -B "$dir" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DSCRIMP_EXAMPLE_STATIC=$static \
    >"$dir.log" 2>&1 || fail "$variant: the configure of examples/ failed: $(cat "$dir.log")"
  found=$(sed -n 's/^scrimp_DIR:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$found" = "$prefix/$libdir/cmake/scrimp" ] || fail "$variant: find_package took $found, not the scratch prefix's"
  "$cmake" --build "$dir" >>"$dir.log" 2>&1 || fail "$variant: the build of examples/ failed: $(cat "$dir.log")"

  needed=$(readelf -d "$dir/roundtrip" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ $variant = shared ]; then
    grep -qxF "$soname" <<<"$needed" || fail "shared: roundtrip does not need $soname (it needs: $needed)"
  elif grep -q '^libscrimp' <<<"$needed"; then
    fail "static: roundtrip needs $(grep '^libscrimp' <<<"$needed")"
  fi
  output=$("$dir/roundtrip" "$file" 2>&1) || fail "$variant: roundtrip $file failed: $output"
  [[ $output == "$file: $size -> "* ]] || fail "$variant: roundtrip printed '$output', not $file's size $size"
  if "$dir/roundtrip" "$work/missing" >/dev/null 2>&1; then fail "$variant: roundtrip succeeded on a missing file"; fi
  echo "$variant: $output"
done
