#!/usr/bin/env bash
# Runs the bridge request fuzzer for a while on a fresh corpus seeded with the requests of the
# bridge's tests (seeds/, one raw request or connection per file):
#   run_fuzzer.sh <fuzzer> <seeds folder> <seconds> [more libFuzzer options]
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/velmari-fuzz-bridge.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
# Long enough for a head at its limit and a trailer field past what the field table holds.
"$fuzzer" -max_total_time="$seconds" -max_len=70000 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" "$work/corpus" "$seeds"
