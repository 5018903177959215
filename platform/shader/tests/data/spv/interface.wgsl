// Stage interfaces: locations, interpolation, invariance and fragment built-ins.
struct VsOut {
    @builtin(position) @invariant pos: vec4<f32>,
    @location(0) @interpolate(flat) id: u32,
    @location(1) @interpolate(linear) uv: vec2<f32>,
    @location(2) @interpolate(perspective, centroid) normal: vec3<f32>,
    @location(3) @interpolate(perspective, sample) tint: vec4<f32>,
    @location(4) @interpolate(flat) layer: i32,
}

struct FsOut {
    @location(0) color: vec4<f32>,
    @location(1) extra: vec4<u32>,
    @builtin(frag_depth) depth: f32,
    @builtin(sample_mask) mask: u32,
}

struct Hits {
    count: atomic<u32>,
}

@group(0) @binding(0) var<storage, read_write> hits: Hits;

@vertex
fn vs(@builtin(vertex_index) vi: u32, @builtin(instance_index) ii: u32, @location(0) p: vec3<f32>) -> VsOut {
    var out: VsOut;
    out.pos = vec4<f32>(p.xy + vec2<f32>(f32(vi & 1u), f32(vi >> 1u)), p.z, 1.0);
    out.id = ii;
    out.uv = p.xy;
    out.normal = vec3<f32>(0.0, 0.0, 1.0);
    out.tint = vec4<f32>(1.0);
    out.layer = i32(ii) - 1;
    return out;
}

@fragment
fn fs(in: VsOut, @builtin(front_facing) front: bool, @builtin(sample_index) si: u32,
      @builtin(sample_mask) mask_in: u32) -> FsOut {
    var out: FsOut;
    if (in.uv.x < 0.0) { discard; }
    atomicAdd(&hits.count, 1u);
    out.color = select(vec4<f32>(0.0), in.tint, front) * in.pos.w;
    out.extra = vec4<u32>(in.id, si, u32(in.layer), mask_in);
    out.depth = clamp(in.pos.z, 0.0, 1.0);
    out.mask = mask_in & 1u;
    return out;
}

@fragment
@early_depth_test(force)
fn fs_plain(@location(1) @interpolate(linear) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(uv, dpdxFine(uv.x), dpdyCoarse(uv.y));
}
