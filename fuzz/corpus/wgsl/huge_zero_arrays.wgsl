var<private> a = array<array<f32, 1000000>, 4000>();
const b = array<array<u32, 600000000>, 600000000>()[5][7];
fn f() -> f32 { return a[3][2] + f32(b); }
