// Ambient occlusion by visibility bitmasks: per pixel, a few screen-space directions (slices),
// each marching a few steps to both sides; every sample marks the sectors of the hemisphere
// it hides, with a constant thickness assumed behind every surface. Also writes the edge
// weights the denoiser keeps edges with.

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

// Two values in [0, 1) from the R2 sequence, indexed along a Hilbert curve over the screen.
fn load_noise(pixel_coordinates: vec2<i32>) -> vec2<f32> {
    var index = textureLoad(hilbert_index_lut, pixel_coordinates % 64i, 0i).r;
#ifdef TEMPORAL_JITTER
    index += 288u * (globals.frame_count % 64u);
#endif
    return fract(0.5 + f32(index) * vec2<f32>(0.75487766624669276005, 0.5698402909980532659114));
}

// Stores the edge weights towards the four neighbours and returns the pixel's depth.
fn calculate_neighboring_depth_differences(pixel_coordinates: vec2<i32>) -> f32 {
    let uv = vec2<f32>(pixel_coordinates) / view.viewport.zw;
    // At the pixel's corner: x left, y centre, z top; with offset (1, 1): x bottom, z right.
    let upper_left = textureGather(0, preprocessed_depth, point_clamp_sampler, uv);
    let bottom_right = textureGather(0, preprocessed_depth, point_clamp_sampler, uv, vec2<i32>(1i, 1i));
    let depth_center = upper_left.y;
    let edges = vec4<f32>(upper_left.x, bottom_right.z, upper_left.z, bottom_right.x) - depth_center;
    let slope_left_right = (edges.y - edges.x) * 0.5;
    let slope_top_bottom = (edges.w - edges.z) * 0.5;
    let slope_adjusted = edges + vec4<f32>(slope_left_right, -slope_left_right, slope_top_bottom, -slope_top_bottom);
    let difference = min(abs(edges), abs(slope_adjusted));
    // At the far plane (depth 0) the scale is 0: an equal neighbour still weighs 1, another 0.
    let scale = max(depth_center * 0.011, 1e-30);
    let weights = saturate(1.25 - difference / scale);
    textureStore(depth_differences, pixel_coordinates, vec4<u32>(pack4x8unorm(weights), 0u, 0u, 0u));
    return depth_center;
}

fn reconstruct_view_space_position(depth: f32, uv: vec2<f32>) -> vec3<f32> {
    let clip = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - 2.0 * uv.y, depth, 1.0);
    let t = view.view_from_clip * clip;
    return t.xyz / t.w;
}

fn load_and_reconstruct_view_space_position(uv: vec2<f32>, mip_level: f32) -> vec3<f32> {
    let depth = textureSampleLevel(preprocessed_depth, linear_clamp_sampler, uv, mip_level).r;
    return reconstruct_view_space_position(depth, uv);
}

fn load_normal_view_space(uv: vec2<f32>) -> vec3<f32> {
    let world_normal = textureSampleLevel(normals, point_clamp_sampler, uv, 0.0).xyz * 2.0 - 1.0;
    let view_from_world = mat3x3<f32>(view.view_from_world[0].xyz, view.view_from_world[1].xyz,
                                      view.view_from_world[2].xyz);
    return view_from_world * world_normal;
}

// Marks the sectors of the horizon interval [a, b] (both in [0, 1]) among `sector_count`.
fn update_sectors(mask: u32, a: f32, b: f32, sector_count: f32) -> u32 {
    let start = u32(max(a * sector_count, 0.0));
    let count = u32(max(ceil((b - a) * sector_count), 0.0));
    let bits = select(0u, (0xffffffffu >> (32u - min(count, 32u))) << start, count > 0u);
    return mask | bits;
}

fn process_sample(mask: u32, delta_position: vec3<f32>, view_vec: vec3<f32>, sampling_direction: f32,
                  normal_angle: f32, sector_count: f32) -> u32 {
    let delta_back_face = delta_position - view_vec * thickness;
    var horizons = vec2<f32>(fast_acos(dot(normalize(delta_position), view_vec)),
                             fast_acos(dot(normalize(delta_back_face), view_vec)));
    horizons = saturate(normal_angle - sampling_direction * horizons);
    // (front, back) for the negative direction, (back, front) for the positive one.
    let interval = select(horizons.xy, horizons.yx, sampling_direction >= 0.0);
    return update_sectors(mask, interval.x, interval.y, sector_count);
}

@compute
@workgroup_size(8, 8, 1)
fn ssao(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let slice_count = f32(#SLICE_COUNT);
    let samples_per_slice_side = f32(#SAMPLES_PER_SLICE_SIDE);
    let effect_radius = 0.5 * 1.457;
    let sector_count = 2.0 * samples_per_slice_side;

    let pixel_coordinates = vec2<i32>(global_id.xy);
    let uv = (vec2<f32>(pixel_coordinates) + 0.5) / view.viewport.zw;

    let pixel_depth = calculate_neighboring_depth_differences(pixel_coordinates) + 0.00001;
    let pixel_position = reconstruct_view_space_position(pixel_depth, uv);
    let pixel_normal = load_normal_view_space(uv);
    let view_vec = normalize(-pixel_position);
    let noise = load_noise(pixel_coordinates);
    let sample_scale = (-0.5 * effect_radius * view.clip_from_view[0][0]) / pixel_position.z;

    var occluded = 0u;
    for (var slice = 0.0; slice < slice_count; slice += 1.0) {
        let phi = (PI / slice_count) * (slice + noise.x);
        let omega = vec2<f32>(cos(phi), sin(phi));
        let direction = vec3<f32>(omega, 0.0);
        let orthographic_direction = direction - dot(direction, view_vec) * view_vec;
        let axis = cross(direction, view_vec);
        let projected_normal = pixel_normal - axis * dot(pixel_normal, axis);
        let projected_length = length(projected_normal);
        let normal_angle = (HALF_PI - sign(dot(orthographic_direction, projected_normal)) *
                            fast_acos(saturate(dot(projected_normal, view_vec) / projected_length))) / PI;

        var mask = 0u;
        let step_vector = vec2<f32>(omega.x, -omega.y) * sample_scale;
        for (var step = 0.0; step < samples_per_slice_side; step += 1.0) {
            let jitter = fract(noise.y + (slice + step * samples_per_slice_side) * 0.6180339887498948482);
            var s = (step + jitter) / samples_per_slice_side;
            s *= s;
            let offset = s * step_vector;
            let mip_level = clamp(log2(length(offset * view.viewport.zw)) - 3.3, 0.0, 5.0);
            let position_1 = load_and_reconstruct_view_space_position(uv + offset, mip_level);
            let position_2 = load_and_reconstruct_view_space_position(uv - offset, mip_level);
            mask = process_sample(mask, position_1 - pixel_position, view_vec, -1.0, normal_angle, sector_count);
            mask = process_sample(mask, position_2 - pixel_position, view_vec, 1.0, normal_angle, sector_count);
        }
        occluded += countOneBits(mask);
    }

    // Without samples nothing is hidden.
    let total = slice_count * sector_count;
    let visibility = select(1.0, clamp(1.0 - f32(occluded) / max(total, 1.0), 0.03, 1.0), total > 0.0);
    textureStore(ambient_occlusion, pixel_coordinates, vec4<f32>(visibility, 0.0, 0.0, 0.0));
}
