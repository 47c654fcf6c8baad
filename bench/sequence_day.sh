#!/usr/bin/env bash
# A day of sky maps at one-minute steps (1440 frames of 512x256), rendered
# by one `skylight map --from --to --step` process against 1440 separate
# `skylight map --date --hour` processes run one after the other, each on all
# workers. Then where a frame's time goes in the one process: the same
# sequence at 1x1 pixels (what every frame costs besides its pixels: the
# ephemeris for the index, the atmosphere set-up, the 64 tasks, the file),
# per output format, and one worker against all. Every figure is the median
# of the rounds, per frame; the rounds interleave the variants so that a
# change of load on the machine falls on all of them alike.
#
#   bench/sequence_day.sh [--tool PATH] [--rounds N] [--frames N] [--size WxH]
#
# Defaults: the release build's tool (cmake --workflow --preset release),
# 3 rounds, 1440 frames, 512x256. Frames go to a temporary folder on the disk
# of $TMPDIR, removed at the end. Checks that the two ways give the same
# files.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$here/build/release/skylight"
rounds=3
frames=1440
size=512x256

usage() { sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
    case "$1" in
        --tool) tool="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --frames) frames="$2"; shift 2 ;;
        --size) size="$2"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "sequence_day.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
[ -x "$tool" ] || { echo "sequence_day.sh: no tool at $tool (build the release preset)" >&2; exit 2; }
[ "$frames" -ge 1 ] && [ "$frames" -le 1440 ] ||
    { echo "sequence_day.sh: --frames expects 1 to 1440" >&2; exit 2; }
w="${size%x*}"
h="${size#*x}"

out="$(mktemp -d "${TMPDIR:-/tmp}/skylight_sequence_day.XXXXXX")"
trap 'rm -rf "$out"' EXIT

place=(--lat 48.14 --lon 11.58 --utc-offset +02:00)
last=$((frames - 1))
to=$(printf '2015-06-21T%02d:%02d' $((last / 60)) $((last % 60)))
# The clock hour of frame k as the sequence computes it (k * 60 / 3600 in
# double), written with enough digits to come back as the same number.
mapfile -t hours < <(awk -v n="$frames" 'BEGIN { for (k = 0; k < n; ++k) printf "%.17g\n", k * 60 / 3600 }')

now_ns() { date +%s%N; }
# Seconds since a start in nanoseconds.
since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

one_process() {  # folder width height format threads
    mkdir -p "$out/$1"
    "$tool" map "${place[@]}" --width "$2" --height "$3" --threads "$5" \
        --from 2015-06-21T00:00 --to "$to" --step 1m -o "$out/$1/sky_%04d.$4" >/dev/null
}
separate_processes() {
    mkdir -p "$out/separate"
    local k
    for ((k = 0; k < frames; ++k)); do
        "$tool" map "${place[@]}" --width "$w" --height "$h" --date 2015-06-21 \
            --hour "${hours[$k]}" -o "$(printf '%s/separate/sky_%04d.exr' "$out" "$k")" >/dev/null
    done
}

declare -A seconds
variants=("one process, exr" "separate processes, exr" "one process, hdr"
    "one process, exr uncompressed" "one process, 1x1 exr" "one process, exr, 1 worker")
run_variant() {
    local start
    start=$(now_ns)
    case "$1" in
        "one process, exr") one_process seq "$w" "$h" exr 0 ;;
        "separate processes, exr") separate_processes ;;
        "one process, hdr") one_process hdr "$w" "$h" hdr 0 ;;
        "one process, exr uncompressed")
            mkdir -p "$out/raw"
            "$tool" map "${place[@]}" --width "$w" --height "$h" --exr-compression none \
                --from 2015-06-21T00:00 --to "$to" --step 1m -o "$out/raw/sky_%04d.exr" >/dev/null ;;
        "one process, 1x1 exr") one_process tiny 1 1 exr 0 ;;
        "one process, exr, 1 worker") one_process single "$w" "$h" exr 1 ;;
    esac
    seconds["$1"]+="$(since "$start") "
}

echo "sequence_day.sh: $frames frames of ${w}x${h}, $rounds rounds, $(nproc) cores, tool $tool" >&2
for ((r = 1; r <= rounds; ++r)); do
    for v in "${variants[@]}"; do
        run_variant "$v"
        echo "  round $r: $v $(echo "${seconds[$v]}" | awk "{ print \$NF }") s" >&2
    done
    # The two ways give the same files.
    for ((k = 0; k < frames; k += 97)); do
        f=$(printf 'sky_%04d.exr' "$k")
        cmp -s "$out/seq/$f" "$out/separate/$f" ||
            { echo "sequence_day.sh: $f differs between one and separate processes" >&2; exit 1; }
    done
    rm -rf "${out:?}"/*
done

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '\n%-32s %10s %12s\n' "variant" "total s" "per frame ms"
for v in "${variants[@]}"; do
    m=$(echo "${seconds[$v]}" | median)
    printf '%-32s %10.2f %12.2f\n' "$v" "$m" "$(awk -v m="$m" -v n="$frames" 'BEGIN { print m * 1000 / n }')"
done
