"""Mutators that add a small piece written for one class of WGSL's rules, where one-token edits
seldom land: aliasing of pointer arguments, pipeline-creation errors that override values make,
the texture built-ins on every texture type, the lexer's rarer shapes, exact conversions at the
ends of a type's range, types and address spaces WGSL has not, override-sized arrays, long
else-if chains, phony assignments of resources, the structures modf and frexp return, branches on
derivatives and samples, locations in every struct, access modes outside storage, bitcasts of
abstract integers and f16 pairs, functions at the parameter limit, abstract negation, long flat
chains of one operator, structs an @align raises, and language features with their requires.

A piece is module-scope declarations plus a statement, which goes into a new entry point of the
stage it needs, or into a body of the program when it needs none. Names start with `oracle_`, and
the bindings use group 3, so that they meet nothing of the program's own.
"""

import re

from wgsl_tokens import KEYWORDS, strip_blanks

# (declarations, statement, where): where is "fragment" or "compute" for a new entry point of that
# stage, "body" for a statement inside one of the program's function bodies, "" for none.
ALIASING = [
    # The same root through two pointer parameters, in every way it can be reached.
    ("var<private> oracle_a: i32;\nfn oracle_f(p: ptr<private, i32>, q: ptr<private, i32>) { *p = 1; *q = 2; }",
     "oracle_f(&oracle_a, &oracle_a);", "body"),
    ("fn oracle_f(p: ptr<function, i32>, q: ptr<function, i32>) { *p = 1; *q = 2; }",
     "var oracle_v: i32; oracle_f(&oracle_v, &oracle_v);", "body"),
    ("fn oracle_f(p: ptr<function, i32>, q: ptr<function, i32>) { *p = *q; }",
     "var oracle_v: array<i32, 2>; oracle_f(&oracle_v[0], &oracle_v[1]);", "body"),
    ("fn oracle_f(p: ptr<function, i32>, q: ptr<function, i32>) { *p = 1; _ = *q; }",
     "var oracle_v: i32; let oracle_p = &oracle_v; oracle_f(oracle_p, &oracle_v);", "body"),
    ("var<private> oracle_a: i32;\nfn oracle_g(p: ptr<private, i32>, q: ptr<private, i32>) { *p = *q; }\n"
     "fn oracle_f(p: ptr<private, i32>, q: ptr<private, i32>) { oracle_g(p, q); }",
     "oracle_f(&oracle_a, &oracle_a);", "body"),
    ("var<workgroup> oracle_a: atomic<u32>;\n"
     "fn oracle_f(p: ptr<workgroup, atomic<u32>>, q: ptr<workgroup, atomic<u32>>) { atomicAdd(p, 1u); atomicAdd(q, 1u); }",
     "oracle_f(&oracle_a, &oracle_a);", "compute"),
    # A pointer written while the function reads its root global by name.
    ("var<private> oracle_a: i32;\nfn oracle_f(p: ptr<private, i32>) { *p = oracle_a + 1; }",
     "oracle_f(&oracle_a);", "body"),
    ("var<private> oracle_a: i32;\nfn oracle_f(p: ptr<private, i32>) -> i32 { return *p + oracle_a; }",
     "_ = oracle_f(&oracle_a);", "body"),
    # Both only read, or different roots: no aliasing error.
    ("var<private> oracle_a: i32;\nfn oracle_f(p: ptr<private, i32>, q: ptr<private, i32>) -> i32 { return *p + *q; }",
     "_ = oracle_f(&oracle_a, &oracle_a);", "body"),
    ("var<private> oracle_a: i32;\nvar<private> oracle_b: i32;\n"
     "fn oracle_f(p: ptr<private, i32>, q: ptr<private, i32>) { *p = 1; *q = 2; }",
     "oracle_f(&oracle_a, &oracle_b);", "body"),
    ("var<private> oracle_a: array<i32, 4>;\nfn oracle_f(p: ptr<private, i32>, q: ptr<private, i32>) { *p = 1; *q = 2; }",
     "oracle_f(&oracle_a[0], &oracle_a[1]);", "body"),
]

