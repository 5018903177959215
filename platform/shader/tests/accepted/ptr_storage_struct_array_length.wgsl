// arrayLength through a pointer parameter to a storage struct ending in a runtime-sized array.
struct S { n: u32, arr: array<u32> }
@group(0) @binding(0) var<storage, read_write> s: S;
fn f(p: ptr<storage, S, read_write>) { (*p).n = arrayLength(&(*p).arr); (*p).arr[3] = 1u; }
fn g(p: ptr<storage, array<u32>, read_write>) { (*p)[0] = arrayLength(p); }
@compute @workgroup_size(1) fn main() { f(&s); g(&s.arr); }
