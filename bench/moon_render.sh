#!/usr/bin/env bash
# Whole-process wall time of `skylight render` looking at the moon: a square
# perspective view that the disc fills (field of view 0.66 degrees, the
# moon's angular diameter), 1024x1024 by default, on every worker, with each
# moon shader and without the moon object (the sky alone, for comparison).
# The moon stands 42 degrees up (2015-03-26 21:00 UT at 45 N 15 E). Every
# pixel of the disc is a camera ray that meets the moon object, far beyond
# the air: in fast mode the sky in front of it comes from the table, in
# accurate mode it is integrated. The commands are
# interleaved round by round; the figures are medians over the rounds.
#
#   bench/moon_render.sh [--tool PATH] [--rounds N] [--size N] [--workers N]
#
# Defaults: the release build's tool (cmake --workflow --preset release),
# 5 rounds, 1024, all cores. Needs hyperfine and python3.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$here/build/release/skylight"
rounds=5
size=1024
workers="$(nproc)"

usage() { sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
    case "$1" in
        --tool) tool="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --size) size="$2"; shift 2 ;;
        --workers) workers="$2"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "moon_render.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
for program in hyperfine python3; do
    command -v "$program" >/dev/null || { echo "moon_render.sh: needs $program" >&2; exit 2; }
done
[ -x "$tool" ] || { echo "moon_render.sh: no tool at $tool (build the release preset)" >&2; exit 2; }

out="$(mktemp -d "${TMPDIR:-/tmp}/skylight_moon_render.XXXXXX")"
trap 'rm -rf "$out"' EXIT

view="--camera perspective --look moon --fov 0.66 --width $size --height $size"
view="$view --date 2015-03-26 --hour 21 --threads $workers"
commands=()
for moon in hapke minnaert none; do
    for mode in fast accurate; do
        commands+=("moon $moon, $mode|$tool render -o $out/moon.exr $view --moon $moon --mode $mode")
    done
done

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds;" \
     "${size}x${size}, $workers worker(s); tool: $tool"
for ((round = 1; round <= rounds; ++round)); do
    printf '\rround %d of %d' "$round" "$rounds" >&2
    for i in "${!commands[@]}"; do
        command="${commands[$i]#*|}"
        rm -f "$out"/moon.exr
        hyperfine -N --runs 1 --style none --export-json "$out/t.$i.$round.json" \
            "$command" >/dev/null 2>&1 ||
            { echo; echo "moon_render.sh: failed: $command" >&2; exit 1; }
    done
done
echo >&2

python3 - "$out" "$rounds" "${commands[@]}" <<'PY'
import json, statistics, sys
out, rounds, commands = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
print(f"{'command':28} {'median ms':>10} {'min ms':>8} {'max ms':>8}")
for i, entry in enumerate(commands):
    name = entry.split("|", 1)[0]
    times = []
    for r in range(1, rounds + 1):
        with open(f"{out}/t.{i}.{r}.json") as f:
            times += json.load(f)["results"][0]["times"]
    ms = [t * 1000 for t in times]
    print(f"{name:28} {statistics.median(ms):10.1f} {min(ms):8.1f} {max(ms):8.1f}")
PY
