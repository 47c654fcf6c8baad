"""The world and the lamps in the Blender scene, from the tool's outputs.

Every call to the tool comes first; the scene is changed only once they have
all succeeded, so that an error leaves it as it was.
"""

import math
import os
import tempfile

import bpy
from mathutils import Vector

from . import tool

SUN_LAMP = "Skylight Sun"
MOON_LAMP = "Skylight Moon"


def output_folder(scene):
    """Where the maps go: `skylight` beside the saved .blend, else a temporary folder."""
    if bpy.data.filepath:
        folder = bpy.path.abspath("//skylight")
    else:
        folder = os.path.join(tempfile.gettempdir(), "skylight")
    os.makedirs(folder, exist_ok=True)
    return folder


def _world(scene):
    if scene.world is None:
        scene.world = bpy.data.worlds.new("World")
    return scene.world


def _file_stem(name):
    return "".join(c if c.isalnum() or c in "-_" else "_" for c in name)


def _set_world_map(scene, image, width, north_deg):
    """Environment texture through a mapping that turns the map's frame (east
    at column 0, north at three quarters) onto the scene's: east on +X and
    north north_deg from +Y."""
    world = _world(scene)
    world.use_nodes = True
    nodes = world.node_tree.nodes
    links = world.node_tree.links
    for n in [n for n in nodes if n.name.startswith("Skylight ")]:
        nodes.remove(n)
    coords = nodes.new("ShaderNodeTexCoord")
    coords.name = "Skylight coordinates"
    mapping = nodes.new("ShaderNodeMapping")
    mapping.name = "Skylight mapping"
    mapping.vector_type = "POINT"
    # The environment texture puts -X at column 0 and -Y at three quarters;
    # the lookup is turned by 180 degrees less the scene's north angle.
    mapping.inputs["Rotation"].default_value = (0.0, 0.0, math.pi - math.radians(north_deg))
    env = nodes.new("ShaderNodeTexEnvironment")
    env.name = "Skylight map"
    env.image = image
    env.projection = "EQUIRECTANGULAR"
    background = nodes.get("Background") or nodes.new("ShaderNodeBackground")
    background.inputs["Strength"].default_value = 1.0
    output = nodes.get("World Output") or nodes.new("ShaderNodeOutputWorld")
    links.new(coords.outputs["Generated"], mapping.inputs["Vector"])
    links.new(mapping.outputs["Vector"], env.inputs["Vector"])
    links.new(env.outputs["Color"], background.inputs["Color"])
    links.new(background.outputs["Background"], output.inputs["Surface"])
    world.cycles.sampling_method = "MANUAL"
    world.cycles.sample_map_resolution = int(width)
    return env


def _lamp(scene, name):
    obj = bpy.data.objects.get(name)
    if obj is None or obj.type != "LIGHT" or obj.data.type != "SUN":
        if obj is not None:
            bpy.data.objects.remove(obj)
        obj = bpy.data.objects.new(name, bpy.data.lights.new(name, "SUN"))
    if obj.name not in scene.collection.objects and scene not in obj.users_scene:
        scene.collection.objects.link(obj)
    return obj


def _remove_lamp(name):
    obj = bpy.data.objects.get(name)
    if obj is not None:
        bpy.data.objects.remove(obj)


def _aim_lamp(obj, light, north_deg):
    """A Sun lamp shines along its -Z: +Z goes to the body's direction."""
    direction, diameter_deg, irradiance = light
    d = Vector(tool.rotate_north(direction, north_deg)).normalized()
    obj.rotation_mode = "QUATERNION"
    obj.rotation_quaternion = d.to_track_quat("Z", "Y")
    colour, strength = tool.lamp_settings(irradiance)
    obj.data.color = colour
    obj.data.energy = strength
    obj.data.angle = math.radians(diameter_deg)


def _load_image(path, sequence=False):
    image = bpy.data.images.load(path, check_existing=False)
    if sequence:
        image.source = "SEQUENCE"
    image.colorspace_settings.name = "Linear"
    return image


