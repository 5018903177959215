#define_import_path quorvel_pbr::parallax_mapping

#import quorvel_pbr::pbr_bindings::{depth_map_texture, depth_map_sampler}

// Explicit level 0: the marches below have data-dependent trip counts.
fn sample_depth_map(uv: vec2<f32>) -> f32 {
    return textureSampleLevel(depth_map_texture, depth_map_sampler, uv, 0.0).r;
}

// The displaced texture coordinate; Vt is the tangent-space direction from the camera to the
// fragment.
fn parallaxed_uv(
    depth_scale: f32,
    max_layer_count: f32,
    max_steps: u32,
    original_uv: vec2<f32>,
    Vt: vec3<f32>,
) -> vec2<f32> {
    if max_layer_count < 1.0 {
        return original_uv;
    }
    var uv = original_uv;

    // Steep views take more layers.
    let view_steepness = abs(Vt.z);
    let layer_count = mix(max_layer_count, 1.0, view_steepness);
    let layer_depth = 1.0 / layer_count;
    var delta_uv = depth_scale * layer_depth * Vt.xy * vec2(1.0, -1.0) / view_steepness;

    var current_layer_depth = 0.0;
    var texture_depth = sample_depth_map(uv);

    // Steep parallax: march until the ray passes under the surface.
    for (var i: i32 = 0; texture_depth > current_layer_depth && f32(i) <= layer_count; i++) {
        current_layer_depth += layer_depth;
        uv += delta_uv;
        texture_depth = sample_depth_map(uv);
    }

#ifdef RELIEF_MAPPING
    // Binary search between the last two layers.
    delta_uv *= 0.5;
    var delta_depth = 0.5 * layer_depth;

    uv -= delta_uv;
    current_layer_depth -= delta_depth;

    for (var i: u32 = 0u; i < max_steps; i++) {
        texture_depth = sample_depth_map(uv);

        delta_uv *= 0.5;
        delta_depth *= 0.5;

        if texture_depth > current_layer_depth {
            uv += delta_uv;
            current_layer_depth += delta_depth;
        } else {
            uv -= delta_uv;
            current_layer_depth -= delta_depth;
        }
    }
#else
    // Parallax occlusion: interpolate between the last two layers.
    let previous_uv = uv - delta_uv;
    let next_depth = texture_depth - current_layer_depth;
    let previous_depth = sample_depth_map(previous_uv) - current_layer_depth + layer_depth;

    // The march stops with the ray above the surface one layer back and at or below it now,
    // so the two differences have opposite signs and the division is safe.
    let weight = next_depth / (next_depth - previous_depth);

    uv = mix(uv, previous_uv, weight);
#endif

    return uv;
}
