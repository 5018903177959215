// Depth of field: a circle of confusion per pixel from scene depth and a thin-lens model, then
// either a separable Gaussian blur (two passes) or a hexagonal bokeh made of three one-sided box
// blurs 120 degrees apart, chained over two passes.
#ifdef QUAD_SWAP
enable subgroups;
#endif
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput
#import quorvel_render::view::View

struct DepthOfFieldParams {
    focal_distance: f32,
    focal_length: f32,
    coc_scale_factor: f32,
    max_circle_of_confusion_diameter: f32,
    max_depth: f32,
    pad_a: u32,
    pad_b: u32,
    pad_c: u32,
}

struct DualOutput {
    @location(0) output_0: vec4<f32>,
    @location(1) output_1: vec4<f32>,
}

@group(0) @binding(0) var<uniform> view: View;
#ifdef MULTISAMPLED
@group(0) @binding(1) var depth_texture: texture_depth_multisampled_2d;
#else
@group(0) @binding(1) var depth_texture: texture_depth_2d;
#endif
@group(0) @binding(2) var color_texture_a: texture_2d<f32>;
#ifdef DUAL_INPUT
@group(0) @binding(3) var color_texture_b: texture_2d<f32>;
#endif

@group(1) @binding(0) var<uniform> dof_params: DepthOfFieldParams;
@group(1) @binding(1) var color_texture_sampler: sampler;

const COS_NEG_FRAC_PI_6: f32 = 0.8660254037844387;
const SIN_NEG_FRAC_PI_6: f32 = -0.5;
const COS_NEG_FRAC_PI_5_6: f32 = -0.8660254037844387;
const SIN_NEG_FRAC_PI_5_6: f32 = -0.5;

// View-space z of a depth-buffer value, negative in front of the camera.
fn depth_ndc_to_view_z(ndc_depth: f32) -> f32 {
    let view_pos = view.view_from_clip * vec4<f32>(0.0, 0.0, ndc_depth, 1.0);
    return view_pos.z / view_pos.w;
}

// The blur diameter in pixels at fragment position `frag_coord`.
fn calculate_circle_of_confusion(frag_coord: vec4<f32>) -> f32 {
    // The depth read goes first, so that the uniform reads run while it waits on memory.
#ifdef MULTISAMPLED
    let ndc_depth = textureLoad(depth_texture, vec2<i32>(frag_coord.xy), 0);
#else
    // A gather at the corner below and right of the pixel's centre puts the pixel's own texel in
    // its last component, unfiltered; on lavapipe it costs about two thirds of the load.
    let corner = (floor(frag_coord.xy) + 1.0) / vec2<f32>(textureDimensions(depth_texture));
    let ndc_depth = textureGather(depth_texture, color_texture_sampler, corner).w;
#endif
    let focal_distance = dof_params.focal_distance;
    let focal_length = dof_params.focal_length;
    let coc_scale_factor = dof_params.coc_scale_factor;
    let max_coc_diameter = dof_params.max_circle_of_confusion_diameter;
    let max_depth = dof_params.max_depth;

    let depth = min(-depth_ndc_to_view_z(ndc_depth), max_depth);
    let candidate_coc = coc_scale_factor * abs(depth - focal_distance) / (depth * (focal_distance - focal_length));
    let framebuffer_size = vec2<f32>(textureDimensions(color_texture_a));
    return clamp(candidate_coc * framebuffer_size.y, 0.0, max_coc_diameter);
}

// A whole number below 2^22 in size as a float of the binade [2^23, 2^24), where floats are
// whole numbers one apart: differences between such floats, and sums back, are exact.
const WHOLE_NUMBER_BIAS: i32 = 0x4b400000;

// Its callers reach it with the whole quad, in loops whose bounds agree across the quad:
// uniform enough for derivatives, though not in the sense of WGSL's analysis.
@diagnostic(off, derivative_uniformity)
fn partner_whole(w: vec3<i32>, side: f32, along_x: bool) -> vec3<i32> {
    let f = bitcast<vec3<f32>>(w + vec3<i32>(WHOLE_NUMBER_BIAS));
    var d: vec3<f32>;
    if (along_x) {
        d = dpdxFine(f);
    } else {
        d = dpdyFine(f);
    }
    return bitcast<vec3<i32>>(f + side * d) - vec3<i32>(WHOLE_NUMBER_BIAS);
}

