struct VOut { @builtin(position) p: vec4f, @location(0) uv: vec2f, @location(1) @interpolate(flat) id: u32 }
@group(0) @binding(1) var t: texture_2d<f32>;
@group(0) @binding(2) var s: sampler;
@group(1) @binding(0) var<storage, read_write> buf: array<u32>;
override n: u32;
override k = 3i;
@vertex fn vs(@location(0) pos: vec3f, @builtin(vertex_index) vi: u32) -> VOut { return VOut(vec4f(pos, 1), vec2f(0), vi); }
@fragment fn fs(v: VOut) -> @location(0) vec4f { return textureSample(t, s, v.uv); }
@compute @workgroup_size(n, 2) fn cs() { buf[0] = n + u32(k); }
