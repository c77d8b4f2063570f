#!/bin/sh
# Runs each reader of the fuzz binaries for a bounded number of inputs from its
# seed corpus; new inputs go to a scratch folder, never the committed seeds.
set -eu
bin=$1 corpus=$2 runs=${3:-10000}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"  # the archive reader writes its inputs there
run() {
  name=$1 n=$2
  shift 2
  mkdir -p "$scratch/$name"
  "$@" -runs="$n" -max_len=4096 -timeout=10 -rss_limit_mb=1024 -artifact_prefix="$scratch/" -print_final_stats=0 \
    "$scratch/$name" "$corpus/$name" 2>"$scratch/log" ||
    { cat "$scratch/log"; echo "The $name reader failed under the fuzzer."; exit 1; }
  echo "$name: $(tail -n 1 "$scratch/log")"
}
for target in front_matter bibliography arguments; do
  run "$target" "$runs" "$bin/folionest-fuzz" --target="$target"
done
run archive "$runs" "$bin/folionest-fuzz-archive"
