struct S {
    a: vec4<f32>,
    b: f32,
}
const K: f32 = 2.0;
fn g(s: S) -> f32 {
}
@group(0) @binding(0) var<uniform> u: S;
fn f(x: f32) -> vec4<f32> {
  var acc = u.a * K;
  for (var i = 0u; i < 3u; i++) { if (x > 0.0) { acc += vec4(g(u)); } else { break; } }
  return acc;
}
@compute @workgroup_size(1)
fn main() { _ = f(1.0); }
