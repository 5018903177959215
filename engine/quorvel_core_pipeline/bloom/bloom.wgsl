// Bloom's passes: the first downsampling pass reads the view's colour (with the bright-pixel
// damping and the optional soft threshold), the others halve a mip of the bloom texture, and
// the upsampling passes spread each mip into the next larger one with a tent filter.

struct BloomUniforms {
    threshold_precomputations: vec4<f32>,
    viewport: vec4<f32>,
    aspect: f32,
    uv_offset: f32,
};

@group(0) @binding(0) var input_texture: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;

@group(0) @binding(2) var<uniform> uniforms: BloomUniforms;

#ifdef FIRST_DOWNSAMPLE
fn soft_threshold(color: vec3<f32>) -> vec3<f32> {
    let brightness = max(color.r, max(color.g, color.b));
    var softness = brightness - uniforms.threshold_precomputations.y;
    softness = clamp(softness, 0.0, uniforms.threshold_precomputations.z);
    softness = softness * softness * uniforms.threshold_precomputations.w;
    var contribution = max(brightness - uniforms.threshold_precomputations.x, softness);
    contribution /= max(brightness, 0.00001);
    return color * contribution;
}
#endif

fn tonemapping_luminance(v: vec3<f32>) -> f32 {
    return dot(v, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn rgb_to_srgb_simple(color: vec3<f32>) -> vec3<f32> {
    return pow(color, vec3<f32>(1.0 / 2.2));
}

// The share of a group of taps shrinks as its brightness grows, so one very bright pixel does
// not flicker through the whole chain.
fn karis_average(color: vec3<f32>) -> f32 {
    let luma = tonemapping_luminance(rgb_to_srgb_simple(color)) / 4.0;
    return 1.0 / (1.0 + luma);
}

// Every tap of the 13-tap filter lies a whole number of texels from uv, so all thirteen share
// one pair of bilinear weights and together cover a 6x6 block of texels. Loading that block and
// filtering by hand gives the same samples as the linear, clamp-to-edge sampler for far less
// work on a CPU driver, where each filtered sample fetches four texels of its own.
struct BloomTexelRow {
    t0: vec3<f32>,
    t1: vec3<f32>,
    t2: vec3<f32>,
    t3: vec3<f32>,
    t4: vec3<f32>,
    t5: vec3<f32>,
};

fn load_row(x: vec4<i32>, x45: vec2<i32>, y: i32) -> BloomTexelRow {
    return BloomTexelRow(
        textureLoad(input_texture, vec2<i32>(x.x, y), 0).rgb,
        textureLoad(input_texture, vec2<i32>(x.y, y), 0).rgb,
        textureLoad(input_texture, vec2<i32>(x.z, y), 0).rgb,
        textureLoad(input_texture, vec2<i32>(x.w, y), 0).rgb,
        textureLoad(input_texture, vec2<i32>(x45.x, y), 0).rgb,
        textureLoad(input_texture, vec2<i32>(x45.y, y), 0).rgb);
}

fn sample_input_13_tap(uv: vec2<f32>) -> vec3<f32> {
    let size = vec2<i32>(textureDimensions(input_texture));
    let last = size - vec2<i32>(1, 1);
    let p = uv * vec2<f32>(size) - 0.5;
    let corner = floor(p);
    let f = p - corner;
    // Texel columns and rows -2 to +3 around the centre tap's lower texel, clamped to the edge.
    let o = vec2<i32>(corner);
    let cx = clamp(vec4<i32>(o.x - 2, o.x - 1, o.x, o.x + 1), vec4<i32>(0), vec4<i32>(last.x));
    let cx45 = clamp(vec2<i32>(o.x + 2, o.x + 3), vec2<i32>(0), vec2<i32>(last.x));
    let cy = clamp(vec4<i32>(o.y - 2, o.y - 1, o.y, o.y + 1), vec4<i32>(0), vec4<i32>(last.y));
    let cy45 = clamp(vec2<i32>(o.y + 2, o.y + 3), vec2<i32>(0), vec2<i32>(last.y));
    let r0 = load_row(cx, cx45, cy.x);
    let r1 = load_row(cx, cx45, cy.y);
    let r2 = load_row(cx, cx45, cy.z);
    let r3 = load_row(cx, cx45, cy.w);
    let r4 = load_row(cx, cx45, cy45.x);
    let r5 = load_row(cx, cx45, cy45.y);

    // Rows blended horizontally at the taps' columns -2, -1, 0, 1 and 2 (those needed).
    let h0m2 = mix(r0.t0, r0.t1, f.x);
    let h0p0 = mix(r0.t2, r0.t3, f.x);
    let h0p2 = mix(r0.t4, r0.t5, f.x);
    let h1m2 = mix(r1.t0, r1.t1, f.x);
    let h1m1 = mix(r1.t1, r1.t2, f.x);
    let h1p0 = mix(r1.t2, r1.t3, f.x);
    let h1p1 = mix(r1.t3, r1.t4, f.x);
    let h1p2 = mix(r1.t4, r1.t5, f.x);
    let h2m2 = mix(r2.t0, r2.t1, f.x);
    let h2m1 = mix(r2.t1, r2.t2, f.x);
    let h2p0 = mix(r2.t2, r2.t3, f.x);
    let h2p1 = mix(r2.t3, r2.t4, f.x);
    let h2p2 = mix(r2.t4, r2.t5, f.x);
    let h3m2 = mix(r3.t0, r3.t1, f.x);
    let h3m1 = mix(r3.t1, r3.t2, f.x);
    let h3p0 = mix(r3.t2, r3.t3, f.x);
    let h3p1 = mix(r3.t3, r3.t4, f.x);
    let h3p2 = mix(r3.t4, r3.t5, f.x);
    let h4m2 = mix(r4.t0, r4.t1, f.x);
    let h4m1 = mix(r4.t1, r4.t2, f.x);
    let h4p0 = mix(r4.t2, r4.t3, f.x);
    let h4p1 = mix(r4.t3, r4.t4, f.x);
    let h4p2 = mix(r4.t4, r4.t5, f.x);
    let h5m2 = mix(r5.t0, r5.t1, f.x);
    let h5p0 = mix(r5.t2, r5.t3, f.x);
    let h5p2 = mix(r5.t4, r5.t5, f.x);

    // The taps; y grows downwards, so offset +2 is rows 4 and 5.
    let a = mix(h4m2, h5m2, f.y);
    let b = mix(h4p0, h5p0, f.y);
    let c = mix(h4p2, h5p2, f.y);
    let d = mix(h2m2, h3m2, f.y);
    let e = mix(h2p0, h3p0, f.y);
    let f_ = mix(h2p2, h3p2, f.y);
    let g = mix(h0m2, h1m2, f.y);
    let h = mix(h0p0, h1p0, f.y);
    let i = mix(h0p2, h1p2, f.y);
    let j = mix(h3m1, h4m1, f.y);
    let k = mix(h3p1, h4p1, f.y);
    let l = mix(h1m1, h2m1, f.y);
    let m = mix(h1p1, h2p1, f.y);

#ifdef FIRST_DOWNSAMPLE
    var group0 = (a + b + d + e) * (0.125 / 4.0);
    var group1 = (b + c + e + f_) * (0.125 / 4.0);
    var group2 = (d + e + g + h) * (0.125 / 4.0);
    var group3 = (e + f_ + h + i) * (0.125 / 4.0);
    var group4 = (j + k + l + m) * (0.5 / 4.0);
    group0 *= karis_average(group0);
    group1 *= karis_average(group1);
    group2 *= karis_average(group2);
    group3 *= karis_average(group3);
    group4 *= karis_average(group4);
    return group0 + group1 + group2 + group3 + group4;
#else
    var color_sum = (a + c + g + i) * 0.03125;
    color_sum += (b + d + f_ + h) * 0.0625;
    color_sum += (e + j + k + l + m) * 0.125;
    return color_sum;
#endif
}

// One row of the tent: three bilinear taps' horizontal halves, weighted 1/4, 1/2, 1/4.
fn tent_row(x0: vec3<i32>, x1: vec3<i32>, fx: vec3<f32>, y: i32) -> vec3<f32> {
    let l = mix(textureLoad(input_texture, vec2<i32>(x0.x, y), 0).rgb,
                textureLoad(input_texture, vec2<i32>(x1.x, y), 0).rgb, fx.x);
    let c = mix(textureLoad(input_texture, vec2<i32>(x0.y, y), 0).rgb,
                textureLoad(input_texture, vec2<i32>(x1.y, y), 0).rgb, fx.y);
    let r = mix(textureLoad(input_texture, vec2<i32>(x0.z, y), 0).rgb,
                textureLoad(input_texture, vec2<i32>(x1.z, y), 0).rgb, fx.z);
    return (l + r) * 0.25 + c * 0.5;
}

// 3x3 tent: the centre 1/4, the four edge neighbours 1/8 each, the corners 1/16 each. Each tap
// is a linear, clamp-to-edge sample filtered by hand from loaded texels, which a CPU driver
// does faster than its own sampler; the taps share their columns' and rows' weights.
fn sample_input_3x3_tent(uv: vec2<f32>) -> vec3<f32> {
    let frag_size = uniforms.uv_offset / vec2<f32>(uniforms.aspect, 1.0);
    let x = frag_size.x;
    let y = frag_size.y;
    let size = vec2<i32>(textureDimensions(input_texture));
    let last = size - vec2<i32>(1, 1);
    let px = vec3<f32>(uv.x - x, uv.x, uv.x + x) * f32(size.x) - 0.5;
    let py = vec3<f32>(uv.y - y, uv.y, uv.y + y) * f32(size.y) - 0.5;
    let bx = floor(px);
    let by = floor(py);
    let fx = px - bx;
    let fy = py - by;
    let x0 = clamp(vec3<i32>(bx), vec3<i32>(0), vec3<i32>(last.x));
    let x1 = clamp(vec3<i32>(bx) + vec3<i32>(1), vec3<i32>(0), vec3<i32>(last.x));
    let y0 = clamp(vec3<i32>(by), vec3<i32>(0), vec3<i32>(last.y));
    let y1 = clamp(vec3<i32>(by) + vec3<i32>(1), vec3<i32>(0), vec3<i32>(last.y));
    let top = mix(tent_row(x0, x1, fx, y0.x), tent_row(x0, x1, fx, y1.x), fy.x);
    let middle = mix(tent_row(x0, x1, fx, y0.y), tent_row(x0, x1, fx, y1.y), fy.y);
    let bottom = mix(tent_row(x0, x1, fx, y0.z), tent_row(x0, x1, fx, y1.z), fy.z);
    return (top + bottom) * 0.25 + middle * 0.5;
}

#ifdef FIRST_DOWNSAMPLE
@fragment
fn downsample_first(@location(0) output_uv: vec2<f32>) -> @location(0) vec4<f32> {
    let sample_uv = uniforms.viewport.xy + output_uv * uniforms.viewport.zw;
    var color_sum = sample_input_13_tap(sample_uv);
    // The lower bound keeps black from spreading as boxes through the later passes; the upper
    // one keeps a NaN out.
    color_sum = clamp(color_sum, vec3<f32>(0.0001), vec3<f32>(3.40282347E+37));

#ifdef USE_THRESHOLD
    color_sum = soft_threshold(color_sum);
#endif

    return vec4<f32>(color_sum, 1.0);
}
#endif

@fragment
fn downsample(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(sample_input_13_tap(uv), 1.0);
}

@fragment
fn upsample(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(sample_input_3x3_tent(uv), 1.0);
}
