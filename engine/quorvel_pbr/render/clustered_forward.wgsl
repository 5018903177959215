#define_import_path quorvel_pbr::clustered_forward

#import quorvel_pbr::mesh_view_bindings as bindings
#import quorvel_pbr::utils::rand_f
#import quorvel_render::color_operations::hsv_to_rgb
#import quorvel_render::maths::PI_2

const CLUSTER_COUNT_SIZE = 9u;
// Capacities of the uniform layout.
const MAX_UNIFORM_CLUSTERABLE_OBJECTS: u32 = 204u;
const MAX_UNIFORM_OBJECT_INDICES: u32 = 16384u;
const MAX_UNIFORM_CLUSTERS: u32 = 4096u;

// Float to unsigned without undefined results: negative and NaN give 0, large values the
// largest float below 2^32.
fn saturating_u32(x: f32) -> u32 {
    return u32(select(0.0, min(x, 4294967040.0), x > 0.0));
}

// A view z at or behind the camera has no logarithm; it lands in slice 0.
fn view_z_to_z_slice(view_z: f32, is_orthographic: bool) -> u32 {
    return view_z_to_z_slice_of(view_z, is_orthographic, bindings::lights.cluster_dimensions.z, bindings::lights.cluster_factors);
}

// view_z_to_z_slice for a slice count and cluster factors the caller holds.
fn view_z_to_z_slice_of(view_z: f32, is_orthographic: bool, slice_count: u32, cluster_factors: vec4<f32>) -> u32 {
    var z_slice: u32 = 0u;
    if is_orthographic {
        z_slice = saturating_u32(floor((view_z - cluster_factors.z) * cluster_factors.w));
    } else {
        z_slice = saturating_u32(log(-view_z) * cluster_factors.z - cluster_factors.w + 1.0);
    }
    return min(z_slice, max(slice_count, 1u) - 1u);
}

// Cluster entries the bound buffer holds.
fn cluster_capacity() -> u32 {
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
    return arrayLength(&bindings::cluster_offsets_and_counts.data);
#else
    return MAX_UNIFORM_CLUSTERS;
#endif
}

fn fragment_cluster_index(frag_coord: vec2<f32>, view_z: f32, is_orthographic: bool) -> u32 {
    return fragment_cluster_index_of(frag_coord, view_z, is_orthographic, bindings::view.viewport,
                                     bindings::lights.cluster_dimensions, bindings::lights.cluster_factors);
}

// fragment_cluster_index for the view's viewport and cluster values as the caller holds them
// (a pass may take them as flat inputs rather than read them per fragment).
fn fragment_cluster_index_of(frag_coord: vec2<f32>, view_z: f32, is_orthographic: bool, viewport: vec4<f32>,
                             dims: vec4<u32>, cluster_factors: vec4<f32>) -> u32 {
    let tile = floor((frag_coord - viewport.xy) * cluster_factors.xy);
    // x and y stay in their row and column, the index in the grid and in the buffer.
    let x = min(saturating_u32(tile.x), max(dims.x, 1u) - 1u);
    let y = min(saturating_u32(tile.y), max(dims.y, 1u) - 1u);
    let z_slice = view_z_to_z_slice_of(view_z, is_orthographic, dims.z, cluster_factors);
    let cluster_index = (y * dims.x + x) * dims.z + z_slice;
    let last = max(min(dims.w, cluster_capacity()), 1u) - 1u;
    return min(cluster_index, last);
}

// (offset, point-light count, spot-light count) of a cluster; its point lights come first.
fn unpack_offset_and_counts(cluster_index: u32) -> vec3<u32> {
    let c = min(cluster_index, cluster_capacity() - 1u);
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
    return bindings::cluster_offsets_and_counts.data[c].xyz;
#else
    let offset_and_counts = bindings::cluster_offsets_and_counts.data[c >> 2u][c & 3u];
    return vec3<u32>(
        (offset_and_counts >> (CLUSTER_COUNT_SIZE * 2u)) & ((1u << (32u - CLUSTER_COUNT_SIZE * 2u)) - 1u),
        (offset_and_counts >> CLUSTER_COUNT_SIZE) & ((1u << CLUSTER_COUNT_SIZE) - 1u),
        offset_and_counts & ((1u << CLUSTER_COUNT_SIZE) - 1u),
    );
#endif
}

// The index-th entry of the view's object index list, an index into the clusterable objects;
// both stay inside their buffers.
fn get_clusterable_object_id(index: u32) -> u32 {
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 3
    let i = min(index, arrayLength(&bindings::clusterable_object_index_lists.data) - 1u);
    let id = bindings::clusterable_object_index_lists.data[i];
    return min(id, arrayLength(&bindings::clusterable_objects.data) - 1u);
#else
    let i = min(index, MAX_UNIFORM_OBJECT_INDICES - 1u);
    let word = bindings::clusterable_object_index_lists.data[i >> 4u][(i >> 2u) & 3u];
    let id = (word >> (8u * (i & 3u))) & 255u;
    return min(id, MAX_UNIFORM_CLUSTERABLE_OBJECTS - 1u);
#endif
}

// Debug overlays, 10 % over the lit colour; nothing sets their definitions in normal use.
fn cluster_debug_visualization(
    input_color: vec4<f32>,
    view_z: f32,
    is_orthographic: bool,
    offset_and_counts: vec3<u32>,
    cluster_index: u32,
) -> vec4<f32> {
    var output_color = input_color;
#ifdef CLUSTERED_FORWARD_DEBUG_Z_SLICES
    // Odd slices are shifted by half the slice count so neighbours differ.
    var z_slice: u32 = view_z_to_z_slice(view_z, is_orthographic);
    let slice_count = bindings::lights.cluster_dimensions.z;
    if (z_slice & 1u) == 1u {
        z_slice = z_slice + slice_count / 2u;
    }
    let slice_color_hsv = vec3(f32(z_slice) / f32(slice_count + 1u) * PI_2, 1.0, 0.5);
    let slice_color = hsv_to_rgb(slice_color_hsv);
    output_color = vec4<f32>((1.0 - 0.1) * output_color.rgb + 0.1 * slice_color, output_color.a);
#endif
#ifdef CLUSTERED_FORWARD_DEBUG_CLUSTER_COMPLEXITY
    let cluster_overlay_alpha = 0.1;
    let max_complexity_per_cluster = 64.0;
    let complexity = smoothstep(0.0, max_complexity_per_cluster, f32(offset_and_counts[1] + offset_and_counts[2]));
    output_color.r = (1.0 - cluster_overlay_alpha) * output_color.r + cluster_overlay_alpha * complexity;
    output_color.g = (1.0 - cluster_overlay_alpha) * output_color.g + cluster_overlay_alpha * (1.0 - complexity);
#endif
#ifdef CLUSTERED_FORWARD_DEBUG_CLUSTER_COHERENCY
    var rng = cluster_index;
    let cluster_color_hsv = vec3(rand_f(&rng) * PI_2, 1.0, 0.5);
    let cluster_color = hsv_to_rgb(cluster_color_hsv);
    output_color = vec4<f32>((1.0 - 0.1) * output_color.rgb + 0.1 * cluster_color, output_color.a);
#endif
    return output_color;
}
