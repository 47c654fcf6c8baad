"""The Blender add-on driven for real: run inside Blender,

    blender -b --factory-startup --python tests/blender/addon_checks.py -- \
        --tool build/dev/skylight --addon integrations/blender --work DIR [--only NAME]

Each check builds a small scene with the add-on's operators, renders it with
Cycles on the CPU and compares what the render shows with what the tool
says (its ephemeris and its probe's figures). Prints one line per check and
exits with 1 when any fails.
"""

import argparse
import json
import math
import os
import subprocess
import sys
import traceback

import bpy
from mathutils import Vector

LUMINOUS_EFFICACY = 683.0
REC709_LUMINANCE = (0.2126, 0.7152, 0.0722)

# A late afternoon in March at 45 N (local solar time: no zone) and a night
# two hours before the full moon culminates.
DAY = dict(latitude=45.0, longitude=-15.0, utc_offset=-1.0, date="2015-03-14", hour=15.0)
NIGHT = dict(latitude=45.0, longitude=-15.0, utc_offset=-1.0, date="2015-03-05", hour=23.0)
NORTH_DEG = 30.0  # the scene's north is turned, so that the mapping's rotation is tested


def arguments():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--addon", required=True, help="folder holding skylight_sky")
    p.add_argument("--work", required=True)
    p.add_argument("--only", default="")
    return p.parse_args(argv)


ARGS = arguments()


def load_addon():
    sys.path.insert(0, os.path.abspath(ARGS.addon))
    import skylight_sky
    skylight_sky.register()
    return skylight_sky


def fresh_scene(samples=64, size=(32, 32)):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    scene.cycles.use_denoising = False
    scene.cycles.seed = 1
    scene.cycles.max_bounces = 0  # direct light only: the plane faces nothing but the sky
    scene.render.resolution_x, scene.render.resolution_y = size
    scene.render.resolution_percentage = 100
    scene.render.threads_mode = "FIXED"
    scene.render.threads = 4
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0
    scene.world = bpy.data.worlds.new("World")
    return scene


def operator_args(place, **extra):
    a = dict(place, tool=os.path.abspath(ARGS.tool), turbidity=2.0, north_deg=NORTH_DEG,
             colour_space="rec709-d65")
    a.update(extra)
    return a


def run_operator(op, **kwargs):
    result = op(**kwargs)
    if "FINISHED" not in result:
        raise AssertionError("operator ended with %s" % result)


