#!/bin/sh
# Builds scrimp (Release) when needed, then runs it with the given arguments:
#   ./scrimp.sh e in out     compress in into out
#   ./scrimp.sh d out back   restore it
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/build/release/CMakeCache.txt" ]; then
  (cd "$here" && cmake --preset release >/dev/null)
fi
cmake --build "$here/build/release" --target scrimp -j2 >/dev/null
exec "$here/build/release/src/cli/scrimp" "$@"
