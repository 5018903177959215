@id(3) override gain: f32 = 2.0;
override count: u32;
override scaled = gain * 10.;
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() {
  if count > 3u { out[0] = scaled * gain; }
}
