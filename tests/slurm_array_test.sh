#!/usr/bin/env bash
# A sequence rendered by a Slurm job array of 4 tasks on a one-node cluster
# on this machine (scripts/slurm-local) must be, file for file and byte for
# byte, the sequence one process renders, index included. Fails, saying so,
# when the cluster cannot be started.
#
#   tests/slurm_array_test.sh SKYLIGHT_TOOL
set -euo pipefail

tool=$(realpath "$1")
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/skylight-slurm-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir local array

# 13 frames over a sunrise, small maps.
sequence=(map --lat 48.14 --lon 11.58 --utc-offset +02:00 --width 96 --height 48
    --from 2015-06-21T04:00 --to 2015-06-21T07:00 --step 15m)

# Outside any job array, whatever the environment this test runs in.
env -u SLURM_ARRAY_TASK_ID -u SLURM_ARRAY_TASK_COUNT -u SLURM_ARRAY_TASK_MIN \
    -u SLURM_ARRAY_TASK_MAX -u SLURM_ARRAY_TASK_STEP "$tool" "${sequence[@]}" -o local/sky_%04d.exr

cat >submit.sh <<EOS
#!/usr/bin/env bash
set -euo pipefail
sbatch --wait --quiet --array=0-3 --time=5 --output="$work/task_%a.log" \
    "$repo/scripts/skylight-frames.sbatch" ${sequence[*]} -o array/sky_%04d.exr
EOS
chmod +x submit.sh
status=0
SKYLIGHT="$tool" timeout 240 "$repo/scripts/slurm-local" ./submit.sh || status=$?
if [ $status -ne 0 ]; then
    for log in task_*.log; do [ -e "$log" ] && { echo "--- $log"; cat "$log"; }; done
    echo "slurm_array_test: the array job did not run (status $status)" >&2
    exit 1
fi

# Every task announced itself as its own array task.
for i in 0 1 2 3; do
    grep -q "task $i of 4" "task_$i.log" || { echo "task $i: no log" >&2; exit 1; }
done
local_files=$(cd local && ls)
array_files=$(cd array && ls)
if [ "$local_files" != "$array_files" ]; then
    echo "the array wrote other files than the local run:" >&2
    diff <(echo "$local_files") <(echo "$array_files") >&2 || true
    exit 1
fi
[ "$(echo "$local_files" | grep -c '\.exr$')" -eq 13 ] || { echo "expected 13 frames" >&2; exit 1; }
# The index names the files by pattern; those differ by folder only.
for f in $local_files; do
    if [ "${f##*.}" = json ]; then
        cmp <(sed 's#local/#X/#' "local/$f") <(sed 's#array/#X/#' "array/$f") ||
            { echo "index $f differs" >&2; exit 1; }
    else
        cmp "local/$f" "array/$f" || { echo "frame $f differs" >&2; exit 1; }
    fi
done
echo "slurm_array_test: 13 frames from 4 array tasks equal the local run"
