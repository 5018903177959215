// Pointers to a member and to a vector component of private variables.
struct S { a: f32, b: vec3f }
var<private> s: S;
var<private> v: vec4f;
@group(0) @binding(0) var<storage, read_write> o: f32;
fn h(p: ptr<private, f32>) { *p = 3.0; }
@compute @workgroup_size(1) fn main() { h(&s.b.y); h(&v[2]); h(&s.a); o = s.b.y + v.z + s.a; }
