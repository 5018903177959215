// Private variables initialised by override-expressions of every scalar kind.
override gain: f32 = 2.0;
@id(7) override count: u32 = 4u;
override offset: i32 = -3;
var<private> g: f32 = gain * 10.;
var<private> h = -gain;
var<private> n: u32 = (count << 2u) + 1u;
var<private> k: i32 = offset * 2 % 4;
var<private> on: bool = count > 3u && gain != 0.0;
var<private> sign_of = select(-1.0, 1.0, offset > 0 || !(gain < 1.0));
@group(0) @binding(0) var<storage, read_write> out: array<f32, 4>;
@compute @workgroup_size(1) fn main() {
    g += h;
    if on { out[0] = g + f32(n) + f32(k) * sign_of; }
}