# Override values that a run-time expression turns into a pipeline-creation error; the value is
# drawn from OVERRIDE_EDGES for each piece.
OVERRIDE_ARGUMENTS = [
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: i32;", "oracle_x = clamp(oracle_x, oracle_o, 2);"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: i32;", "oracle_x = oracle_x / oracle_o;"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: i32;", "oracle_x = oracle_x % oracle_o;"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: i32;", "oracle_x /= oracle_o;"),
    ("override oracle_o: u32 = {u};\nvar<private> oracle_x: u32;", "oracle_x = oracle_x << oracle_o;"),
    ("override oracle_o: u32 = {u};\nvar<private> oracle_x: i32;", "oracle_x = oracle_x >> oracle_o;"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: vec3<f32>;", "oracle_x[oracle_o] = 1.0;"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: mat2x2<f32>;", "_ = oracle_x[oracle_o];"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: array<f32, 4>;", "_ = oracle_x[oracle_o];"),
    ("override oracle_o: u32 = {u};\nvar<private> oracle_x: u32;", "oracle_x = extractBits(oracle_x, oracle_o, 1u);"),
    ("override oracle_o: u32 = {u};\nvar<private> oracle_x: u32;",
     "oracle_x = insertBits(oracle_x, 1u, 4u, oracle_o);"),
    ("override oracle_o: f32 = {f};\nvar<private> oracle_x: f32;", "oracle_x = smoothstep(oracle_o, 1.0, oracle_x);"),
    ("override oracle_o: i32 = {i};\nvar<private> oracle_x: f32;", "oracle_x = ldexp(oracle_x, oracle_o);"),
    ("override oracle_o: f32 = {f};\nvar<private> oracle_x: f32;", "oracle_x = pow(oracle_o, oracle_x);"),
]
OVERRIDE_SUBGROUP = ("enable subgroups;", "override oracle_o: u32 = {u};\nvar<private> oracle_x: f32;",
                     "oracle_x = subgroupShuffleXor(oracle_x, oracle_o);")
OVERRIDE_EDGES = {
    "i": ["0", "1", "2", "3", "-1", "4", "31", "32", "-2147483648", "2147483647", "200"],
    "u": ["0", "1", "3", "4", "29", "31", "32", "33", "128", "4294967295"],
    "f": ["0.0", "1.0", "2.0", "-1.0", "0.5", "3e38"],
}

# Texture types with the coordinates, levels and layers their built-ins take.
TEXTURES = [
    # (type, sampling coordinate, load coordinate, array layer?, depth?, multisampled?, storage?)
    ("texture_1d<f32>", "0.5", "0i", False, False, False, False),
    ("texture_2d<f32>", "vec2f(0.5)", "vec2i(0)", False, False, False, False),
    ("texture_2d_array<f32>", "vec2f(0.5)", "vec2i(0)", True, False, False, False),
    ("texture_3d<f32>", "vec3f(0.5)", "vec3i(0)", False, False, False, False),
    ("texture_cube<f32>", "vec3f(0.5)", "vec3i(0)", False, False, False, False),
    ("texture_cube_array<f32>", "vec3f(0.5)", "vec3i(0)", True, False, False, False),
    ("texture_multisampled_2d<f32>", "vec2f(0.5)", "vec2i(0)", False, False, True, False),
    ("texture_depth_2d", "vec2f(0.5)", "vec2i(0)", False, True, False, False),
    ("texture_depth_2d_array", "vec2f(0.5)", "vec2i(0)", True, True, False, False),
    ("texture_depth_cube", "vec3f(0.5)", "vec3i(0)", False, True, False, False),
    ("texture_depth_cube_array", "vec3f(0.5)", "vec3i(0)", True, True, False, False),
    ("texture_depth_multisampled_2d", "vec2f(0.5)", "vec2i(0)", False, True, True, False),
    ("texture_storage_1d<rgba8unorm, write>", "0.5", "0i", False, False, False, True),
    ("texture_storage_2d<r32float, read>", "vec2f(0.5)", "vec2i(0)", False, False, False, True),
    ("texture_storage_2d_array<rgba8unorm, read_write>", "vec2f(0.5)", "vec2i(0)", True, False, False, True),
    ("texture_storage_3d<r32uint, write>", "vec3f(0.5)", "vec3i(0)", False, False, False, True),
]


def _gradient(coord):
    return "0.0" if coord == "0.5" else coord.replace("0.5", "0.1")


