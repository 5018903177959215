struct Light { position: vec4<f32>, @size(32) color: vec3<f32>, @align(16) range: f32 }
struct Lights { count: atomic<u32>, items: array<Light> }
@group(0) @binding(0) var<storage, read_write> lights: Lights;
@group(0) @binding(1) var<uniform> view: mat4x4<f32>;
fn brightness(l: Light) -> f32 { return dot(l.color, vec3(0.2126, 0.7152, 0.0722)) / max(l.range, 1e-3); }
@compute @workgroup_size(64) fn cull(@builtin(local_invocation_index) i: u32) {
  let n = atomicLoad(&lights.count);
  if (i < n && brightness(lights.items[i]) < 0.01) { atomicSub(&lights.count, 1u); }
  workgroupBarrier();
}
