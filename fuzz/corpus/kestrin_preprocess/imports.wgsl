#define_import_path a::b
#import c::{d, e as f}
#import "shaders/util.wgsl" as util
fn g() -> f32 { return d() + f + util::blend(1.0) + x::y::z; }
