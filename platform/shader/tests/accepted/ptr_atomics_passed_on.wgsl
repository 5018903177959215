// Pointers to atomics and to parts of storage, uniform and workgroup variables, passed on.
struct S { a: atomic<u32>, v: array<vec4f, 4> }
@group(0) @binding(0) var<storage, read_write> s: S;
@group(0) @binding(1) var<uniform> u: array<vec4f, 4>;
var<workgroup> w: array<atomic<i32>, 8>;
fn bump(p: ptr<storage, atomic<u32>, read_write>) -> u32 { return atomicAdd(p, 1u); }
fn wbump(p: ptr<workgroup, atomic<i32>>) { atomicMax(p, 3); }
fn rd(p: ptr<uniform, vec4f>) -> vec4f { return *p; }
fn wr(p: ptr<storage, vec4f, read_write>, q: ptr<uniform, array<vec4f, 4>>, i: u32) { *p = rd(&(*q)[i]); }
fn pass_on(p: ptr<storage, S, read_write>, i: u32) { wr(&(*p).v[i], &u, i); _ = bump(&(*p).a); }
@compute @workgroup_size(8) fn main(@builtin(local_invocation_index) i: u32) {
  pass_on(&s, i % 4u);
  wbump(&w[i]);
  let x = workgroupUniformLoad(&w[0]);
  if x > 2 { s.v[0].x = f32(x); }
}
