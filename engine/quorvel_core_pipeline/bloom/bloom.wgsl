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

// color^(1/2.2) as 2^(log2(color) / 2.2), both from short polynomials over the float's bits:
// within 2e-4 of pow and far cheaper on lavapipe, where pow is the largest cost
// after the samples here. The sign is dropped (the input is not negative).
fn rgb_to_srgb_simple(color: vec3<f32>) -> vec3<f32> {
    let bits = bitcast<vec3<u32>>(color);
    let e = vec3<f32>((bits >> vec3<u32>(23u)) & vec3<u32>(255u)) - 127.0;
    let m = bitcast<vec3<f32>>((bits & vec3<u32>(0x7fffffu)) | vec3<u32>(0x3f800000u)) - 1.0;
    // log2(1 + m), exact at 0 and 1.
    let l = e + m * (1.4387256 + m * (-0.6777832 + m * (0.32118768 + m * -0.08213008)));
    let y = l * (1.0 / 2.2);
    let n = floor(y);
    let f = y - n;
    // 2^f, exact at 0 and 1.
    let p = 1.0 + f * (0.69542434 + f * (0.22630774 + f * 0.07826792));
    return bitcast<vec3<f32>>(bitcast<vec3<i32>>(p) + (vec3<i32>(n) << vec3<u32>(23u)));
}

// The share of a group of taps shrinks as its brightness grows, so one very bright pixel does
// not flicker through the whole chain.
fn karis_average(color: vec3<f32>) -> f32 {
    let luma = tonemapping_luminance(rgb_to_srgb_simple(color)) / 4.0;
    return 1.0 / (1.0 + luma);
}

// Filtered samples rather than texel loads filtered by hand: on lavapipe the loads measured
// slower, even with all 13 taps sharing one 6x6 block of texels.
fn tap(uv: vec2<f32>, texel: vec2<f32>, x: f32, y: f32) -> vec3<f32> {
    return textureSample(input_texture, s, uv + vec2<f32>(x, y) * texel).rgb;
}

// 13 taps at texel offsets around uv: corners, edge midpoints, the centre and four inner taps.
// Each sum is taken as soon as its taps are in, in the order of the filter's terms: the same
// bytes, and on lavapipe, where every sample is a call that keeps no vector register, far fewer
// values saved and restored around the calls.
fn sample_input_13_tap(uv: vec2<f32>) -> vec3<f32> {
    let texel = 1.0 / vec2<f32>(textureDimensions(input_texture));
#ifdef FIRST_DOWNSAMPLE
    let a = tap(uv, texel, -2.0, 2.0);
    let b = tap(uv, texel, 0.0, 2.0);
    let d = tap(uv, texel, -2.0, 0.0);
    let e = tap(uv, texel, 0.0, 0.0);
    var group0 = (a + b + d + e) * (0.125 / 4.0);
    group0 *= karis_average(group0);
    let c = tap(uv, texel, 2.0, 2.0);
    let f = tap(uv, texel, 2.0, 0.0);
    var group1 = (b + c + e + f) * (0.125 / 4.0);
    group1 *= karis_average(group1);
    var color_sum = group0 + group1;
    let g = tap(uv, texel, -2.0, -2.0);
    let h = tap(uv, texel, 0.0, -2.0);
    var group2 = (d + e + g + h) * (0.125 / 4.0);
    group2 *= karis_average(group2);
    color_sum += group2;
    let i = tap(uv, texel, 2.0, -2.0);
    var group3 = (e + f + h + i) * (0.125 / 4.0);
    group3 *= karis_average(group3);
    color_sum += group3;
    let j = tap(uv, texel, -1.0, 1.0);
    let k = tap(uv, texel, 1.0, 1.0);
    let l = tap(uv, texel, -1.0, -1.0);
    let m = tap(uv, texel, 1.0, -1.0);
    var group4 = (j + k + l + m) * (0.5 / 4.0);
    group4 *= karis_average(group4);
    return color_sum + group4;
#else
    let corners = tap(uv, texel, -2.0, 2.0) + tap(uv, texel, 2.0, 2.0) + tap(uv, texel, -2.0, -2.0) +
        tap(uv, texel, 2.0, -2.0);
    var color_sum = corners * 0.03125;
    let edges = tap(uv, texel, 0.0, 2.0) + tap(uv, texel, -2.0, 0.0) + tap(uv, texel, 2.0, 0.0) +
        tap(uv, texel, 0.0, -2.0);
    color_sum += edges * 0.0625;
    let inner = tap(uv, texel, 0.0, 0.0) + tap(uv, texel, -1.0, 1.0) + tap(uv, texel, 1.0, 1.0) +
        tap(uv, texel, -1.0, -1.0) + tap(uv, texel, 1.0, -1.0);
    color_sum += inner * 0.125;
    return color_sum;
#endif
}

