#define_import_path quorvel_pbr::pbr_functions

#import quorvel_pbr::pbr_types
#import quorvel_pbr::pbr_bindings
#import quorvel_pbr::mesh_view_bindings as view_bindings
#import quorvel_pbr::mesh_view_types

#import quorvel_pbr::lighting
#import quorvel_pbr::lighting::{LAYER_BASE, LAYER_CLEARCOAT}
#import quorvel_pbr::transmission
#import quorvel_pbr::clustered_forward as clustering
#import quorvel_pbr::shadows
#import quorvel_pbr::ambient
#import quorvel_pbr::fog
#import quorvel_pbr::mesh_types::{MESH_FLAGS_SHADOW_RECEIVER_BIT, MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT}
#import quorvel_render::maths::{E, powsafe}

#ifdef TONEMAP_IN_SHADER
#import quorvel_core_pipeline::tonemapping::{tone_mapping, screen_space_dither}
#endif

#ifdef ENVIRONMENT_MAP
#import quorvel_pbr::environment_map
#endif

#ifdef IRRADIANCE_VOLUME
#import quorvel_pbr::irradiance_volume
#import quorvel_pbr::light_probe
#endif

// The standard 4x4 ordered-dither matrix, one row per word, lowest byte first.
const DITHER_THRESHOLD_MAP: array<u32, 4> = array(
    0x0a020800u,
    0x060e040cu,
    0x09010b03u,
    0x050d070fu,
);

// Texture sampling bias; the view's `mip_bias`.
struct SampleBias {
    mip_bias: f32,
}

fn sample_texture(
    texture: texture_2d<f32>,
    samp: sampler,
    uv: vec2<f32>,
    bias: SampleBias,
) -> vec4<f32> {
    return textureSampleBias(texture, samp, uv, bias.mip_bias);
}

fn alpha_discard(material: pbr_types::StandardMaterial, output_color: vec4<f32>) -> vec4<f32> {
    var color = output_color;
    let alpha_mode = material.flags & pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
    if alpha_mode == pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE {
        // Opaque materials draw with alpha 1, whatever the textures say.
        color.a = 1.0;
    }

#ifdef MAY_DISCARD
    else if alpha_mode == pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_MASK
            || alpha_mode == pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE {
        if color.a >= material.alpha_cutoff {
            color.a = 1.0;
        } else {
            discard;
        }
    }
#endif

    return color;
}

// Positive dither fades a level out, negative fades the next one in; the two patterns
// complement each other.
fn visibility_range_dither(frag_coord: vec4<f32>, dither: i32) {
    if dither == 0 {
        return;
    }
    if dither <= -16 || dither >= 16 {
        discard;
    }

    let coords = vec2<u32>(floor(frag_coord.xy)) % 4u;
    let threshold = i32((DITHER_THRESHOLD_MAP[coords.y] >> (coords.x * 8u)) & 0xffu);
    if (dither >= 0 && dither + threshold >= 16) || (dither < 0 && 1 + dither + threshold <= 0) {
        discard;
    }
}

// Without normal mapping, back faces of double-sided materials take the negated normal;
// with it, the mapping flips instead.
fn prepare_world_normal(
    world_normal: vec3<f32>,
    double_sided: bool,
    is_front: bool,
) -> vec3<f32> {
    var output: vec3<f32> = world_normal;
#ifndef VERTEX_TANGENTS
#ifndef STANDARD_MATERIAL_NORMAL_MAP
    if double_sided && !is_front {
        output = -output;
    }
#endif
#endif
    return output;
}

// MikkTSpace: neither N nor T is renormalised and T is not orthogonalised.
fn calculate_tbn_mikktspace(world_normal: vec3<f32>, world_tangent: vec4<f32>) -> mat3x3<f32> {
    var N: vec3<f32> = world_normal;
    var T: vec3<f32> = world_tangent.xyz;
    var B: vec3<f32> = world_tangent.w * cross(N, T);
    return mat3x3(T, B, N);
}

