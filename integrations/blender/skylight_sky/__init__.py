"""Skylight sky: a physically based sky and its sun and moon lamps for a place
and time, made by the `skylight` command-line tool."""

bl_info = {
    "name": "Skylight sky",
    "description": "Physical sky of a place and time with matching Sun and Moon lamps",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Properties > World > Skylight",
    "category": "Lighting",
}

if "bpy" in locals():
    import importlib
    importlib.reload(tool)  # noqa: F821
    importlib.reload(scene)  # noqa: F821
else:
    from . import tool, scene

import bpy
from bpy.props import EnumProperty, FloatProperty, IntProperty, PointerProperty, StringProperty

_colour_items = [(s, s, "") for s in tool.COLOUR_SPACES]


def _place_time_properties(cls):
    a = cls.__annotations__
    a["latitude"] = FloatProperty(name="Latitude", description="Degrees, north positive",
                                  default=45.0, min=-90.0, max=90.0)
    a["longitude"] = FloatProperty(name="Longitude", description="Degrees, east positive",
                                   default=-15.0, min=-180.0, max=180.0)
    a["utc_offset"] = FloatProperty(name="UTC offset", description="Hours, east positive",
                                    default=0.0, min=-14.0, max=14.0)
    a["turbidity"] = FloatProperty(name="Turbidity", default=2.0, min=1.0, max=64.0)
    a["width"] = IntProperty(name="Map width", description="Pixels; the height is half",
                             default=1024, min=8, max=16384)
    a["north_deg"] = FloatProperty(
        name="North", description="Direction of north in the scene, degrees from +Y "
        "counter-clockwise seen from above", default=0.0, min=-360.0, max=360.0)
    a["colour_space"] = EnumProperty(name="Colour space", items=_colour_items,
                                     default="rec709-d65")
    a["tool"] = StringProperty(name="Tool", description="Path of the skylight tool (empty: "
                               "found on PATH or next to the add-on)", default="",
                               subtype="FILE_PATH")
    return cls


@_place_time_properties
class SkylightSettings(bpy.types.PropertyGroup):
    __annotations__ = {
        "date": StringProperty(name="Date", description="YYYY-MM-DD", default="2015-03-14"),
        "hour": FloatProperty(name="Hour", description="Local clock hour", default=15.9,
                              min=0.0, max=24.0),
        "first": StringProperty(name="From", default="2015-03-14T06:00"),
        "last": StringProperty(name="To", default="2015-03-14T18:00"),
        "step": StringProperty(name="Step", default="1h"),
    }


_OPERATOR_FIELDS = ("latitude", "longitude", "utc_offset", "turbidity", "width", "north_deg",
                    "colour_space", "tool")


def _take_unset_from_settings(op, context, names):
    settings = context.scene.skylight
    for name in names:
        if not op.properties.is_property_set(name):
            setattr(op, name, getattr(settings, name))


@_place_time_properties
class SKYLIGHT_OT_sky_from_place(bpy.types.Operator):
    """World and Sun (and Moon) lamps of the place and time"""
    bl_idname = "skylight.sky_from_place"
    bl_label = "Sky from place"
    bl_options = {"REGISTER", "UNDO"}
    __annotations__ = {
        "date": StringProperty(name="Date", description="YYYY-MM-DD", default="2015-03-14"),
        "hour": FloatProperty(name="Hour", default=15.9, min=0.0, max=24.0),
    }

    def invoke(self, context, event):
        _take_unset_from_settings(self, context, _OPERATOR_FIELDS + ("date", "hour"))
        return self.execute(context)

    def execute(self, context):
        try:
            scene.sky_from_place(context.scene, self)
        except tool.ToolError as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        return {"FINISHED"}


@_place_time_properties
class SKYLIGHT_OT_sequence_from_place(bpy.types.Operator):
    """An image-sequence world and keyframed lamps from a map sequence"""
    bl_idname = "skylight.sequence_from_place"
    bl_label = "Sequence from place"
    bl_options = {"REGISTER", "UNDO"}
    __annotations__ = {
        # `from` is a Python keyword: the property is reached with getattr.
        "from": StringProperty(name="From", description="YYYY-MM-DDTHH:MM",
                               default="2015-03-14T06:00"),
        "to": StringProperty(name="To", description="YYYY-MM-DDTHH:MM",
                             default="2015-03-14T18:00"),
        "step": StringProperty(name="Step", description="90s, 10m, 1h, 1d", default="1h"),
    }

    def invoke(self, context, event):
        _take_unset_from_settings(self, context, _OPERATOR_FIELDS)
        settings = context.scene.skylight
        for name, source in (("from", "first"), ("to", "last"), ("step", "step")):
            if not self.properties.is_property_set(name):
                setattr(self, name, getattr(settings, source))
        return self.execute(context)

    def execute(self, context):
        try:
            scene.sequence_from_place(context.scene, self)
        except tool.ToolError as e:
            self.report({"ERROR"}, str(e))
            return {"CANCELLED"}
        return {"FINISHED"}


class SKYLIGHT_PT_world(bpy.types.Panel):
    bl_label = "Skylight"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "world"

    def draw(self, context):
        s = context.scene.skylight
        col = self.layout.column()
        for name in ("latitude", "longitude", "utc_offset", "date", "hour", "turbidity",
                     "width", "north_deg", "colour_space", "tool"):
            col.prop(s, name)
        col.operator(SKYLIGHT_OT_sky_from_place.bl_idname)
        box = col.box()
        for name in ("first", "last", "step"):
            box.prop(s, name)
        box.operator(SKYLIGHT_OT_sequence_from_place.bl_idname)


_classes = (SkylightSettings, SKYLIGHT_OT_sky_from_place, SKYLIGHT_OT_sequence_from_place,
            SKYLIGHT_PT_world)


def register():
    for cls in _classes:
        bpy.utils.register_class(cls)
    bpy.types.Scene.skylight = PointerProperty(type=SkylightSettings)


def unregister():
    del bpy.types.Scene.skylight
    for cls in reversed(_classes):
        bpy.utils.unregister_class(cls)
