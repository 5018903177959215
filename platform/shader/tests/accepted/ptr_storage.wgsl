// A pointer into storage memory as a parameter.
@group(0) @binding(0) var<storage, read_write> b: array<u32, 4>;
fn f(p: ptr<storage, array<u32, 4>, read_write>) { (*p)[0] = 1u; }
@compute @workgroup_size(1) fn main() { f(&b); }