fn apply_normal_mapping(
    standard_material_flags: u32,
    TBN: mat3x3<f32>,
    double_sided: bool,
    is_front: bool,
    in_Nt: vec3<f32>,
) -> vec3<f32> {
    let T = TBN[0];
    let B = TBN[1];
    let N = TBN[2];

    var Nt = in_Nt;
    if (standard_material_flags & pbr_types::STANDARD_MATERIAL_FLAGS_TWO_COMPONENT_NORMAL_MAP) != 0u {
        Nt = vec3<f32>(Nt.rg * 2.0 - 1.0, 0.0);
        Nt.z = sqrt(1.0 - Nt.x * Nt.x - Nt.y * Nt.y);
    } else {
        Nt = Nt * 2.0 - 1.0;
    }
    if (standard_material_flags & pbr_types::STANDARD_MATERIAL_FLAGS_FLIP_NORMAL_MAP_Y) != 0u {
        Nt.y = -Nt.y;
    }

    if double_sided && !is_front {
        Nt = -Nt;
    }

    return normalize(Nt.x * T + Nt.y * B + Nt.z * N);
}

#ifdef STANDARD_MATERIAL_ANISOTROPY
fn bend_normal_for_anisotropy(lighting_input: ptr<function, lighting::LightingInput>) {
    let V = (*lighting_input).V;
    let N = (*lighting_input).layers[LAYER_BASE].N;
    let roughness = (*lighting_input).layers[LAYER_BASE].roughness;
    let anisotropy = (*lighting_input).anisotropy;
    let Ba = (*lighting_input).Ba;

    var bent_normal = normalize(cross(cross(Ba, V), Ba));

    // a >= 2: an extrapolation past N.
    let a = pow(2.0, pow(2.0, 1.0 - anisotropy * (1.0 - roughness)));
    bent_normal = normalize(mix(bent_normal, N, a));

    let R = normalize(mix(reflect(-V, bent_normal), bent_normal, roughness * roughness));

    (*lighting_input).layers[LAYER_BASE].N = bent_normal;
    (*lighting_input).layers[LAYER_BASE].R = R;
}
#endif

fn calculate_view(world_position: vec4<f32>, is_orthographic: bool) -> vec3<f32> {
    var V: vec3<f32>;
    if is_orthographic {
        // Every fragment of an orthographic view sees the viewer along the view's forward axis.
        V = normalize(vec3<f32>(
            view_bindings::view.clip_from_world[0].z,
            view_bindings::view.clip_from_world[1].z,
            view_bindings::view.clip_from_world[2].z,
        ));
    } else {
        V = normalize(view_bindings::view.world_position.xyz - world_position.xyz);
    }
    return V;
}

fn calculate_diffuse_color(
    base_color: vec3<f32>,
    metallic: f32,
    specular_transmission: f32,
    diffuse_transmission: f32,
) -> vec3<f32> {
    return base_color * (1.0 - metallic) * (1.0 - specular_transmission) * (1.0 - diffuse_transmission);
}

fn calculate_F0(base_color: vec3<f32>, metallic: f32, reflectance: f32) -> vec3<f32> {
    return 0.16 * reflectance * reflectance * (1.0 - metallic) + base_color * metallic;
}

