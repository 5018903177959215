// vec2(), vec3() and vec4() without a type are the zero values of vecN<abstract-int>
// (a matrix's zero value names its element type).
const z2 = vec2();
const_assert z2.x == 0 && vec3().z == 0 && vec4().w == 0 && mat2x2f()[1].y == 0.0;
@group(0) @binding(0) var<storage, read_write> o: vec4f;
@compute @workgroup_size(1) fn main() {
  var v: vec3f = vec3();
  let m: mat2x2f = mat2x2f();
  let i: vec2i = vec2();
  o = vec4f(v.xy + m[0], vec2f(i + vec2i(z2)));
}
