#define_import_path quorvel_pbr::transmission

#import quorvel_pbr::lighting
#import quorvel_pbr::prepass_utils
#import quorvel_pbr::utils::interleaved_gradient_noise
#import quorvel_pbr::utils
#import quorvel_pbr::mesh_view_bindings as view_bindings
#import quorvel_render::maths::PI

#ifdef TONEMAP_IN_SHADER
#import quorvel_core_pipeline::tonemapping::approximate_inverse_tone_mapping
#endif

// The radiance seen through a refracting surface; the space outside the mesh is vacuum.
fn specular_transmissive_light(
    world_position: vec4<f32>,
    frag_coord: vec3<f32>,
    view_z: f32,
    N: vec3<f32>,
    V: vec3<f32>,
    F0: vec3<f32>,
    ior: f32,
    thickness: f32,
    perceptual_roughness: f32,
    specular_transmissive_color: vec3<f32>,
    transmitted_environment_light_specular: vec3<f32>,
) -> vec3<f32> {
    let eta = 1.0 / ior;
    let I = -V;
    let NdotI = dot(N, I);
    let k = 1.0 - eta * eta * (1.0 - NdotI * NdotI);
    let T = eta * I - (eta * NdotI + sqrt(k)) * N;

    let exit_position = world_position.xyz + T * thickness;
    let clip_exit_position = view_bindings::view.clip_from_world * vec4<f32>(exit_position, 1.0);
    let offset_position = clip_exit_position.xy / clip_exit_position.w * vec2<f32>(0.5, -0.5) + 0.5;

    var background_color: vec4<f32>;
    if perceptual_roughness == 0.0 {
        background_color = fetch_transmissive_background_non_rough(offset_position, frag_coord);
    } else {
        background_color = fetch_transmissive_background(offset_position, frag_coord, view_z, perceptual_roughness);
    }

    // The transmission texture holds exposed colour.
    background_color = vec4<f32>(background_color.rgb / view_bindings::view.exposure, background_color.a);

    // The exit normal is taken as the inverted entry normal.
    let F = lighting::fresnel(F0, dot(-N, T));

    // Where the background is rejected the environment light shows instead.
    return (1.0 - F) * specular_transmissive_color
        * mix(transmitted_environment_light_specular, background_color.rgb, background_color.a);
}

// Whether the depth prepass has something in front of the fragment at this uv.
fn is_occluded(uv: vec2<f32>, frag_coord: vec3<f32>) -> bool {
#ifdef DEPTH_PREPASS
#ifndef WEBGL2
    let pixel = vec4<f32>(uv * view_bindings::view.viewport.zw, 0.0, 0.0);
    return prepass_utils::prepass_depth(pixel, 0u) > frag_coord.z;
#else
    return false;
#endif
#else
    return false;
#endif
}

fn fetch_transmissive_background_non_rough(offset_position: vec2<f32>, frag_coord: vec3<f32>) -> vec4<f32> {
    var background_color = textureSampleLevel(
        view_bindings::view_transmission_texture,
        view_bindings::view_transmission_sampler,
        offset_position,
        0.0,
    );
    if is_occluded(offset_position, frag_coord) {
        background_color.a = 0.0;
    }

#ifdef TONEMAP_IN_SHADER
    background_color = approximate_inverse_tone_mapping(background_color, view_bindings::view.color_grading);
#endif

    return background_color;
}

// The spiral offsets with the even ones first, so four taps still cover the whole spiral.
fn transmission_spiral_offset(i: u32) -> vec2<f32> {
    switch i {
        case 0u: { return utils::SPIRAL_OFFSET_0_; }
        case 1u: { return utils::SPIRAL_OFFSET_2_; }
        case 2u: { return utils::SPIRAL_OFFSET_4_; }
        case 3u: { return utils::SPIRAL_OFFSET_6_; }
        case 4u: { return utils::SPIRAL_OFFSET_1_; }
        case 5u: { return utils::SPIRAL_OFFSET_3_; }
        case 6u: { return utils::SPIRAL_OFFSET_5_; }
        default: { return utils::SPIRAL_OFFSET_7_; }
    }
}

// Bright samples are limited to their direction over the blur. A black sample has no
// direction and a blur of 0 sets no limit: both pass unchanged instead of becoming NaN.
fn limit_bright_sample(rgb: vec3<f32>, blur_intensity: f32) -> vec3<f32> {
    let magnitude = length(rgb);
    let limit = saturate(blur_intensity / 2.0);
    if magnitude == 0.0 || limit == 0.0 {
        return rgb;
    }
    return min(rgb, (rgb / magnitude) / limit);
}

fn fetch_transmissive_background(
    offset_position: vec2<f32>,
    frag_coord: vec3<f32>,
    view_z: f32,
    perceptual_roughness: f32,
) -> vec4<f32> {
    let aspect = view_bindings::view.viewport.z / view_bindings::view.viewport.w;

    // Negative in front of the camera, which mirrors the pattern.
    let blur_intensity = (perceptual_roughness * perceptual_roughness) / view_z;

#ifdef SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS
    let num_taps = #{SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS};
#else
    let num_taps = 8;
#endif
    let num_spirals = i32(ceil(f32(num_taps) / 8.0));
#ifdef TEMPORAL_JITTER
    let random_angle = interleaved_gradient_noise(frag_coord.xy, view_bindings::globals.frame_count);
#else
    let random_angle = interleaved_gradient_noise(frag_coord.xy, 0u);
#endif
    // Alternating pixels shrink the pattern a little, which hides banding.
#ifdef TEMPORAL_JITTER
    let pixel_checkboard = (
        i32(frag_coord.x) + i32(frag_coord.y) + i32(view_bindings::globals.frame_count)
    ) % 2;
#else
    let pixel_checkboard = (i32(frag_coord.x) + i32(frag_coord.y)) % 2;
#endif

    var result = vec4<f32>(0.0);
    for (var i: i32 = 0; i < num_taps; i = i + 1) {
        let current_spiral = i >> 3u;
        let angle = (random_angle + f32(current_spiral) / f32(num_spirals)) * 2.0 * PI;
        let m = vec2(sin(angle), cos(angle));
        let rotation_matrix = mat2x2(
            m.y, -m.x,
            m.x, m.y
        );

        let spiral_offset = transmission_spiral_offset(u32(i) % 8u)
            * (1.0 - 0.5 * f32(current_spiral + 1) / f32(num_spirals));

        var rotated_spiral_offset = (rotation_matrix * spiral_offset) * vec2(1.0, aspect);

        let sample_position = offset_position
            + rotated_spiral_offset * blur_intensity * (1.0 - f32(pixel_checkboard) * 0.1);

        var sample = textureSampleLevel(
            view_bindings::view_transmission_texture,
            view_bindings::view_transmission_sampler,
            sample_position,
            0.0,
        );
        if is_occluded(sample_position, frag_coord) {
            sample = vec4<f32>(0.0);
        }

        result += vec4<f32>(limit_bright_sample(sample.rgb, blur_intensity), sample.a);
    }

    result /= f32(num_taps);

#ifdef TONEMAP_IN_SHADER
    result = approximate_inverse_tone_mapping(result, view_bindings::view.color_grading);
#endif

    return result;
}
