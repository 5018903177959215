#define_import_path quorvel_pbr::ssao_utils

// Occlusion per channel with multiple bounces: bright surfaces pass light between their own
// occluders, so their ambient light darkens less than the visibility alone says.
fn ssao_multibounce(visibility: f32, base_color: vec3<f32>) -> vec3<f32> {
    let a = 2.0404 * base_color - 0.3324;
    let b = -4.7951 * base_color + 0.6417;
    let c = 2.7552 * base_color + 0.6903;
    let x = vec3<f32>(visibility);
    return max(x, ((x * a + b) * x + c) * x);
}
