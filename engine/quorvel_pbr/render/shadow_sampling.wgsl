#define_import_path quorvel_pbr::shadow_sampling

#import quorvel_pbr::mesh_view_bindings as view_bindings
#import quorvel_pbr::utils::interleaved_gradient_noise
#import quorvel_pbr::utils
#import quorvel_render::maths::{orthonormalize, PI}

// Every spot light map has this texel size.
const SPOT_SHADOW_TEXEL_SIZE: f32 = 0.0134277345;
const POINT_SHADOW_SCALE: f32 = 0.003;
const POINT_SHADOW_TEMPORAL_OFFSET_SCALE: f32 = 0.5;

// The standard eight-sample multisample positions, and a unit Gaussian's value at each.
const D3D_SAMPLE_POINT_POSITIONS: array<vec2<f32>, 8> = array(
    vec2(0.125, -0.375),
    vec2(-0.125, 0.375),
    vec2(0.625, 0.125),
    vec2(-0.375, -0.625),
    vec2(-0.625, 0.625),
    vec2(-0.875, -0.125),
    vec2(0.375, 0.875),
    vec2(0.875, -0.875),
);

const D3D_SAMPLE_POINT_COEFFS: array<f32, 8> = array(
    0.157112,
    0.157112,
    0.138651,
    0.130251,
    0.114946,
    0.114946,
    0.107982,
    0.079001,
);

// The comparison sampler's 2x2 percentage-closer result.
fn sample_shadow_map_hardware(light_local: vec2<f32>, depth: f32, array_index: i32) -> f32 {
    return textureSampleCompareLevel(
        view_bindings::directional_shadow_textures,
        view_bindings::directional_shadow_textures_comparison_sampler,
        light_local,
        array_index,
        depth,
    );
}

// A 13-tap Gaussian kernel covered by nine bilinear comparison taps.
fn sample_shadow_map_gaussian(light_local: vec2<f32>, depth: f32, array_index: i32) -> f32 {
    let shadow_map_size = vec2<f32>(textureDimensions(view_bindings::directional_shadow_textures));
    let uv = light_local * shadow_map_size;
    var base_uv = floor(uv + 0.5);
    let s = (uv.x + 0.5 - base_uv.x);
    let t = (uv.y + 0.5 - base_uv.y);
    base_uv -= 0.5;
    base_uv *= 1.0 / shadow_map_size;

    let uw0 = (4.0 - 3.0 * s);
    let uw1 = 7.0;
    let uw2 = (1.0 + 3.0 * s);

    let u0 = (3.0 - 2.0 * s) / uw0 - 2.0;
    let u1 = (3.0 + s) / uw1;
    let u2 = s / uw2 + 2.0;

    let vw0 = (4.0 - 3.0 * t);
    let vw1 = 7.0;
    let vw2 = (1.0 + 3.0 * t);

    let v0 = (3.0 - 2.0 * t) / vw0 - 2.0;
    let v1 = (3.0 + t) / vw1;
    let v2 = t / vw2 + 2.0;

    let inv_size = 1.0 / shadow_map_size;
    var sum = 0.0;
    sum += uw0 * vw0 * sample_shadow_map_hardware(base_uv + (vec2(u0, v0) * inv_size), depth, array_index);
    sum += uw1 * vw0 * sample_shadow_map_hardware(base_uv + (vec2(u1, v0) * inv_size), depth, array_index);
    sum += uw2 * vw0 * sample_shadow_map_hardware(base_uv + (vec2(u2, v0) * inv_size), depth, array_index);
    sum += uw0 * vw1 * sample_shadow_map_hardware(base_uv + (vec2(u0, v1) * inv_size), depth, array_index);
    sum += uw1 * vw1 * sample_shadow_map_hardware(base_uv + (vec2(u1, v1) * inv_size), depth, array_index);
    sum += uw2 * vw1 * sample_shadow_map_hardware(base_uv + (vec2(u2, v1) * inv_size), depth, array_index);
    sum += uw0 * vw2 * sample_shadow_map_hardware(base_uv + (vec2(u0, v2) * inv_size), depth, array_index);
    sum += uw1 * vw2 * sample_shadow_map_hardware(base_uv + (vec2(u1, v2) * inv_size), depth, array_index);
    sum += uw2 * vw2 * sample_shadow_map_hardware(base_uv + (vec2(u2, v2) * inv_size), depth, array_index);

    return sum * (1.0 / 144.0);
}

fn map(min1: f32, max1: f32, min2: f32, max2: f32, value: f32) -> f32 {
    return min2 + (value - min1) * (max2 - min2) / (max1 - min1);
}

