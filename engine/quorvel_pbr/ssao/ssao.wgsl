// Ambient occlusion by visibility bitmasks: per pixel, a few screen-space directions (slices),
// each marching a few steps to both sides; every sample marks the sectors of the hemisphere
// it hides, with a constant thickness assumed behind every surface. Also writes the edge
// weights the denoiser keeps edges with.
#ifdef QUAD_SWAP
enable subgroups;
#endif

#import quorvel_pbr::ssao_utils::fast_acos
#import quorvel_render::view::View
#import quorvel_render::globals::Globals
#import quorvel_render::maths::{PI, HALF_PI}

@group(0) @binding(0) var preprocessed_depth: texture_2d<f32>;
@group(0) @binding(1) var normals: texture_2d<f32>;
@group(0) @binding(2) var hilbert_index_lut: texture_2d<u32>;
@group(0) @binding(3) var ambient_occlusion: texture_storage_2d<r16float, write>;
@group(0) @binding(4) var depth_differences: texture_storage_2d<r32uint, write>;
@group(0) @binding(5) var<uniform> globals: Globals;
@group(0) @binding(6) var<uniform> thickness: f32;
@group(1) @binding(0) var point_clamp_sampler: sampler;
@group(1) @binding(1) var linear_clamp_sampler: sampler;
@group(1) @binding(2) var<uniform> view: View;

// Constant trip counts, so the compiler unrolls both loops and folds the sample signs.
const SLICE_COUNT: u32 = #SLICE_COUNT;
const SAMPLES_PER_SLICE_SIDE: u32 = #SAMPLES_PER_SLICE_SIDE;

// The index of a point of a 64 by 64 Hilbert curve, as the table the pipelines build holds it at
// (y, x): worked out here, since lavapipe's texel load with its per-lane level costs more.
fn hilbert_index(coordinates: vec2<u32>) -> u32 {
    var x = coordinates.y;
    var y = coordinates.x;
    var index = 0u;
    for (var k = 0u; k < 6u; k += 1u) {
        let level = 32u >> k;
        let rx = (x & level) != 0u;
        let ry = (y & level) != 0u;
        index += level * level * ((3u * u32(rx)) ^ u32(ry));
        // 63 - v is v ^ 63 for v below 64; the lower half turns and, on the right, flips.
        let flip = select(0u, 63u, rx && !ry);
        let flipped_x = x ^ flip;
        let flipped_y = y ^ flip;
        x = select(flipped_x, flipped_y, !ry);
        y = select(flipped_y, flipped_x, !ry);
    }
    return index;
}

// Two values in [0, 1) from the R2 sequence, indexed along a Hilbert curve over the screen.
fn load_noise(pixel_coordinates: vec2<i32>) -> vec2<f32> {
    // Coordinates are never negative, so the remainder is a mask.
    var index = hilbert_index(vec2<u32>(pixel_coordinates & vec2<i32>(63i)));
#ifdef TEMPORAL_JITTER
    index += 288u * (globals.frame_count % 64u);
#endif
    return fract(0.5 + f32(index) * vec2<f32>(0.75487766624669276005, 0.5698402909980532659114));
}

// Stores the edge weights towards the four neighbours and returns the pixel's depth. `odd` is
// the pixel's place in its quad.
fn calculate_neighboring_depth_differences(pixel_coordinates: vec2<i32>, odd: vec2<u32>) -> f32 {
#ifdef QUAD_SWAP
    // Each invocation gathers the 2x2 texels on its side of the quad (at a texel corner: x
    // bottom-left, y bottom-right, z top-right, w top-left): its own, and its neighbours away
    // from the quad in x and in y; the two towards the quad are its partners' own.
    let uv = vec2<f32>(pixel_coordinates + vec2<i32>(odd)) / view.viewport.zw;
    let is_odd = odd == vec2<u32>(1u);
    let depths = textureGather(0, preprocessed_depth, point_clamp_sampler, uv);
    let row = select(depths.xy, depths.wz, is_odd.y);
    let away_row = select(depths.wz, depths.xy, is_odd.y);
    let depth_center = select(row.y, row.x, is_odd.x);
    let away_x = select(row.x, row.y, is_odd.x);
    let away_y = select(away_row.y, away_row.x, is_odd.x);
    let toward_x = quadSwapX(depth_center);
    let toward_y = quadSwapY(depth_center);
    let edges = vec4<f32>(select(away_x, toward_x, is_odd.x), select(toward_x, away_x, is_odd.x),
                          select(away_y, toward_y, is_odd.y), select(toward_y, away_y, is_odd.y)) - depth_center;
#else
    let uv = vec2<f32>(pixel_coordinates) / view.viewport.zw;
    // At the pixel's corner: x left, y centre, z top; with offset (1, 1): x bottom, z right.
    let upper_left = textureGather(0, preprocessed_depth, point_clamp_sampler, uv);
    let bottom_right = textureGather(0, preprocessed_depth, point_clamp_sampler, uv, vec2<i32>(1i, 1i));
    let depth_center = upper_left.y;
    let edges = vec4<f32>(upper_left.x, bottom_right.z, upper_left.z, bottom_right.x) - depth_center;
#endif
    let slope_left_right = (edges.y - edges.x) * 0.5;
    let slope_top_bottom = (edges.w - edges.z) * 0.5;
    let slope_adjusted = edges + vec4<f32>(slope_left_right, -slope_left_right, slope_top_bottom, -slope_top_bottom);
    let difference = min(abs(edges), abs(slope_adjusted));
    // At the far plane (depth 0) the scale is 0: an equal neighbour still weighs 1, another 0.
    let scale = max(depth_center * 0.011, 1e-30);
    let weights = saturate(1.25 - difference / scale);
    // pack4x8unorm(weights), its bytes joined in pairs as whole floats below 2^16, each pair read
    // from the low bits of its sum with 2^23: lavapipe extracts each lane's word inside its store
    // loop, and two vectors' worth of work there costs less than pack4x8unorm's four conversions.
    let bytes = round(weights * 255.0);
    let low = bitcast<u32>(bytes.y * 256.0 + bytes.x + 8388608.0);
    let high = bitcast<u32>(bytes.w * 256.0 + bytes.z + 8388608.0);
    textureStore(depth_differences, pixel_coordinates, vec4<u32>((low & 0xffffu) | (high << 16u), 0u, 0u, 0u));
    return depth_center;
}

