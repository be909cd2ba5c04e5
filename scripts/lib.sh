# What the benchmark scripts share; sourced, never run. The convention:
#
#   scripts/NAME.sh BUILD_DIR [BUILD_DIR...] [FILE...]
#
# Build folders come first (build/release, or several builds to compare in
# turn: a folder with a CMakeCache.txt), then the inputs. Settings come from
# the environment, under the same names in every script:
#   CPUS     the taskset CPU list every timed command is pinned to [0,1];
#            one-thread measurements take its first CPU
#   ROUNDS   how many times each measurement is repeated
#   TEXT     the input text, BYTES how much of it is used
#   THREADS  the -t of scrimp runs
#   OUT      a scratch folder kept after the run (else a temporary one)
# The big corpus files come from $SCRIMP_CORPUS, else ~/.cache/corpus
# (scripts/get-corpus DIR fetches them).

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CPUS=${CPUS:-0,1}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# The script's header comment, from its second line to the first line that is
# not a comment: its usage.
usage() {
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 1
}

# pin COMMAND...: COMMAND on the CPUs of $CPUS.
pin() { taskset -c "$CPUS" "$@"; }

# pin1 COMMAND...: COMMAND on the first CPU of $CPUS.
pin1() { taskset -c "$(first_cpu)" "$@"; }

first_cpu() {
  local first=${CPUS%%,*}
  echo "${first%%-*}"
}

# timed FILE COMMAND...: runs COMMAND pinned to $CPUS with its output thrown
# away and writes "wall_seconds peak_rss_kb" to FILE; returns COMMAND's status.
timed() {
  local file=$1
  shift
  /usr/bin/time -f "%e %M" -o "$file" taskset -c "$CPUS" "$@" > /dev/null 2>&1
}

# median: the median of the numbers on standard input, one a line (the mean of
# the two middle ones for an even count).
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# fastest: the smallest of the numbers on standard input.
fastest() { sort -g | head -n 1; }

# rotated ROUND ITEM...: the items rotated left by ROUND, one a line, so that
# across rounds no item always runs first (two items alternate).
rotated() {
  local round=$1
  shift
  local n=$# i
  for ((i = 0; i < n; ++i)); do
    local k=$(((i + round) % n + 1))
    echo "${!k}"
  done
}

# is_build DIR: DIR is a configured build folder.
is_build() { [ -f "$1/CMakeCache.txt" ]; }

# split_args ARG...: sets builds (the leading build folders) and files (the
# arguments after them). Fails when the first argument is not a build.
split_args() {
  builds=()
  files=()
  while [ $# -gt 0 ] && is_build "$1"; do
    builds+=("${1%/}")
    shift
  done
  files=("$@")
  [ ${#builds[@]} -gt 0 ] || die "the first argument must be a build folder (one with a CMakeCache.txt, e.g. build/release)"
}

# program BUILD_DIR NAME: the path of a built program (bench/NAME, or scrimp),
# or a failure naming the command that builds it.
program() {
  local path
  case $2 in
    scrimp) path=$1/src/cli/scrimp ;;
    *_fuzzer) path=$1/src/driver/fuzz/$2 ;;
    *) path=$1/bench/$2 ;;
  esac
  [ -x "$path" ] || die "no $path: build it with cmake --build $1 --target $2"
  echo "$path"
}

corpus_dir() { echo "${SCRIMP_CORPUS:-$HOME/.cache/corpus}"; }

# corpus_file NAME: the path of a corpus file, or a failure saying how to
# fetch the corpus.
corpus_file() {
  local path
  path=$(corpus_dir)/$1
  [ -f "$path" ] || die "no $path: fetch the corpus with scripts/get-corpus $(corpus_dir) (or set SCRIMP_CORPUS)"
  echo "$path"
}

# need COMMAND...: fails naming the first command that is not installed.
need() {
  local c
  for c in "$@"; do command -v "$c" > /dev/null || die "$c not found (it is needed here)"; done
}

# make_scratch: sets work to $OUT (created) if set, else to a temporary
# folder removed when the script exits.
make_scratch() {
  if [ -n "${OUT:-}" ]; then
    mkdir -p "$OUT"
    work=$OUT
  else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
}

# default_text NAME: sets TEXT, when it is not set, to the corpus file NAME.
default_text() {
  if [ -z "${TEXT:-}" ]; then
    TEXT=$(corpus_dir)/$1
    [ -f "$TEXT" ] || die "no $TEXT: fetch the corpus with scripts/get-corpus $(corpus_dir) (or set SCRIMP_CORPUS, or TEXT)"
  fi
  [ -f "$TEXT" ] || die "no $TEXT"
}

# cpu_count: how many CPUs $CPUS lists ("0,1" and "0-1" are two).
cpu_count() {
  tr ',' '\n' <<< "$CPUS" | awk -F- '{ n += NF == 2 ? $2 - $1 + 1 : 1 } END { print n }'
}
