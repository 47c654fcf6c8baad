#!/usr/bin/env bash
# Render time of a moonless night with and without the stars, as
# `skylight render` reports it (the rendering alone): a 1920x1080 all-sky
# fisheye in fast mode, 1 sample per pixel, the two commands interleaved round
# by round so that a change of load falls on both; medians over the rounds
# and their ratio.
#
#   bench/night_sky.sh [--tool PATH] [--rounds N] [--workers N]
#
# Defaults: the release build's tool, 9 rounds, all cores.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$here/build/release/skylight"
rounds=9
workers=0
while [ $# -gt 0 ]; do
    case "$1" in
        --tool) tool="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --workers) workers="$2"; shift 2 ;;
        -h|--help) sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "night_sky.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

night=(--lat 48.1 --lon 11.6 --utc-offset +01:00 --date 2026-03-19 --hour 23
       --camera fisheye --width 1920 --height 1080 --mode fast --threads "$workers")
: > "$out/0"
: > "$out/1"
for _ in $(seq "$rounds"); do
    for stars in 0 1; do
        "$tool" render -o "$out/night.exr" "${night[@]}" --set star_map="$stars" |
            sed -n 's/.*, \([0-9.]*\) s$/\1/p' >> "$out/$stars"
    done
done
median() { sort -g "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
without="$(median "$out/0")"
with="$(median "$out/1")"
echo "1920x1080 fisheye, fast: without stars ${without} s, with stars ${with} s, ratio $(awk -v a="$with" -v b="$without" 'BEGIN {printf "%.2f", a / b}')"
