// Pointers to a member, to an array element and to a matrix column of private variables
// (a vector's components have no address of their own).
struct S { a: f32, b: array<f32, 3> }
var<private> s: S;
var<private> m: mat2x2f;
@group(0) @binding(0) var<storage, read_write> o: f32;
fn h(p: ptr<private, f32>) { *p = 3.0; }
fn c(p: ptr<private, vec2f>) { *p = vec2f(1.0, 2.0); }
@compute @workgroup_size(1) fn main() { h(&s.b[1]); c(&m[1]); h(&s.a); o = s.b[1] + m[1].y + s.a; }
