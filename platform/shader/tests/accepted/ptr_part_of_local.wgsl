// Pointers to a member and to an element of a local variable, passed on through a pointer parameter.
struct S { a: i32, v: array<i32, 4> }
@group(0) @binding(0) var<storage, read_write> o: i32;
fn g(p: ptr<function, i32>) { *p += 1; }
fn f(p: ptr<function, S>, i: i32) { g(&(*p).a); g(&(*p).v[i]); }
@compute @workgroup_size(1) fn main() { var s: S; var i = 2; f(&s, i); g(&s.v[i]); o = s.a + s.v[2]; }