def texture_call(builtin, ty, coord, load, layered, depth, multi, storage):
    """A call of builtin on a texture of type ty (t), with a sampler (s) and a comparison sampler (c),
    with the arguments its other overloads would take for the texture's shape."""
    layer = ", 0i" if layered else ""
    g = _gradient(coord)
    calls = {
        "textureDimensions": "textureDimensions(oracle_t)",
        "textureDimensions level": "textureDimensions(oracle_t, 0i)",
        "textureNumLevels": "textureNumLevels(oracle_t)",
        "textureNumLayers": "textureNumLayers(oracle_t)",
        "textureNumSamples": "textureNumSamples(oracle_t)",
        "textureLoad": f"textureLoad(oracle_t, {load}{layer}" + (")" if storage else ", 0i)"),
        "textureStore": f"textureStore(oracle_t, {load}{layer}, vec4<f32>(1.0))",
        "textureSample": f"textureSample(oracle_t, oracle_s, {coord}{layer})",
        "textureSampleBias": f"textureSampleBias(oracle_t, oracle_s, {coord}{layer}, 0.5)",
        "textureSampleGrad": f"textureSampleGrad(oracle_t, oracle_s, {coord}{layer}, {g}, {g})",
        "textureSampleLevel": f"textureSampleLevel(oracle_t, oracle_s, {coord}{layer}, {'0i' if depth else '0.0'})",
        "textureSampleCompare": f"textureSampleCompare(oracle_t, oracle_c, {coord}{layer}, 0.5)",
        "textureSampleCompareLevel": f"textureSampleCompareLevel(oracle_t, oracle_c, {coord}{layer}, 0.5)",
        "textureSampleBaseClampToEdge": f"textureSampleBaseClampToEdge(oracle_t, oracle_s, {coord})",
        "textureGather": (f"textureGather(oracle_t, oracle_s, {coord}{layer})" if depth
                          else f"textureGather(0, oracle_t, oracle_s, {coord}{layer})"),
        "textureGatherCompare": f"textureGatherCompare(oracle_t, oracle_c, {coord}{layer}, 0.5)",
    }
    return calls[builtin]


TEXTURE_BUILTINS = [
    "textureDimensions", "textureDimensions level", "textureNumLevels", "textureNumLayers", "textureNumSamples",
    "textureLoad", "textureStore", "textureSample", "textureSampleBias", "textureSampleGrad", "textureSampleLevel",
    "textureSampleCompare", "textureSampleCompareLevel", "textureSampleBaseClampToEdge", "textureGather",
    "textureGatherCompare",
]
TEXTURE_DECLS = ("@group(3) @binding(0) var oracle_t: {ty};\n@group(3) @binding(1) var oracle_s: sampler;\n"
                 "@group(3) @binding(2) var oracle_c: sampler_comparison;")

# Identifiers, blankspace, comments and literals as the lexer meets them seldom.
IDENTIFIERS = ["\u00e9t\u00e9", "\u03c0", "\u5909\u6570", "a\u20ac", "a\u00b7b", "_\u0301", "\u0301a",
               "\u212b", "x\U0001d7d8", "\u2118", "a\u0663"]
BLANKSPACE = ["\u0085", "\u200e", "\u200f", "\u2028", "\u2029", "\u000b", "\u000c", "\r"]
COMMENTS = ["// note\r", "// note\u2028", "// note\u0085", "// note\r\n", "/* a\rb */", "// note\u000b"]
FLOATS = ["0x1.000001p0f", "0x1p-150f", "0x1p-149f", "0x1.fffffep127f", "0x1p128f", "0x1.0000018p0f",
          "0x1.ffcp15h", "0x1p-25h", "0x1p-24h", "1e-400", "1e-46f", "1e-45f", "1e-39f", "1e-8h", "3.4028236e38f",
          "65520.0h", "0x1p1024", "1e309", "0x.8p1f", "0x1P+0", "1e-7h"]

# Conversions that WGSL defines to the value nearest the truncation the float type holds.
CONVERSIONS = [
    ("i32(2147483647.0f)", "2147483520i"), ("u32(4294967295.0f)", "4294967040u"),
    ("i32(-2147483648.0f)", "(-2147483647i - 1i)"), ("i32(-3e9f)", "(-2147483647i - 1i)"), ("u32(-1.0f)", "0u"),
    ("u32(5e9f)", "4294967040u"), ("i32(2147483520.0f)", "2147483520i"), ("u32(-0.5f)", "0u"),
    ("i32(65504.0h)", "65504i"), ("u32(-65504.0h)", "0u"), ("i32(2.9f)", "2i"), ("i32(-2.9f)", "-2i"),
    ("u32(4294967295.5)", "4294967295u"), ("i32(2147483647.9)", "2147483647i"), ("i32(1e10)", "2147483647i"),
    ("u32(1e20f)", "4294967040u"), ("i32(-1e20f)", "(-2147483647i - 1i)"), ("u32(65504.0h)", "65504u"),
]

# Types and address spaces WGSL has not (or has only behind an enable).
EXTRA_TYPES = [
    "var<private> oracle_v: i64;", "var<private> oracle_v: u64;", "var<private> oracle_v: f64;",
    "const oracle_v = 1li;", "const oracle_v = 1lu;", "const oracle_v = 1.0lf;", "var<push_constant> oracle_v: u32;",
    "@group(3) @binding(0) var<handle> oracle_v: sampler;", "var<private> oracle_v: vec2<i64>;",
    "struct oracle_S { a: f64 }",
]

