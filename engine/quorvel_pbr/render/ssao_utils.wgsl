#define_import_path quorvel_pbr::ssao_utils

#import quorvel_render::maths::{PI, HALF_PI}

// A square root from the float's bits, close enough for horizon angles.
fn fast_sqrt(x: f32) -> f32 {
    return bitcast<f32>(0x1fbd1df5 + (bitcast<i32>(x) >> 1u));
}

// Arc cosine to about 0.02 radians: exact at 1 and -1, 1.5531 at 0.
fn fast_acos(in_x: f32) -> f32 {
    let x = abs(in_x);
    let r = (-0.156583 * x + HALF_PI) * fast_sqrt(1.0 - x);
    return select(PI - r, r, in_x >= 0.0);
}

// Occlusion per channel with multiple bounces: bright surfaces pass light between their own
// occluders, so their ambient light darkens less than the visibility alone says.
fn ssao_multibounce(visibility: f32, base_color: vec3<f32>) -> vec3<f32> {
    let a = 2.0404 * base_color - 0.3324;
    let b = -4.7951 * base_color + 0.6417;
    let c = 2.7552 * base_color + 0.6903;
    let x = vec3<f32>(visibility);
    return max(x, ((x * a + b) * x + c) * x);
}
