#define_import_path quorvel_core_pipeline::post_processing::chromatic_aberration

// Colour fringes towards the screen's edges: the picture is averaged along the line from each
// pixel towards the centre, each channel weighted by that channel of a lookup texture, so the
// texture moves where along the streak each channel comes from without darkening the picture.

struct ChromaticAberrationSettings {
    intensity: f32,
    max_samples: u32,
    unused_a: u32,
    unused_b: u32,
}

@group(0) @binding(0) var chromatic_aberration_source_texture: texture_2d<f32>;
@group(0) @binding(1) var chromatic_aberration_source_sampler: sampler;
@group(0) @binding(2) var chromatic_aberration_lut_texture: texture_2d<f32>;
@group(0) @binding(3) var chromatic_aberration_lut_sampler: sampler;
@group(0) @binding(4) var<uniform> chromatic_aberration_settings: ChromaticAberrationSettings;

// Below this a channel's tints carry no weight to divide by.
const CHROMATIC_ABERRATION_TINT_EPSILON: f32 = 1.0e-6;

fn chromatic_aberration(start_pos: vec2<f32>) -> vec3<f32> {
    let end_pos = start_pos + chromatic_aberration_settings.intensity * (vec2<f32>(0.5) - start_pos);
    let source_size = vec2<f32>(textureDimensions(chromatic_aberration_source_texture, 0));
    let streak_length = length((end_pos - start_pos) * source_size);
    let sample_count = min(u32(ceil(streak_length)), chromatic_aberration_settings.max_samples);

    let own = textureSampleLevel(chromatic_aberration_source_texture, chromatic_aberration_source_sampler,
                                 start_pos, 0.0).rgb;
    if (sample_count <= 1u) {
        // One sample would otherwise take the tint of the lookup texture's centre.
        return own;
    }

    // From the centre of the first texel to the centre of the last.
    let lut_u_offset = 0.5 / f32(textureDimensions(chromatic_aberration_lut_texture, 0).x);
    var color_sum = vec3<f32>(0.0);
    var tint_sum = vec3<f32>(0.0);
    for (var i = 0u; i < sample_count; i += 1u) {
        let t = (f32(i) + 0.5) / f32(sample_count);
        let uv = start_pos + t * (end_pos - start_pos);
        let color = textureSampleLevel(chromatic_aberration_source_texture, chromatic_aberration_source_sampler,
                                       uv, 0.0).rgb;
        let lut_uv = vec2<f32>(lut_u_offset + t * (1.0 - 2.0 * lut_u_offset), 0.5);
        let tint = textureSampleLevel(chromatic_aberration_lut_texture, chromatic_aberration_lut_sampler,
                                      lut_uv, 0.0).rgb;
        color_sum += color * tint;
        tint_sum += tint;
    }
    // A channel the lookup texture leaves dark everywhere keeps the pixel's own value.
    let weighted = tint_sum > vec3<f32>(CHROMATIC_ABERRATION_TINT_EPSILON);
    return select(own, color_sum / max(tint_sum, vec3<f32>(CHROMATIC_ABERRATION_TINT_EPSILON)), weighted);
}
