// Sorts each pixel's stored transparent fragments front to back, blends those in front of the
// opaque surface into one premultiplied colour, and empties the pixel's list for the next frame.
#import quorvel_render::view::View

@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var<storage, read_write> layers: array<vec2<u32>>;
@group(0) @binding(2) var<storage, read_write> layer_ids: array<atomic<i32>>;
@group(1) @binding(0) var depth: texture_depth_2d;

struct OitFragment {
    color: vec3<f32>,
    alpha: f32,
    depth: f32,
}

var<private> fragment_list: array<OitFragment, #{LAYER_COUNT}>;

struct FullscreenVertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

// The shared-exponent colour the draw module packs (red bits 0-8, green 9-17, blue 18-26,
// exponent 27-31 with bias 15).
fn rgb9e5_to_vec3_(v: u32) -> vec3<f32> {
    let exponent = i32(v >> 27u) - 15 - 9;
    let scale = exp2(f32(exponent));
    return vec3<f32>(f32(v & 0x1FFu), f32((v >> 9u) & 0x1FFu), f32((v >> 18u) & 0x1FFu)) * scale;
}

// Depth in the low 24 bits, alpha in the high 8, as the draw module packs them.
fn unpack_24bit_depth_8bit_alpha(packed: u32) -> vec2<f32> {
    let depth_bits = packed & 0xFFFFFFu;
    let alpha_bits = (packed >> 24u) & 0xFFu;
    return vec2<f32>(f32(depth_bits) / f32(0xFFFFFFu), f32(alpha_bits) / f32(0xFFu));
}

// Front over back, both premultiplied.
fn blend(a: vec4<f32>, b: vec4<f32>) -> vec4<f32> {
    return vec4<f32>(a.rgb + (1.0 - a.a) * b.rgb, a.a + (1.0 - a.a) * b.a);
}

fn reset_indices(screen_index: i32) {
    atomicStore(&layer_ids[screen_index], 0);
    layers[screen_index] = vec2<u32>(0u);
}

fn sort(screen_index: i32, buffer_size: i32, opaque_depth: f32, count: i32) -> vec4<f32> {
    for (var i = 0; i < count; i += 1) {
        let entry = layers[screen_index + buffer_size * i];
        let depth_alpha = unpack_24bit_depth_8bit_alpha(entry.y);
        fragment_list[i].color = rgb9e5_to_vec3_(entry.x);
        fragment_list[i].alpha = depth_alpha.y;
        fragment_list[i].depth = depth_alpha.x;
    }
    // Reversed depth: the largest is nearest, so descending depth runs front to back.
    for (var i = count - 1; i > 0; i -= 1) {
        for (var j = 0; j < i; j += 1) {
            if fragment_list[j].depth < fragment_list[j + 1].depth {
                let temp = fragment_list[j + 1];
                fragment_list[j + 1] = fragment_list[j];
                fragment_list[j] = temp;
            }
        }
    }
    var acc = vec4<f32>(0.0);
    for (var i = 0; i < count; i += 1) {
        // This one and every later one lie behind the opaque surface.
        if fragment_list[i].depth < opaque_depth {
            break;
        }
        let f = fragment_list[i];
        acc = blend(acc, vec4<f32>(f.color * f.alpha, f.alpha));
        if acc.a == 1.0 {
            break;
        }
    }
    return acc;
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    let buffer_size = i32(view.viewport.z * view.viewport.w);
    // Within the view's viewport, where the draw module stores the fragments.
    let pixel = floor(in.position.xy) - view.viewport.xy;
    let screen_index = i32(pixel.x + pixel.y * view.viewport.z);

    let count = min(atomicLoad(&layer_ids[screen_index]), #{LAYER_COUNT});
    if count <= 0 {
        reset_indices(screen_index);
        discard;
    }
    let opaque_depth = textureLoad(depth, vec2<i32>(in.position.xy), 0);
    let result = sort(screen_index, buffer_size, opaque_depth, count);
    reset_indices(screen_index);
    return result;
}
