// A 3 by 3 edge-preserving blur of the noisy visibility: neighbours weigh by the edge weights
// both pixels give each other, diagonals through the two direct neighbours between them.

#import quorvel_render::view::View

@group(0) @binding(0) var ambient_occlusion_noisy: texture_2d<f32>;
@group(0) @binding(1) var depth_differences: texture_2d<u32>;
@group(0) @binding(2) var ambient_occlusion: texture_storage_2d<r16float, write>;
@group(1) @binding(0) var point_clamp_sampler: sampler;
@group(1) @binding(1) var linear_clamp_sampler: sampler;
@group(1) @binding(2) var<uniform> view: View;

@compute
@workgroup_size(8, 8, 1)
fn spatial_denoise(@builtin(global_invocation_id) global_id: vec3<u32>) {
    let pixel_coordinates = vec2<i32>(global_id.xy);
    let uv = vec2<f32>(pixel_coordinates) / view.viewport.zw;

    // At the pixel's corner: x left, y centre, z top, w top-left; with offset (1, 1): x bottom,
    // y bottom-right, z right.
    let edges_upper_left = textureGather(0, depth_differences, point_clamp_sampler, uv);
    let edges_bottom_right = textureGather(0, depth_differences, point_clamp_sampler, uv, vec2<i32>(1i, 1i));
    // Components: towards left, right, top, bottom.
    let center_edges = unpack4x8unorm(edges_upper_left.y);
    let left_edges = unpack4x8unorm(edges_upper_left.x);
    let top_edges = unpack4x8unorm(edges_upper_left.z);
    let bottom_edges = unpack4x8unorm(edges_bottom_right.x);
    let right_edges = unpack4x8unorm(edges_bottom_right.z);

    let left_weight = center_edges.x * left_edges.y;
    let right_weight = center_edges.y * right_edges.x;
    let top_weight = center_edges.z * top_edges.w;
    let bottom_weight = center_edges.w * bottom_edges.z;
    let top_left_weight = 0.425 * (top_weight * top_edges.x + left_weight * left_edges.z);
    let top_right_weight = 0.425 * (top_weight * top_edges.y + right_weight * right_edges.z);
    let bottom_left_weight = 0.425 * (bottom_weight * bottom_edges.x + left_weight * left_edges.w);
    let bottom_right_weight = 0.425 * (bottom_weight * bottom_edges.y + right_weight * right_edges.w);

    let visibility_upper_left = textureGather(0, ambient_occlusion_noisy, point_clamp_sampler, uv);
    let visibility_bottom_right =
        textureGather(0, ambient_occlusion_noisy, point_clamp_sampler, uv, vec2<i32>(1i, 1i));
    // The two corners the gathers miss, each the one texel a point sample at its centre reads:
    // on lavapipe cheaper than two more gathers of 16-bit floats.
    let pixel = vec2<f32>(pixel_coordinates);
    let visibility_top_right = textureSampleLevel(ambient_occlusion_noisy, point_clamp_sampler,
                                                  (pixel + vec2<f32>(1.5, -0.5)) / view.viewport.zw, 0.0).r;
    let visibility_bottom_left = textureSampleLevel(ambient_occlusion_noisy, point_clamp_sampler,
                                                    (pixel + vec2<f32>(-0.5, 1.5)) / view.viewport.zw, 0.0).r;

    var sum = 1.2 * visibility_upper_left.y;
    sum += left_weight * visibility_upper_left.x;
    sum += top_weight * visibility_upper_left.z;
    sum += top_left_weight * visibility_upper_left.w;
    sum += bottom_weight * visibility_bottom_right.x;
    sum += bottom_right_weight * visibility_bottom_right.y;
    sum += right_weight * visibility_bottom_right.z;
    sum += top_right_weight * visibility_top_right;
    sum += bottom_left_weight * visibility_bottom_left;
    let weight_sum = 1.2 + left_weight + right_weight + top_weight + bottom_weight + top_left_weight +
                     top_right_weight + bottom_left_weight + bottom_right_weight;

    textureStore(ambient_occlusion, pixel_coordinates, vec4<f32>(sum / weight_sum, 0.0, 0.0, 0.0));
}
