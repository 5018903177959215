// A switch on a u32 whose case selectors are abstract integers, and one on an i32; the
// selectors take the concrete type, also of a constant selector.
@group(0) @binding(0) var<storage, read_write> o: array<u32, 4>;
@compute @workgroup_size(1) fn main(@builtin(local_invocation_index) i: u32) {
  switch i { case 0, 1: { o[0] = 1u; } default: { o[0] = 2u; } }
  let k = i32(i);
  switch k { case 0, -1: { o[1] = 1u; } case 2 { o[1] = 3u; } default { } }
  const c = 5u;
  switch c { case 5: { o[2] = 7u; } default: { } }
  switch 2 { case 1u, 2: { o[3] = 1u; } default: { } }
}
