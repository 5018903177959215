// A pointer to an element of a storage array of structs, chosen at run time.
struct P { pos: vec2f, vel: vec2f }
@group(0) @binding(0) var<storage, read_write> ps: array<P>;
fn step(p: ptr<storage, P, read_write>) { (*p).pos += (*p).vel; }
fn vel(p: ptr<storage, vec2f, read_write>) { *p *= 0.5; }
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3u) { step(&ps[id.x]); vel(&ps[id.x].vel); }