fn reconstruct_view_space_position(depth: f32, uv: vec2<f32>) -> vec3<f32> {
    let clip = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - 2.0 * uv.y, depth, 1.0);
    let t = view.view_from_clip * clip;
    return t.xyz / t.w;
}

fn load_normal_view_space(uv: vec2<f32>) -> vec3<f32> {
    let world_normal = textureSampleLevel(normals, point_clamp_sampler, uv, 0.0).xyz * 2.0 - 1.0;
    let view_from_world = mat3x3<f32>(view.view_from_world[0].xyz, view.view_from_world[1].xyz,
                                      view.view_from_world[2].xyz);
    return view_from_world * world_normal;
}

// Marks the sectors of the horizon interval [a, b] (both in [0, 1]) among `sector_count`.
fn update_sectors(mask: u32, a: f32, b: f32, sector_count: f32) -> u32 {
    // The bounds are whole numbers from 0 to sector_count: below 2^23 each one added to 2^23 is
    // exact, and the low 23 bits of the sum are the number, which lavapipe forms in two
    // instructions where a conversion clamps first. Shifts take the low five bits.
    let exact = sector_count < 8388608.0;
    let start = select(u32(max(a * sector_count, 0.0)), bitcast<u32>(floor(a * sector_count) + 8388608.0), exact);
    let count_bits = bitcast<u32>(max(ceil((b - a) * sector_count), 0.0) + 8388608.0);
    let count = select(u32(max(ceil((b - a) * sector_count), 0.0)), count_bits - 0x4b000000u, exact);
    // The interval spans at most `sector_count` sectors: below 32 a count is always a valid shift.
    let bits = select(select(0u, (0xffffffffu >> (32u - min(count, 32u))) << start, count > 0u),
                      ((1u << count_bits) - 1u) << start, 2u * SAMPLES_PER_SLICE_SIDE < 32u);
    return mask | bits;
}

// `delta` is the sample's offset from the pixel scaled by its positive clip w, `back_face` the
// same for the point `thickness` behind it: the horizon cosines do not depend on that scale, so
// neither position is divided by w.
fn process_sample(mask: u32, delta: vec3<f32>, back_face: vec3<f32>, view_vec: vec3<f32>, sampling_direction: f32,
                  normal_angle: f32, sector_count: f32) -> u32 {
    var horizons = vec2<f32>(fast_acos(dot(delta, view_vec) * inverseSqrt(dot(delta, delta))),
                             fast_acos(dot(back_face, view_vec) * inverseSqrt(dot(back_face, back_face))));
    horizons = saturate(normal_angle - sampling_direction * horizons);
    // (front, back) for the negative direction, (back, front) for the positive one.
    let interval = select(horizons.xy, horizons.yx, sampling_direction >= 0.0);
    return update_sectors(mask, interval.x, interval.y, sector_count);
}

