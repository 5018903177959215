// A pointer to a runtime-sized storage array as a parameter, its length taken in the callee.
@group(0) @binding(0) var<storage, read_write> b: array<u32>;
fn f(p: ptr<storage, array<u32>, read_write>, i: u32) { (*p)[i] = arrayLength(p); }
@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) { f(&b, i); }