#ifdef TWO_TAPS_PER_AXIS
fn hat(x: vec2<f32>) -> vec2<f32> {
    return max(1.0 - abs(x), vec2<f32>(0.0));
}

// What the tent's three bilinear taps, d texels apart, give the texel whose centre lies x
// texels from the tent's centre.
fn tent_weight(x: vec2<f32>, d: vec2<f32>) -> vec2<f32> {
    return 0.25 * hat(x + d) + 0.5 * hat(x) + 0.25 * hat(x - d);
}

// The 3x3 tent below from four bilinear taps. The node picks this only where, on each axis,
// the three taps touch at most four texels (a spacing under about one texel). Both filters are
// separable, so per axis the four texels' weights merge pairwise into two taps; lavapipe pays
// per sample far more than for the weights.
fn sample_input_3x3_tent(uv: vec2<f32>) -> vec3<f32> {
    let size = vec2<f32>(textureDimensions(input_texture));
    let d = uniforms.uv_offset / vec2<f32>(uniforms.aspect, 1.0) * size;
    let p = uv * size;
    let first = floor(p - d - 0.5);
    let x = first + 0.5 - p;
    let w1 = tent_weight(x + 1.0, d);
    let w3 = tent_weight(x + 3.0, d);
    // The first texel always has weight; the last pair may have none.
    let wa = tent_weight(x, d) + w1;
    let wb = tent_weight(x + 2.0, d) + w3;
    let a = (first + 0.5 + w1 / wa) / size;
    let b = (first + 2.5 + w3 / max(wb, vec2<f32>(1e-20))) / size;

    var color_sum = textureSample(input_texture, s, a).rgb * (wa.x * wa.y);
    color_sum += textureSample(input_texture, s, vec2<f32>(b.x, a.y)).rgb * (wb.x * wa.y);
    color_sum += textureSample(input_texture, s, vec2<f32>(a.x, b.y)).rgb * (wa.x * wb.y);
    color_sum += textureSample(input_texture, s, b).rgb * (wb.x * wb.y);
    return color_sum;
}
#else ifdef TENT_ROWS
// The tent's horizontal half on one row of the input, for the pixel's column: the tent is
// separable, and its vertical half (TENT_COLUMNS) then reads these rows. Six samples a pixel
// over two passes instead of nine in one, the second pass at full size.
fn sample_input_3x3_tent(uv: vec2<f32>) -> vec3<f32> {
    let x = uniforms.uv_offset / uniforms.aspect;
    let rows = f32(textureDimensions(input_texture).y);
    // The row's centre, where the filter takes that row alone.
    let v = (floor(uv.y * rows) + 0.5) / rows;
    var color_sum = textureSample(input_texture, s, vec2<f32>(uv.x, v)).rgb * 0.5;
    color_sum += textureSample(input_texture, s, vec2<f32>(uv.x - x, v)).rgb * 0.25;
    color_sum += textureSample(input_texture, s, vec2<f32>(uv.x + x, v)).rgb * 0.25;
    return color_sum;
}
#else ifdef TENT_COLUMNS
// The tent's vertical half over the rows TENT_ROWS wrote, one column of theirs per pixel.
fn sample_input_3x3_tent(uv: vec2<f32>) -> vec3<f32> {
    let y = uniforms.uv_offset;
    let columns = f32(textureDimensions(input_texture).x);
    let u = (floor(uv.x * columns) + 0.5) / columns;
    var color_sum = textureSample(input_texture, s, vec2<f32>(u, uv.y)).rgb * 0.5;
    color_sum += textureSample(input_texture, s, vec2<f32>(u, uv.y - y)).rgb * 0.25;
    color_sum += textureSample(input_texture, s, vec2<f32>(u, uv.y + y)).rgb * 0.25;
    return color_sum;
}
#else
// 3x3 tent: the centre 1/4, the four edge neighbours 1/8 each, the corners 1/16 each.
fn sample_input_3x3_tent(uv: vec2<f32>) -> vec3<f32> {
    let frag_size = uniforms.uv_offset / vec2<f32>(uniforms.aspect, 1.0);
    let x = frag_size.x;
    let y = frag_size.y;

    let a = textureSample(input_texture, s, vec2<f32>(uv.x - x, uv.y + y)).rgb;
    let b = textureSample(input_texture, s, vec2<f32>(uv.x, uv.y + y)).rgb;
    let c = textureSample(input_texture, s, vec2<f32>(uv.x + x, uv.y + y)).rgb;

    let d = textureSample(input_texture, s, vec2<f32>(uv.x - x, uv.y)).rgb;
    let e = textureSample(input_texture, s, vec2<f32>(uv.x, uv.y)).rgb;
    let f = textureSample(input_texture, s, vec2<f32>(uv.x + x, uv.y)).rgb;

    let g = textureSample(input_texture, s, vec2<f32>(uv.x - x, uv.y - y)).rgb;
    let h = textureSample(input_texture, s, vec2<f32>(uv.x, uv.y - y)).rgb;
    let i = textureSample(input_texture, s, vec2<f32>(uv.x + x, uv.y - y)).rgb;

    var color_sum = e * 0.25;
    color_sum += (b + d + f + h) * 0.125;
    color_sum += (a + c + g + i) * 0.0625;
    return color_sum;
}
#endif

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

