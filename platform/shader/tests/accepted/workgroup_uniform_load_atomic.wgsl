// workgroupUniformLoad of an atomic gives its value.
var<workgroup> n: atomic<u32>;
@group(0) @binding(0) var<storage, read_write> o: u32;
@compute @workgroup_size(8) fn main() {
  atomicAdd(&n, 1u);
  let total: u32 = workgroupUniformLoad(&n);
  if total > 4u { o = total; }
}
