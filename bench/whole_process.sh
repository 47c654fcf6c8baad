#!/usr/bin/env bash
# Whole-process wall time of the `skylight` tool, as a user sees it: start-up
# (every command with trivial work, against a trivial program), and
# `skylight map` per size and format on one worker, four and all of them,
# the x86-64-v2 copy of the module (SKYLIGHT_ISA=sse4.2) on the smallest
# size, and the fast render's cost per ray (a 1920x1080 perspective view on
# one worker, net of a 16x8 one). The
# commands are interleaved: every round runs each command once, so that a
# change of load on the machine falls on all of them alike. The figures are
# medians over the rounds: wall time, and the CPU time in user and kernel
# mode (less sensitive to other load; the kernel counts it in clock ticks,
# so it means little for runs of a few ms). Peak resident memory comes from
# one extra run of each command.
#
#   bench/whole_process.sh [--tool PATH] [--rounds N] [--sizes "WxH ..."]
#                          [--formats "hdr exr png"] [--workers N]
#
# Defaults: the release build's tool (cmake --workflow --preset release),
# 9 rounds, 512x256 1024x512 2048x1024 4096x2048, hdr exr png, all cores. The maps
# are written to a temporary folder (removed at the end) on the disk that
# holds $TMPDIR; each run's output is removed before the next run, outside
# the timing. Needs hyperfine, GNU time and python3.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="$here/build/release/skylight"
rounds=9
sizes="512x256 1024x512 2048x1024 4096x2048"
formats="hdr exr png"
workers="$(nproc)"

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | grep '^#' | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
    case "$1" in
        --tool) tool="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --sizes) sizes="$2"; shift 2 ;;
        --formats) formats="$2"; shift 2 ;;
        --workers) workers="$2"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "whole_process.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
for program in hyperfine python3; do
    command -v "$program" >/dev/null || { echo "whole_process.sh: needs $program" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "whole_process.sh: needs GNU time (/usr/bin/time)" >&2; exit 2; }
[ -x "$tool" ] || { echo "whole_process.sh: no tool at $tool (build the release preset)" >&2; exit 2; }

out="$(mktemp -d "${TMPDIR:-/tmp}/skylight_whole_process.XXXXXX")"
trap 'rm -rf "$out"' EXIT

# name|command; names are what the table shows.
commands=(
    "true (trivial program)|/bin/true"
    "skylight --help|$tool --help"
    "skylight params|$tool params"
    "skylight ephemeris|$tool ephemeris"
    "skylight map 16x8 hdr|$tool map -o $out/start.hdr --width 16 --height 8"
    "skylight render 16x8 hdr|$tool render -o $out/start.hdr --width 16 --height 8"
)
# The fast render per ray: the same perspective view at 1920x1080 and at
# 16x8, one worker; the table below ends with the difference per ray.
ray_view="render --mode fast --camera perspective --threads 1"
commands+=(
    "render fast 16x8, 1 worker|$tool $ray_view -o $out/start.hdr --width 16 --height 8"
    "render fast 1920x1080, 1 worker|$tool $ray_view -o $out/map.hdr --width 1920 --height 1080"
)
smallest="${sizes%% *}"
for size in $sizes; do
    w="${size%x*}"
    h="${size#*x}"
    for format in $formats; do
        for threads in $(printf '%s\n' 1 4 "$workers" | awk '!seen[$0]++'); do
            commands+=("map $size $format, $threads worker(s)|$tool map -o $out/map.$format --width $w --height $h --threads $threads")
        done
    done
done
# The x86-64-v2 copy (x86-64 only; elsewhere the variable names no copy
# and the module says so).
for threads in 1 4; do
    commands+=("map $smallest hdr sse4.2, $threads worker(s)|env SKYLIGHT_ISA=sse4.2 $tool map -o $out/map.hdr --width ${smallest%x*} --height ${smallest#*x} --threads $threads")
done

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds; tool: $tool"
echo "shared libraries of the tool: $(ldd "$tool" | wc -l)"

for ((round = 1; round <= rounds; ++round)); do
    printf '\rround %d of %d' "$round" "$rounds" >&2
    for i in "${!commands[@]}"; do
        command="${commands[$i]#*|}"
        rm -f "$out"/map.* "$out"/start.hdr
        hyperfine -N --runs 1 --style none --export-json "$out/t.$i.$round.json" \
            "$command" >/dev/null 2>&1 ||
            { echo; echo "whole_process.sh: failed: $command" >&2; exit 1; }
    done
done
echo >&2
for i in "${!commands[@]}"; do
    rm -f "$out"/map.* "$out"/start.hdr
    /usr/bin/time -f "%M" -o "$out/m.$i" ${commands[$i]#*|} >/dev/null 2>&1
done

python3 - "$out" "$rounds" "${commands[@]}" <<'EOF'
import json, statistics, sys
out, rounds, commands = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
medians = {}
print(f"{'command':40} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'user ms':>8} {'sys ms':>7} {'peak MiB':>9}")
for i, entry in enumerate(commands):
    name = entry.split("|", 1)[0]
    times, user, system = [], [], []
    for r in range(1, rounds + 1):
        with open(f"{out}/t.{i}.{r}.json") as f:
            result = json.load(f)["results"][0]
        times += result["times"]
        user.append(result["user"])
        system.append(result["system"])
    with open(f"{out}/m.{i}") as f:
        peak_mib = int(f.read().split()[-1]) / 1024
    ms = [t * 1000 for t in times]
    print(f"{name:40} {statistics.median(ms):10.1f} {min(ms):8.1f} {max(ms):8.1f} "
          f"{statistics.median(user) * 1000:8.1f} {statistics.median(system) * 1000:7.1f} {peak_mib:9.1f}")
    medians[name] = statistics.median(ms)
small, large = medians["render fast 16x8, 1 worker"], medians["render fast 1920x1080, 1 worker"]
print(f"fast render per ray, 1 worker: {(large - small) * 1e6 / (1920 * 1080 - 16 * 8):.1f} ns "
      "(1920x1080 less 16x8, medians)")
EOF