@compute
@workgroup_size(16, 16, 1)
fn ssao(@builtin(global_invocation_id) global_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(local_invocation_index) local_index: u32) {
    let slice_count = f32(SLICE_COUNT);
    let samples_per_slice_side = f32(SAMPLES_PER_SLICE_SIDE);
    let effect_radius = 0.5 * 1.457;
    let sector_count = 2.0 * samples_per_slice_side;

#ifdef QUAD_SWAP
    // Each run of four invocations (a quad where subgroups are runs of invocations, as on
    // lavapipe) takes a 2x2 block of pixels.
    let odd = vec2<u32>(local_index & 1u, (local_index >> 1u) & 1u);
    let pixel_coordinates =
        vec2<i32>(workgroup_id.xy * 16u + vec2<u32>((local_index >> 1u) & 14u, (local_index >> 4u) & 14u) + odd);
#else
    let odd = global_id.xy & vec2<u32>(1u);
    let pixel_coordinates = vec2<i32>(global_id.xy);
#endif
    // First, while few values are live: lavapipe keeps every live value in memory around each
    // texture call below.
    let noise = load_noise(pixel_coordinates);
    let uv = (vec2<f32>(pixel_coordinates) + 0.5) / view.viewport.zw;

    let pixel_depth = calculate_neighboring_depth_differences(pixel_coordinates, odd) + 0.00001;
    let pixel_position = reconstruct_view_space_position(pixel_depth, uv);
    let pixel_normal = load_normal_view_space(uv);
    let view_vec = normalize(-pixel_position);
    let sample_scale = (-0.5 * effect_radius * view.clip_from_view[0][0]) / pixel_position.z;

    // A sample's clip position is linear in its uv: the part shared by both taps of a step is
    // formed once, each tap adds or takes away the offset's part, then its depth's.
    let clip_from_uv_x = view.view_from_clip[0] * 2.0;
    let clip_from_uv_y = view.view_from_clip[1] * -2.0;
    let pixel_clip = view.view_from_clip[0] * (uv.x * 2.0 - 1.0) + view.view_from_clip[1] * (1.0 - 2.0 * uv.y) +
                     view.view_from_clip[3];
    let clip_from_depth = view.view_from_clip[2];
    let back_face_offset = view_vec * thickness;

    let first_phi = (PI / slice_count) * noise.x;
    let first_omega = vec2<f32>(cos(first_phi), sin(first_phi));

    // The slice loop stays a loop (too big to unroll), so it tests its end at the bottom: a test at
    // the top costs a whole masked trip more. Without slices one trip still runs, but with no
    // sectors the visibility below is 1 whatever it counted.
    var occluded = 0u;
    var slice_index = 0u;
    loop {
        let slice = f32(slice_index);
        // The slice's angle (π / S) × (i + noise.x), as the first slice's turned by the constant π i / S.
        let slice_turn = (PI / slice_count) * slice;
        let omega = vec2<f32>(first_omega.x * cos(slice_turn) - first_omega.y * sin(slice_turn),
                              first_omega.y * cos(slice_turn) + first_omega.x * sin(slice_turn));
        let direction = vec3<f32>(omega, 0.0);
        let orthographic_direction = direction - dot(direction, view_vec) * view_vec;
        let axis = cross(direction, view_vec);
        let projected_normal = pixel_normal - axis * dot(pixel_normal, axis);
        let projected_length = length(projected_normal);
        let normal_angle = (HALF_PI - sign(dot(orthographic_direction, projected_normal)) *
                            fast_acos(saturate(dot(projected_normal, view_vec) / projected_length))) / PI;

        var mask = 0u;
        let step_vector = vec2<f32>(omega.x, -omega.y) * sample_scale;
        for (var step_index = 0u; step_index < SAMPLES_PER_SLICE_SIDE; step_index += 1u) {
            let step = f32(step_index);
            let jitter = fract(noise.y + (slice + step * samples_per_slice_side) * 0.6180339887498948482);
            var s = (step + jitter) / samples_per_slice_side;
            s *= s;
            let offset = s * step_vector;
            // The sampler picks the nearest mip, so only the rounded level of log2(length) - 3.3
            // counts: it passes k - 0.5 where the squared length passes 2^(2k - 1 + 6.6), with no log.
            // Signed conversions: one instruction on lavapipe, where unsigned ones take several.
            let offset_pixels = offset * view.viewport.zw;
            let length_squared = dot(offset_pixels, offset_pixels);
            let mip_level = f32(i32(length_squared >= 194.0117) + i32(length_squared >= 776.0468) +
                                i32(length_squared >= 3104.187) + i32(length_squared >= 12416.749));
            let depth_1 = textureSampleLevel(preprocessed_depth, linear_clamp_sampler, uv + offset, mip_level).r;
            let depth_2 = textureSampleLevel(preprocessed_depth, linear_clamp_sampler, uv - offset, mip_level).r;
            let offset_clip = clip_from_uv_x * offset.x + clip_from_uv_y * offset.y;
            let t_1 = pixel_clip + offset_clip + clip_from_depth * depth_1;
            let t_2 = pixel_clip - offset_clip + clip_from_depth * depth_2;
            let delta_1 = t_1.xyz - pixel_position * t_1.w;
            let delta_2 = t_2.xyz - pixel_position * t_2.w;
            mask = process_sample(mask, delta_1, delta_1 - back_face_offset * t_1.w, view_vec, -1.0, normal_angle,
                                  sector_count);
            mask = process_sample(mask, delta_2, delta_2 - back_face_offset * t_2.w, view_vec, 1.0, normal_angle,
                                  sector_count);
        }
        occluded += countOneBits(mask);
        // In the body, not a continuing block: that one would run at the top of the next trip.
        slice_index += 1u;
        if slice_index >= SLICE_COUNT {
            break;
        }
    }

    // Without samples nothing is hidden.
    let total = slice_count * sector_count;
    let visibility = select(1.0, clamp(1.0 - f32(occluded) / max(total, 1.0), 0.03, 1.0), total > 0.0);
    textureStore(ambient_occlusion, pixel_coordinates, vec4<f32>(visibility, 0.0, 0.0, 0.0));
}