OVERRIDE_ARRAYS = [
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;\n"
     "var<workgroup> oracle_b: array<i32, oracle_n>;", "oracle_a = oracle_b;"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;\n"
     "fn oracle_f(p: ptr<workgroup, array<i32, oracle_n>>) { p[0] = 1; }", "oracle_f(&oracle_a);"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;\n"
     "fn oracle_f(p: ptr<workgroup, array<i32, oracle_n>>) -> i32 { return p[1]; }", "_ = oracle_f(&oracle_a);"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;", "oracle_a[4] = 1;"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;", "_ = oracle_a[oracle_n];"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;", "_ = arrayLength(&oracle_a);"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;", "let oracle_x = oracle_a;"),
    ("override oracle_n = 4u;\nvar<workgroup> oracle_a: array<i32, oracle_n>;\n"
     "var<workgroup> oracle_b: array<i32, oracle_n * 1>;", "oracle_a = oracle_b;"),
]

RESOURCES = [
    "@group(3) @binding(0) var oracle_r: texture_2d<f32>;",
    "@group(3) @binding(0) var oracle_r: sampler;",
    "@group(3) @binding(0) var oracle_r: texture_storage_2d<rgba8unorm, write>;",
    "@group(3) @binding(0) var oracle_r: texture_depth_2d;",
    "@group(3) @binding(0) var<uniform> oracle_r: vec4<f32>;",
    "@group(3) @binding(0) var<storage> oracle_r: array<u32>;",
    "@group(3) @binding(0) var<storage, read_write> oracle_r: atomic<i32>;",
]

RESULT_STRUCTS = [
    ("var<private> oracle_m = modf(1.5f);", "_ = oracle_m.fract;"),
    ("var<private> oracle_m = modf(vec2f(1.5, -2.25));", "_ = oracle_m.whole;"),
    ("var<private> oracle_m = frexp(1.5f);", "_ = oracle_m.exp;"),
    ("var<private> oracle_m = frexp(vec3f(1.5));", "_ = oracle_m.fract;"),
    ("const oracle_m = modf(1.5);", "_ = oracle_m.whole;"),
    ("const oracle_m = frexp(-0.75);\nconst_assert oracle_m.exp == 0;", ""),
    ("", "let oracle_m = modf(vec4f(2.5)); _ = oracle_m.fract + oracle_m.whole;"),
    ("", "var oracle_m = frexp(2.5f); oracle_m.exp = 1;"),
    ("var<private> oracle_m = modf(1.5h);", "_ = oracle_m.fract;"),
    ("", "let oracle_a = modf(1.5f); let oracle_b = modf(2.5f); _ = oracle_a.fract == oracle_b.fract;"),
]

# The results of derivatives and implicit-level samples may be non-uniform: a sample under a
# branch on one is a uniformity error; the explicit-level ones keep a uniform value uniform.
SAMPLE_DECLS = ("@group(3) @binding(0) var oracle_t: texture_2d<f32>;\n@group(3) @binding(1) var oracle_s: sampler;\n"
                "@group(3) @binding(2) var oracle_d: texture_depth_2d;\n"
                "@group(3) @binding(3) var oracle_sc: sampler_comparison;\n"
                "@group(3) @binding(4) var<uniform> oracle_u: f32;")
BRANCH_VALUES = [
    "dpdx(oracle_u)", "dpdyCoarse(oracle_u)", "fwidth(oracle_u)", "fwidthFine(oracle_u)",
    "textureSample(oracle_t, oracle_s, vec2(oracle_u)).x", "textureSampleBias(oracle_t, oracle_s, vec2(oracle_u), 1.0).x",
    "textureSampleCompare(oracle_d, oracle_sc, vec2(oracle_u), 0.5)",
    "textureSampleLevel(oracle_t, oracle_s, vec2(oracle_u), 0.0).x",
    "textureSampleCompareLevel(oracle_d, oracle_sc, vec2(oracle_u), 0.5)", "oracle_u",
]
BRANCH_NEEDS = [
    "_ = textureSample(oracle_t, oracle_s, vec2(0.5));", "_ = dpdx(1.0);", "_ = fwidth(oracle_u);",
    "_ = textureSampleLevel(oracle_t, oracle_s, vec2(0.5), 0.0);",
]

# Locations are distinct in every structure, one an entry point uses or not.
STRUCT_LOCATIONS = [
    "struct oracle_S { @location(0) a: f32, @location(0) b: f32 }",
    "struct oracle_S { @location(1) a: vec4<f32>, @location(2) b: u32, @location(1) c: f32 }",
    "struct oracle_S { @location(0) a: f32, @location(1) b: f32 }",
    "struct oracle_S { @location(3) a: f32, @builtin(position) b: vec4<f32>, @location(3) c: i32 }",
    "enable dual_source_blending;\nstruct oracle_S { @location(0) @blend_src(0) a: vec4<f32>, "
    "@location(0) @blend_src(1) b: vec4<f32> }",
]

