// modf and frexp in constant expressions.
const m = modf(-2.75);
const_assert m.fract == -0.75 && m.whole == -2.0;
const f = frexp(vec2(8.0, 0.375));
const_assert f.exp.x == 4 && f.fract.x == 0.5 && f.exp.y == -1 && f.fract.y == 0.75;
@group(0) @binding(0) var<storage, read_write> o: vec4f;
@compute @workgroup_size(1) fn main() { o = vec4f(m.fract, m.whole, f.fract.y, f32(f.exp.x)); }