// Rotation by an angle from interleaved gradient noise; the frame count moves it per frame.
fn random_rotation_matrix(scale: vec2<f32>, temporal: bool) -> mat2x2<f32> {
    let random_angle = 2.0 * PI * interleaved_gradient_noise(
        scale, select(1u, view_bindings::globals.frame_count, temporal));
    let m = vec2(sin(random_angle), cos(random_angle));
    return mat2x2(
        m.y, -m.x,
        m.x, m.y
    );
}

fn calculate_uv_offset_scale_spiral(texel_size: f32, blur_size: f32) -> vec2<f32> {
    let shadow_map_size = vec2<f32>(textureDimensions(view_bindings::directional_shadow_textures));
    // Smaller texels (larger cascades) get relatively larger offsets.
    let f = map(0.00390625, 0.022949219, 0.015, 0.035, texel_size);
    return f * blur_size / (texel_size * shadow_map_size);
}

fn sample_shadow_map_spiral(
    light_local: vec2<f32>,
    depth: f32,
    array_index: i32,
    texel_size: f32,
    blur_size: f32,
    temporal: bool,
) -> f32 {
    let shadow_map_size = vec2<f32>(textureDimensions(view_bindings::directional_shadow_textures));
    let uv_offset_scale = calculate_uv_offset_scale_spiral(texel_size, blur_size);
    let rotation_matrix = random_rotation_matrix(light_local * shadow_map_size, temporal);

    let sample_offset0 = (rotation_matrix * utils::SPIRAL_OFFSET_0_) * uv_offset_scale;
    let sample_offset1 = (rotation_matrix * utils::SPIRAL_OFFSET_1_) * uv_offset_scale;
    let sample_offset2 = (rotation_matrix * utils::SPIRAL_OFFSET_2_) * uv_offset_scale;
    let sample_offset3 = (rotation_matrix * utils::SPIRAL_OFFSET_3_) * uv_offset_scale;
    let sample_offset4 = (rotation_matrix * utils::SPIRAL_OFFSET_4_) * uv_offset_scale;
    let sample_offset5 = (rotation_matrix * utils::SPIRAL_OFFSET_5_) * uv_offset_scale;
    let sample_offset6 = (rotation_matrix * utils::SPIRAL_OFFSET_6_) * uv_offset_scale;
    let sample_offset7 = (rotation_matrix * utils::SPIRAL_OFFSET_7_) * uv_offset_scale;

    var sum = 0.0;
    sum += sample_shadow_map_hardware(light_local + sample_offset0, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset1, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset2, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset3, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset4, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset5, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset6, depth, array_index);
    sum += sample_shadow_map_hardware(light_local + sample_offset7, depth, array_index);
    return sum / 8.0;
}

// Mean depth of the blockers around the point, or 0 with none; without the linear samplers
// there is nothing to read and no blocker is ever found.
fn search_for_blockers_in_shadow_map(
    light_local: vec2<f32>,
    depth: f32,
    array_index: i32,
    texel_size: f32,
    search_size: f32,
) -> f32 {
    let shadow_map_size = vec2<f32>(textureDimensions(view_bindings::directional_shadow_textures));
    let uv_offset_scale = search_size / (texel_size * shadow_map_size);

    var sum = vec2(0.0);
    for (var i = 0; i < 8; i += 1) {
        let offset = D3D_SAMPLE_POINT_POSITIONS[i] * uv_offset_scale;
#ifdef PCSS_SAMPLERS_AVAILABLE
        let blocker_depth = textureSampleLevel(
            view_bindings::directional_shadow_textures,
            view_bindings::directional_shadow_textures_linear_sampler,
            light_local + offset,
            array_index,
            0u,
        );
        let is_blocker = select(0.0, 1.0, blocker_depth >= depth);
        sum += vec2(blocker_depth * is_blocker, is_blocker);
#endif
    }

    if sum.y == 0.0 {
        return 0.0;
    }
    return sum.x / sum.y;
}

fn sample_shadow_map(light_local: vec2<f32>, depth: f32, array_index: i32, texel_size: f32) -> f32 {
#ifdef SHADOW_FILTER_METHOD_GAUSSIAN
    return sample_shadow_map_gaussian(light_local, depth, array_index);
#else ifdef SHADOW_FILTER_METHOD_TEMPORAL
    return sample_shadow_map_spiral(light_local, depth, array_index, texel_size, 1.0, true);
#else ifdef SHADOW_FILTER_METHOD_HARDWARE_2X2
    return sample_shadow_map_hardware(light_local, depth, array_index);
#else
    // No filter definition: shadowed lights show black at once.
    return 0.0;
#endif
}