# Only a storage variable writes an access mode.
ACCESS_MODES = [
    ("", "var<function, read_write> oracle_v: i32; _ = oracle_v;", "body"),
    ("", "var<function, read> oracle_v: i32; _ = oracle_v;", "body"),
    ("", "var<function> oracle_v: i32; _ = oracle_v;", "body"),
    ("var<private, read_write> oracle_v: i32;", "", ""),
    ("var<workgroup, read> oracle_v: i32;", "_ = oracle_v;", "compute"),
    ("@group(3) @binding(0) var<storage, read> oracle_v: i32;", "_ = oracle_v;", "compute"),
]

# bitcast<u32> of an abstract integer is its value where it fits u32; f16 pairs reinterpret
# 32-bit values, const and at run time.
ABSTRACT_BITCASTS = ["-1", "0", "1", "2147483647", "2147483648", "4294967295", "4294967296", "-2147483648",
                     "vec2(0, 4294967295)", "vec2(1, -2)", "vec4(7, 2147483648, 3, 4)"]
F16_BITCASTS = [
    ("u32", "vec2<f16>(1.0h, 2.0h)"), ("i32", "vec2<f16>(-1.5h, 0.25h)"), ("f32", "vec2<f16>(0.0h, 1.875h)"),
    ("vec2<f16>", "0x40003c00u"), ("vec2<f16>", "1065353216i"), ("vec2<f16>", "1.0f"), ("vec2<f16>", "0x7c000000u"),
    ("vec4<f16>", "vec2<u32>(1u, 2u)"), ("vec4<f16>", "vec2<i32>(-1, 3)"), ("vec2<f32>", "vec4<f16>(1.0h, 2.0h, 3.0h, 4.0h)"),
    ("vec2<u32>", "vec4<f16>(0.5h)"), ("vec3<f16>", "1u"), ("u32", "1.0h"), ("vec2<u32>", "vec2<f16>(1.0h)"),
]

# Negation at the ends of the integer types: the most negative value negates to itself.
NEGATIONS = [
    "-(-9223372036854775807 - 1)", "-(-9223372036854775807)", "-(9223372036854775807)", "- -(-9223372036854775807 - 1)",
    "-(-2147483647i - 1i)", "-(i32(-2147483647 - 1))", "-(-9223372036854775807 - 2)",
    "vec2(-(-9223372036854775807 - 1), 1)",
]

# Structs whose alignment an @align raises: the written text must keep their sizes.
ALIGNED_STRUCTS = [
    "struct oracle_S { @align(16) a: u32, b: array<u32> }",
    "struct oracle_S { a: u32, @align(16) b: u32, c: array<u32> }",
    "struct oracle_T { a: u32, @align(32) b: u32 }\nstruct oracle_S { x: u32, t: oracle_T, c: array<u32> }",
    "struct oracle_T { @align(16) a: f32 }\nstruct oracle_S { x: array<oracle_T, 2>, y: u32, c: array<u32> }",
    "struct oracle_S { @align(8) @size(12) a: u32, c: array<u32> }",
]

# Language features: each is taken with its requires or without it.
LANGUAGE_FEATURES = [
    ("requires subgroup_id;\nenable subgroups;", "",
     "@compute @workgroup_size(64) fn oracle_cs(@builtin(subgroup_id) oracle_i: u32, "
     "@builtin(num_subgroups) oracle_n: u32) { _ = oracle_i + oracle_n; }"),
    ("enable subgroups;", "",
     "@compute @workgroup_size(64) fn oracle_cs(@builtin(subgroup_id) oracle_i: u32) { _ = oracle_i; }"),
    ("requires texture_formats_tier1;", "@group(3) @binding(0) var oracle_t: texture_storage_2d<{f}, write>;",
     "@compute @workgroup_size(1) fn oracle_cs() {{ _ = textureDimensions(oracle_t); }}"),
    ("", "@group(3) @binding(0) var oracle_t: texture_storage_2d<{f}, write>;",
     "@compute @workgroup_size(1) fn oracle_cs() {{ _ = textureDimensions(oracle_t); }}"),
    ("requires texture_and_sampler_let;",
     "@group(3) @binding(0) var oracle_t: texture_2d<f32>;\n@group(3) @binding(1) var oracle_s: sampler;",
     "@fragment fn oracle_fs() -> @location(0) vec4<f32> { let a = oracle_t; let b = oracle_s; "
     "return textureSample(a, b, vec2(0.5)); }"),
    ("requires pointer_composite_access, texture_and_sampler_let;", "", ""),
]
TIER1_FORMATS = ["r8unorm", "r8snorm", "r8uint", "r8sint", "rg8unorm", "rg8uint", "r16uint", "r16float", "rg16sint",
                 "rgb10a2unorm", "rgb10a2uint", "rg11b10ufloat"]


