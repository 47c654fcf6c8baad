#!/usr/bin/env bash
#SBATCH --job-name=skylight-frames
#SBATCH --output=skylight-frames_%A_%a.log
# A sequence of frames rendered by a Slurm job array, each task its share:
#
#   sbatch --array=0-63 --cpus-per-task=8 scripts/skylight-frames.sbatch \
#       map --lat 48.14 --lon 11.58 --utc-offset +01:00 --width 512 --height 256 \
#       --from 2015-01-01T00:00 --to 2015-12-31T23:59 --step 10m -o frames/sky_%06d.exr
#
# The arguments are those of `skylight map` (or another command that takes
# --from/--to/--step) for the whole sequence. Each task renders the frames
# whose number is its index modulo the number of tasks: the tool reads
# SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT itself (arrays such as 1-64
# or 0-126:2 work too; a list such as 1,5,7 is refused). Every task writes
# the same index of the whole sequence. Frames appear only when complete;
# add --resume to resubmit the array after a failure without rendering the
# frames that exist again. The output folder must exist.
#
# SKYLIGHT names the tool (default: skylight on PATH); sbatch passes the
# submitting shell's environment on. The tool uses the cores the task may
# run on.
set -euo pipefail

skylight=${SKYLIGHT:-skylight}
if [ $# -eq 0 ]; then
    echo "skylight-frames: give the skylight command and its options (see the comment at the top)" >&2
    exit 2
fi
echo "skylight-frames: task ${SLURM_ARRAY_TASK_ID:-(none)} of ${SLURM_ARRAY_TASK_COUNT:-1}" \
    "on $(hostname), $skylight $*" >&2
exec "$skylight" "$@"