fn sample_shadow_map_pcss(
    light_local: vec2<f32>,
    depth: f32,
    array_index: i32,
    texel_size: f32,
    light_size: f32,
) -> f32 {
    let z_blocker = search_for_blockers_in_shadow_map(light_local, depth, array_index, texel_size, light_size);
    let blur_size = max((z_blocker - depth) * light_size / depth, 0.5);
#ifdef SHADOW_FILTER_METHOD_TEMPORAL
    return sample_shadow_map_spiral(light_local, depth, array_index, texel_size, blur_size, true);
#else
    return sample_shadow_map_spiral(light_local, depth, array_index, texel_size, blur_size, false);
#endif
}

// Explicit level 0: callers run in non-uniform control flow.
fn sample_shadow_cubemap_hardware(light_local: vec3<f32>, depth: f32, light_id: u32) -> f32 {
    return textureSampleCompareLevel(
        view_bindings::point_shadow_textures,
        view_bindings::point_shadow_textures_comparison_sampler,
        light_local,
        i32(light_id),
        depth,
    );
}

fn sample_shadow_cubemap_at_offset(
    position: vec2<f32>,
    coeff: f32,
    x_basis: vec3<f32>,
    y_basis: vec3<f32>,
    light_local: vec3<f32>,
    depth: f32,
    light_id: u32,
) -> f32 {
    return sample_shadow_cubemap_hardware(
        light_local + position.x * x_basis + position.y * y_basis,
        depth,
        light_id,
    ) * coeff;
}

// x and y of a basis around the lookup direction, scaled with distance.
fn cubemap_basis(light_local: vec3<f32>, scale: f32, distance_to_light: f32) -> mat3x3<f32> {
    var up = vec3(0.0, 1.0, 0.0);
    if dot(up, normalize(light_local)) > 0.99 {
        up = vec3(1.0, 0.0, 0.0);
    }
    return orthonormalize(light_local, up) * scale * distance_to_light;
}

fn sample_shadow_cubemap_gaussian(
    light_local: vec3<f32>,
    depth: f32,
    scale: f32,
    distance_to_light: f32,
    light_id: u32,
) -> f32 {
    let basis = cubemap_basis(light_local, scale, distance_to_light);
    let basis_x = basis[0];
    let basis_y = basis[1];

    var sum: f32 = 0.0;
    for (var i = 0; i < 8; i += 1) {
        sum += sample_shadow_cubemap_at_offset(
            D3D_SAMPLE_POINT_POSITIONS[i], D3D_SAMPLE_POINT_COEFFS[i],
            basis_x, basis_y, light_local, depth, light_id);
    }
    return sum;
}

// The Gaussian lookup in two passes of one loop, four taps each, the second left out by a block
// of pixels none of which wants the result: lavapipe always runs a loop's first pass but no
// further one after its last lane is done. Each pass picks its taps' constants by select, so
// no array is indexed at run time. Where `wanted` holds, the same taps are summed in the same
// order as `sample_shadow_cubemap_gaussian`.
fn sample_shadow_cubemap_gaussian_where(
    light_local: vec3<f32>,
    depth: f32,
    scale: f32,
    distance_to_light: f32,
    light_id: u32,
    wanted: bool,
) -> f32 {
    let basis = cubemap_basis(light_local, scale, distance_to_light);
    let basis_x = basis[0];
    let basis_y = basis[1];

    var sum: f32 = 0.0;
    var second = false;
    loop {
        for (var k = 0; k < 4; k += 1) {
            sum += sample_shadow_cubemap_at_offset(
                select(D3D_SAMPLE_POINT_POSITIONS[k], D3D_SAMPLE_POINT_POSITIONS[k + 4], second),
                select(D3D_SAMPLE_POINT_COEFFS[k], D3D_SAMPLE_POINT_COEFFS[k + 4], second),
                basis_x, basis_y, light_local, depth, light_id);
        }
        if second || !wanted {
            break;
        }
        second = true;
    }
    return sum;
}

