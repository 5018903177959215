#define_import_path quorvel_core_pipeline::oit

#import quorvel_pbr::mesh_view_bindings::{view, oit_layers, oit_layer_ids, oit_settings}
#import quorvel_pbr::rgb9e5

#ifdef OIT_ENABLED
// Appends a transparent fragment to its pixel's list; fragments past the layer count are
// dropped. The index is taken inside the view's own viewport, so a view whose viewport is
// offset in its target stays within the planes sized for it.
fn oit_draw(position: vec4f, color: vec4f) {
    if color.a < oit_settings.alpha_threshold {
        return;
    }
    let pixel = floor(position.xy) - view.viewport.xy;
    let screen_index = i32(pixel.x + pixel.y * view.viewport.z);
    let plane_size = i32(view.viewport.z * view.viewport.w);
    let layer_index = atomicAdd(&oit_layer_ids[screen_index], 1);
    if layer_index >= oit_settings.layers_count {
        atomicStore(&oit_layer_ids[screen_index], oit_settings.layers_count);
        return;
    }
    var entry: vec2<u32>;
    entry.x = rgb9e5::vec3_to_rgb9e5_(color.rgb);
    entry.y = pack_24bit_depth_8bit_alpha(position.z, color.a);
    oit_layers[screen_index + layer_index * plane_size] = entry;
}
#endif

fn pack_24bit_depth_8bit_alpha(depth: f32, alpha: f32) -> u32 {
    let depth_bits = u32(saturate(depth) * f32(0xFFFFFFu) + 0.5);
    let alpha_bits = u32(saturate(alpha) * f32(0xFFu) + 0.5);
    return (depth_bits & 0xFFFFFFu) | ((alpha_bits & 0xFFu) << 24u);
}

fn unpack_24bit_depth_8bit_alpha(packed: u32) -> vec2<f32> {
    let depth_bits = packed & 0xFFFFFFu;
    let alpha_bits = (packed >> 24u) & 0xFFu;
    return vec2(f32(depth_bits) / f32(0xFFFFFFu), f32(alpha_bits) / f32(0xFFu));
}
