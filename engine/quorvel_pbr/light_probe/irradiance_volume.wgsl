#define_import_path quorvel_pbr::irradiance_volume

#import quorvel_pbr::light_probe::query_light_probe
#import quorvel_pbr::mesh_view_bindings as bindings

// Diffuse irradiance from the volume around the point: an ambient cube whose six faces sit in
// blocks of the voxel atlas (x, y, z down the depth, negative faces in the lower half of v).
fn irradiance_volume_light(world_position: vec3<f32>, N: vec3<f32>) -> vec3<f32> {
    let query_result = query_light_probe(world_position, true);
    if query_result.texture_index < 0 {
        return vec3<f32>(0.0);
    }
#ifdef MULTIPLE_LIGHT_PROBES_IN_ARRAY
    // Indices past the eight slots have no texture.
    if query_result.texture_index >= 8 {
        return vec3<f32>(0.0);
    }
    let irradiance_volume_texture = bindings::irradiance_volumes[query_result.texture_index];
#else
    let irradiance_volume_texture = bindings::irradiance_volume;
#endif
    let atlas_resolution = vec3<f32>(textureDimensions(irradiance_volume_texture));
    let resolution = vec3<f32>(textureDimensions(irradiance_volume_texture) / vec3<u32>(1u, 2u, 3u));
    let probe_space_pos = (query_result.light_from_world * vec4<f32>(world_position, 1.0)).xyz;
    // Half a texel inside the block, so filtering never reads a neighbouring one.
    let stp = clamp((probe_space_pos + 0.5) * resolution, vec3<f32>(0.5), resolution - vec3<f32>(0.5));
    let uvw = stp / atlas_resolution;
    let neg_offset = select(vec3<f32>(0.0), vec3<f32>(0.5), N < vec3<f32>(0.0));
    let uvw_x = uvw + vec3<f32>(0.0, neg_offset.x, 0.0);
    let uvw_y = uvw + vec3<f32>(0.0, neg_offset.y, 1.0 / 3.0);
    let uvw_z = uvw + vec3<f32>(0.0, neg_offset.z, 2.0 / 3.0);
    let rgb_x = textureSampleLevel(irradiance_volume_texture, bindings::irradiance_volume_sampler, uvw_x, 0.0).rgb;
    let rgb_y = textureSampleLevel(irradiance_volume_texture, bindings::irradiance_volume_sampler, uvw_y, 0.0).rgb;
    let rgb_z = textureSampleLevel(irradiance_volume_texture, bindings::irradiance_volume_sampler, uvw_z, 0.0).rgb;
    let NN = N * N;
    return (rgb_x * NN.x + rgb_y * NN.y + rgb_z * NN.z) * query_result.intensity;
}
