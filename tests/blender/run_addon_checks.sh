#!/usr/bin/env bash
# Runs the Blender add-on checks headless: run_addon_checks.sh TOOL [CHECK].
# Fails, and says so, when Blender is missing or cannot start.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="$1"
only="${2:-}"
blender="${BLENDER:-blender}"

if ! command -v "$blender" >/dev/null 2>&1; then
    echo "FAIL: Blender is not installed ('$blender' not found; scripts/setup installs it)"
    exit 1
fi
if ! version="$("$blender" -b --factory-startup --python-expr \
        "import bpy; print('blender-started', bpy.app.version_string)" 2>&1)" ||
   ! grep -q "blender-started" <<<"$version"; then
    echo "FAIL: Blender cannot start on this machine:"
    echo "$version" | tail -n 20
    exit 1
fi
echo "$version" | grep "blender-started"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$blender" -b --factory-startup --python-exit-code 1 \
    --python "$here/addon_checks.py" -- \
    --tool "$tool" --addon "$here/../../integrations/blender" --work "$work" --only "$only"
