// A pointer into uniform memory as a parameter.
struct U { a: vec4f, m: mat2x2f }
@group(0) @binding(0) var<uniform> u: U;
@group(0) @binding(1) var<storage, read_write> o: vec4f;
fn f(p: ptr<uniform, U>) -> vec4f { return (*p).a + vec4f((*p).m[1], 0.0, 0.0); }
@compute @workgroup_size(1) fn main() { o = f(&u); }
