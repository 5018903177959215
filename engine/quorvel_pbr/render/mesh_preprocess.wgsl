// Expands one compact input per mesh instance into the per-view instance records the mesh
// shaders read; with INDIRECT and FRUSTUM_CULLING it also drops instances outside the view and
// counts the survivors into their draw's indirect record.

#import quorvel_pbr::mesh_types::Mesh
#import quorvel_render::maths
#import quorvel_render::view::View

struct MeshInput {
    world_from_local: mat3x4<f32>,
    lightmap_uv_rect: vec2<u32>,
    flags: u32,
    // All ones when the mesh has no record last frame.
    previous_input_index: u32,
    first_vertex_index: u32,
    pad_a: u32,
    pad_b: u32,
    pad_c: u32,
}

struct MeshCullingData {
    aabb_center: vec4<f32>,
    aabb_half_extents: vec4<f32>,
}

struct PreprocessWorkItem {
    input_index: u32,
    // The output record, or with INDIRECT the draw's indirect record.
    output_index: u32,
}

struct IndirectParameters {
    data0: u32,
    instance_count: atomic<u32>,
    first_vertex: u32,
    data1: u32,
    instance_index: u32,
}

@group(0) @binding(0) var<storage> current_input: array<MeshInput>;
@group(0) @binding(1) var<storage> previous_input: array<MeshInput>;
@group(0) @binding(2) var<storage> work_items: array<PreprocessWorkItem>;
@group(0) @binding(3) var<storage, read_write> output: array<Mesh>;

#ifdef INDIRECT
@group(0) @binding(4) var<storage, read_write> indirect_parameters: array<IndirectParameters>;
#endif

#ifdef FRUSTUM_CULLING
@group(0) @binding(5) var<storage> mesh_culling_data: array<MeshCullingData>;
@group(0) @binding(6) var<uniform> view: View;

// The far plane (index 5) is left out: boxes beyond it survive.
fn view_frustum_intersects_obb(
    world_from_local: mat4x4<f32>,
    aabb_center: vec4<f32>,
    aabb_half_extents: vec3<f32>,
) -> bool {
    for (var i = 0; i < 5; i += 1) {
        let plane_normal = view.frustum[i];
        let relative_radius = dot(
            abs(
                vec3(
                    dot(plane_normal, world_from_local[0]),
                    dot(plane_normal, world_from_local[1]),
                    dot(plane_normal, world_from_local[2]),
                )
            ),
            aabb_half_extents
        );
        if dot(plane_normal, aabb_center) + relative_radius <= 0.0 {
            return false;
        }
    }
    return true;
}
#endif

@compute
@workgroup_size(64)
fn main(@builtin(global_invocation_id) global_invocation_id: vec3<u32>) {
    let instance_index = global_invocation_id.x;
    if instance_index >= arrayLength(&work_items) {
        return;
    }

    let input_index = work_items[instance_index].input_index;
    let output_index = work_items[instance_index].output_index;
    let world_from_local_affine_transpose = current_input[input_index].world_from_local;
    let world_from_local = maths::affine3_to_square(world_from_local_affine_transpose);

#ifdef FRUSTUM_CULLING
    let aabb_center = mesh_culling_data[input_index].aabb_center.xyz;
    let aabb_half_extents = mesh_culling_data[input_index].aabb_half_extents.xyz;
    let world_center = world_from_local * vec4(aabb_center, 1.0);
    if !view_frustum_intersects_obb(world_from_local, world_center, aabb_half_extents) {
        return;
    }
#endif

    // The inverse-transpose of the 3x3 part by cross products, split 8 + 1 into the record.
    let c0 = world_from_local[0].xyz;
    let c1 = world_from_local[1].xyz;
    let c2 = world_from_local[2].xyz;
    let z = cross(c0, c1);
    let det = dot(c2, z);
    let inverse_transpose = mat3x3<f32>(cross(c1, c2) / det, cross(c2, c0) / det, z / det);
    let local_from_world_transpose_a = mat2x4<f32>(
        vec4<f32>(inverse_transpose[0].xyz, inverse_transpose[1].x),
        vec4<f32>(inverse_transpose[1].yz, inverse_transpose[2].xy),
    );
    let local_from_world_transpose_b = inverse_transpose[2].z;

    let previous_input_index = current_input[input_index].previous_input_index;
    var previous_world_from_local = world_from_local_affine_transpose;
    if previous_input_index != 0xffffffffu {
        previous_world_from_local = previous_input[previous_input_index].world_from_local;
    }

#ifdef INDIRECT
    let batch_output_index = atomicAdd(&indirect_parameters[output_index].instance_count, 1u);
    let mesh_output_index = indirect_parameters[output_index].instance_index + batch_output_index;
#else
    let mesh_output_index = output_index;
#endif

    output[mesh_output_index].world_from_local = world_from_local_affine_transpose;
    output[mesh_output_index].previous_world_from_local = previous_world_from_local;
    output[mesh_output_index].local_from_world_transpose_a = local_from_world_transpose_a;
    output[mesh_output_index].local_from_world_transpose_b = local_from_world_transpose_b;
    output[mesh_output_index].flags = current_input[input_index].flags;
    output[mesh_output_index].lightmap_uv_rect = current_input[input_index].lightmap_uv_rect;
    output[mesh_output_index].first_vertex_index = current_input[input_index].first_vertex_index;
}
