#define_import_path quorvel_pbr::light_probe

#import quorvel_pbr::mesh_view_bindings::light_probes
#import quorvel_pbr::mesh_view_types::LightProbe

// A found probe: the index of its textures in the binding arrays (-1 when none contains the
// point), its intensity and the world-to-probe matrix, in whose space it is the unit cube.
struct LightProbeQueryResult {
    texture_index: i32,
    intensity: f32,
    light_from_world: mat4x4<f32>,
};

fn transpose_affine_matrix(matrix: mat3x4<f32>) -> mat4x4<f32> {
    let matrix4x4 = mat4x4<f32>(matrix[0], matrix[1], matrix[2], vec4<f32>(0.0, 0.0, 0.0, 1.0));
    return transpose(matrix4x4);
}

// The first record (nearest the camera) whose box holds the point; a face counts as inside.
fn query_light_probe(world_position: vec3<f32>, is_irradiance_volume: bool) -> LightProbeQueryResult {
    var result: LightProbeQueryResult;
    result.texture_index = -1;
    var count: i32;
    if is_irradiance_volume {
        count = light_probes.irradiance_volume_count;
    } else {
        count = light_probes.reflection_probe_count;
    }
    for (var i: i32 = 0; i < count && result.texture_index < 0; i += 1) {
        var probe: LightProbe;
        if is_irradiance_volume {
            probe = light_probes.irradiance_volumes[i];
        } else {
            probe = light_probes.reflection_probes[i];
        }
        let light_from_world = transpose_affine_matrix(probe.light_from_world_transposed);
        let probe_space_pos = (light_from_world * vec4<f32>(world_position, 1.0)).xyz;
        if all(abs(probe_space_pos) <= vec3<f32>(0.5)) {
            result.texture_index = probe.cubemap_index;
            result.intensity = probe.intensity;
            result.light_from_world = light_from_world;
        }
    }
    return result;
}
