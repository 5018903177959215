#define_import_path quorvel_pbr::mesh_functions

#import quorvel_pbr::mesh_view_bindings::{view, visibility_ranges, VISIBILITY_RANGE_UNIFORM_BUFFER_SIZE}
#import quorvel_pbr::mesh_bindings::mesh
#import quorvel_pbr::mesh_types::MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT
#import quorvel_pbr::view_transformations::position_world_to_clip
#import quorvel_render::maths::{affine3_to_square, mat2x4_f32_to_mat3x3_unpack}

fn get_world_from_local(instance_index: u32) -> mat4x4<f32> {
    return affine3_to_square(mesh[instance_index].world_from_local);
}

fn get_previous_world_from_local(instance_index: u32) -> mat4x4<f32> {
    return affine3_to_square(mesh[instance_index].previous_world_from_local);
}

fn mesh_position_local_to_world(world_from_local: mat4x4<f32>, vertex_position: vec4<f32>) -> vec4<f32> {
    return world_from_local * vertex_position;
}

// Through the world position on purpose: passes that test depth for equality against an
// earlier pass must compute exactly the same value.
fn mesh_position_local_to_clip(world_from_local: mat4x4<f32>, vertex_position: vec4<f32>) -> vec4<f32> {
    let world_position = mesh_position_local_to_world(world_from_local, vertex_position);
    return position_world_to_clip(world_position.xyz);
}

fn mesh_normal_local_to_world(vertex_normal: vec3<f32>, instance_index: u32) -> vec3<f32> {
    // A zero normal stays zero instead of becoming NaN.
    if any(vertex_normal != vec3<f32>(0.0)) {
        return normalize(
            mat2x4_f32_to_mat3x3_unpack(
                mesh[instance_index].local_from_world_transpose_a,
                mesh[instance_index].local_from_world_transpose_b,
            ) * vertex_normal
        );
    } else {
        return vertex_normal;
    }
}

fn sign_determinant_model_3x3m(mesh_flags: u32) -> f32 {
    return select(-1.0, 1.0, (mesh_flags & MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT) != 0u);
}

fn mesh_tangent_local_to_world(world_from_local: mat4x4<f32>, vertex_tangent: vec4<f32>, instance_index: u32) -> vec4<f32> {
    if any(vertex_tangent != vec4<f32>(0.0)) {
        return vec4<f32>(
            normalize(
                mat3x3<f32>(world_from_local[0].xyz, world_from_local[1].xyz, world_from_local[2].xyz)
                    * vertex_tangent.xyz
            ),
            // Mirrored instances flip the bitangent.
            vertex_tangent.w * sign_determinant_model_3x3m(mesh[instance_index].flags)
        );
    } else {
        return vertex_tangent;
    }
}

#ifdef VISIBILITY_RANGE_DITHER
// -16 up to distance x, rising to 0 at y, 0 until z, rising to 16 at w, 16 beyond.
fn get_visibility_range_dither_level(instance_index: u32, world_position: vec4<f32>) -> i32 {
#if AVAILABLE_STORAGE_BUFFER_BINDINGS >= 4
    let visibility_buffer_array_len = arrayLength(&visibility_ranges);
#else
    let visibility_buffer_array_len = VISIBILITY_RANGE_UNIFORM_BUFFER_SIZE;
#endif
    let visibility_buffer_index = mesh[instance_index].flags & 0xffffu;
    if visibility_buffer_index >= visibility_buffer_array_len {
        return -16;
    }

    let lod_range = visibility_ranges[visibility_buffer_index];
    let camera_distance = length(view.world_position.xyz - world_position.xyz);

    let offset = select(-16, 0, camera_distance >= lod_range.z);
    let bounds = select(lod_range.xy, lod_range.zw, camera_distance >= lod_range.z);
    let level = i32(clamp(round((camera_distance - bounds.x) / (bounds.y - bounds.x) * 16.0), 0.0, 16.0));
    return offset + level;
}
#endif
