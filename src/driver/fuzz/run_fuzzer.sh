#!/usr/bin/env bash
# Runs a libFuzzer target for a fixed time:
#   run_fuzzer.sh FUZZER SECONDS WORKDIR [-flag=value...] SEEDS...
# The working corpus and any crash reproducers go to WORKDIR (kept between
# runs, so a later run starts from what an earlier one found). Flags given
# here come after the defaults below and override them. Exits non-zero on a
# crash, a leak, a sanitizer report, a timeout or an out-of-memory.
set -euo pipefail
fuzzer=$1 seconds=$2 work=$3
shift 3
flags=() seeds=()
for a in "$@"; do
  if [[ $a == -* ]]; then flags+=("$a"); else seeds+=("$a"); fi
done
mkdir -p "$work/corpus" "$work/artifacts"
# Inputs beyond 4 KiB add little to decompression: its target skips declared
# lengths above 16384 bytes, and the seeds are at most 2.7 KB.
exec "$fuzzer" "$work/corpus" "${seeds[@]}" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${flags[@]}"