ENTRY_POINTS = {
    "fragment": "@fragment fn oracle_fs() {{ {} }}",
    "compute": "@compute @workgroup_size(1) fn oracle_cs() {{ {} }}",
    "vertex": "@vertex fn oracle_vs() -> @builtin(position) vec4<f32> {{ {} return vec4<f32>(); }}",
}


def _directives_end(toks):
    """The offset after the directives (enable, requires, diagnostic) the text starts with."""
    end = 0
    i = 0
    while i < len(toks) and toks[i].text in ("enable", "requires", "diagnostic"):
        while i < len(toks) and toks[i].text != ";":
            i += 1
        if i < len(toks):
            end = toks[i].end
        i += 1
    return end


def _bodies(toks):
    """The offsets just inside each function body's opening brace."""
    out = []
    depth = 0
    want = False
    for t in toks:
        if t.text == "fn" and depth == 0:
            want = True
        elif t.text == "{":
            if want and depth == 0:
                out.append(t.end)
                want = False
            depth += 1
        elif t.text == "}":
            depth -= 1
    return out


def add_piece(rng, text, toks, decls, stmt, where, directive=""):
    """text with a piece added: the directive first, the declarations after the directives, and the
    statement in a new entry point or at the start of one of the program's function bodies."""
    at = _directives_end(toks)
    head = text[:at] + ("\n" if at else "") + (decls + "\n" if decls else "")
    tail = text[at:]
    if where == "body":
        bodies = _bodies(toks)
        if bodies:
            b = rng.choice(bodies) - at
            tail = tail[:b] + " " + stmt + tail[b:]
        else:
            where = "compute"
    if where in ENTRY_POINTS:
        tail += "\n" + ENTRY_POINTS[where].format(stmt) + "\n"
    return (directive + "\n" if directive else "") + head + tail


def aliasing(rng, text, toks):
    decls, stmt, where = rng.choice(ALIASING)
    return add_piece(rng, text, toks, decls, stmt, where), f"aliasing: {stmt}"


def override_argument(rng, text, toks):
    directive = ""
    if rng.random() < 0.1:
        directive, decls, stmt = OVERRIDE_SUBGROUP
    else:
        decls, stmt = rng.choice(OVERRIDE_ARGUMENTS)
    kind = re.search(r"\{(\w)\}", decls).group(1)
    value = rng.choice(OVERRIDE_EDGES[kind])
    suffix = {"i": "i", "u": "u", "f": ""}[kind]
    literal = value if kind != "i" or not value.startswith("-2147483648") else "i32(-2147483647 - 1)"
    decls = decls.replace("{" + kind + "}", literal + suffix if literal == value else literal)
    where = rng.choice(["compute", "fragment", "body"])
    return add_piece(rng, text, toks, decls, stmt, where, directive), f"override {value}: {stmt}"


def texture_builtin(rng, text, toks):
    ty, *shape = rng.choice(TEXTURES)
    builtin = rng.choice(TEXTURE_BUILTINS)
    call = texture_call(builtin, ty, *shape)
    # Mostly a let, so that the call stays when a writer drops what a phony assignment discards.
    stmt = (call + ";") if builtin == "textureStore" else f"_ = {call};" if rng.random() < 0.2 else f"let oracle_x = {call};"
    where = rng.choice(["fragment"] * 3 + ["compute", "vertex"])
    return add_piece(rng, text, toks, TEXTURE_DECLS.format(ty=ty), stmt, where), f"{builtin} on {ty} ({where})"


def _declared_names(toks):
    names = []
    for i, t in enumerate(toks[:-1]):
        if t.text in ("let", "var", "const", "fn", "struct", "override", "alias") and toks[i + 1].kind == "ident":
            names.append(toks[i + 1].text)
        elif t.text == "var" and toks[i + 1].text == "<":
            for j in range(i + 2, min(i + 12, len(toks) - 1)):
                if toks[j].text == ">" and toks[j + 1].kind == "ident":
                    names.append(toks[j + 1].text)
                    break
    return [n for n in names if n not in KEYWORDS]