// The value `v` holds in the other pixel of this pixel's 2x2 quad along x (or y), bit for bit.
// Where quad operations exist one swap moves it; on lavapipe that is a few instructions
// against some twenty for the derivative form.
// Otherwise, a texel of a half-float texture leaves the low 13 bits of its single-precision
// form clear, so the other 19 travel as one whole number; any other value travels as two
// 16-bit halves.
// Its callers reach it with the whole quad, as partner_whole's do: uniform enough for the
// swaps, though not in the sense of WGSL's analysis.
@diagnostic(off, subgroup_uniformity)
fn quad_partner(v: vec3<f32>, side: f32, along_x: bool) -> vec3<f32> {
#ifdef QUAD_SWAP
    return select(quadSwapY(v), quadSwapX(v), along_x);
#else
    let bits = bitcast<vec3<i32>>(v);
#ifdef HALF_FLOAT_COLOR
    return bitcast<vec3<f32>>(partner_whole(bits >> vec3<u32>(13u), side, along_x) << vec3<u32>(13u));
#else
    let high = partner_whole(bits >> vec3<u32>(16u), side, along_x);
    let low = partner_whole(bits & vec3<i32>(0xffff), side, along_x);
    return bitcast<vec3<f32>>((high << vec3<u32>(16u)) | low);
#endif
#endif
}

// Texel loads, clamped to the edge, in place of bilinear samples that would each stand for
// two texels: on lavapipe a load costs about half a filtered sample. The kernel reaches the
// same texels as the paired form, out to `support` rounded up to even. The two pixels of a quad
// along the blur share their loads: each loads the even offsets from itself and takes the odd
// ones from its partner (an even offset from the partner), so a tap pair costs two loads, not
// four. The sums run in the same order as one pixel alone would take them.
fn gaussian_blur(frag_coord: vec4<f32>, coc: f32, frag_offset: vec2<f32>) -> vec3<f32> {
    let sigma = coc * 0.25;
    let support = i32(ceil(sigma * 1.5));
    // Rounds a support of 0 or more up to even; a negative one (a negative cap) still takes no taps.
    let taps = (support + 1) & ~1;
    // Fragment centres sit at whole + 0.5 and are never negative, so truncation floors.
    let center = vec2<i32>(frag_coord.xy);
    let stride = vec2<i32>(frag_offset);
    let along_x = frag_offset.x != 0.0;
    let exp_factor = -1.0 / (2.0 * sigma * sigma);

    // +1 where the partner lies one texel forward, -1 where it lies one back.
    let parity = (center & vec2<i32>(1, 1)) == vec2<i32>(0, 0);
    let sides = select(vec2<f32>(-1.0), vec2<f32>(1.0), parity);
    let side = select(sides.y, sides.x, along_x);
    // All four pixels of the quad go round the loop together, so every derivative in it is
    // taken with the whole quad present.
    let row_taps = max(f32(taps), f32(taps) + sides.x * dpdxFine(f32(taps)));
    let quad_taps = i32(max(row_taps, row_taps + sides.y * dpdyFine(row_taps)));

    let own = textureLoad(color_texture_a, center, 0).rgb;
    var sum = own;
    var weight_sum = 1.0;
    // The texel one step towards the partner, or for a later pair two steps further.
    var carried = quad_partner(own, side, along_x);
    let forward_first = side > 0.0;
    // Only the lower edge is clamped here: the shader compiler's image bounds policy clamps every
    // load to the last texel, and a second clamp would cost each load its own.
    for (var i = 1; i <= quad_taps; i += 2) {
        let forward = textureLoad(color_texture_a, max(center + stride * (i + 1), vec2<i32>(0, 0)), 0).rgb;
        let backward = textureLoad(color_texture_a, max(center - stride * (i + 1), vec2<i32>(0, 0)), 0).rgb;
        let partner_forward = quad_partner(forward, side, along_x);
        let partner_backward = quad_partner(backward, side, along_x);
        // The odd pair is the carried texel and a fresh one from the partner, added in either
        // order: a sum of two does not depend on it.
        let odd = carried + select(partner_forward, partner_backward, forward_first);
        carried = select(partner_backward, partner_forward, forward_first);
        let j = f32(i);
        let w_odd = exp(exp_factor * j * j);
        let w_even = exp(exp_factor * (j + 1.0) * (j + 1.0));
        // Past its own taps a pixel only lends its loads.
        let inside = i <= taps;
        sum = select(sum, sum + odd * w_odd + (forward + backward) * w_even, inside);
        weight_sum = select(weight_sum, weight_sum + w_odd * 2.0 + w_even * 2.0, inside);
    }
    return sum / weight_sum;
}

