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

// Selects rather than an array: a CPU driver keeps these in registers.
fn pick_of_four(a: vec3<f32>, b: vec3<f32>, c: vec3<f32>, d: vec3<f32>, index: i32) -> vec3<f32> {
    return select(select(a, b, index == 1), select(c, d, index == 3), index >= 2);
}

// Column `x` as a sample at v = 0.5 reads it: the middle row, or the two middle rows' mean.
fn lut_texel(x: i32, height: i32) -> vec3<f32> {
    let row_a = (height - 1) / 2;
    let row_b = height / 2;
    let a = textureLoad(chromatic_aberration_lut_texture, vec2<i32>(x, row_a), 0).rgb;
    if (row_b == row_a) {
        return a;
    }
    return 0.5 * (a + textureLoad(chromatic_aberration_lut_texture, vec2<i32>(x, row_b), 0).rgb);
}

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

    // From the centre of the first texel to the centre of the last, filtered by hand. Reading
    // the lookup texture costs a CPU driver more than the picture (an sRGB decode per texel), so
    // a texture at most four wide is read once per pixel, not at every tap.
    let lut_size = vec2<i32>(textureDimensions(chromatic_aberration_lut_texture, 0));
    let lut_last = lut_size.x - 1;
    let lut_cached = lut_size.x <= 4;
    var lut_0 = vec3<f32>(0.0);
    var lut_1 = vec3<f32>(0.0);
    var lut_2 = vec3<f32>(0.0);
    var lut_3 = vec3<f32>(0.0);
    if (lut_cached) {
        lut_0 = lut_texel(0, lut_size.y);
        lut_1 = lut_texel(min(1, lut_last), lut_size.y);
        lut_2 = lut_texel(min(2, lut_last), lut_size.y);
        lut_3 = lut_texel(min(3, lut_last), lut_size.y);
    }
    var color_sum = vec3<f32>(0.0);
    var tint_sum = vec3<f32>(0.0);
    for (var i = 0u; i < sample_count; i += 1u) {
        let t = (f32(i) + 0.5) / f32(sample_count);
        let uv = start_pos + t * (end_pos - start_pos);
        let color = textureSampleLevel(chromatic_aberration_source_texture, chromatic_aberration_source_sampler,
                                       uv, 0.0).rgb;
        let lut_x = t * f32(lut_last);
        let x0 = min(i32(lut_x), lut_last);
        let x1 = min(x0 + 1, lut_last);
        let f = vec3<f32>(lut_x - f32(x0));
        var tint: vec3<f32>;
        if (lut_cached) {
            tint = mix(pick_of_four(lut_0, lut_1, lut_2, lut_3, x0), pick_of_four(lut_0, lut_1, lut_2, lut_3, x1), f);
        } else {
            tint = mix(lut_texel(x0, lut_size.y), lut_texel(x1, lut_size.y), f);
        }
        color_sum += color * tint;
        tint_sum += tint;
    }
    // A channel the lookup texture leaves dark everywhere keeps the pixel's own value.
    let weighted = tint_sum > vec3<f32>(CHROMATIC_ABERRATION_TINT_EPSILON);
    return select(own, color_sum / max(tint_sum, vec3<f32>(CHROMATIC_ABERRATION_TINT_EPSILON)), weighted);
}
