"""Imports a model back into Blender and renders a still with Cycles on the CPU, to check the
exported file by eye:

    blender -b --factory-startup -P tools/assets/preview.py -- MODEL.gltf OUT.png [FRAME]"""
import math
import sys

import bpy
import numpy
from mathutils import Vector

# Debian 12's Blender 3.4 importer still uses numpy.bool, which numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

args = sys.argv[sys.argv.index("--") + 1:]
src, out = args[0], args[1]
frame = int(args[2]) if len(args) > 2 else 1
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=src)
scene = bpy.context.scene
scene.frame_set(frame)
cam_data = bpy.data.cameras.new("Cam")
cam = bpy.data.objects.new("Cam", cam_data)
scene.collection.objects.link(cam)
cam.location = Vector((1.2, -3.6, 0.9))
cam.rotation_euler = (math.radians(82), 0, math.radians(18))
scene.camera = cam
for loc, energy in (((3, -3, 4), 900), ((-4, -1, 2), 300), ((0, 4, 3), 500)):
    light = bpy.data.objects.new("Light", bpy.data.lights.new("Light", "POINT"))
    light.data.energy = energy
    light.location = loc
    scene.collection.objects.link(light)
world = bpy.data.worlds.new("World")
world.color = (0.02, 0.02, 0.04)
scene.world = world
scene.render.engine = "CYCLES"
scene.cycles.samples = 24
scene.cycles.use_denoising = False
scene.cycles.device = "CPU"
scene.render.resolution_x = 480
scene.render.resolution_y = 480
scene.render.filepath = out
bpy.ops.render.render(write_still=True)