// The average of `support` + 1 taps on a ray from the pixel along `frag_offset`.
fn box_blur_a(frag_coord: vec4<f32>, coc: f32, frag_offset: vec2<f32>) -> vec3<f32> {
    let support = i32(round(coc * 0.5));
    let uv = frag_coord.xy / vec2<f32>(textureDimensions(color_texture_a));
    let offset = frag_offset / vec2<f32>(textureDimensions(color_texture_a));
    var sum = vec3<f32>(0.0);
    for (var i = 0; i <= support; i += 1) {
        sum += textureSampleLevel(color_texture_a, color_texture_sampler, uv + offset * f32(i), 0.0).rgb;
    }
    return sum / vec3<f32>(1.0 + f32(support));
}

#ifdef DUAL_INPUT
fn box_blur_b(frag_coord: vec4<f32>, coc: f32, frag_offset: vec2<f32>) -> vec3<f32> {
    let support = i32(round(coc * 0.5));
    let uv = frag_coord.xy / vec2<f32>(textureDimensions(color_texture_b));
    let offset = frag_offset / vec2<f32>(textureDimensions(color_texture_b));
    var sum = vec3<f32>(0.0);
    for (var i = 0; i <= support; i += 1) {
        sum += textureSampleLevel(color_texture_b, color_texture_sampler, uv + offset * f32(i), 0.0).rgb;
    }
    return sum / vec3<f32>(1.0 + f32(support));
}
#endif

@fragment
fn gaussian_horizontal(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let coc = calculate_circle_of_confusion(in.position);
    return vec4<f32>(gaussian_blur(in.position, coc, vec2<f32>(1.0, 0.0)), 1.0);
}

@fragment
fn gaussian_vertical(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let coc = calculate_circle_of_confusion(in.position);
    return vec4<f32>(gaussian_blur(in.position, coc, vec2<f32>(0.0, 1.0)), 1.0);
}

@fragment
fn bokeh_pass_0(in: FullscreenVertexOutput) -> DualOutput {
    let coc = calculate_circle_of_confusion(in.position);
    let vertical = box_blur_a(in.position, coc, vec2<f32>(0.0, 1.0));
    let diagonal = box_blur_a(in.position, coc, vec2<f32>(COS_NEG_FRAC_PI_6, SIN_NEG_FRAC_PI_6));
    return DualOutput(vec4<f32>(vertical, 1.0), vec4<f32>(mix(vertical, diagonal, vec3<f32>(0.5)), 1.0));
}

#ifdef DUAL_INPUT
@fragment
fn bokeh_pass_1(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let coc = calculate_circle_of_confusion(in.position);
    let output_0 = box_blur_a(in.position, coc, vec2<f32>(COS_NEG_FRAC_PI_6, SIN_NEG_FRAC_PI_6));
    let output_1 = box_blur_b(in.position, coc, vec2<f32>(COS_NEG_FRAC_PI_5_6, SIN_NEG_FRAC_PI_5_6));
    return vec4<f32>(mix(output_0, output_1, vec3<f32>(0.5)), 1.0);
}
#endif
