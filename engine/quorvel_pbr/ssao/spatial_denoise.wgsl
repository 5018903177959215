// A 3 by 3 edge-preserving blur of the noisy visibility: neighbours weigh by the edge weights
// both pixels give each other, diagonals through the two direct neighbours between them.
#ifdef QUAD_SWAP
enable subgroups;
#endif

#import quorvel_render::view::View

@group(0) @binding(0) var ambient_occlusion_noisy: texture_2d<f32>;
@group(0) @binding(1) var depth_differences: texture_2d<u32>;
@group(0) @binding(2) var ambient_occlusion: texture_storage_2d<r16float, write>;
@group(1) @binding(0) var point_clamp_sampler: sampler;
@group(1) @binding(1) var linear_clamp_sampler: sampler;
@group(1) @binding(2) var<uniform> view: View;

@compute
@workgroup_size(16, 16, 1)
fn spatial_denoise(@builtin(global_invocation_id) global_id: vec3<u32>,
                   @builtin(workgroup_id) workgroup_id: vec3<u32>,
                   @builtin(local_invocation_index) local_index: u32) {
#ifdef QUAD_SWAP
    // Each run of four invocations (a quad where subgroups are runs of invocations, as on
    // lavapipe) takes a 2x2 block of pixels, whose 3x3 neighbourhoods make one 4x4 block: every
    // invocation gathers the quarter of it on its own side, so one gather of each texture
    // replaces two or more, and the partners' texels come through quad swaps, exactly.
    let odd = vec2<u32>(local_index & 1u, (local_index >> 1u) & 1u);
    let pixel_coordinates =
        vec2<i32>(workgroup_id.xy * 16u + vec2<u32>((local_index >> 1u) & 14u, (local_index >> 4u) & 14u) + odd);
    let uv = vec2<f32>(pixel_coordinates + vec2<i32>(odd)) / view.viewport.zw;
    let is_odd = odd == vec2<u32>(1u);

    // A gather at a texel corner holds x bottom-left, y bottom-right, z top-right, w top-left:
    // the pixel's own texel, its neighbour away from the quad in x and in y, and the one in both.
    let edges = textureGather(0, depth_differences, point_clamp_sampler, uv);
    let edges_row = select(edges.xy, edges.wz, is_odd.y);
    let edges_away_row = select(edges.wz, edges.xy, is_odd.y);
    let edges_center = select(edges_row.y, edges_row.x, is_odd.x);
    let edges_away_x = select(edges_row.x, edges_row.y, is_odd.x);
    let edges_away_y = select(edges_away_row.y, edges_away_row.x, is_odd.x);
    let edges_toward_x = quadSwapX(edges_center);
    let edges_toward_y = quadSwapY(edges_center);
    // Components: towards left, right, top, bottom.
    let center_edges = unpack4x8unorm(edges_center);
    let left_edges = unpack4x8unorm(select(edges_away_x, edges_toward_x, is_odd.x));
    let right_edges = unpack4x8unorm(select(edges_toward_x, edges_away_x, is_odd.x));
    let top_edges = unpack4x8unorm(select(edges_away_y, edges_toward_y, is_odd.y));
    let bottom_edges = unpack4x8unorm(select(edges_toward_y, edges_away_y, is_odd.y));

    let noisy = textureGather(0, ambient_occlusion_noisy, point_clamp_sampler, uv);
    let noisy_row = select(noisy.xy, noisy.wz, is_odd.y);
    let noisy_away_row = select(noisy.wz, noisy.xy, is_odd.y);
    let visibility_center = select(noisy_row.y, noisy_row.x, is_odd.x);
    let away_x = select(noisy_row.x, noisy_row.y, is_odd.x);
    let away_y = select(noisy_away_row.y, noisy_away_row.x, is_odd.x);
    let away_xy = select(noisy_away_row.x, noisy_away_row.y, is_odd.x);
    let toward_x = quadSwapX(visibility_center);
    let toward_x_away_y = quadSwapX(away_y);
    let toward_y = quadSwapY(visibility_center);
    let away_x_toward_y = quadSwapY(away_x);
    let toward_xy = quadSwapDiagonal(visibility_center);
    let visibility_left = select(away_x, toward_x, is_odd.x);
    let visibility_right = select(toward_x, away_x, is_odd.x);
    let visibility_top = select(away_y, toward_y, is_odd.y);
    let visibility_bottom = select(toward_y, away_y, is_odd.y);
    // Rows of the quad's own corner: away in y at even rows, toward at odd ones.
    let row_away_y = vec2<f32>(away_xy, toward_x_away_y);
    let row_toward_y = vec2<f32>(away_x_toward_y, toward_xy);
    let top_corners = select(row_away_y, row_toward_y, is_odd.y);
    let bottom_corners = select(row_toward_y, row_away_y, is_odd.y);
    // (left, right) from (away, toward) in x.
    let top_left_right = select(top_corners, top_corners.yx, is_odd.x);
    let bottom_left_right = select(bottom_corners, bottom_corners.yx, is_odd.x);
    let visibility_top_left = top_left_right.x;
    let visibility_top_right = top_left_right.y;
    let visibility_bottom_left = bottom_left_right.x;
    let visibility_bottom_right = bottom_left_right.y;
#else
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

    let visibility_upper_left = textureGather(0, ambient_occlusion_noisy, point_clamp_sampler, uv);
    let visibility_lower_right =
        textureGather(0, ambient_occlusion_noisy, point_clamp_sampler, uv, vec2<i32>(1i, 1i));
    let visibility_center = visibility_upper_left.y;
    let visibility_left = visibility_upper_left.x;
    let visibility_top = visibility_upper_left.z;
    let visibility_top_left = visibility_upper_left.w;
    let visibility_bottom = visibility_lower_right.x;
    let visibility_bottom_right = visibility_lower_right.y;
    let visibility_right = visibility_lower_right.z;
    // The two corners the gathers miss, each the one texel a point sample at its centre reads:
    // on lavapipe cheaper than two more gathers of 16-bit floats.
    let pixel = vec2<f32>(pixel_coordinates);
    let visibility_top_right = textureSampleLevel(ambient_occlusion_noisy, point_clamp_sampler,
                                                  (pixel + vec2<f32>(1.5, -0.5)) / view.viewport.zw, 0.0).r;
    let visibility_bottom_left = textureSampleLevel(ambient_occlusion_noisy, point_clamp_sampler,
                                                    (pixel + vec2<f32>(-0.5, 1.5)) / view.viewport.zw, 0.0).r;
#endif

    let left_weight = center_edges.x * left_edges.y;
    let right_weight = center_edges.y * right_edges.x;
    let top_weight = center_edges.z * top_edges.w;
    let bottom_weight = center_edges.w * bottom_edges.z;
    let top_left_weight = 0.425 * (top_weight * top_edges.x + left_weight * left_edges.z);
    let top_right_weight = 0.425 * (top_weight * top_edges.y + right_weight * right_edges.z);
    let bottom_left_weight = 0.425 * (bottom_weight * bottom_edges.x + left_weight * left_edges.w);
    let bottom_right_weight = 0.425 * (bottom_weight * bottom_edges.y + right_weight * right_edges.w);

    var sum = 1.2 * visibility_center;
    sum += left_weight * visibility_left;
    sum += top_weight * visibility_top;
    sum += top_left_weight * visibility_top_left;
    sum += bottom_weight * visibility_bottom;
    sum += bottom_right_weight * visibility_bottom_right;
    sum += right_weight * visibility_right;
    sum += top_right_weight * visibility_top_right;
    sum += bottom_left_weight * visibility_bottom_left;
    let weight_sum = 1.2 + left_weight + right_weight + top_weight + bottom_weight + top_left_weight +
                     top_right_weight + bottom_left_weight + bottom_right_weight;

    textureStore(ambient_occlusion, pixel_coordinates, vec4<f32>(sum / weight_sum, 0.0, 0.0, 0.0));
}