#ifdef SHARE_QUAD
// The 13-tap filter where the input is exactly twice the output on both axes: a pixel's outer
// taps two texels towards its quad partner fall on the partner's centre column or row, so each
// pixel samples four of its nine outer taps and takes the other five from its partners through
// fine derivatives (eight samples instead of thirteen).
fn sample_input_13_tap_shared(uv: vec2<f32>, position: vec2<f32>) -> vec3<f32> {
    let odd = (vec2<u32>(position) & vec2<u32>(1u)) == vec2<u32>(1u);
    // Away from the partner: -2 texels in the quad's first column or row, +2 in its second.
    let away = select(vec2<f32>(-2.0), vec2<f32>(2.0), odd);
    let texel = 1.0 / vec2<f32>(textureDimensions(input_texture));
    let aa = textureSample(input_texture, s, uv + away * texel).rgb;
    let ca = textureSample(input_texture, s, uv + vec2<f32>(0.0, away.y) * texel).rgb;
    let ac = textureSample(input_texture, s, uv + vec2<f32>(away.x, 0.0) * texel).rgb;
    let cc = textureSample(input_texture, s, uv).rgb;
    // The partner's value is this one plus or minus the difference across the quad.
    let toward = select(vec2<f32>(1.0), vec2<f32>(-1.0), odd);
    let pa = ca + toward.x * dpdxFine(ca);
    let pc = cc + toward.x * dpdxFine(cc);
    let ap = ac + toward.y * dpdyFine(ac);
    let cp = cc + toward.y * dpdyFine(cc);
    let pp = pc + toward.y * dpdyFine(pc);
    // The tent's weights are symmetric, so the side of each outer tap does not matter.
    var color_sum = (aa + pa + ap + pp) * 0.03125;
    color_sum += (ca + ac + pc + cp) * 0.0625;
    color_sum += cc * 0.125;
    let inner = select(vec2<f32>(-1.0), vec2<f32>(1.0), odd);
    color_sum += textureSample(input_texture, s, uv + inner * texel).rgb * 0.125;
    color_sum += textureSample(input_texture, s, uv - inner * texel).rgb * 0.125;
    color_sum += textureSample(input_texture, s, uv + vec2<f32>(inner.x, -inner.y) * texel).rgb * 0.125;
    color_sum += textureSample(input_texture, s, uv + vec2<f32>(-inner.x, inner.y) * texel).rgb * 0.125;
    return color_sum;
}

@fragment
fn downsample(@location(0) uv: vec2<f32>, @builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(sample_input_13_tap_shared(uv, position.xy), 1.0);
}
#else
@fragment
fn downsample(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(sample_input_13_tap(uv), 1.0);
}
#endif

@fragment
fn upsample(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(sample_input_3x3_tent(uv), 1.0);
}
