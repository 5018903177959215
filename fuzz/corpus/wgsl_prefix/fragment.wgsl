@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@group(0) @binding(2) var d: texture_depth_2d;
@group(0) @binding(3) var c: sampler_comparison;
struct Out { @location(0) color: vec4<f32>, @builtin(frag_depth) depth: f32 }
@fragment fn fs(@location(0) uv: vec2<f32>, @builtin(position) p: vec4<f32>) -> Out {
  var o: Out;
  let shadow = textureSampleCompare(d, c, uv, p.z);
  o.color = textureSample(t, s, uv) * shadow + vec4(dpdx(uv.x), fwidth(uv.y), 0.0, 1.0);
  o.depth = select(p.z, 0.0, shadow < 0.5);
  loop { if (o.color.a > 0.5) { break; } o.color.a += 0.25; continuing { break if o.color.a > 2.0; } }
  switch (i32(uv.x * 4.0)) { case 0, 1: { discard; } default: {} }
  return o;
}
