#!/usr/bin/env bash
# Instruction counts of one sky map through the precompute driver, per part
# of the work, counted by callgrind: repeatable on a loaded machine, where
# wall times are not. One worker runs every task one after the other; each
# band task, each sun-disc task and every stretch between them (the
# driver's own work on the calling thread, and the host's scheduling) is
# counted on its own.
#
#   bench/sky_map_callgrind.sh [--bench PATH] [--sizes "WxH ..."] [--night]
#
# Defaults: the bench build's sky_map_bench for AVX2 (valgrind decodes no
# AVX-512), the day sky, 512x256 1024x512 2048x1024 4096x2048. Prints per
# size: all instructions of the map, the 64 bands' sum, the longest band
# and its share of the bands, the sun-disc tasks' sum, and the rest (the
# calling thread and the host between tasks). The longest band bounds the
# speed-up on any number of workers at all / longest. Needs valgrind.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench="$here/build/bench/bench/sky_map_bench_avx2"
sizes="512x256 1024x512 2048x1024 4096x2048"
night=0

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | grep '^#' | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
    case "$1" in
        --bench) bench="$2"; shift 2 ;;
        --sizes) sizes="$2"; shift 2 ;;
        --night) night=1; shift ;;
        -h|--help) usage; exit 0 ;;
        *) echo "sky_map_callgrind.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    esac
done
[ -x "$bench" ] || { echo "sky_map_callgrind.sh: no benchmark at $bench" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "sky_map_callgrind.sh: valgrind is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-10s %14s %14s %12s %7s %12s %12s\n' size all bands longest share sun rest
for size in $sizes; do
    w="${size%x*}"
    h="${size#*x}"
    rm -f "$work"/cg.*
    # One iteration (minimum time 0); dumps at the start of the map, around
    # every task, and when the benchmark releases its model after the map.
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg" \
        --dump-before='render_sky_map(sky_model const&, sky_generator&, qorScene&, sky_map_request const&, float*, sky_map_stats*)' \
        --dump-before='sky_task::run()' --dump-after='sky_task::run()' \
        --dump-before='sun_cells_task::run()' --dump-after='sun_cells_task::run()' \
        --dump-before='sky_model_release(sky_model&)' \
        "$bench" --benchmark_filter="BM_SkyMap/w:$w/h:$h/night:$night/workers:1/" \
        --benchmark_min_time=0 >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    # Each dump holds what its thread ran since that thread's dump before
    # (files cg.<dump>-<thread>); its trigger says where it ended. The
    # calling thread's work during the map ends at the release; what ran
    # before the map's start and after its end is left out.
    for f in $(cd "$work" && ls | grep "^cg\.[0-9]" | sort -t. -k2 -n); do
        f="$work/$f"
        printf '%s %s\n' "$(sed -n 's/^totals: *//p' "$f")" "$(sed -n 's/^desc: Trigger: //p' "$f")"
    done | awk -v size="$size" '
        /--dump-before=render_sky_map/ { on = 1; next }
        !on { next }
        /--dump-before=sky_model_release/ { rest += $1; on = 0; next }
        /--dump-after=sky_task::run/ { bands += $1; if ($1 > longest) longest = $1; next }
        /--dump-after=sun_cells_task::run/ { sun += $1; next }
        { rest += $1 }
        END {
            all = bands + sun + rest
            printf "%-10s %14d %14d %12d %6.1f%% %12d %12d\n", size, all, bands, longest,
                   100 * longest / bands, sun, rest
        }'
done
