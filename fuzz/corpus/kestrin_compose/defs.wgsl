#define_import_path m
#ifdef A
fn h() -> u32 { return #N; }
#else
fn h() -> u32 { return 0u; }
#endif
---
#import m::h
#define B 2
#if B == 2
@fragment fn main() -> @location(0) vec4<f32> { return vec4(f32(h())); }
#endif
