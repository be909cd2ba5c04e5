#!/usr/bin/env bash
# Checks what a shared library exports against its public header:
#   scripts/check_exports.sh LIBRARY HEADER
# Every function HEADER declares (at the left margin, in namespace scrimp)
# must be exported, and no other symbol of the library: everything else is
# built hidden. The C++ runtime's template instances (std::, __gnu_cxx::) keep
# the runtime's own visibility on purpose, so that a process has one copy of
# each: the atomic wait table, for one, must be the program's too. Prints
# what is missing or extra and exits 1 if anything is.
set -euo pipefail
[ $# -eq 2 ] || {
  echo "usage: $0 LIBRARY HEADER" >&2
  exit 2
}
lib=$1 header=$2

# The declared functions: lines that open a parameter list at the left margin,
# less types, aliases and preprocessor lines.
declared=$(grep -E '^[A-Za-z_].*\(' "$header" | grep -vE '^(using|struct|enum|class|namespace|typedef)\b' |
  sed -E 's/^([^(]*[^A-Za-z0-9_])?([A-Za-z_][A-Za-z0-9_]*)\(.*/scrimp::\2/' | sort -u)
[ -n "$declared" ] || {
  echo "$header: no function declarations found" >&2
  exit 1
}

# Mangled names of the C++ runtime's entities (std::, its abbreviations, and
# __gnu_cxx::), plain or nested, const, or a function's local static.
runtime='^_ZZ?N?K?(St|S[abdios]|9__gnu_cxx)'
exported=""
extra=""
while read -r symbol; do
  case $symbol in _init | _fini) continue ;; esac
  [[ $symbol =~ $runtime ]] && continue
  name=$(c++filt "$symbol")
  if grep -qxF "${name%%(*}" <<<"$declared"; then
    exported+="${name%%(*}"$'\n'
  else
    extra+="  $name"$'\n'
  fi
done < <(nm -D --defined-only "$lib" | awk '{ print $NF }')

missing=$(comm -23 <(echo "$declared") <(sort -u <<<"$exported" | sed '/^$/d'))
bad=0
if [ -n "$missing" ]; then
  echo "$lib does not export these functions of $header:"
  sed 's/^/  /' <<<"$missing"
  bad=1
fi
if [ -n "$extra" ]; then
  echo "$lib exports symbols $header does not declare:"
  printf '%s' "$extra"
  bad=1
fi
[ $bad = 0 ] && echo "$lib exports the $(wc -l <<<"$declared") functions of $header and nothing else"
exit $bad
