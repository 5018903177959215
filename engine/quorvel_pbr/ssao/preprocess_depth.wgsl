// The depth prepass as a five-level chain of 16-bit depths: one invocation writes 2 by 2 texels
// of mip 0 and one of mip 1; mips 2 to 4 are averaged through workgroup memory, mip 2 within
// quads where the device can swap values in them.
#ifdef QUAD_SWAP
enable subgroups;
#endif

#import quorvel_render::view::View

@group(0) @binding(0) var input_depth: texture_depth_2d;
@group(0) @binding(1) var preprocessed_depth_mip0: texture_storage_2d<r16float, write>;
@group(0) @binding(2) var preprocessed_depth_mip1: texture_storage_2d<r16float, write>;
@group(0) @binding(3) var preprocessed_depth_mip2: texture_storage_2d<r16float, write>;
@group(0) @binding(4) var preprocessed_depth_mip3: texture_storage_2d<r16float, write>;
@group(0) @binding(5) var preprocessed_depth_mip4: texture_storage_2d<r16float, write>;
@group(1) @binding(0) var point_clamp_sampler: sampler;
@group(1) @binding(1) var linear_clamp_sampler: sampler;
@group(1) @binding(2) var<uniform> view: View;

// Depths far behind the nearest of the four lose their weight, so silhouettes are kept.
fn weighted_average(depth0: f32, depth1: f32, depth2: f32, depth3: f32) -> f32 {
    let effect_radius = 0.75 * 0.5 * 1.457;
    let falloff_range = 0.615 * effect_radius;
    let falloff_start = effect_radius * (1.0 - 0.615);
    let min_depth = min(min(depth0, depth1), min(depth2, depth3));
    let depths = vec4<f32>(depth0, depth1, depth2, depth3);
    let weights = saturate(1.0 + (falloff_start - (depths - min_depth)) / falloff_range);
    return dot(weights, depths) / dot(weights, vec4<f32>(1.0));
}

// Workgroups at a view's right and bottom edges reach past its texture when its size is not a
// multiple of theirs, and the device gives stores there no bound of its own.
fn inside(p: vec2<i32>, size: vec2<u32>) -> bool {
    return all(vec2<u32>(p) < size);
}

var<workgroup> previous_mip_depth: array<array<f32, 8>, 8>;

