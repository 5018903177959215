"""The show's two models, built and exported by Blender run headless:

    blender -b --factory-startup -P tools/assets/models.py

Writes velmora/assets/morvek.gltf and blackhole.gltf (each with its .bin). Blender is Z up; the
exporter turns that into glTF's Y up. Every animated object gets its own action; the exported
animations are then merged into the one clip the show plays, "Animation0"."""
import json
import math
import os

import bpy
import bmesh
from mathutils import Matrix, Vector

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.path.normpath(os.path.join(HERE, "..", "..", "velmora", "assets"))
FPS = 24


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = FPS
    return scene


def material(name, color, metallic=0.0, roughness=0.5, emission=None, emission_image=None):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    mat.use_backface_culling = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*color, 1.0)
    bsdf.inputs["Metallic"].default_value = metallic
    bsdf.inputs["Roughness"].default_value = roughness
    bsdf.inputs["Specular"].default_value = 0.5
    if emission is not None:
        bsdf.inputs["Emission"].default_value = (*emission, 1.0)
        bsdf.inputs["Emission Strength"].default_value = 1.0
    if emission_image is not None:
        tex = mat.node_tree.nodes.new("ShaderNodeTexImage")
        tex.image = bpy.data.images.load(emission_image)
        mat.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
        mat.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Emission"])
    return mat


def finish_mesh(obj, mat, bevel=None, subdiv=0):
    obj.data.materials.clear()
    obj.data.materials.append(mat)
    if bevel is not None:
        mod = obj.modifiers.new("Bevel", "BEVEL")
        mod.width = bevel
        mod.segments = 4
    if subdiv:
        mod = obj.modifiers.new("Subdivision", "SUBSURF")
        mod.levels = subdiv
        mod.render_levels = subdiv
    for poly in obj.data.polygons:
        poly.use_smooth = True
    return obj


def add_part(kind, name, parent, location, mat, scale=(1, 1, 1), offset=(0, 0, 0), rotation=(0, 0, 0), **kw):
    """A mesh object whose origin (its pivot) sits at `location` (in the parent's frame) and whose
    geometry is moved by `offset` from that pivot."""
    ops = {
        "sphere": lambda: bpy.ops.mesh.primitive_uv_sphere_add(segments=48, ring_count=24, radius=1.0),
        "cube": lambda: bpy.ops.mesh.primitive_cube_add(size=2.0),
        "cylinder": lambda: bpy.ops.mesh.primitive_cylinder_add(vertices=32, radius=1.0, depth=2.0),
        "torus": lambda: bpy.ops.mesh.primitive_torus_add(major_segments=48, minor_segments=16,
                                                          major_radius=1.0, minor_radius=kw.pop("minor", 0.2)),
    }
    ops[kind]()
    obj = bpy.context.active_object
    obj.name = name
    obj.data.name = name
    obj.data.transform(Matrix.Translation(Vector(offset)) @ Matrix.Diagonal((*scale, 1.0)) @
                       _euler_matrix(rotation))
    obj.location = location
    if parent is not None:
        obj.parent = parent
    return finish_mesh(obj, mat, **kw)


def _euler_matrix(rot):
    from mathutils import Euler
    return Euler(rot, "XYZ").to_matrix().to_4x4()


def key_loop(obj, frames, fn):
    """Keys location, rotation and scale from fn(phase in [0, 1)) -> (loc, rot, scale) at each
    frame in `frames`; the last key repeats the first exactly, so the clip loops without a jump."""
    obj.rotation_mode = "XYZ"
    first = None
    for i, f in enumerate(frames):
        phase = i / (len(frames) - 1)
        value = first if i == len(frames) - 1 else fn(phase)
        if first is None:
            first = value
        loc, rot, scale = value
        if loc is not None:
            obj.location = loc
            obj.keyframe_insert("location", frame=f)
        if rot is not None:
            obj.rotation_euler = rot
            obj.keyframe_insert("rotation_euler", frame=f)
        if scale is not None:
            obj.scale = scale
            obj.keyframe_insert("scale", frame=f)
    for fc in obj.animation_data.action.fcurves:
        for kp in fc.keyframe_points:
            kp.interpolation = "LINEAR"
    obj.animation_data.action.name = obj.name + "Action"


