// Uniform programs the uniformity analysis must take: control flow is uniform again after
// statements that only fall through, unreachable code is not analysed, switch cases follow
// their selector, and diagnostic filters lower the check.
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
struct U { mode: i32, n: u32, x: f32 }
@group(0) @binding(2) var<uniform> u: U;

fn pick(x: f32) -> vec4<f32> {
    if x > 0.5 {
        return textureSample(t, s, vec2(x));
    }
    return vec4(0.0);
}

@diagnostic(off, derivative_uniformity)
fn anywhere(x: f32) -> f32 {
    return dpdx(x);
}

@fragment
fn main(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {
    var c = vec4(0.0);
    loop {
        if uv.x > 0.5 { break; }
        c.x += 1.0;
        if c.x > 4.0 { break; }
    }
    c += textureSample(t, s, uv);
    for (var k = 0.0; k < uv.x; k += 1.0) { c.y += 1.0; }
    c += textureSampleBias(t, s, uv, 0.5);
    switch u.mode {
        case 0, 1: { c += textureSample(t, s, uv); }
        case 2: @diagnostic(off, derivative_uniformity) { if uv.y > 0.5 { c += dpdy(c); } }
        default: {}
    }
    @diagnostic(off, derivative_uniformity) if uv.y > 0.25 { c += textureSample(t, s, uv); }
    loop @diagnostic(off, derivative_uniformity) {
        if uv.x > 0.75 { break; }
        c += fwidth(c);
        break;
    }
    var x = uv.x;
    x = u.x;
    if x > 0.5 { c += textureSample(t, s, uv); }
    if uv.x > 0.5 { discard; }
    c += pick(u.x) + pick(0.25);
    if uv.y > 0.9 { c.z = anywhere(uv.y); }
    if u.x > 0.5 || textureSample(t, s, uv).x > 0.5 { c.w = 1.0; }
    if uv.x > 0.1 {
        return c;
        c += textureSample(t, s, uv);
    }
    return c;
}