def lexer_shape(rng, text, toks):
    pick = rng.randrange(4)
    if pick == 0:
        names = _declared_names(toks)
        if names:
            old = rng.choice(names)
            new = rng.choice(IDENTIFIERS)
            out = text
            for t in reversed([t for t in toks if t.kind == "ident" and t.text == old]):
                out = out[: t.start] + new + out[t.end :]
            return out, f"rename {old} -> {new!r}"
    if pick == 1:
        gaps = [i for i in range(1, len(toks)) if toks[i].start > toks[i - 1].end
                and not strip_blanks(text[toks[i - 1].end : toks[i].start])]
        if gaps:
            i = rng.choice(gaps)
            blank = rng.choice(BLANKSPACE)
            return (text[: toks[i - 1].end] + blank + text[toks[i].start :],
                    f"blankspace {blank!r} before '{toks[i].text}'")
    if pick == 2:
        starts = [t.start for i, t in enumerate(toks) if i == 0 or toks[i - 1].text in (";", "{", "}")]
        if starts:
            at = rng.choice(starts)
            comment = rng.choice(COMMENTS)
            return text[:at] + comment + text[at:], f"comment {comment!r} before '{text[at:at + 20]}'"
    literal = rng.choice(FLOATS)
    floats = [t for t in toks if t.kind == "number" and ("." in t.text or "p" in t.text.lower())]
    if floats and rng.random() < 0.5:
        t = rng.choice(floats)
        return text[: t.start] + literal + text[t.end :], f"literal {t.text} -> {literal}"
    return add_piece(rng, text, toks, f"const oracle_l = {literal};", "", ""), f"const oracle_l = {literal}"


def exact_conversion(rng, text, toks):
    call, value = rng.choice(CONVERSIONS)
    if "h" in call + value:
        directive = "enable f16;"
    else:
        directive = ""
    if rng.random() < 0.5:
        decls = f"const_assert {call} == {value};"
    else:
        decls = f"const oracle_c = {call};\nconst_assert oracle_c == {value};"
    if directive and "enable f16" in text:
        directive = ""
    return add_piece(rng, text, toks, decls, "", "", directive), f"{call} == {value}"


def extra_type(rng, text, toks):
    decl = rng.choice(EXTRA_TYPES)
    stmt = "_ = oracle_v;" if "var" in decl and rng.random() < 0.5 else ""
    return add_piece(rng, text, toks, decl, stmt, "body" if stmt else ""), decl


def override_array(rng, text, toks):
    decls, stmt = rng.choice(OVERRIDE_ARRAYS)
    return add_piece(rng, text, toks, decls, stmt, "compute"), f"override-sized array: {stmt}"


def else_if_chain(rng, text, toks):
    links = rng.choice([1, 2, 3, 5, 8, 40, 300, 1100])
    parts = ["var oracle_i = 0;", "if oracle_i == 0 { oracle_i = 1; }"]
    for k in range(1, links + 1):
        parts.append(f"else if oracle_i == {k} {{ oracle_i = {k + 1}; }}")
    if rng.random() < 0.5:
        parts.append("else { oracle_i = -1; }")
    # A link a line, so that a reduction drops links by lines rather than token by token.
    return add_piece(rng, text, toks, "", "\n".join(parts), "body"), f"else-if chain of {links} links"


def phony_resource(rng, text, toks):
    decl = rng.choice(RESOURCES)
    where = rng.choice(["fragment", "compute", "vertex"])
    stmt = "_ = &oracle_r;" if "var<" in decl and rng.random() < 0.3 else "_ = oracle_r;"
    return add_piece(rng, text, toks, decl, stmt, where), f"{stmt} of {decl.split(': ')[-1].rstrip(';')} ({where})"


def result_struct(rng, text, toks):
    decls, stmt = rng.choice(RESULT_STRUCTS)
    directive = "enable f16;" if "h)" in decls and "enable f16" not in text else ""
    return add_piece(rng, text, toks, decls, stmt, "body" if stmt else "", directive), (decls + " " + stmt).strip()


def _with_f16(text):
    return "" if "enable f16" in text else "enable f16;"


def derivative_branch(rng, text, toks):
    value = rng.choice(BRANCH_VALUES)
    need = rng.choice(BRANCH_NEEDS)
    stmt = f"if {value} > 0.5 {{ {need} }}"
    if rng.random() < 0.3:
        stmt = f"let oracle_k = {value}; if oracle_k > 0.5 {{ {need} }}"
    return add_piece(rng, text, toks, SAMPLE_DECLS, stmt, "fragment"), f"branch on {value}: {need}"


def struct_location(rng, text, toks):
    decl = rng.choice(STRUCT_LOCATIONS)
    directive = ""
    if decl.startswith("enable"):
        directive, decl = decl.split("\n", 1)
    return add_piece(rng, text, toks, decl, "", "", directive), decl


def access_mode(rng, text, toks):
    decls, stmt, where = rng.choice(ACCESS_MODES)
    return add_piece(rng, text, toks, decls, stmt, where), (decls + " " + stmt).strip()


