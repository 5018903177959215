#define TONEMAPPING_PASS

#import quorvel_render::view::View
#import quorvel_render::maths::powsafe
#import quorvel_core_pipeline::fullscreen_vertex_shader::{FullscreenVertexOutput, stored_as_half}
#import quorvel_core_pipeline::tonemapping::{tone_mapping, screen_space_dither}

@group(0) @binding(0) var<uniform> view: View;

@group(0) @binding(1) var hdr_texture: texture_2d<f32>;
@group(0) @binding(2) var hdr_sampler: sampler;

#ifdef BLOOM_COLUMNS
@group(0) @binding(5) var bloom_rows: texture_2d<f32>;
@group(0) @binding(6) var bloom_sampler: sampler;
// x: the blend factor, y: the tap spacing down the columns (in uv).
@group(0) @binding(7) var<uniform> bloom_fold: vec4<f32>;

// Bloom's last pass, the tent's vertical half over its rows, blended onto the colour and stored
// as that pass would have left it in the main texture.
fn with_bloom(color: vec3<f32>, uv: vec2<f32>) -> vec3<f32> {
    let y = bloom_fold.y;
    let columns = f32(textureDimensions(bloom_rows).x);
    let u = (floor(uv.x * columns) + 0.5) / columns;
    var color_sum = textureSample(bloom_rows, bloom_sampler, vec2<f32>(u, uv.y)).rgb * 0.5;
    color_sum += textureSample(bloom_rows, bloom_sampler, vec2<f32>(u, uv.y - y)).rgb * 0.25;
    color_sum += textureSample(bloom_rows, bloom_sampler, vec2<f32>(u, uv.y + y)).rgb * 0.25;
    let c = bloom_fold.x;
#ifdef BLOOM_ADDITIVE
    let blended = color_sum * c + color;
#else
    let blended = color_sum * c + color * (1.0 - c);
#endif
    return stored_as_half(vec4<f32>(blended, 0.0)).rgb;
}
#endif

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
#ifdef BLOOM_COLUMNS
    let main_color = textureSample(hdr_texture, hdr_sampler, in.uv);
    let hdr_color = vec4<f32>(with_bloom(main_color.rgb, in.uv), main_color.a);
#else
    let hdr_color = textureSample(hdr_texture, hdr_sampler, in.uv);
#endif

    var output_rgb = tone_mapping(hdr_color, view.color_grading).rgb;

#ifdef DEBAND_DITHER
    output_rgb = powsafe(output_rgb.rgb, 1.0 / 2.2);
    output_rgb = output_rgb + screen_space_dither(in.position.xy);
    // Back to linear: the output is encoded to sRGB on its way to the display.
    output_rgb = powsafe(output_rgb.rgb, 2.2);
#endif

    return vec4<f32>(output_rgb, hdr_color.a);
}