@compute
@workgroup_size(8, 8, 1)
fn preprocess_depth(@builtin(global_invocation_id) global_id: vec3<u32>,
                    @builtin(local_invocation_id) local_id: vec3<u32>,
                    @builtin(workgroup_id) workgroup_id: vec3<u32>,
                    @builtin(local_invocation_index) local_index: u32) {
#ifdef QUAD_SWAP
    // Each run of four invocations (a quad where subgroups are runs of invocations, as on
    // lavapipe) takes a 2x2 block of mip 1 texels.
    let l = vec2<u32>((local_index & 1u) | ((local_index >> 1u) & 6u),
                      ((local_index >> 1u) & 1u) | ((local_index >> 3u) & 6u));
    let base = vec2<i32>(workgroup_id.xy * 8u + l);
#else
    let base = vec2<i32>(global_id.xy);
    let l = local_id.xy;
#endif

    // A gather at the corner of p0 with offset (1, 1) reads p0 (w), p0 + (1, 0) (z),
    // p0 + (0, 1) (x) and p0 + (1, 1) (y).
    let p0 = base * 2i;
    let depths = textureGather(input_depth, point_clamp_sampler, vec2<f32>(p0) / view.viewport.zw, vec2<i32>(1i, 1i));
    if inside(p0, textureDimensions(preprocessed_depth_mip0)) {
        textureStore(preprocessed_depth_mip0, p0, vec4<f32>(depths.w, 0.0, 0.0, 0.0));
    }
    if inside(p0 + vec2<i32>(1i, 0i), textureDimensions(preprocessed_depth_mip0)) {
        textureStore(preprocessed_depth_mip0, p0 + vec2<i32>(1i, 0i), vec4<f32>(depths.z, 0.0, 0.0, 0.0));
    }
    if inside(p0 + vec2<i32>(0i, 1i), textureDimensions(preprocessed_depth_mip0)) {
        textureStore(preprocessed_depth_mip0, p0 + vec2<i32>(0i, 1i), vec4<f32>(depths.x, 0.0, 0.0, 0.0));
    }
    if inside(p0 + vec2<i32>(1i, 1i), textureDimensions(preprocessed_depth_mip0)) {
        textureStore(preprocessed_depth_mip0, p0 + vec2<i32>(1i, 1i), vec4<f32>(depths.y, 0.0, 0.0, 0.0));
    }

    let mip1 = weighted_average(depths.w, depths.z, depths.x, depths.y);
    if inside(base, textureDimensions(preprocessed_depth_mip1)) {
        textureStore(preprocessed_depth_mip1, base, vec4<f32>(mip1, 0.0, 0.0, 0.0));
    }
#ifdef QUAD_SWAP
    // The quad's first invocation holds its top-left texel.
    let mip1_right = quadSwapX(mip1);
    let mip1_below = quadSwapY(mip1);
    let mip1_diagonal = quadSwapDiagonal(mip1);
    if all(l % vec2<u32>(2u) == vec2<u32>(0u)) {
        let mip2 = weighted_average(mip1, mip1_right, mip1_below, mip1_diagonal);
        if inside(base / 2i, textureDimensions(preprocessed_depth_mip2)) {
            textureStore(preprocessed_depth_mip2, base / 2i, vec4<f32>(mip2, 0.0, 0.0, 0.0));
        }
        previous_mip_depth[l.x][l.y] = mip2;
    }
#else
    previous_mip_depth[l.x][l.y] = mip1;

    workgroupBarrier();

    if all(l % vec2<u32>(2u) == vec2<u32>(0u)) {
        let mip2 = weighted_average(previous_mip_depth[l.x][l.y], previous_mip_depth[l.x + 1u][l.y],
                                    previous_mip_depth[l.x][l.y + 1u], previous_mip_depth[l.x + 1u][l.y + 1u]);
        if inside(base / 2i, textureDimensions(preprocessed_depth_mip2)) {
            textureStore(preprocessed_depth_mip2, base / 2i, vec4<f32>(mip2, 0.0, 0.0, 0.0));
        }
        previous_mip_depth[l.x][l.y] = mip2;
    }
#endif

    workgroupBarrier();

    // Every invocation reads the sixteen mip 2 texels at the same addresses, which lavapipe loads
    // once for all lanes, where a read at each lane's own address loops over the lanes; with all
    // four mip 3 texels in every invocation, mip 4 needs no store, barrier or read of them.
    let mip3_top_left = weighted_average(previous_mip_depth[0u][0u], previous_mip_depth[2u][0u],
                                         previous_mip_depth[0u][2u], previous_mip_depth[2u][2u]);
    let mip3_top_right = weighted_average(previous_mip_depth[4u][0u], previous_mip_depth[6u][0u],
                                          previous_mip_depth[4u][2u], previous_mip_depth[6u][2u]);
    let mip3_bottom_left = weighted_average(previous_mip_depth[0u][4u], previous_mip_depth[2u][4u],
                                            previous_mip_depth[0u][6u], previous_mip_depth[2u][6u]);
    let mip3_bottom_right = weighted_average(previous_mip_depth[4u][4u], previous_mip_depth[6u][4u],
                                             previous_mip_depth[4u][6u], previous_mip_depth[6u][6u]);

    if all(l % vec2<u32>(4u) == vec2<u32>(0u)) {
        let right = l.x == 4u;
        let mip3 = select(select(mip3_top_left, mip3_top_right, right), select(mip3_bottom_left, mip3_bottom_right, right),
                          l.y == 4u);
        if inside(base / 4i, textureDimensions(preprocessed_depth_mip3)) {
            textureStore(preprocessed_depth_mip3, base / 4i, vec4<f32>(mip3, 0.0, 0.0, 0.0));
        }
    }

    if all(l == vec2<u32>(0u)) {
        let mip4 = weighted_average(mip3_top_left, mip3_top_right, mip3_bottom_left, mip3_bottom_right);
        if inside(base / 8i, textureDimensions(preprocessed_depth_mip4)) {
            textureStore(preprocessed_depth_mip4, base / 8i, vec4<f32>(mip4, 0.0, 0.0, 0.0));
        }
    }
}