// The same rotation for every pixel of a frame.
fn sample_shadow_cubemap_jittered(
    light_local: vec3<f32>,
    depth: f32,
    scale: f32,
    distance_to_light: f32,
    light_id: u32,
    temporal: bool,
) -> f32 {
    let basis = cubemap_basis(light_local, scale, distance_to_light);
    let basis_x = basis[0];
    let basis_y = basis[1];

    let rotation_matrix = random_rotation_matrix(vec2(1.0), temporal);

    let sample_offset0 = rotation_matrix * utils::SPIRAL_OFFSET_0_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset1 = rotation_matrix * utils::SPIRAL_OFFSET_1_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset2 = rotation_matrix * utils::SPIRAL_OFFSET_2_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset3 = rotation_matrix * utils::SPIRAL_OFFSET_3_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset4 = rotation_matrix * utils::SPIRAL_OFFSET_4_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset5 = rotation_matrix * utils::SPIRAL_OFFSET_5_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset6 = rotation_matrix * utils::SPIRAL_OFFSET_6_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;
    let sample_offset7 = rotation_matrix * utils::SPIRAL_OFFSET_7_ * POINT_SHADOW_TEMPORAL_OFFSET_SCALE;

    var sum: f32 = 0.0;
    sum += sample_shadow_cubemap_at_offset(sample_offset0, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset1, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset2, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset3, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset4, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset5, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset6, 0.125, basis_x, basis_y, light_local, depth, light_id);
    sum += sample_shadow_cubemap_at_offset(sample_offset7, 0.125, basis_x, basis_y, light_local, depth, light_id);
    return sum;
}

fn sample_shadow_cubemap(light_local: vec3<f32>, distance_to_light: f32, depth: f32, light_id: u32) -> f32 {
#ifdef SHADOW_FILTER_METHOD_GAUSSIAN
    return sample_shadow_cubemap_gaussian(light_local, depth, POINT_SHADOW_SCALE, distance_to_light, light_id);
#else ifdef SHADOW_FILTER_METHOD_TEMPORAL
    return sample_shadow_cubemap_jittered(light_local, depth, POINT_SHADOW_SCALE, distance_to_light, light_id, true);
#else ifdef SHADOW_FILTER_METHOD_HARDWARE_2X2
    return sample_shadow_cubemap_hardware(light_local, depth, light_id);
#else
    return 0.0;
#endif
}

// `sample_shadow_cubemap`, whose result matters only where `wanted` holds: the Gaussian
// lookup stops after its first four taps for blocks of pixels that want none.
fn sample_shadow_cubemap_where(
    light_local: vec3<f32>,
    distance_to_light: f32,
    depth: f32,
    light_id: u32,
    wanted: bool,
) -> f32 {
#ifdef SHADOW_FILTER_METHOD_GAUSSIAN
    return sample_shadow_cubemap_gaussian_where(light_local, depth, POINT_SHADOW_SCALE, distance_to_light, light_id, wanted);
#else
    return sample_shadow_cubemap(light_local, distance_to_light, depth, light_id);
#endif
}

// Mean blocker depth, or 0 with none (always 0 without the linear samplers).
fn search_for_blockers_in_shadow_cubemap(
    light_local: vec3<f32>,
    depth: f32,
    scale: f32,
    distance_to_light: f32,
    light_id: u32,
) -> f32 {
    let basis = cubemap_basis(light_local, scale, distance_to_light);
    let basis_x = basis[0];
    let basis_y = basis[1];

    var sum = vec2(0.0);
    for (var i = 0; i < 8; i += 1) {
        let offset = D3D_SAMPLE_POINT_POSITIONS[i];
#ifdef PCSS_SAMPLERS_AVAILABLE
        let blocker_depth = textureSample(
            view_bindings::point_shadow_textures,
            view_bindings::point_shadow_textures_linear_sampler,
            light_local + offset.x * basis_x + offset.y * basis_y,
            i32(light_id),
        );
        let is_blocker = select(0.0, 1.0, blocker_depth >= depth);
        sum += vec2(blocker_depth * is_blocker, is_blocker);
#endif
    }

    if sum.y == 0.0 {
        return 0.0;
    }
    return sum.x / sum.y;
}

fn sample_shadow_cubemap_pcss(
    light_local: vec3<f32>,
    distance_to_light: f32,
    depth: f32,
    light_id: u32,
    light_size: f32,
) -> f32 {
    let z_blocker = search_for_blockers_in_shadow_cubemap(light_local, depth, light_size, distance_to_light, light_id);
    let blur_size = max((z_blocker - depth) * light_size / depth, 0.5);
#ifdef SHADOW_FILTER_METHOD_TEMPORAL
    return sample_shadow_cubemap_jittered(
        light_local, depth, POINT_SHADOW_SCALE * blur_size, distance_to_light, light_id, true);
#else
    return sample_shadow_cubemap_jittered(
        light_local, depth, POINT_SHADOW_SCALE * blur_size, distance_to_light, light_id, false);
#endif
}
