// subgroupElect, one of the subgroup built-ins.
enable subgroups;
@group(0) @binding(0) var<storage, read_write> o: atomic<u32>;
@compute @workgroup_size(64) fn main() { if subgroupElect() { atomicAdd(&o, 1u); } }
