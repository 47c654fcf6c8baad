"""Running the `skylight` tool and reading what it prints.

Kept free of bpy so that it can be used (and tested) outside Blender.
"""

import json
import math
import os
import shutil
import subprocess

# Rec.709 luminance weights: a lamp's colour is normalised to luminance 1 in
# the host's scene-linear space, so that its strength is the irradiance's
# luminance component (W/m2 weighted by the photopic curve, lux / 683).
LUMINANCE_WEIGHTS = (0.2126, 0.7152, 0.0722)

COLOUR_SPACES = ("rec709-d65", "rec709-e", "acescg", "xyz")


class ToolError(Exception):
    """The tool is missing or said no; the message is the tool's own."""


def find_tool(given=""):
    """The tool's path: the one given, else `skylight` on PATH, else next to
    the add-on (the add-on folder or its `bin` folder)."""
    if given:
        path = os.path.abspath(os.path.expanduser(given))
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise ToolError("skylight tool not found: %s" % path)
        return path
    on_path = shutil.which("skylight")
    if on_path:
        return on_path
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "skylight"), os.path.join(here, "bin", "skylight"),
                      os.path.join(os.path.dirname(here), "skylight")):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    raise ToolError("skylight tool not found on PATH nor next to the add-on; "
                    "give its path in the Skylight panel")


def run(tool, args):
    """Runs the tool; its stdout on success, ToolError with its last error
    line otherwise."""
    try:
        done = subprocess.run([tool] + list(args), capture_output=True, text=True)
    except OSError as e:
        raise ToolError("cannot run %s: %s" % (tool, e.strerror or e)) from e
    if done.returncode != 0:
        lines = [l for l in done.stderr.splitlines() if l.strip()]
        message = lines[-1] if lines else "exit status %d" % done.returncode
        if not message.startswith("skylight"):
            message = "skylight: " + message
        raise ToolError(message)
    return done.stdout


def utc_offset_text(hours):
    """+HH:MM of a UTC offset in hours (east positive)."""
    sign = "-" if hours < 0 else "+"
    minutes = int(round(abs(hours) * 60.0))
    return "%s%02d:%02d" % (sign, minutes // 60, minutes % 60)


def place_time_args(latitude, longitude, utc_offset, turbidity):
    return ["--lat", repr(float(latitude)), "--lon", repr(float(longitude)),
            "--utc-offset", utc_offset_text(utc_offset),
            "--set", "turbidity=%r" % float(turbidity)]


def probe(tool, latitude, longitude, utc_offset, date, hour, turbidity, colour_space):
    out = run(tool, ["probe", "--json", "--date", date, "--hour", repr(float(hour)),
                     "--colour-space", colour_space]
              + place_time_args(latitude, longitude, utc_offset, turbidity))
    try:
        return json.loads(out)
    except ValueError as e:
        raise ToolError("skylight probe printed no JSON: %s" % e) from e


def world_args(width, colour_space):
    """The world's image: the shader's sky in the map's layout (latitude-longitude,
    east at column 0), integrated for every pixel (accurate mode), without the
    sun's disc: the lamp is the sun. The shader's sky is the one the probe's
    figures integrate, so the world and the lamp add up to its global
    horizontal illuminance."""
    return ["--camera", "latlong", "--mode", "accurate", "--no-sun",
            "--width", str(int(width)), "--height", str(max(1, int(width) // 2)),
            "--colour-space", colour_space]


def sky_world(tool, path, latitude, longitude, utc_offset, date, hour, turbidity, width,
              colour_space):
    run(tool, ["render", "-o", path, "--date", date, "--hour", repr(float(hour))]
        + world_args(width, colour_space)
        + place_time_args(latitude, longitude, utc_offset, turbidity))


def sky_map(tool, path, latitude, longitude, utc_offset, date, hour, turbidity, width,
            colour_space, no_sun=True):
    """The sky object's map (`skylight map`), with or without the sun's disc."""
    args = ["map", "-o", path, "--date", date, "--hour", repr(float(hour)),
            "--width", str(int(width)), "--height", str(max(1, int(width) // 2)),
            "--colour-space", colour_space]
    if no_sun:
        args.append("--no-sun")
    run(tool, args + place_time_args(latitude, longitude, utc_offset, turbidity))


def sky_sequence(tool, pattern, index, latitude, longitude, utc_offset, first, last, step,
                 turbidity, width, colour_space):
    """Renders the world's images of a sequence and returns its JSON index."""
    run(tool, ["render", "-o", pattern, "--index", index, "--from", first, "--to", last,
               "--step", step] + world_args(width, colour_space)
        + place_time_args(latitude, longitude, utc_offset, turbidity))
    try:
        with open(index) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise ToolError("cannot read the sequence index %s: %s" % (index, e)) from e


def rotate_north(v, north_deg):
    """A map-frame vector (x east, y north, z up) in scene axes whose north
    lies north_deg from +Y, counter-clockwise seen from above."""
    a = math.radians(north_deg)
    c, s = math.cos(a), math.sin(a)
    return (c * v[0] - s * v[1], s * v[0] + c * v[1], v[2])


def lamp_settings(irradiance_rgb):
    """(colour, strength) of a lamp giving this RGB irradiance: the colour
    with luminance 1, the strength the luminance."""
    r, g, b = (max(0.0, float(c)) for c in irradiance_rgb)
    y = LUMINANCE_WEIGHTS[0] * r + LUMINANCE_WEIGHTS[1] * g + LUMINANCE_WEIGHTS[2] * b
    if y <= 0.0:
        return (1.0, 1.0, 1.0), 0.0
    return (r / y, g / y, b / y), y


def light_record(record, body):
    """(direction, diameter_deg, irradiance_rgb) of "sun" or "moon" from a
    probe object or an index frame, or None when the body gives no light."""
    d = record.get(body + "_direction_enu")
    e = record.get(body + "_irradiance_rgb")
    a = record.get(body + "_angular_diameter_deg")
    if d is None or e is None or a is None:
        return None
    return tuple(float(c) for c in d), float(a), tuple(float(c) for c in e)


def light_is_up(light):
    return light is not None and light[0][2] > 0.0 and max(light[2]) > 0.0
