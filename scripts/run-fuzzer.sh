#!/usr/bin/env bash
# Runs one fuzzer for a while on fresh seeds (scripts/fuzz-seeds.mjs writes them from the tests'
# fixtures and from files the real tools make):
#   run-fuzzer.sh <fuzzer> <seed kind> <seconds> [max input length]
# An input that breaks a promise is kept under ci-artifacts/fuzz/ of the checkout.
set -euo pipefail
fuzzer=$1 kind=$2 seconds=$3 max_len=${4:-16384}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velmari-fuzz-$kind.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds" "$here/../ci-artifacts/fuzz"
node "$here/fuzz-seeds.mjs" "$kind" "$work/seeds"
"$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$here/../ci-artifacts/fuzz/$(basename "$fuzzer")-" \
  "$work/corpus" "$work/seeds"
