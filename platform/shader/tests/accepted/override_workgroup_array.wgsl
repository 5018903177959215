// Overrides in workgroup array counts, an override initialised from another.
override n: u32 = 64;
override half = n / 2u;
var<workgroup> buf: array<f32, n>;
var<workgroup> small: array<vec2u, half>;
@group(0) @binding(0) var<storage, read_write> o: array<f32>;
@compute @workgroup_size(n) fn main(@builtin(local_invocation_index) i: u32) {
  buf[i] = f32(i);
  small[i % half] = vec2u(i);
  workgroupBarrier();
  o[i] = buf[n - 1u - i] + f32(small[0].x);
}
