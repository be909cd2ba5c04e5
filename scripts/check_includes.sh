#!/usr/bin/env bash
# Checks that includes run down the pipeline's stages only:
#   scripts/check_includes.sh [SOURCE_DIR]
# A file under src/STAGE/ may include headers of its own stage and of the
# stages STAGE stands on (below). Tests (src/STAGE/tests/) may include their
# own stage's tests/ headers and the shared test support in src/testing/,
# whose headers count as including what they include; never another stage's
# tests/ folder. The public header (include/scrimp/) counts as the driver's. The benchmarks (bench/) may include any stage and
# src/testing/, but no tests/ folder. Prints every offending include and
# exits 1 if there is one.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

# The stages each stage stands on.
declare -A below=(
  [base]=""
  [entropy]="base"
  [text]="base entropy"
  [store]="base entropy"
  [scratch]="base entropy store"
  [model]="base entropy store"
  [sort]="base entropy text store scratch"
  [driver]="base entropy text store scratch model sort"
)

for stage in src/*/; do
  stage=$(basename "$stage")
  [ "$stage" = testing ] && continue
  [ -n "${below[$stage]+set}" ] || { echo "src/$stage: a stage the check does not know; add it to scripts/check_includes.sh"; exit 1; }
done

# The project headers a file includes, as paths under src/.
includes_of() { sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$1"; }

# The stages a header of src/testing/ reaches, through other testing headers too.
declare -A testing_reach=()
reach_of_testing() {
  local header=$1 seen=" $1 " out="" queue=("$1") h inc
  while [ ${#queue[@]} -gt 0 ]; do
    h=${queue[0]}; queue=("${queue[@]:1}")
    while read -r inc; do
      [ -n "$inc" ] || continue
      case $inc in
        testing/*) [[ $seen == *" $inc "* ]] || { seen+="$inc "; queue+=("$inc"); } ;;
        */*) out+=" ${inc%%/*}" ;;
      esac
    done < <(includes_of "src/$h")
  done
  testing_reach[$header]=$(tr ' ' '\n' <<<"$out" | sort -u | tr '\n' ' ')
}
for h in $(cd src && find testing -name '*.h'); do reach_of_testing "$h"; done

bad=0
complain() { echo "$1: includes \"$2\" ($3)"; bad=1; }

while IFS= read -r file; do
  rel=${file#src/}
  stage=${rel%%/*}
  [ "$stage" = testing ] && continue
  in_tests=0
  [[ $rel == */tests/* ]] && in_tests=1
  allowed=" $stage ${below[$stage]} "
  dir=$(dirname "$file")
  while read -r inc; do
    [ -n "$inc" ] || continue
    [ -f "$dir/$inc" ] && [[ $inc != */* ]] && continue  # beside the file
    top=${inc%%/*}
    if [ -f "include/$inc" ]; then
      # The public header (include/) is the driver's: the library's functions.
      [[ $allowed == *" driver "* ]] || complain "$file" "$inc" "the public header, above $stage"
      continue
    fi
    [ -f "src/$inc" ] || { complain "$file" "$inc" "no such header under src/ or include/"; continue; }
    if [[ $inc == */tests/* ]]; then
      [ $in_tests = 1 ] && [ "$top" = "$stage" ] || complain "$file" "$inc" "another folder's test header"
    elif [ "$top" = testing ]; then
      [ $in_tests = 1 ] || { complain "$file" "$inc" "test support outside the tests"; continue; }
      for s in ${testing_reach[$inc]}; do
        [[ $allowed == *" $s "* ]] || complain "$file" "$inc" "which includes the stage $s, above $stage"
      done
    elif [[ $allowed != *" $top "* ]]; then
      complain "$file" "$inc" "the stage $top is not below $stage"
    fi
  done < <(includes_of "$file")
done < <(find src -name '*.cpp' -o -name '*.h' -o -name '*.inc' | sort)

while IFS= read -r file; do
  while read -r inc; do
    [[ $inc == */tests/* ]] && complain "$file" "$inc" "a test header in a benchmark"
  done < <(includes_of "$file")
done < <(find bench -name '*.cpp' -o -name '*.h' | sort)

exit $bad
