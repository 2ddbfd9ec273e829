#!/usr/bin/env bash
# Runs one location fuzzer for a short time on fresh seeds (hand-built ones plus, where the
# tools can make them, real files from ffmpeg and exiftool):
#   run_fuzzer.sh <fuzzer> <write_seeds> <jpeg|gif|png|bmff> <seconds>
set -euo pipefail
fuzzer=$1 seeds=$2 kind=$3 seconds=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/velmari-fuzz-$kind.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds"
"$seeds" "$kind" "$work/seeds"
src="ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5"
case $kind in
  jpeg)
    $src -frames:v 1 "$work/seeds/real.jpg"
    exiftool -q -overwrite_original -GPSLatitude=1.5 -GPSLongitude=2.5 -XMP-exif:GPSLatitude=1.5N \
      "$work/seeds/real.jpg" ;;
  png)
    $src -frames:v 1 "$work/seeds/real.png"
    exiftool -q -overwrite_original -GPSLatitude=1.5 -GPSLongitude=2.5 -XMP-exif:GPSLatitude=1.5N \
      "$work/seeds/real.png" ;;
  bmff)
    $src -t 0.4 -c:v libx264 -preset ultrafast -metadata location=+1.5+2.5/ \
      -movflags +use_metadata_tags+faststart "$work/seeds/real.mp4"
    $src -t 0.4 -c:v libx264 -preset ultrafast -metadata location=+1.5+2.5/ -movflags +faststart "$work/seeds/real.mov"
    exiftool -q -overwrite_original '-Keys:GPSCoordinates=1.5, 2.5' -XMP-exif:GPSLatitude=1.5N \
      "$work/seeds/real.mov" ;;
esac
# Keep the inputs small enough for many runs per second; the seeds fit.
"$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