def sky_from_place(scene, p):
    """World image without the sun's disc, Sun lamp, and a Moon lamp when the
    moon is up."""
    exe = tool.find_tool(p.tool)
    args = (p.latitude, p.longitude, p.utc_offset, p.date, p.hour, p.turbidity)
    record = tool.probe(exe, *args, p.colour_space)
    world_name = _world(scene).name
    path = os.path.join(output_folder(scene), "%s.exr" % _file_stem(world_name))
    tool.sky_world(exe, path, *args, p.width, p.colour_space)
    sun = tool.light_record(record, "sun")
    moon = tool.light_record(record, "moon")
    if sun is None:
        raise tool.ToolError("skylight probe gave no light records (an older tool?)")

    # The tool is done: now the scene.
    old = bpy.data.images.get(os.path.basename(path))
    if old is not None:
        bpy.data.images.remove(old)
    image = _load_image(path)
    _set_world_map(scene, image, p.width, p.north_deg)
    _aim_lamp(_lamp(scene, SUN_LAMP), sun, p.north_deg)
    if tool.light_is_up(moon):
        _aim_lamp(_lamp(scene, MOON_LAMP), moon, p.north_deg)
    else:
        _remove_lamp(MOON_LAMP)
    return record


def sequence_from_place(scene, p):
    """An image-sequence world and the lamps keyframed at every frame of the
    index: scene frame frame_start + i shows the sequence's frame i."""
    exe = tool.find_tool(p.tool)
    world_name = _world(scene).name
    folder = os.path.join(output_folder(scene), _file_stem(world_name) + "_frames")
    pattern = os.path.join(folder, "sky_%04d.exr")
    index_path = os.path.join(folder, "sky_index.json")
    index = tool.sky_sequence(exe, pattern, index_path, p.latitude, p.longitude, p.utc_offset,
                              getattr(p, "from"), getattr(p, "to"), p.step, p.turbidity,
                              p.width, p.colour_space)
    frames = index.get("frames") or []
    if not frames:
        raise tool.ToolError("the sequence index lists no frames")
    lights = []
    for f in frames:
        sun = tool.light_record(f, "sun")
        if sun is None:
            raise tool.ToolError("the sequence index has no light records (an older tool?)")
        lights.append((f, sun, tool.light_record(f, "moon")))

    first_file = frames[0]["file"]
    image = _load_image(first_file if os.path.isabs(first_file) else os.path.join(
        os.getcwd(), first_file), sequence=True)
    env = _set_world_map(scene, image, p.width, p.north_deg)
    start = scene.frame_start
    first_number = int(frames[0]["frame"])
    env.image_user.frame_start = start
    env.image_user.frame_duration = len(frames)
    # The file shown at scene frame F is number F - frame_start + 1 + offset.
    env.image_user.frame_offset = first_number - 1
    env.image_user.use_auto_refresh = True
    scene.frame_end = start + len(frames) - 1

    sun_lamp = _lamp(scene, SUN_LAMP)
    moon_up = any(tool.light_is_up(m) for _, _, m in lights)
    moon_lamp = _lamp(scene, MOON_LAMP) if moon_up else None
    if not moon_up:
        _remove_lamp(MOON_LAMP)
    for obj in (o for o in (sun_lamp, moon_lamp) if o is not None):
        obj.animation_data_clear()
        obj.data.animation_data_clear()
    for i, (f, sun, moon) in enumerate(lights):
        frame = start + i
        _aim_lamp(sun_lamp, sun, p.north_deg)
        _key(sun_lamp, frame)
        if moon_lamp is not None:
            if tool.light_is_up(moon):
                _aim_lamp(moon_lamp, moon, p.north_deg)
            else:
                moon_lamp.data.energy = 0.0
            _key(moon_lamp, frame)
    return index


def _key(obj, frame):
    obj.keyframe_insert("rotation_quaternion", frame=frame)
    obj.data.keyframe_insert("energy", frame=frame)
    obj.data.keyframe_insert("color", frame=frame)
    obj.data.keyframe_insert("angle", frame=frame)
