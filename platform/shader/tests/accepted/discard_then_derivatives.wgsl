// discard, then derivatives and a result: the invocation goes on as a helper.
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
fn cut(a: f32) { if a < 0.5 { discard; } }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f {
    let c = textureSample(t, s, uv);
    cut(c.a);
    if c.r > 0.9 { discard; }
    return textureSample(t, s, uv * 2.0) * dpdx(uv.x) + fwidth(c);
}
