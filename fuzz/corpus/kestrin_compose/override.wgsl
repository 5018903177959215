#define_import_path m
#import lib::{g, S}
fn h(x: f32) -> f32 { return g(S(x)); }
---
#import m
#import lib
override fn lib::f(x: f32) -> f32 { return lib::f(x) + 1.0; }
@group(0) @binding(0) var<storage, read_write> out: array<f32>;
@compute @workgroup_size(1) fn main() { out[0] = m::h(2.0); }
