"""Meshes with Blender's own tangents, for checking ours against a second implementation:

    blender -b --factory-startup -P tools/tangents/make_fixtures.py

Writes engine/quorvel_mesh/tests/data/tangents/*.glb: one triangulated, smooth-shaded mesh a
file with positions, normals, texture coordinates and tangents (Blender's exporter computes
them with MikkTSpace). Every mesh is triangulated before export, so that Blender's tangents are
computed over the very triangles the file holds (over quads, the algorithm splits them itself)."""
import math
import os

import bpy

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.normpath(os.path.join(HERE, "..", "..", "engine", "quorvel_mesh", "tests", "data", "tangents"))


def reset():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def smooth(obj):
    for poly in obj.data.polygons:
        poly.use_smooth = True


def triangulate(obj):
    mod = obj.modifiers.new("Triangulate", "TRIANGULATE")
    mod.quad_method = "FIXED"
    mod.ngon_method = "BEAUTY"
    mod.min_vertices = 4


def export(obj, name):
    bpy.ops.object.select_all(action="DESELECT")
    obj.select_set(True)
    bpy.context.view_layer.objects.active = obj
    os.makedirs(OUT, exist_ok=True)
    bpy.ops.export_scene.gltf(
        filepath=os.path.join(OUT, name + ".glb"), export_format="GLB", use_selection=True,
        export_yup=True, export_apply=True, export_texcoords=True, export_normals=True,
        export_tangents=True, export_materials="NONE", export_colors=False, export_attributes=False,
        export_cameras=False, export_lights=False, export_skins=False, export_morph=False,
        export_animations=False, export_extras=False, check_existing=False)


def uv_sphere():
    reset()
    bpy.ops.mesh.primitive_uv_sphere_add(segments=24, ring_count=12, radius=1.0, calc_uvs=True)
    obj = bpy.context.active_object
    smooth(obj)
    triangulate(obj)
    export(obj, "uv_sphere")


def torus():
    # The generated UVs wrap around both circles, so the mesh has a seam along each.
    reset()
    bpy.ops.mesh.primitive_torus_add(major_segments=24, minor_segments=10, major_radius=1.0,
                                     minor_radius=0.35, generate_uvs=True)
    obj = bpy.context.active_object
    smooth(obj)
    triangulate(obj)
    export(obj, "torus")


def mirrored():
    # A bumpy half sheet on x >= 0, mirrored across x = 0 with the same texture coordinates: the
    # mirrored half maps the texture the other way round, and the two halves meet at the welded
    # middle column, where u is 0 on both sides.
    reset()
    bpy.ops.mesh.primitive_grid_add(x_subdivisions=9, y_subdivisions=9, size=2.0, calc_uvs=True)
    obj = bpy.context.active_object
    for v in obj.data.vertices:
        x, y = v.co.x + 1.0, v.co.y
        v.co.x = x
        v.co.z = 0.25 * math.sin(2.0 * x) * math.cos(1.5 * y)
    # One texture coordinate a vertex: the grid's own give the corners of a vertex values a
    # last bit apart, which Blender keeps apart but the exporter's v -> 1 - v makes equal. v
    # stays in [0.5, 1], where 1 - v is exact.
    layer = obj.data.uv_layers.active.data
    for loop in obj.data.loops:
        co = obj.data.vertices[loop.vertex_index].co
        layer[loop.index].uv = (co.x / 2.0, 0.5 + (co.y + 1.0) / 4.0)
    mod = obj.modifiers.new("Mirror", "MIRROR")
    mod.use_axis = (True, False, False)
    mod.use_mirror_merge = True
    mod.use_mirror_u = False
    smooth(obj)
    triangulate(obj)
    export(obj, "mirrored_uvs")


def degenerate():
    # A flat sheet (so that every smooth normal is exactly the plane's, and copies of a vertex
    # weld) with a warped texture mapping. Its middle row of vertices is doubled (two rows at
    # the same places, the upper faces using one, the lower faces the other) and the two rows are
    # joined by zero-area triangles; three faces are repeated over fresh copies of their
    # vertices (Blender would drop a face repeated over the same vertices); the corner quad has
    # all four texture coordinates equal.
    reset()
    cols, rows = 7, 5
    mid = rows // 2
    verts, uvs = [], []

    def add(i, j):
        x, y = i / (cols - 1) * 2.0 - 1.0, j / (rows - 1) * 1.5
        if i >= cols - 2 and j >= rows - 2:
            uv = (1.0, 1.0)
        else:
            uv = (0.5 + 0.45 * x + 0.1 * math.sin(2.0 * y), 0.1 + 0.5 * y + 0.08 * x * x)
        verts.append((x, y, 0.0))
        uvs.append(uv)
        return len(verts) - 1

    lower = {(i, j): add(i, j) for j in range(rows) for i in range(cols)}
    upper = dict(lower)
    for i in range(cols):
        upper[(i, mid)] = add(i, mid)

    faces = []
    for j in range(rows - 1):
        grid = upper if j >= mid else lower
        for i in range(cols - 1):
            a, b, c, d = grid[(i, j)], grid[(i + 1, j)], grid[(i + 1, j + 1)], grid[(i, j + 1)]
            faces += [(a, b, c), (a, c, d)]
    for i in range(cols - 1):
        la, lb, ua, ub = lower[(i, mid)], lower[(i + 1, mid)], upper[(i, mid)], upper[(i + 1, mid)]
        faces += [(la, ub, ua), (la, lb, ub)]
    for f in (faces[0], faces[1], faces[9]):
        copy = []
        for v in f:
            verts.append(verts[v])
            uvs.append(uvs[v])
            copy.append(len(verts) - 1)
        faces.append(tuple(copy))

    mesh = bpy.data.meshes.new("degenerate")
    mesh.from_pydata(verts, [], faces)
    layer = mesh.uv_layers.new(name="UVMap")
    for loop in mesh.loops:
        layer.data[loop.index].uv = uvs[loop.vertex_index]
    obj = bpy.data.objects.new("degenerate", mesh)
    bpy.context.scene.collection.objects.link(obj)
    smooth(obj)
    export(obj, "degenerate")


def islands():
    # A cube unwrapped into one island a face (at different turns in the packed map), then
    # subdivided into a rounded, smooth-shaded blob.
    reset()
    bpy.ops.mesh.primitive_cube_add(size=2.0)
    obj = bpy.context.active_object
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    bpy.ops.uv.smart_project(angle_limit=math.radians(66.0), island_margin=0.02)
    bpy.ops.object.mode_set(mode="OBJECT")
    mod = obj.modifiers.new("Subdivision", "SUBSURF")
    mod.levels = 3
    mod.render_levels = 3
    smooth(obj)
    triangulate(obj)
    export(obj, "subdivided_islands")


uv_sphere()
torus()
mirrored()
degenerate()
islands()
