// Pointers to a member, to array elements and to a matrix column of private variables (a
// vector's components have no address).
struct S { a: f32, b: array<f32, 3>, m: mat2x2f }
var<private> s: S;
var<private> v: array<f32, 4>;
@group(0) @binding(0) var<storage, read_write> o: f32;
fn h(p: ptr<private, f32>) { *p = 3.0; }
fn c(p: ptr<private, vec2f>) { *p = vec2f(1.0); }
@compute @workgroup_size(1) fn main() { h(&s.b[1]); h(&v[2]); h(&s.a); c(&s.m[1]); o = s.b[1] + v[2] + s.a + s.m[1].y; }
