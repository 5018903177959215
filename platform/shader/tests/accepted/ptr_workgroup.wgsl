// A pointer into workgroup memory as a parameter, and one to an element of it.
var<workgroup> w: array<u32, 4>;
@group(0) @binding(0) var<storage, read_write> o: u32;
fn f(p: ptr<workgroup, array<u32, 4>>) -> u32 { return (*p)[1]; }
fn g(p: ptr<workgroup, u32>) { *p = 2u; }
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) i: u32) { g(&w[i]); workgroupBarrier(); o = f(&w); }
