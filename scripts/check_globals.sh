#!/usr/bin/env bash
# Lists the writable global and static data of a library and fails when any
# of it is not in the allow-list:
#   scripts/check_globals.sh LIBRARY [ALLOW_LIST]
# LIBRARY is libscrimp.a (an object file works too); ALLOW_LIST defaults to
# scripts/library_globals.txt: one demangled symbol a line, '#' lines are
# comments. Writable data is every data object (nm types b, B, d, D, u, V, and
# thread-local ones) in .data, .bss, .tdata or .tbss; data that is read-only
# once relocated (.data.rel.ro: the kernels' tables of function pointers) is
# not. Left out: vtables, typeinfo, guard variables, the C++ runtime's own
# (std::, __gnu_cxx::, the personality routine's pointer), and what a
# sanitizer build adds (__odr_asan.*, __asan_*, __sancov_*, ...).
# Every run owns its state, so that several may go on in one process: what
# may stay in globals is built once and only read after. Prints each symbol
# not allowed (with its object file and section), and each allowed one the
# library no longer has (the list is kept exact: a stale line would also hide
# a parse of nm's output that finds nothing); exits 1 if there is either.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || {
  echo "usage: $0 LIBRARY [ALLOW_LIST]" >&2
  exit 2
}
lib=$1
allow=${2:-$(dirname "$0")/library_globals.txt}
[ -f "$lib" ] || {
  echo "$lib: no such file" >&2
  exit 2
}

# nm's System V format: name|value|class|type|size|line|section, under a
# "Symbols from LIB[MEMBER]:" line per object; a name may hold a '|'.
found=$(nm -f sysv -C --defined-only "$lib" | awk -F'|' '
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  /^Symbols from / {
    member = $0; sub(/^Symbols from /, "", member); sub(/:$/, "", member)
    if (match(member, /\[.*\]$/)) member = substr(member, RSTART + 1, RLENGTH - 2)
    next
  }
  NF < 7 { next }
  {
    name = $1
    for (i = 2; i <= NF - 6; ++i) name = name "|" $i
    name = trim(name); class = trim($(NF - 4)); type = trim($(NF - 3)); section = trim($NF)
    if (type != "OBJECT" && type != "TLS") next
    if (section !~ /^\.(data|bss|tdata|tbss|ldata|lbss)(\.|$)/ || section ~ /^\.data\.rel\.ro/) next
    if (name ~ /^(vtable|construction vtable|VTT|typeinfo|typeinfo name|guard variable) for /) next
    if (name ~ /^__(odr_asan|asan|ubsan|tsan|sancov)/) next  # the records a sanitizer adds
    if (name ~ /^(std|__gnu_cxx|__cxxabiv1)::/ || name ~ /^DW\.ref\./) next
    kind = (type == "TLS") ? "thread-local, " : ""
    printf "%s\t%s%s %s, %s\n", name, kind, class, section, member
  }' | sort -u)

allowed=$(sed -e 's/[[:space:]]*$//' -e '/^#/d' -e '/^$/d' "$allow" | sort -u)
names=$(cut -f1 <<<"$found" | sed '/^$/d' | sort -u)

bad=0
offending=$(comm -23 <(echo "$names") <(echo "$allowed"))
if [ -n "$offending" ]; then
  echo "writable data in $lib that $allow does not allow:"
  while IFS= read -r name; do
    awk -F'\t' -v n="$name" '$1 == n { print "  " $1 "  (" $2 ")" }' <<<"$found"
  done <<<"$offending"
  bad=1
fi
stale=$(comm -13 <(echo "$names") <(echo "$allowed"))
if [ -n "$stale" ]; then
  echo "in $allow but no longer in $lib (remove the lines):"
  sed 's/^/  /' <<<"$stale"
  bad=1
fi
[ $bad = 0 ] && echo "$lib: $(wc -l <<<"$names") writable data symbols, all in $allow"
exit $bad
