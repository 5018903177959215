#define TONEMAPPING_PASS

#import quorvel_render::view::View
#import quorvel_render::maths::powsafe
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput
#import quorvel_core_pipeline::tonemapping::{tone_mapping, screen_space_dither}

@group(0) @binding(0) var<uniform> view: View;

@group(0) @binding(1) var hdr_texture: texture_2d<f32>;
@group(0) @binding(2) var hdr_sampler: sampler;

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    // The texel the nearest, clamp-to-edge sampler would pick, loaded directly: a CPU
    // rasteriser loads a texel several times faster than it samples one.
    let hdr_size = vec2<i32>(textureDimensions(hdr_texture));
    let hdr_texel = clamp(vec2<i32>(floor(in.uv * vec2<f32>(hdr_size))), vec2<i32>(0), hdr_size - vec2<i32>(1));
    let hdr_color = textureLoad(hdr_texture, hdr_texel, 0);

    var output_rgb = tone_mapping(hdr_color, view.color_grading).rgb;

#ifdef DEBAND_DITHER
    output_rgb = powsafe(output_rgb.rgb, 1.0 / 2.2);
    output_rgb = output_rgb + screen_space_dither(in.position.xy);
    // Back to linear: the output is encoded to sRGB on its way to the display.
    output_rgb = powsafe(output_rgb.rgb, 2.2);
#endif

    return vec4<f32>(output_rgb, hdr_color.a);
}
