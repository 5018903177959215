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
    let hdr_color = textureSample(hdr_texture, hdr_sampler, in.uv);

    var output_rgb = tone_mapping(hdr_color, view.color_grading).rgb;

#ifdef DEBAND_DITHER
    output_rgb = powsafe(output_rgb.rgb, 1.0 / 2.2);
    output_rgb = output_rgb + screen_space_dither(in.position.xy);
    // Back to linear: the output is encoded to sRGB on its way to the display.
    output_rgb = powsafe(output_rgb.rgb, 2.2);
#endif

    return vec4<f32>(output_rgb, hdr_color.a);
}
