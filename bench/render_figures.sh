#!/usr/bin/env bash
# Render time of `skylight render` as the tool reports it (the rendering
# alone: after the module build and the shader's initialisation, before the
# image is written): 1024x512 latlong and 1920x1080 perspective, fast and
# accurate mode, on one worker and on all of them. The commands are
# interleaved round by round, so that a change of load on the machine falls
# on all of them alike; the figures are medians over the rounds.
#
#   bench/render_figures.sh [--tool PATH] [--rounds N] [--workers N] [--fast-only]
#
# Defaults: the release build's tool (cmake --workflow --preset release),
# 5 rounds, all cores, both modes (accurate 1920x1080 on one worker takes
# about half a minute per round). Output goes to a temporary folder that is
# removed at the end.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$here/build/release/skylight"
rounds=5
workers="$(nproc)"
modes="fast accurate"

usage() { sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
    case "$1" in
        --tool) tool="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --workers) workers="$2"; shift 2 ;;
        --fast-only) modes="fast"; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "render_figures.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
[ -x "$tool" ] || { echo "render_figures.sh: no tool at '$tool' (build the release preset)" >&2; exit 1; }

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

declare -A times
cases=()
for mode in $modes; do
    for threads in 1 "$workers"; do
        cases+=("latlong 1024 512 $mode $threads" "perspective 1920 1080 $mode $threads")
    done
done

for ((round = 0; round < rounds; ++round)); do
    for c in "${cases[@]}"; do
        read -r camera width height mode threads <<<"$c"
        line="$("$tool" render -o "$out/r.exr" --exr-compression none --moon none \
            --camera "$camera" --width "$width" --height "$height" --mode "$mode" \
            --threads "$threads")"
        seconds="$(awk '{print $(NF-1)}' <<<"$line")"
        times["$c"]+="$seconds "
        rm -f "$out/r.exr"
    done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds"
printf '%-12s %-10s %-9s %8s %12s\n' camera size mode workers "median s"
for c in "${cases[@]}"; do
    read -r camera width height mode threads <<<"$c"
    printf '%-12s %-10s %-9s %8s %12s\n' "$camera" "${width}x$height" "$mode" "$threads" \
        "$(median <<<"${times[$c]}")"
done
