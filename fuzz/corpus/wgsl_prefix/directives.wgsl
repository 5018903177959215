enable f16;
diagnostic(off, derivative_uniformity);
requires readonly_and_readwrite_storage_textures;
alias V = vec3<f16>;
const k: V = V(1.0h, 2.0h, 3.0h);
override scale: f32 = 2.0;
@compute @workgroup_size(8, 1, 1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  var x = f32(k.x) * scale;
  if (id.x > 3u) { x = -x; }
}
