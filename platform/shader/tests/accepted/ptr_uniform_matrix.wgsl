// A pointer to a uniform matrix of two rows, which uniform memory keeps as columns.
@group(0) @binding(0) var<uniform> u: array<mat2x2f, 2>;
@group(0) @binding(1) var<storage, read_write> o: vec2f;
fn col(p: ptr<uniform, mat2x2f>, i: u32) -> vec2f { return (*p)[i] + (*p)[1]; }
@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) { o = col(&u[i], i) + col(&u[1], 0u); }
