// Per-pixel motion blur: samples along the pixel's motion vector, centred on the pixel and
// jittered per pixel and frame, keep only what could have moved over the pixel.
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput
#import quorvel_render::globals::Globals

struct MotionBlur {
    shutter_angle: f32,
    samples: u32,
#ifdef SIXTEEN_BYTE_ALIGNMENT
    _webgl2_padding: vec2<f32>
#endif
}

@group(0) @binding(0) var screen_texture: texture_2d<f32>;
#ifdef MULTISAMPLED
@group(0) @binding(1) var motion_vectors: texture_multisampled_2d<f32>;
@group(0) @binding(2) var depth: texture_depth_multisampled_2d;
#else
@group(0) @binding(1) var motion_vectors: texture_2d<f32>;
@group(0) @binding(2) var depth: texture_depth_2d;
#endif
@group(0) @binding(3) var texture_sampler: sampler;
@group(0) @binding(4) var<uniform> settings: MotionBlur;
@group(0) @binding(5) var<uniform> globals: Globals;

fn interleaved_gradient_noise(pixel_coordinates: vec2<f32>, frame: u32) -> f32 {
    let xy = pixel_coordinates + 5.588238 * f32(frame % 64u);
    return fract(52.9829189 * fract(0.06711056 * xy.x + 0.00583715 * xy.y));
}

// A uv of exactly 1 would address one past the last texel: keep every load inside.
fn texel_of(uv: vec2<f32>, size: vec2<f32>) -> vec2<i32> {
    return clamp(vec2<i32>(uv * size), vec2<i32>(0, 0), vec2<i32>(size) - vec2<i32>(1, 1));
}

fn read_color(uv: vec2<f32>, size: vec2<f32>) -> vec4<f32> {
#ifdef MULTISAMPLED
    return textureLoad(screen_texture, texel_of(uv, size), 0);
#else
    return textureSampleLevel(screen_texture, texture_sampler, uv, 0.0);
#endif
}

fn read_motion(uv: vec2<f32>, size: vec2<f32>) -> vec2<f32> {
#ifdef MULTISAMPLED
    return textureLoad(motion_vectors, texel_of(uv, size), 0).rg;
#else
    return textureSampleLevel(motion_vectors, texture_sampler, uv, 0.0).rg;
#endif
}

fn read_depth(uv: vec2<f32>, size: vec2<f32>) -> f32 {
#ifdef NO_DEPTH_TEXTURE_SUPPORT
    return 0.0;
#else
#ifdef MULTISAMPLED
    return textureLoad(depth, texel_of(uv, size), 0);
#else
    // Through the nearest sampler, like the other two reads: on lavapipe a clamped load of the
    // depth costs several times the sample, and the texel is the same.
    return textureSampleLevel(depth, texture_sampler, uv, 0);
#endif
#endif
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let texture_size = vec2<f32>(textureDimensions(screen_texture));
    let frag_coords = vec2<i32>(in.uv * texture_size);

    let base_color = read_color(in.uv, texture_size);
    let this_motion_vector = read_motion(in.uv, texture_size);
    let this_depth = read_depth(in.uv, texture_size);
#ifdef NO_DEPTH_TEXTURE_SUPPORT
    let depth_supported = false;
#else
    let depth_supported = true;
#endif

    // Decided before the taps, not after them: still parts of the picture cost one read.
    let motion_in_pixels = this_motion_vector * texture_size;
    if (dot(motion_in_pixels, motion_in_pixels) < 1.0) {
        return base_color;
    }

    let exposure_vector = settings.shutter_angle * this_motion_vector;
    let n_samples = i32(settings.samples);
    let noise = interleaved_gradient_noise(vec2<f32>(frag_coords), globals.frame_count);

    var accumulator = vec4<f32>(0.0);
    var weight_total = 0.0;
    for (var i = -n_samples; i < n_samples; i++) {
        let step_vector = 0.5 * exposure_vector * (f32(i) + noise) / f32(n_samples);
        let sample_uv = in.uv + step_vector;
        if (any(sample_uv < vec2<f32>(0.0)) || any(sample_uv > vec2<f32>(1.0))) {
            continue;
        }
        let sample_color = read_color(sample_uv, texture_size);
        let sample_motion = read_motion(sample_uv, texture_size);
        let sample_depth = read_depth(sample_uv, texture_size);

        var weight = 1.0;
        // Reverse depth: smaller is farther, 0 is where nothing wrote depth.
        let is_behind = depth_supported && sample_depth > 0.0 && sample_depth < this_depth;
        if (sample_depth != 0.0 && !is_behind) {
            // A sample in front counts only if its own motion could have carried it here.
            let frag_speed = length(step_vector);
            let sample_speed = length(sample_motion) / 2.0;
            let denominator = frag_speed * sample_speed * 2.0;
            // A zero-length vector has no direction: no similarity.
            var similarity = 0.0;
            if (denominator > 0.0) {
                similarity = clamp(abs(dot(step_vector, sample_motion) / denominator), 0.0, 1.0);
            }
            if (sample_speed * similarity < frag_speed) {
                weight = 0.0;
            }
        }
        weight_total += weight;
        accumulator += weight * sample_color;
    }

    if (weight_total <= 0.0) {
        return base_color;
    }
    return accumulator / weight_total;
}
