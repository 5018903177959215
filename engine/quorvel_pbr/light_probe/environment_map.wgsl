#define_import_path quorvel_pbr::environment_map

#import quorvel_pbr::light_probe::query_light_probe
#import quorvel_pbr::mesh_view_bindings as bindings
#import quorvel_pbr::mesh_view_bindings::light_probes
#import quorvel_pbr::lighting::{F_Schlick_vec, LightingInput, LAYER_BASE, LAYER_CLEARCOAT}

// Image-based light from the cube maps of the probe around the fragment, or the view's own.
struct EnvironmentMapLight {
    diffuse: vec3<f32>,
    specular: vec3<f32>,
};

struct EnvironmentMapRadiances {
    irradiance: vec3<f32>,
    radiance: vec3<f32>,
};

// Cube maps are left-handed: the view's transform is applied, then z is flipped.
fn environment_map_direction(direction: vec3<f32>) -> vec3<f32> {
    let d = (bindings::environment_map_uniform.transform * vec4<f32>(direction, 1.0)).xyz;
    return vec3<f32>(d.xy, -d.z);
}

#ifdef MULTIPLE_LIGHT_PROBES_IN_ARRAY
fn compute_radiances(
    input: ptr<function, LightingInput>,
    layer: u32,
    world_position: vec3<f32>,
    found_diffuse_indirect: bool,
) -> EnvironmentMapRadiances {
    let perceptual_roughness = (*input).layers[layer].perceptual_roughness;
    let N = (*input).layers[layer].N;
    let R = (*input).layers[layer].R;
    var radiances: EnvironmentMapRadiances;
    radiances.irradiance = vec3<f32>(0.0);
    radiances.radiance = vec3<f32>(0.0);

    var query_result = query_light_probe(world_position, false);
    if query_result.texture_index < 0 {
        query_result.texture_index = light_probes.view_cubemap_index;
        query_result.intensity = light_probes.intensity_for_view;
    }
    // Indices past the eight slots have no texture.
    if query_result.texture_index < 0 || query_result.texture_index >= 8 {
        return radiances;
    }
    let index = u32(query_result.texture_index);
    let radiance_level = perceptual_roughness *
        f32(textureNumLevels(bindings::specular_environment_maps[index]) - 1u);
    if !found_diffuse_indirect {
        radiances.irradiance = textureSampleLevel(
            bindings::diffuse_environment_maps[index], bindings::environment_map_sampler,
            environment_map_direction(N), 0.0).rgb * query_result.intensity;
    }
    radiances.radiance = textureSampleLevel(
        bindings::specular_environment_maps[index], bindings::environment_map_sampler,
        environment_map_direction(R), radiance_level).rgb * query_result.intensity;
    return radiances;
}
#else
fn compute_radiances(
    input: ptr<function, LightingInput>,
    layer: u32,
    world_position: vec3<f32>,
    found_diffuse_indirect: bool,
) -> EnvironmentMapRadiances {
    let perceptual_roughness = (*input).layers[layer].perceptual_roughness;
    let N = (*input).layers[layer].N;
    let R = (*input).layers[layer].R;
    var radiances: EnvironmentMapRadiances;
    radiances.irradiance = vec3<f32>(0.0);
    radiances.radiance = vec3<f32>(0.0);
    if light_probes.view_cubemap_index < 0 {
        return radiances;
    }
    let radiance_level = perceptual_roughness * f32(light_probes.smallest_specular_mip_level_for_view);
    let intensity = light_probes.intensity_for_view;
    if !found_diffuse_indirect {
        radiances.irradiance = textureSampleLevel(
            bindings::diffuse_environment_map, bindings::environment_map_sampler,
            environment_map_direction(N), 0.0).rgb * intensity;
    }
    radiances.radiance = textureSampleLevel(
        bindings::specular_environment_map, bindings::environment_map_sampler,
        environment_map_direction(R), radiance_level).rgb * intensity;
    return radiances;
}
#endif

#ifdef STANDARD_MATERIAL_CLEARCOAT
fn environment_map_light_clearcoat(
    out: ptr<function, EnvironmentMapLight>,
    input: ptr<function, LightingInput>,
    found_diffuse_indirect: bool,
) {
    let world_position = (*input).P;
    let clearcoat_NdotV = (*input).layers[LAYER_CLEARCOAT].NdotV;
    let clearcoat_strength = (*input).clearcoat_strength;
    let Fc = F_Schlick_vec(vec3<f32>(0.04), 1.0, clearcoat_NdotV) * clearcoat_strength;
    let inv_Fc = 1.0 - Fc;
    let clearcoat_radiances = compute_radiances(input, LAYER_CLEARCOAT, world_position, found_diffuse_indirect);
    (*out).diffuse *= inv_Fc;
    (*out).specular = (*out).specular * inv_Fc * inv_Fc + clearcoat_radiances.radiance * Fc;
}
#endif

// Split-sum shading with multiple-scattering compensation; diffuse stays 0 when the caller
// already has diffuse indirect light (lightmap or irradiance volume).
fn environment_map_light(input: ptr<function, LightingInput>, found_diffuse_indirect: bool) -> EnvironmentMapLight {
    let roughness = (*input).layers[LAYER_BASE].roughness;
    let NdotV = (*input).layers[LAYER_BASE].NdotV;
    let diffuse_color = (*input).diffuse_color;
    let F_ab = (*input).F_ab;
    let F0 = (*input).F0_;
    let world_position = (*input).P;

    var out: EnvironmentMapLight;
    let radiances = compute_radiances(input, LAYER_BASE, world_position, found_diffuse_indirect);
    if all(radiances.irradiance == vec3<f32>(0.0)) && all(radiances.radiance == vec3<f32>(0.0)) {
        out.diffuse = vec3<f32>(0.0);
        out.specular = vec3<f32>(0.0);
        return out;
    }

    // Reflectances below 0.02, which no real material has, fade the specular term out.
    let specular_occlusion = saturate(dot(F0, vec3<f32>(50.0 * 0.33)));
    let Fr = max(vec3<f32>(1.0 - roughness), F0) - F0;
    let kS = F0 + Fr * pow(1.0 - NdotV, 5.0);
    let Ess = F_ab.x + F_ab.y;
    let FssEss = kS * Ess * specular_occlusion;
    let Ems = 1.0 - Ess;
    let Favg = F0 + (1.0 - F0) / 21.0;
    let Fms = FssEss * Favg / (1.0 - Ems * Favg);
    let FmsEms = Fms * Ems;
    let Edss = 1.0 - (FssEss + FmsEms);
    let kD = diffuse_color * Edss;

    if !found_diffuse_indirect {
        out.diffuse = (FmsEms + kD) * radiances.irradiance;
    } else {
        out.diffuse = vec3<f32>(0.0);
    }
    out.specular = FssEss * radiances.radiance;

#ifdef STANDARD_MATERIAL_CLEARCOAT
    environment_map_light_clearcoat(&out, input, found_diffuse_indirect);
#endif
    return out;
}
