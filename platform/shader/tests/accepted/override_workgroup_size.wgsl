// Overrides and override-expressions in @workgroup_size.
override block: u32 = 16;
override rows = 2u;
@group(0) @binding(0) var<storage, read_write> o: array<u32>;
@compute @workgroup_size(block, rows * 2u) fn main(@builtin(local_invocation_index) i: u32) { o[i] = i; }
