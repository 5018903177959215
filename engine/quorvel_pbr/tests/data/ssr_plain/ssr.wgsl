#define_import_path quorvel_pbr::ssr

// Mirror reflections of what is already on screen for smooth deferred surfaces; where the
// reflected ray finds nothing, the environment map's reflection, which the lighting pass left
// out for exactly these pixels.

#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput
#import quorvel_pbr::pbr_deferred_functions::pbr_input_from_deferred_gbuffer
#import quorvel_pbr::prepass_utils
#import quorvel_pbr::mesh_view_bindings::{view, ssr_settings, depth_prepass_texture, deferred_prepass_texture}
#import quorvel_pbr::raymarch::{depth_ray_march_new_from_depth, depth_ray_march_from_cs, depth_ray_march_to_ws_dir, depth_ray_march_march}
#import quorvel_pbr::view_transformations::position_world_to_ndc

#ifdef ENVIRONMENT_MAP
#import quorvel_pbr::environment_map
#import quorvel_pbr::lighting::{LightingInput, LAYER_BASE, LAYER_CLEARCOAT, F_AB, perceptualRoughnessToRoughness}
#import quorvel_pbr::pbr_functions::{calculate_diffuse_color, calculate_F0}
#endif

@group(1) @binding(0) var color_texture: texture_2d<f32>;
@group(1) @binding(1) var color_sampler: sampler;

// rgb: the reflected colour; a: the factor of the specular occlusion (0 on a hit, 1 on a miss).
fn evaluate_ssr(R_world: vec3<f32>, P_world: vec3<f32>) -> vec4<f32> {
    var raymarch = depth_ray_march_new_from_depth(vec2<f32>(textureDimensions(depth_prepass_texture)));
    depth_ray_march_from_cs(&raymarch, position_world_to_ndc(P_world));
    depth_ray_march_to_ws_dir(&raymarch, normalize(R_world));
    raymarch.linear_steps = ssr_settings.linear_steps;
    raymarch.bisection_steps = ssr_settings.bisection_steps;
    raymarch.linear_march_exponent = ssr_settings.linear_march_exponent;
    raymarch.use_secant = ssr_settings.use_secant != 0u;
    raymarch.depth_thickness_linear_z = ssr_settings.thickness;
    raymarch.jitter = 1.0;
    raymarch.march_behind_surfaces = false;

    let result = depth_ray_march_march(&raymarch);
    if result.hit {
        return vec4<f32>(textureSampleLevel(color_texture, color_sampler, result.hit_uv, 0.0).rgb, 0.0);
    }
    return vec4<f32>(0.0, 0.0, 0.0, 1.0);
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    var frag_coord = in.position;
    frag_coord.z = prepass_utils::prepass_depth(in.position, 0u);

    let color = textureLoad(color_texture, vec2<i32>(frag_coord.xy), 0);
    let gbuffer = textureLoad(deferred_prepass_texture, vec2<i32>(frag_coord.xy), 0);
    let pbr_input = pbr_input_from_deferred_gbuffer(frag_coord, gbuffer);
    let perceptual_roughness = pbr_input.material.perceptual_roughness;

    // Rough surfaces keep the lighting pass's colour. So do pixels where the depth prepass drew
    // nothing: their position lies at infinity and would reflect NaNs into the image.
    if perceptual_roughness > ssr_settings.perceptual_roughness_threshold || frag_coord.z == 0.0 {
        return color;
    }

    var specular_occlusion = pbr_input.specular_occlusion;
    let world_position = pbr_input.world_position;
    let N = pbr_input.N;
    let V = pbr_input.V;
    let R = reflect(-V, N);

    let reflected = evaluate_ssr(R, world_position.xyz);
    var indirect_light = reflected.rgb;
    specular_occlusion *= reflected.a;

#ifdef ENVIRONMENT_MAP
    let base_color = pbr_input.material.base_color.rgb;
    let metallic = pbr_input.material.metallic;
    let reflectance = pbr_input.material.reflectance;
    let specular_transmission = pbr_input.material.specular_transmission;
    let diffuse_transmission = pbr_input.material.diffuse_transmission;
    let diffuse_occlusion = pbr_input.diffuse_occlusion;

    let roughness = perceptualRoughnessToRoughness(perceptual_roughness);
    let diffuse_color = calculate_diffuse_color(base_color, metallic, specular_transmission, diffuse_transmission);
    let NdotV = max(dot(N, V), 0.0001);
    let F_ab = F_AB(perceptual_roughness, NdotV);
    let F0 = calculate_F0(base_color, metallic, reflectance);

    var lighting_input: LightingInput;
    lighting_input.layers[LAYER_BASE].NdotV = NdotV;
    lighting_input.layers[LAYER_BASE].N = N;
    lighting_input.layers[LAYER_BASE].R = R;
    lighting_input.layers[LAYER_BASE].perceptual_roughness = perceptual_roughness;
    lighting_input.layers[LAYER_BASE].roughness = roughness;
    lighting_input.P = world_position.xyz;
    lighting_input.V = V;
    lighting_input.diffuse_color = diffuse_color;
    lighting_input.F0_ = F0;
    lighting_input.F_ab = F_ab;

#ifdef STANDARD_MATERIAL_CLEARCOAT
    let clearcoat_N = pbr_input.clearcoat_N;
    let clearcoat_perceptual_roughness = pbr_input.material.clearcoat_perceptual_roughness;
    lighting_input.layers[LAYER_CLEARCOAT].N = clearcoat_N;
    lighting_input.layers[LAYER_CLEARCOAT].NdotV = max(dot(clearcoat_N, V), 0.0001);
    lighting_input.layers[LAYER_CLEARCOAT].R = reflect(-V, clearcoat_N);
    lighting_input.layers[LAYER_CLEARCOAT].perceptual_roughness = clearcoat_perceptual_roughness;
    lighting_input.layers[LAYER_CLEARCOAT].roughness = perceptualRoughnessToRoughness(clearcoat_perceptual_roughness);
    lighting_input.clearcoat_strength = pbr_input.material.clearcoat;
#endif

    // After a hit the specular occlusion is 0: only the environment's diffuse part is added.
    let environment_light = environment_map::environment_map_light(&lighting_input, false);
    indirect_light += view.exposure *
        (environment_light.diffuse * diffuse_occlusion + environment_light.specular * specular_occlusion);
#endif

    return vec4<f32>(color.rgb + indirect_light, 1.0);
}
