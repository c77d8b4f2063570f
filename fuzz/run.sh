#!/bin/sh
# Runs each reader of the fuzz binary for a bounded number of inputs from its
# seed corpus; new inputs go to a scratch folder, never the committed seeds.
set -eu
fuzz=$1 corpus=$2 runs=${3:-10000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in front_matter bibliography arguments; do
  mkdir -p "$scratch/$target"
  "$fuzz" --target="$target" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -artifact_prefix="$scratch/" -print_final_stats=0 "$scratch/$target" "$corpus/$target" 2>"$scratch/log" ||
    { cat "$scratch/log"; ls "$scratch"; echo "The $target reader failed under the fuzzer."; exit 1; }
  tail -n 1 "$scratch/log"
done