def bitcast_class(rng, text, toks):
    if rng.random() < 0.5:
        value = rng.choice(ABSTRACT_BITCASTS)
        n = value.count(",") + 1
        ty = "u32" if n == 1 else f"vec{n}<u32>"
        if rng.random() < 0.5:
            return add_piece(rng, text, toks, f"const oracle_c = bitcast<{ty}>({value});", "", ""), f"bitcast<{ty}>({value})"
        return add_piece(rng, text, toks, "", f"let oracle_c = bitcast<{ty}>({value}); _ = oracle_c;", "body"), \
            f"run-time bitcast<{ty}>({value})"
    ty, value = rng.choice(F16_BITCASTS)
    if rng.random() < 0.5:
        decls, stmt, where = f"const oracle_c = bitcast<{ty}>({value});", "", ""
    else:
        decls, stmt, where = "", f"var oracle_v = {value}; let oracle_c = bitcast<{ty}>(oracle_v); _ = oracle_c;", "body"
    return add_piece(rng, text, toks, decls, stmt, where, _with_f16(text)), f"bitcast<{ty}>({value})"


def wide_function(rng, text, toks):
    params = rng.choice([254, 255, 256])
    arg = rng.choice(["&oracle_a[2]", "&oracle_a[oracle_k]", "&oracle_g[oracle_k]", "&oracle_v"])
    space = "private" if "oracle_g" in arg else "function"
    decl = f"fn oracle_f(p: ptr<{space}, i32>" + "".join(f", x{i}: i32" for i in range(1, params)) + \
        ") -> i32 { return *p + x1; }\nvar<private> oracle_g: array<i32, 4>;"
    call = "oracle_f(" + arg + "".join(f", {i}" for i in range(1, params)) + ")"
    stmt = f"var oracle_a: array<i32, 4>; var oracle_v = 1; var oracle_k = 1; _ = {call}; _ = {call};"
    # The parameters a line each, so that a reduction drops them by lines.
    decl = decl.replace(", x", ",\n  x")
    return add_piece(rng, text, toks, decl, stmt, "compute"), f"{params} parameters, one {arg}"


def abstract_negation(rng, text, toks):
    value = rng.choice(NEGATIONS)
    return add_piece(rng, text, toks, f"const oracle_c = {value};", "", ""), f"const oracle_c = {value}"


def flat_chain(rng, text, toks):
    n = rng.choice([50, 399, 400, 401, 1000, 4000])
    op, term, ty = rng.choice([(" + ", "1", ""), (" * ", "1", ""), (" - ", "oracle_x", "i32"),
                               (" | ", "oracle_x", "u32"), (" && ", "oracle_b", "bool")])
    if not ty:
        return add_piece(rng, text, toks, f"const oracle_c = 1{op.join([''] + [term] * n)};", "", ""), \
            f"const chain of {n} '{op.strip()}'"
    init = {"i32": "1", "u32": "1u", "bool": "true"}[ty]
    name = "oracle_b" if ty == "bool" else "oracle_x"
    stmt = f"var {name}: {ty} = {init}; let oracle_c = {op.join([name] * n)}; _ = oracle_c;"
    return add_piece(rng, text, toks, "", stmt, "body"), f"run-time chain of {n} '{op.strip()}'"


def aligned_struct(rng, text, toks):
    decl = rng.choice(ALIGNED_STRUCTS)
    decls = decl + "\n@group(3) @binding(0) var<storage, read_write> oracle_b: oracle_S;"
    return add_piece(rng, text, toks, decls, "_ = arrayLength(&oracle_b.c);", "compute"), decl


def language_feature(rng, text, toks):
    directive, decls, entry = rng.choice(LANGUAGE_FEATURES)
    fmt = rng.choice(TIER1_FORMATS)
    decls = decls.replace("{f}", fmt)
    entry = entry.replace("{{", "{").replace("}}", "}")
    if "enable subgroups" in directive and "enable subgroups" in text:
        directive = directive.replace("enable subgroups;", "").strip()
    out = add_piece(rng, text, toks, decls, "", "", directive)
    return (out + "\n" + entry + "\n" if entry else out), (directive + " " + decls).strip() or entry


# (mutator, weight), added to the one-change mutators' list.
MUTATORS = [
    (aliasing, 1), (override_argument, 2), (texture_builtin, 2), (lexer_shape, 2), (exact_conversion, 1),
    (extra_type, 1), (override_array, 1), (else_if_chain, 1), (phony_resource, 1), (result_struct, 1),
    (derivative_branch, 1), (struct_location, 1), (access_mode, 1), (bitcast_class, 1), (wide_function, 1),
    (abstract_negation, 1), (flat_chain, 1), (aligned_struct, 1), (language_feature, 1),
]