def tool_json(*args):
    out = subprocess.run([ARGS.tool] + list(args), check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def place_args(place):
    sign = "-" if place["utc_offset"] < 0 else "+"
    m = int(round(abs(place["utc_offset"]) * 60))
    return ["--lat", str(place["latitude"]), "--lon", str(place["longitude"]),
            "--utc-offset", "%s%02d:%02d" % (sign, m // 60, m % 60)]


def scene_direction(enu):
    a = math.radians(NORTH_DEG)
    return Vector((math.cos(a) * enu[0] - math.sin(a) * enu[1],
                   math.sin(a) * enu[0] + math.cos(a) * enu[1], enu[2])).normalized()


def render_pixels(scene, name):
    path = os.path.join(ARGS.work, name + ".exr")
    scene.render.image_settings.file_format = "OPEN_EXR"
    scene.render.image_settings.color_depth = "32"
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(path, check_existing=False)
    image.colorspace_settings.name = "Non-Color"
    w, h = image.size
    px = list(image.pixels)
    bpy.data.images.remove(image)
    return w, h, px


def mean_luminance(w, h, px):
    total = 0.0
    for i in range(w * h):
        r, g, b = px[4 * i:4 * i + 3]
        total += REC709_LUMINANCE[0] * r + REC709_LUMINANCE[1] * g + REC709_LUMINANCE[2] * b
    return total / (w * h)


def white_plane_camera(scene):
    """A white diffuse plane at z = 0 seen straight from above; its radiance
    is E / pi for the horizontal illuminance E."""
    mesh = bpy.data.meshes.new("plane")
    s = 50.0
    mesh.from_pydata([(-s, -s, 0), (s, -s, 0), (s, s, 0), (-s, s, 0)], [], [(0, 1, 2, 3)])
    plane = bpy.data.objects.new("plane", mesh)
    material = bpy.data.materials.new("white")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    nodes.clear()
    diffuse = nodes.new("ShaderNodeBsdfDiffuse")
    diffuse.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
    out = nodes.new("ShaderNodeOutputMaterial")
    material.node_tree.links.new(diffuse.outputs["BSDF"], out.inputs["Surface"])
    mesh.materials.append(material)
    scene.collection.objects.link(plane)
    cam = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    cam.data.type = "ORTHO"
    cam.data.ortho_scale = 2.0
    cam.location = (0.0, 0.0, 1.0)
    scene.collection.objects.link(cam)
    scene.camera = cam


def plane_illuminance_lux(scene, name):
    w, h, px = render_pixels(scene, name)
    return math.pi * LUMINOUS_EFFICACY * mean_luminance(w, h, px)


def within(value, reference, tolerance):
    return abs(value - reference) <= tolerance * abs(reference)


# --- the checks ------------------------------------------------------------

def check_camera_on_sun():
    """(a) A camera aimed at the ephemeris sun sees the map's brightest pixel
    (the disc drawn) at the centre of its image."""
    scene = fresh_scene(samples=4, size=(41, 41))
    run_operator(bpy.ops.skylight.sky_from_place, **operator_args(DAY, width=1024))
    # The add-on's world has no disc; this check needs it drawn.
    import skylight_sky.tool as t
    path = os.path.join(ARGS.work, "with_sun.exr")
    t.sky_map(os.path.abspath(ARGS.tool), path, DAY["latitude"], DAY["longitude"],
              DAY["utc_offset"], DAY["date"], DAY["hour"], 2.0, 1024, "rec709-d65",
              no_sun=False)
    env = scene.world.node_tree.nodes["Skylight map"]
    env.image = bpy.data.images.load(path, check_existing=False)
    env.interpolation = "Closest"
    bpy.data.objects.remove(bpy.data.objects["Skylight Sun"])
    eph = tool_json("ephemeris", "--json", "--date", DAY["date"], "--hour", str(DAY["hour"]),
                    *place_args(DAY))
    d = scene_direction(eph["sundir"])  # the sky frame: x east, y north, z up
    cam = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    fov = math.radians(8.0)
    cam.data.sensor_fit = "HORIZONTAL"
    cam.data.angle = fov
    cam.rotation_mode = "QUATERNION"
    cam.rotation_quaternion = d.to_track_quat("-Z", "Y")
    scene.collection.objects.link(cam)
    scene.camera = cam
    w, h, px = render_pixels(scene, "camera_on_sun")
    best = max(range(w * h), key=lambda i: px[4 * i] + px[4 * i + 1] + px[4 * i + 2])
    x, y = best % w + 0.5, best // w + 0.5
    # Angle from the image centre through the pinhole.
    f = (w / 2) / math.tan(fov / 2)
    off = math.degrees(math.atan(math.hypot(x - w / 2, y - h / 2) / f))
    return off <= 0.5, "brightest pixel %.3f deg from the centre (limit 0.5)" % off


def check_plane_illuminance():
    """(b) A white plane under the add-on's world and Sun lamp gives the
    probe's global horizontal illuminance; under the world alone its diffuse
    horizontal illuminance."""
    scene = fresh_scene(samples=256)
    run_operator(bpy.ops.skylight.sky_from_place, **operator_args(DAY, width=256))
    probe = tool_json("probe", "--json", "--colour-space", "rec709-d65", "--date", DAY["date"],
                      "--hour", str(DAY["hour"]), *place_args(DAY))
    white_plane_camera(scene)
    global_lux = plane_illuminance_lux(scene, "plane_global")
    bpy.data.objects.remove(bpy.data.objects["Skylight Sun"])
    diffuse_lux = plane_illuminance_lux(scene, "plane_diffuse")
    g_ref = probe["global_horizontal_illuminance_lux"]
    d_ref = probe["sky_diffuse_horizontal_illuminance_lux"]
    ok = within(global_lux, g_ref, 0.03) and within(diffuse_lux, d_ref, 0.03)
    return ok, "global %.0f lx against %.0f, diffuse %.0f lx against %.0f (3 %%)" % (
        global_lux, g_ref, diffuse_lux, d_ref)


def check_sequence_keys():
    """(c) A three-frame sequence keys the Sun lamp to each frame's sun (the
    ephemeris at the frame's local time)."""
    scene = fresh_scene()
    a = operator_args(DAY, width=32)
    for k in ("date", "hour"):
        a.pop(k)
    a.update({"from": "2015-03-14T09:00", "to": "2015-03-14T15:00", "step": "3h"})
    run_operator(bpy.ops.skylight.sequence_from_place, **a)
    lamp = bpy.data.objects["Skylight Sun"]
    index = json.load(open(os.path.join(os.path.dirname(
        bpy.path.abspath(scene.world.node_tree.nodes["Skylight map"].image.filepath)),
        "sky_index.json")))
    worst = 0.0
    frames = index["frames"]
    if len(frames) != 3:
        return False, "%d frames in the index, not 3" % len(frames)
    for i, f in enumerate(frames):
        scene.frame_set(scene.frame_start + i)
        axis = lamp.matrix_world.to_3x3() @ Vector((0.0, 0.0, 1.0))
        date, clock = f["local_time"].split("T")
        h, m, sec = (float(v) for v in clock.split(":"))
        eph = tool_json("ephemeris", "--json", "--date", date,
                        "--hour", repr(h + m / 60 + sec / 3600), *place_args(DAY))
        want = scene_direction(eph["sundir"])
        worst = max(worst, math.degrees(axis.angle(want)))
    return worst <= 0.1, "largest lamp error %.4f deg over 3 frames (limit 0.1)" % worst


def check_moon_night():
    """(d) With the moon up at night there is a Moon lamp and the plane is
    dark but not black."""
    scene = fresh_scene(samples=64)
    run_operator(bpy.ops.skylight.sky_from_place, **operator_args(NIGHT, width=128))
    if "Skylight Moon" not in bpy.data.objects:
        return False, "no Skylight Moon lamp"
    white_plane_camera(scene)
    lux = plane_illuminance_lux(scene, "plane_night")
    return 0.0 < lux < 10.0, "plane at night %.4g lx (dark, not black)" % lux


def check_tool_errors():
    """A bad date and a missing tool are reports; the scene is unchanged."""
    scene = fresh_scene()
    before = (len(bpy.data.objects), len(bpy.data.images), scene.world.use_nodes)
    problems = []
    for label, extra in (("bad date", dict(date="2015-13-40")),
                         ("missing tool", dict(tool="/nonexistent/skylight"))):
        try:
            bpy.ops.skylight.sky_from_place(**operator_args(DAY, width=32, **extra))
            problems.append(label + ": no error")
        except RuntimeError as e:  # an error report ends a background operator call so
            if "skylight" not in str(e):
                problems.append(label + ": report without the tool's message: " + str(e))
        after = (len(bpy.data.objects), len(bpy.data.images), scene.world.use_nodes)
        if after != before:
            problems.append(label + ": scene changed")
    return not problems, "; ".join(problems) or "both reported, scene unchanged"


CHECKS = [
    ("camera_on_sun", check_camera_on_sun),
    ("plane_illuminance", check_plane_illuminance),
    ("sequence_keys", check_sequence_keys),
    ("moon_night", check_moon_night),
    ("tool_errors", check_tool_errors),
]


def main():
    os.makedirs(ARGS.work, exist_ok=True)
    load_addon()
    failed = 0
    for name, check in CHECKS:
        if ARGS.only and name != ARGS.only:
            continue
        try:
            ok, detail = check()
        except Exception:
            ok, detail = False, traceback.format_exc()
        print("%s %s: %s" % ("PASS" if ok else "FAIL", name, detail), flush=True)
        failed += 0 if ok else 1
    print("blender add-on checks: %d failed" % failed, flush=True)
    sys.exit(1 if failed else 0)


main()