def export(path, last_frame):
    scene = bpy.context.scene
    scene.frame_start = 1
    scene.frame_end = last_frame
    bpy.ops.export_scene.gltf(
        filepath=path, export_format="GLTF_SEPARATE", export_yup=True, export_apply=True,
        export_texcoords=True, export_normals=True, export_materials="EXPORT", export_cameras=False,
        export_lights=False, export_skins=False, export_animations=True, export_force_sampling=True,
        export_frame_range=True, export_nla_strips=False, export_optimize_animation_size=False, export_def_bones=False,
        export_image_format="AUTO", export_extras=False, check_existing=False)
    merge_animations(path)


def merge_animations(path):
    """One clip named "Animation0" from every exported animation; the channels target distinct
    nodes, so the samplers only need renumbering."""
    with open(path) as f:
        doc = json.load(f)
    anims = doc.get("animations", [])
    channels, samplers = [], []
    for a in anims:
        base = len(samplers)
        samplers.extend(a["samplers"])
        for c in a["channels"]:
            c = dict(c)
            c["sampler"] += base
            channels.append(c)
    for s in samplers:
        s["interpolation"] = "LINEAR"
    continuous_rotations(path, doc, [samplers[c["sampler"]]["output"] for c in channels
                                     if c["target"]["path"] == "rotation"])
    doc["animations"] = [{"name": "Animation0", "channels": channels, "samplers": samplers}]
    doc["asset"]["generator"] = "velmora tools/assets/models.py (Blender glTF 2.0 exporter)"
    with open(path, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def continuous_rotations(path, doc, accessors):
    """The exporter writes each sampled quaternion with its own sign, so a key can flip to the
    far side (a full turn at 360 degrees): flip such keys back, so neighbouring keys are less
    than a half-turn apart and interpolation takes the short way."""
    import struct
    bin_path = os.path.join(os.path.dirname(path), doc["buffers"][0]["uri"])
    with open(bin_path, "rb") as f:
        data = bytearray(f.read())
    for a in set(accessors):
        acc = doc["accessors"][a]
        view = doc["bufferViews"][acc["bufferView"]]
        assert acc["componentType"] == 5126 and acc["type"] == "VEC4" and view.get("byteStride", 16) == 16
        base = view.get("byteOffset", 0) + acc.get("byteOffset", 0)
        prev = None
        for k in range(acc["count"]):
            q = list(struct.unpack_from("<4f", data, base + 16 * k))
            if prev is not None and sum(x * y for x, y in zip(prev, q)) < 0:
                q = [-x for x in q]
                struct.pack_into("<4f", data, base + 16 * k, *q)
            prev = q
        # Bounds stay valid under the flips only if they are recomputed.
        acc["min"] = [min(struct.unpack_from("<4f", data, base + 16 * k)[i] for k in range(acc["count"])) for i in range(4)]
        acc["max"] = [max(struct.unpack_from("<4f", data, base + 16 * k)[i] for k in range(acc["count"])) for i in range(4)]
    with open(bin_path, "wb") as f:
        f.write(data)


def astronaut():
    reset()
    suit = material("Suit", (0.86, 0.87, 0.88), roughness=0.6)
    trim = material("SuitTrim", (0.25, 0.28, 0.32), metallic=0.6, roughness=0.35)
    accent = material("Accent", (0.95, 0.42, 0.08), roughness=0.45)
    visor = material("Visor", (0.95, 0.68, 0.22), metallic=1.0, roughness=0.08)
    panel = material("ChestPanel", (0.1, 0.35, 0.85), metallic=0.2, roughness=0.3, emission=(0.05, 0.2, 0.6))

    root = bpy.data.objects.new("Morvek", None)
    bpy.context.scene.collection.objects.link(root)

    torso = add_part("cube", "Torso", root, (0, 0, 0.1), suit, scale=(0.26, 0.19, 0.3), bevel=0.12, subdiv=1)
    add_part("cube", "ChestPanel", torso, (0, -0.2, 0.06), panel, scale=(0.12, 0.025, 0.08), bevel=0.015)
    add_part("torus", "Belt", torso, (0, 0, -0.24), trim, scale=(0.26, 0.2, 0.45), minor=0.14)
    add_part("torus", "Collar", torso, (0, 0, 0.31), trim, scale=(0.17, 0.17, 0.5), minor=0.22)
    pack = add_part("cube", "Backpack", torso, (0, 0.27, 0.06), suit, scale=(0.22, 0.09, 0.26), bevel=0.05)
    add_part("cylinder", "TankL", pack, (-0.11, 0.09, 0.0), trim, scale=(0.055, 0.055, 0.22))
    add_part("cylinder", "TankR", pack, (0.11, 0.09, 0.0), trim, scale=(0.055, 0.055, 0.22))
    add_part("sphere", "PackLight", pack, (0.0, 0.02, 0.3), accent, scale=(0.035, 0.035, 0.035))

    head = add_part("sphere", "Head", torso, (0, 0, 0.34), suit, scale=(0.24, 0.24, 0.24), offset=(0, 0, 0.2))
    add_part("sphere", "Visor", head, (0, -0.1, 0.2), visor, scale=(0.19, 0.16, 0.15))
    add_part("cylinder", "Antenna", head, (0.16, 0.0, 0.38), trim, scale=(0.008, 0.008, 0.09))
    add_part("sphere", "AntennaTip", head, (0.16, 0.0, 0.47), accent, scale=(0.02, 0.02, 0.02))

    arms = {}
    for side, sx in (("L", -1), ("R", 1)):
        arm = add_part("cylinder", "Arm" + side, torso, (sx * 0.32, 0, 0.2), suit, scale=(0.075, 0.075, 0.24),
                       offset=(0, 0, -0.24))
        add_part("sphere", "Shoulder" + side, arm, (0, 0, 0), suit, scale=(0.095, 0.095, 0.095))
        add_part("torus", "Cuff" + side, arm, (0, 0, -0.46), accent, scale=(0.08, 0.08, 0.4), minor=0.25)
        add_part("sphere", "Glove" + side, arm, (0, 0, -0.54), trim, scale=(0.075, 0.07, 0.085))
        arms[side] = arm
    legs = {}
    for side, sx in (("L", -1), ("R", 1)):
        leg = add_part("cylinder", "Leg" + side, torso, (sx * 0.12, 0, -0.3), suit, scale=(0.09, 0.09, 0.27),
                       offset=(0, 0, -0.27))
        add_part("torus", "Knee" + side, leg, (0, 0, -0.3), trim, scale=(0.095, 0.095, 0.4), minor=0.2)
        add_part("cube", "Boot" + side, leg, (0, -0.03, -0.58), trim, scale=(0.1, 0.14, 0.06), bevel=0.04)
        legs[side] = leg

    seconds = 4
    frames = list(range(1, seconds * FPS + 2, 2))
    tau = 2 * math.pi
    d = math.radians
    key_loop(root, frames, lambda p: ((0, 0, 0.06 * math.sin(tau * p)),
                                      (d(4) * math.sin(tau * p + 1.0), d(3) * math.sin(tau * p), d(12) * math.sin(tau * p)),
                                      tuple([1.0 + 0.02 * math.sin(2 * tau * p)] * 3)))
    key_loop(head, frames, lambda p: (None, (d(6) * math.sin(2 * tau * p), 0, d(35) * math.sin(tau * p)), None))

    def wave(p):
        raise_ = 0.5 - 0.5 * math.cos(tau * p)
        return (None, (0, d(150) * raise_ + d(22) * raise_ * math.sin(4 * tau * p), 0), None)

    key_loop(arms["R"], frames, wave)
    key_loop(arms["L"], frames, lambda p: (None, (d(10) * math.sin(tau * p), -d(12) - d(6) * math.sin(tau * p), 0), None))
    key_loop(legs["L"], frames, lambda p: (None, (d(14) * math.sin(tau * p), -d(4), 0), None))
    key_loop(legs["R"], frames, lambda p: (None, (-d(14) * math.sin(tau * p) + d(8), d(4), 0), None))
    export(os.path.join(ASSETS, "morvek.gltf"), frames[-1])


def annulus(name, inner, outer, segments=128):
    """A flat ring with polar UVs: u runs round the ring (the texture's periodic axis), v outwards."""
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    uv = bm.loops.layers.uv.new("UVMap")
    rings = []
    for r in (inner, outer):
        rings.append([bm.verts.new((r * math.cos(tau_i(i, segments)), r * math.sin(tau_i(i, segments)), 0))
                      for i in range(segments + 1)])
    for i in range(segments):
        quad = [rings[0][i], rings[0][i + 1], rings[1][i + 1], rings[1][i]]
        face = bm.faces.new(quad)
        coords = [(i / segments, 0.0), ((i + 1) / segments, 0.0), ((i + 1) / segments, 1.0), (i / segments, 1.0)]
        for loop, c in zip(face.loops, coords):
            loop[uv].uv = c
    bmesh.ops.remove_doubles(bm, verts=[], dist=0.0)
    bm.to_mesh(mesh)
    bm.free()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    for poly in mesh.polygons:
        poly.use_smooth = True
    return obj


def tau_i(i, n):
    return 2 * math.pi * i / n


def black_hole():
    reset()
    horizon = material("EventHorizon", (0.005, 0.005, 0.008), roughness=0.95)
    ring = material("PhotonRing", (1.0, 0.85, 0.6), roughness=0.3, emission=(1.0, 0.75, 0.4))
    disk = material("AccretionDisk", (1.0, 1.0, 1.0), roughness=0.6, emission=(1.0, 1.0, 1.0),
                    emission_image=os.path.join(ASSETS, "blackhole_disk.png"))
    disk.use_backface_culling = False

    root = bpy.data.objects.new("BlackHole", None)
    bpy.context.scene.collection.objects.link(root)
    add_part("sphere", "Horizon", root, (0, 0, 0), horizon, scale=(0.34, 0.34, 0.34))
    add_part("torus", "PhotonRing", root, (0, 0, 0), ring, scale=(0.37, 0.37, 0.37), rotation=(math.radians(90), 0, 0),
             minor=0.03)
    tilt = bpy.data.objects.new("DiskTilt", None)
    bpy.context.scene.collection.objects.link(tilt)
    tilt.parent = root
    tilt.rotation_euler = (math.radians(12), math.radians(-8), 0)
    disk_obj = annulus("Disk", 0.42, 1.0)
    disk_obj.data.materials.append(disk)
    disk_obj.parent = tilt

    seconds = 8
    frames = [1 + i * seconds * FPS // 4 for i in range(5)]
    quarter = math.pi / 2
    disk_obj.rotation_mode = "XYZ"
    for i, f in enumerate(frames):
        disk_obj.rotation_euler = (0, 0, -quarter * i)
        disk_obj.keyframe_insert("rotation_euler", frame=f)
    for fc in disk_obj.animation_data.action.fcurves:
        for kp in fc.keyframe_points:
            kp.interpolation = "LINEAR"
    disk_obj.animation_data.action.name = "DiskAction"
    export(os.path.join(ASSETS, "blackhole.gltf"), frames[-1])


astronaut()
black_hole()
