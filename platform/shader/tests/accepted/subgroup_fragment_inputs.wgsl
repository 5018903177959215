// Subgroup built-ins as fragment inputs.
enable subgroups;
@fragment fn main(@builtin(subgroup_invocation_id) i: u32, @builtin(subgroup_size) n: u32) -> @location(0) vec4f {
  return vec4f(f32(i), f32(n), 0.0, 1.0);
}