#ifndef PREPASS_FRAGMENT
fn apply_pbr_lighting(
    in: pbr_types::PbrInput,
) -> vec4<f32> {
    var output_color: vec4<f32> = in.material.base_color;

    let emissive = in.material.emissive;

    let metallic = in.material.metallic;
    let perceptual_roughness = in.material.perceptual_roughness;
    let roughness = lighting::perceptualRoughnessToRoughness(perceptual_roughness);
    let ior = in.material.ior;
    let thickness = in.material.thickness;
    let reflectance = in.material.reflectance;
    let diffuse_transmission = in.material.diffuse_transmission;
    let specular_transmission = in.material.specular_transmission;

    let specular_transmissive_color = specular_transmission * in.material.base_color.rgb;

    let diffuse_occlusion = in.diffuse_occlusion;
    let specular_occlusion = in.specular_occlusion;

    let NdotV = max(dot(in.N, in.V), 0.0001);
    let R = reflect(-in.V, in.N);

#ifdef STANDARD_MATERIAL_CLEARCOAT
    let clearcoat = in.material.clearcoat;
    let clearcoat_perceptual_roughness = in.material.clearcoat_perceptual_roughness;
    let clearcoat_roughness = lighting::perceptualRoughnessToRoughness(clearcoat_perceptual_roughness);
    let clearcoat_N = in.clearcoat_N;
    let clearcoat_NdotV = max(dot(clearcoat_N, in.V), 0.0001);
    let clearcoat_R = reflect(-in.V, clearcoat_N);
#endif

    let diffuse_color = calculate_diffuse_color(
        output_color.rgb, metallic, specular_transmission, diffuse_transmission);

    let diffuse_transmissive_color = output_color.rgb * (1.0 - metallic) * (1.0 - specular_transmission) *
        diffuse_transmission;

    // The back lobe of diffuse transmission sits behind the surface by its thickness.
    let diffuse_transmissive_lobe_world_position = in.world_position - vec4<f32>(in.world_normal, 0.0) * thickness;

    let F0 = calculate_F0(output_color.rgb, metallic, reflectance);
    let F_ab = lighting::F_AB(perceptual_roughness, NdotV);

    var direct_light: vec3<f32> = vec3<f32>(0.0);
    var transmitted_light: vec3<f32> = vec3<f32>(0.0);

    var lighting_input: lighting::LightingInput;
    lighting_input.layers[LAYER_BASE].NdotV = NdotV;
    lighting_input.layers[LAYER_BASE].N = in.N;
    lighting_input.layers[LAYER_BASE].R = R;
    lighting_input.layers[LAYER_BASE].perceptual_roughness = perceptual_roughness;
    lighting_input.layers[LAYER_BASE].roughness = roughness;
    lighting_input.P = in.world_position.xyz;
    lighting_input.V = in.V;
    lighting_input.diffuse_color = diffuse_color;
    lighting_input.F0_ = F0;
    lighting_input.F_ab = F_ab;
#ifdef STANDARD_MATERIAL_CLEARCOAT
    lighting_input.layers[LAYER_CLEARCOAT].NdotV = clearcoat_NdotV;
    lighting_input.layers[LAYER_CLEARCOAT].N = clearcoat_N;
    lighting_input.layers[LAYER_CLEARCOAT].R = clearcoat_R;
    lighting_input.layers[LAYER_CLEARCOAT].perceptual_roughness = clearcoat_perceptual_roughness;
    lighting_input.layers[LAYER_CLEARCOAT].roughness = clearcoat_roughness;
    lighting_input.clearcoat_strength = clearcoat;
#endif
#ifdef STANDARD_MATERIAL_ANISOTROPY
    lighting_input.anisotropy = in.anisotropy_strength;
    lighting_input.Ta = in.anisotropy_T;
    lighting_input.Ba = in.anisotropy_B;
#endif

#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION
    var transmissive_lighting_input: lighting::LightingInput;
    transmissive_lighting_input.layers[LAYER_BASE].NdotV = 1.0;
    transmissive_lighting_input.layers[LAYER_BASE].N = -in.N;
    transmissive_lighting_input.layers[LAYER_BASE].R = vec3(0.0);
    transmissive_lighting_input.layers[LAYER_BASE].perceptual_roughness = 1.0;
    transmissive_lighting_input.layers[LAYER_BASE].roughness = 1.0;
    transmissive_lighting_input.P = diffuse_transmissive_lobe_world_position.xyz;
    transmissive_lighting_input.V = -in.V;
    transmissive_lighting_input.diffuse_color = diffuse_transmissive_color;
    transmissive_lighting_input.F0_ = vec3(0.0);
    transmissive_lighting_input.F_ab = vec2(0.1);
#ifdef STANDARD_MATERIAL_CLEARCOAT
    transmissive_lighting_input.layers[LAYER_CLEARCOAT].NdotV = 0.0;
    transmissive_lighting_input.layers[LAYER_CLEARCOAT].N = vec3(0.0);
    transmissive_lighting_input.layers[LAYER_CLEARCOAT].R = vec3(0.0);
    transmissive_lighting_input.layers[LAYER_CLEARCOAT].perceptual_roughness = 0.0;
    transmissive_lighting_input.layers[LAYER_CLEARCOAT].roughness = 0.0;
    transmissive_lighting_input.clearcoat_strength = 0.0;
#endif
#ifdef STANDARD_MATERIAL_ANISOTROPY
    transmissive_lighting_input.anisotropy = in.anisotropy_strength;
    transmissive_lighting_input.Ta = in.anisotropy_T;
    transmissive_lighting_input.Ba = in.anisotropy_B;
#endif
#endif

    let view_z = dot(vec4<f32>(
        view_bindings::view.view_from_world[0].z,
        view_bindings::view.view_from_world[1].z,
        view_bindings::view.view_from_world[2].z,
        view_bindings::view.view_from_world[3].z
    ), in.world_position);
    let cluster_index = clustering::fragment_cluster_index(in.frag_coord.xy, view_z, in.is_orthographic);
    let offset_and_counts = clustering::unpack_offset_and_counts(cluster_index);

    let receives_shadows = (in.flags & MESH_FLAGS_SHADOW_RECEIVER_BIT) != 0u;
    let receives_transmitted_shadows = receives_shadows &&
        (in.flags & MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT) != 0u;

    // Views without shadow maps of a kind of light compile its fetches out (NO_*_SHADOW_MAPS):
    // a masked branch is not free everywhere, and they only ever yield 1.0 there.
    // Point lights come first in the cluster's list. The light loops test at the end of a trip:
    // lavapipe runs one more masked trip of a loop tested at its top; and it runs the first
    // trip masked even where no pixel has a light, so views of frames without point (spot)
    // lights compile that loop out (NO_POINT_LIGHTS, NO_SPOT_LIGHTS).
    let point_end = offset_and_counts[0] + offset_and_counts[1];
#ifndef NO_POINT_LIGHTS
    if offset_and_counts[0] < point_end {
#ifdef ONE_SHADOWED_POINT_LIGHT
        // The only light with the shadow bit is record 0: its lookups are made once here, not
        // in every trip of the loop, where lavapipe would run them masked for the other lights.
        var record_0_shadow: f32 = 1.0;
        if receives_shadows {
            // Beyond its range, or behind the surface, record 0 lights nothing (its attenuation or
            // its N.L is exactly 0), so its shadow multiplies zero there; a margin on each test
            // keeps rounding on the safe side. Blocks of such pixels make four taps, not eight.
            let record_0 = &view_bindings::clusterable_objects.data[0u];
            let to_record_0 = (*record_0).position_radius.xyz - in.world_position.xyz;
            let reach = dot(to_record_0, to_record_0) * (*record_0).color_inverse_square_range.w;
            let lit = reach < 1.0001 && dot(in.N, normalize(to_record_0)) > -0.0001;
            record_0_shadow = shadows::fetch_point_shadow_where(0u, in.world_position, in.world_normal, lit);
        }
#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION
        var record_0_transmitted_shadow: f32 = 1.0;
        if receives_transmitted_shadows {
            record_0_transmitted_shadow = shadows::fetch_point_shadow(
                0u, diffuse_transmissive_lobe_world_position, -in.world_normal);
        }
#endif
#endif
        var i = offset_and_counts[0];
        loop {
            let light_id = clustering::get_clusterable_object_id(i);
            let casts_shadows = (view_bindings::clusterable_objects.data[light_id].flags &
                mesh_view_types::POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u;
            var shadow: f32 = 1.0;
#ifdef ONE_SHADOWED_POINT_LIGHT
            shadow = select(1.0, record_0_shadow, casts_shadows);
#else
#ifndef NO_POINT_SHADOW_MAPS
            if receives_shadows && casts_shadows {
                shadow = shadows::fetch_point_shadow(light_id, in.world_position, in.world_normal);
            }
#endif
#endif

            let light_contrib = lighting::point_light(light_id, &lighting_input);
            direct_light += light_contrib * shadow;

#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION
            var transmitted_shadow: f32 = 1.0;
#ifdef ONE_SHADOWED_POINT_LIGHT
            transmitted_shadow = select(1.0, record_0_transmitted_shadow, casts_shadows);
#else
#ifndef NO_POINT_SHADOW_MAPS
            if receives_transmitted_shadows && casts_shadows {
                transmitted_shadow = shadows::fetch_point_shadow(
                    light_id, diffuse_transmissive_lobe_world_position, -in.world_normal);
            }
#endif
#endif

            let transmitted_light_contrib = lighting::point_light(light_id, &transmissive_lighting_input);
            transmitted_light += transmitted_light_contrib * transmitted_shadow;
#endif
            i = i + 1u;
            if i >= point_end {
                break;
            }
        }
    }
#endif

    // Then the spot lights.
#ifndef NO_SPOT_LIGHTS
    let spot_end = point_end + offset_and_counts[2];
    if point_end < spot_end {
        var i = point_end;
        loop {
            let light_id = clustering::get_clusterable_object_id(i);
            let light = &view_bindings::clusterable_objects.data[light_id];
            let casts_shadows = ((*light).flags & mesh_view_types::POINT_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u;

            var shadow: f32 = 1.0;
#ifndef NO_SPOT_SHADOW_MAPS
            if receives_shadows && casts_shadows {
                shadow = shadows::fetch_spot_shadow(
                    light_id, in.world_position, in.world_normal, (*light).shadow_map_near_z);
            }
#endif

            let light_contrib = lighting::spot_light(light_id, &lighting_input);
            direct_light += light_contrib * shadow;

#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION
            var transmitted_shadow: f32 = 1.0;
#ifndef NO_SPOT_SHADOW_MAPS
            if receives_transmitted_shadows && casts_shadows {
                transmitted_shadow = shadows::fetch_spot_shadow(
                    light_id, diffuse_transmissive_lobe_world_position, -in.world_normal, (*light).shadow_map_near_z);
            }
#endif

            let transmitted_light_contrib = lighting::spot_light(light_id, &transmissive_lighting_input);
            transmitted_light += transmitted_light_contrib * transmitted_shadow;
#endif
            i = i + 1u;
            if i >= spot_end {
                break;
            }
        }
    }
#endif

    let n_directional_lights = view_bindings::lights.n_directional_lights;
    if n_directional_lights > 0u {
        var i = 0u;
        loop {
            let light = &view_bindings::lights.directional_lights[i];

            // Lights whose render layers miss this view.
            if (*light).skip == 0u {
                let casts_shadows = ((*light).flags & mesh_view_types::DIRECTIONAL_LIGHT_FLAGS_SHADOWS_ENABLED_BIT) != 0u;
                var shadow: f32 = 1.0;
#ifndef NO_DIRECTIONAL_SHADOW_MAPS
                if receives_shadows && casts_shadows {
                    shadow = shadows::fetch_directional_shadow(i, in.world_position, in.world_normal, view_z);
                }
#endif

                var light_contrib = lighting::directional_light(i, &lighting_input);

#ifdef DIRECTIONAL_LIGHT_SHADOW_MAP_DEBUG_CASCADES
                light_contrib = shadows::cascade_debug_visualization(light_contrib, i, view_z);
#endif
                direct_light += light_contrib * shadow;

#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION
                var transmitted_shadow: f32 = 1.0;
#ifndef NO_DIRECTIONAL_SHADOW_MAPS
                if receives_transmitted_shadows && casts_shadows {
                    transmitted_shadow = shadows::fetch_directional_shadow(
                        i, diffuse_transmissive_lobe_world_position, -in.world_normal, view_z);
                }
#endif

                let transmitted_light_contrib = lighting::directional_light(i, &transmissive_lighting_input);
                transmitted_light += transmitted_light_contrib * transmitted_shadow;
#endif
            }
            i = i + 1u;
            if i >= n_directional_lights {
                break;
            }
        }
    }

#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION
    transmitted_light += ambient::ambient_light(
        diffuse_transmissive_lobe_world_position, -in.N, -in.V, 1.0,
        diffuse_transmissive_color, vec3<f32>(0.0), 1.0, vec3<f32>(1.0));
#endif

    var indirect_light = vec3(0.0f);
    var found_diffuse_indirect = false;

#ifdef LIGHTMAP
    indirect_light += in.lightmap_light * diffuse_color;
    found_diffuse_indirect = true;
#endif

    // Diffuse indirect light: a lightmap first, then an irradiance volume around the point,
    // then the environment map.
#ifdef IRRADIANCE_VOLUME
    if !found_diffuse_indirect && light_probe::query_light_probe(in.world_position.xyz, true).texture_index >= 0 {
        indirect_light += irradiance_volume::irradiance_volume_light(in.world_position.xyz, in.N) *
            diffuse_color * diffuse_occlusion;
        found_diffuse_indirect = true;
    }
#endif

#ifdef ENVIRONMENT_MAP
    // Smooth surfaces of a view with reflections take their environment light from that pass.
    var use_environment_map = true;
#ifdef SCREEN_SPACE_REFLECTIONS
    use_environment_map = perceptual_roughness > view_bindings::ssr_settings.perceptual_roughness_threshold;
#endif
    if use_environment_map {
        let environment_light = environment_map::environment_map_light(&lighting_input, found_diffuse_indirect);
        indirect_light += environment_light.diffuse * diffuse_occlusion +
            environment_light.specular * specular_occlusion;
    }
#endif

    indirect_light += ambient::ambient_light(
        in.world_position, in.N, in.V, NdotV, diffuse_color, F0, perceptual_roughness, diffuse_occlusion);

    // The environment light seen through transmissive surfaces joins with environment maps.
    let specular_transmitted_environment_light = vec3<f32>(0.0);

    var emissive_light = emissive.rgb * output_color.a;

#ifdef STANDARD_MATERIAL_CLEARCOAT
    emissive_light = emissive_light * (0.04 + (1.0 - 0.04) * pow(1.0 - clearcoat_NdotV, 5.0));
#endif

    // Emissive alpha 0: independent of exposure; 1: exposed like other light.
    emissive_light = emissive_light * mix(1.0, view_bindings::view.exposure, emissive.a);

#ifdef STANDARD_MATERIAL_SPECULAR_TRANSMISSION
    transmitted_light += transmission::specular_transmissive_light(
        in.world_position, in.frag_coord.xyz, view_z, in.N, in.V, F0, ior, thickness, perceptual_roughness,
        specular_transmissive_color, specular_transmitted_environment_light);

    if (in.material.flags & pbr_types::STANDARD_MATERIAL_FLAGS_ATTENUATION_ENABLED_BIT) != 0u {
        // Light absorbed along the thickness, as atmospheric fog with no scattered light.
        transmitted_light = fog::atmospheric_fog(
            mesh_view_types::Fog(
                vec4<f32>(0.0, 0.0, 0.0, 1.0),
                vec4<f32>(0.0),
                pow(1.0 - in.material.attenuation_color.rgb, vec3<f32>(E)) / in.material.attenuation_distance,
                0.0,
                vec3<f32>(0.0),
                0u,
            ),
            vec4<f32>(transmitted_light, 1.0),
            thickness,
            vec3<f32>(0.0),
        ).rgb;
    }
#endif

    output_color = vec4<f32>(
        view_bindings::view.exposure * (transmitted_light + direct_light + indirect_light) + emissive_light,
        output_color.a,
    );

    output_color = clustering::cluster_debug_visualization(
        output_color, view_z, in.is_orthographic, offset_and_counts, cluster_index);

    return output_color;
}
#endif

fn apply_fog(
    fog_params: mesh_view_types::Fog,
    input_color: vec4<f32>,
    fragment_world_position: vec3<f32>,
    view_world_position: vec3<f32>,
) -> vec4<f32> {
    let view_to_world = fragment_world_position.xyz - view_world_position.xyz;

    // The true distance, so fog stays put when the camera turns.
    let distance = length(view_to_world);

    var scattering = vec3<f32>(0.0);
    if fog_params.directional_light_color.a > 0.0 {
        let view_to_world_normalized = view_to_world / distance;
        let n_directional_lights = view_bindings::lights.n_directional_lights;
        // Tested at the end of a trip, behind this guard, like the light loops.
        if n_directional_lights > 0u {
            var i = 0u;
            loop {
                let light = &view_bindings::lights.directional_lights[i];
                scattering += pow(
                    max(dot(view_to_world_normalized, (*light).direction_to_light), 0.0),
                    fog_params.directional_light_exponent
                ) * (*light).color.rgb * view_bindings::view.exposure;
                i = i + 1u;
                if i >= n_directional_lights {
                    break;
                }
            }
        }
    }

    // A view whose fog mode the CPU knows compiles in that mode alone (DISTANCE_FOG_*).
#ifdef DISTANCE_FOG_LINEAR
    if fog_params.mode == mesh_view_types::FOG_MODE_LINEAR {
        return fog::linear_fog(fog_params, input_color, distance, scattering);
    }
    return input_color;
#else ifdef DISTANCE_FOG_EXPONENTIAL
    if fog_params.mode == mesh_view_types::FOG_MODE_EXPONENTIAL {
        return fog::exponential_fog(fog_params, input_color, distance, scattering);
    }
    return input_color;
#else ifdef DISTANCE_FOG_EXPONENTIAL_SQUARED
    if fog_params.mode == mesh_view_types::FOG_MODE_EXPONENTIAL_SQUARED {
        return fog::exponential_squared_fog(fog_params, input_color, distance, scattering);
    }
    return input_color;
#else ifdef DISTANCE_FOG_ATMOSPHERIC
    if fog_params.mode == mesh_view_types::FOG_MODE_ATMOSPHERIC {
        return fog::atmospheric_fog(fog_params, input_color, distance, scattering);
    }
    return input_color;
#else
    if fog_params.mode == mesh_view_types::FOG_MODE_LINEAR {
        return fog::linear_fog(fog_params, input_color, distance, scattering);
    } else if fog_params.mode == mesh_view_types::FOG_MODE_EXPONENTIAL {
        return fog::exponential_fog(fog_params, input_color, distance, scattering);
    } else if fog_params.mode == mesh_view_types::FOG_MODE_EXPONENTIAL_SQUARED {
        return fog::exponential_squared_fog(fog_params, input_color, distance, scattering);
    } else if fog_params.mode == mesh_view_types::FOG_MODE_ATMOSPHERIC {
        return fog::atmospheric_fog(fog_params, input_color, distance, scattering);
    } else {
        return input_color;
    }
#endif
}

#ifdef PREMULTIPLY_ALPHA
fn premultiply_alpha(standard_material_flags: u32, color: vec4<f32>) -> vec4<f32> {
#ifdef BLEND_PREMULTIPLIED_ALPHA
    // Blend, premultiplied and add share this blend state; only add needs its alpha zeroed
    // so that the destination is kept whole.
    let alpha_mode = standard_material_flags & pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
    if alpha_mode == pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ADD {
        return vec4<f32>(color.rgb * color.a, 0.0);
    }
    return color;
#else ifdef BLEND_MULTIPLY
    return vec4<f32>(color.rgb * color.a, color.a);
#else
    return color;
#endif
}
#endif

fn main_pass_post_lighting_processing(
    pbr_input: pbr_types::PbrInput,
    input_color: vec4<f32>,
) -> vec4<f32> {
    var output_color = input_color;

#ifndef NO_DISTANCE_FOG
    if view_bindings::fog.mode != mesh_view_types::FOG_MODE_OFF
            && (pbr_input.material.flags & pbr_types::STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT) != 0u {
        output_color = apply_fog(
            view_bindings::fog, output_color, pbr_input.world_position.xyz, view_bindings::view.world_position.xyz);
    }
#endif

#ifdef TONEMAP_IN_SHADER
    output_color = tone_mapping(output_color, view_bindings::view.color_grading);
#ifdef DEBAND_DITHER
    // The target is sRGB: dither in its encoding.
    var output_rgb = output_color.rgb;
    output_rgb = powsafe(output_rgb, 1.0 / 2.2);
    output_rgb += screen_space_dither(pbr_input.frag_coord.xy);
    output_rgb = powsafe(output_rgb, 2.2);
    output_color = vec4(output_rgb, output_color.a);
#endif
#endif
#ifdef PREMULTIPLY_ALPHA
    output_color = premultiply_alpha(pbr_input.material.flags, output_color);
#endif
    return output_color;
}
