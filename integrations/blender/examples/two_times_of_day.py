"""The README's picture: one small scene lit by the add-on at two times of day,
side by side in one PNG.

    blender -b --factory-startup --python integrations/blender/examples/two_times_of_day.py -- \
        --tool build/release/skylight --output docs/two_times_of_day.png
"""

import argparse
import math
import os
import sys
import tempfile

import bpy

args = argparse.ArgumentParser()
args.add_argument("--tool", required=True)
args.add_argument("--output", required=True)
a = args.parse_args(sys.argv[sys.argv.index("--") + 1:])

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import skylight_sky  # noqa: E402

bpy.ops.wm.read_factory_settings(use_empty=True)
skylight_sky.register()
scene = bpy.context.scene
scene.world = bpy.data.worlds.new("World")
scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 128
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y = 320, 200
scene.view_settings.view_transform = "Filmic"
scene.view_settings.exposure = -5.5


def material(name, colour):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = colour + (1.0,)
    return m


def add(obj, colour):
    obj.data.materials.append(material(obj.name, colour))


bpy.ops.mesh.primitive_plane_add(size=400)
add(bpy.context.object, (0.35, 0.35, 0.33))
bpy.ops.mesh.primitive_cube_add(size=2, location=(-2.5, 0, 1))
add(bpy.context.object, (0.8, 0.8, 0.8))
bpy.ops.mesh.primitive_uv_sphere_add(radius=1, location=(0.5, 1.5, 1), segments=48, ring_count=24)
add(bpy.context.object, (0.8, 0.25, 0.2))
bpy.ops.mesh.primitive_cylinder_add(radius=0.5, depth=4, location=(2.5, -1, 2))
add(bpy.context.object, (0.2, 0.4, 0.8))
cam = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
cam.location = (11.0, -11.0, 2.5)
cam.rotation_euler = (math.radians(84), 0.0, math.radians(45))
scene.collection.objects.link(cam)
scene.camera = cam

# Munich, a spring day: morning sun in the south-east, evening sun low in the west.
frames = []
work = tempfile.mkdtemp()
for hour in (9.0, 17.5):
    bpy.ops.skylight.sky_from_place(latitude=48.14, longitude=11.58, utc_offset=1.0,
                                    date="2015-03-21", hour=hour, turbidity=2.5, width=512,
                                    north_deg=0.0, tool=os.path.abspath(a.tool))
    scene.render.filepath = os.path.join(work, "h%04.1f.png" % hour)
    scene.render.image_settings.file_format = "PNG"
    bpy.ops.render.render(write_still=True)
    frames.append(bpy.data.images.load(scene.render.filepath))

w, h = scene.render.resolution_x, scene.render.resolution_y
out = bpy.data.images.new("two_times", 2 * w, h)
px = [0.0] * (4 * 2 * w * h)
for k, im in enumerate(frames):
    src = list(im.pixels)
    for y in range(h):
        row = 4 * (y * 2 * w + k * w)
        px[row:row + 4 * w] = src[4 * y * w:4 * (y + 1) * w]
out.pixels = px
out.filepath_raw = os.path.abspath(a.output)
out.file_format = "PNG"
out.save()
print("wrote", out.filepath_raw)
