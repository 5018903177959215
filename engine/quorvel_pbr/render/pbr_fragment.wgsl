#define_import_path quorvel_pbr::pbr_fragment

#import quorvel_pbr::pbr_functions
#import quorvel_pbr::pbr_functions::SampleBias
#import quorvel_pbr::pbr_bindings
#import quorvel_pbr::pbr_types
#import quorvel_pbr::prepass_utils
#import quorvel_pbr::lighting
#import quorvel_pbr::mesh_bindings::mesh
#import quorvel_pbr::mesh_view_bindings::view
#import quorvel_pbr::parallax_mapping::parallaxed_uv
#import quorvel_render::maths::affine3_to_square

#ifdef SCREEN_SPACE_AMBIENT_OCCLUSION
#import quorvel_pbr::mesh_view_bindings::screen_space_ambient_occlusion_texture
#endif

#ifdef LIGHTMAP
#import quorvel_pbr::lightmap::lightmap
#endif

#ifdef PREPASS_PIPELINE
#import quorvel_pbr::prepass_io::VertexOutput
#else
#import quorvel_pbr::forward_io::VertexOutput
#endif

// The base input from the vertex stage and the view, before any material value.
fn pbr_input_from_vertex_output(
    in: VertexOutput,
    is_front: bool,
    double_sided: bool,
) -> pbr_types::PbrInput {
    var pbr_input: pbr_types::PbrInput = pbr_types::pbr_input_new();

#ifdef VERTEX_OUTPUT_INSTANCE_INDEX
    pbr_input.flags = mesh[in.instance_index].flags;
#endif
    pbr_input.is_orthographic = view.clip_from_view[3].w == 1.0;
    pbr_input.V = pbr_functions::calculate_view(in.world_position, pbr_input.is_orthographic);
    pbr_input.frag_coord = in.position;
    pbr_input.world_position = in.world_position;

#ifdef VERTEX_COLORS
    pbr_input.material.base_color = in.color;
#endif

    pbr_input.world_normal = pbr_functions::prepare_world_normal(
        in.world_normal,
        double_sided,
        is_front,
    );

#ifdef LOAD_PREPASS_NORMALS
    pbr_input.N = prepass_utils::prepass_normal(in.position, 0u);
#else
    pbr_input.N = normalize(pbr_input.world_normal);
#endif

    return pbr_input;
}

// The full input with every material value and texture resolved. Only the textures the
// material's key names are sampled (STANDARD_MATERIAL_*_TEXTURE, STANDARD_MATERIAL_DEPTH_MAP):
// a branch on the uniform's flags alone costs every fragment where both sides of it run.
fn pbr_input_from_standard_material(
    in: VertexOutput,
    is_front: bool,
) -> pbr_types::PbrInput {
    let flags = pbr_bindings::material_flags();
    let double_sided = (flags & pbr_types::STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT) != 0u;

    var pbr_input: pbr_types::PbrInput = pbr_input_from_vertex_output(in, is_front, double_sided);
    pbr_input.material.flags = flags;
    pbr_input.material.base_color *= pbr_bindings::material.base_color;
    pbr_input.material.deferred_lighting_pass_id = pbr_bindings::material.deferred_lighting_pass_id;

    let NdotV = max(dot(pbr_input.N, pbr_input.V), 0.0001);

    var bias: SampleBias;
    bias.mip_bias = view.mip_bias;

#ifdef VERTEX_UVS
    let uv_transform = pbr_bindings::material.uv_transform;
    var uv = (uv_transform * vec3(in.uv, 1.0)).xy;
#ifdef VERTEX_UVS_B
    var uv_b = (uv_transform * vec3(in.uv_b, 1.0)).xy;
#else
    var uv_b = uv;
#endif

#ifdef VERTEX_TANGENTS
#ifdef STANDARD_MATERIAL_DEPTH_MAP
    if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_DEPTH_MAP_BIT) != 0u {
        let V = pbr_input.V;
        let TBN = pbr_functions::calculate_tbn_mikktspace(in.world_normal, in.world_tangent);
        let T = TBN[0];
        let B = TBN[1];
        let N = TBN[2];
        // The tangent-space view vector, negated for the march.
        let Vt = vec3(dot(V, T), dot(V, B), dot(V, N));

        uv = parallaxed_uv(
            pbr_bindings::material.parallax_depth_scale,
            pbr_bindings::material.max_parallax_layer_count,
            pbr_bindings::material.max_relief_mapping_search_steps,
            uv,
            -Vt,
        );
#ifdef VERTEX_UVS_B
        uv_b = parallaxed_uv(
            pbr_bindings::material.parallax_depth_scale,
            pbr_bindings::material.max_parallax_layer_count,
            pbr_bindings::material.max_relief_mapping_search_steps,
            uv_b,
            -Vt,
        );
#else
        uv_b = uv;
#endif
    }
#endif
#endif

#ifdef STANDARD_MATERIAL_BASE_COLOR_TEXTURE
    if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_BASE_COLOR_TEXTURE_BIT) != 0u {
        pbr_input.material.base_color *= pbr_functions::sample_texture(
            pbr_bindings::base_color_texture,
            pbr_bindings::base_color_sampler,
#ifdef STANDARD_MATERIAL_BASE_COLOR_UV_B
            uv_b,
#else
            uv,
#endif
            bias,
        );

#ifdef ALPHA_TO_COVERAGE
        // Sharpened edges for alpha to coverage.
        let alpha_mode = flags & pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
        if alpha_mode == pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_ALPHA_TO_COVERAGE {
            let alpha_cutoff = pbr_bindings::material.alpha_cutoff;
            var alpha = pbr_input.material.base_color.a;
            alpha = (alpha - alpha_cutoff) / max(fwidth(alpha), 0.0001) + 0.5;
            pbr_input.material.base_color.a = alpha;
        }
#endif
    }
#endif
#endif

    // Unlit materials keep every other value at its default; one known unlit from its key
    // compiles the lit values out.
#ifndef STANDARD_MATERIAL_UNLIT
    if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u {
        pbr_input.material.reflectance = pbr_bindings::material.reflectance;
        pbr_input.material.ior = pbr_bindings::material.ior;
        pbr_input.material.attenuation_color = pbr_bindings::material.attenuation_color;
        pbr_input.material.attenuation_distance = pbr_bindings::material.attenuation_distance;
        pbr_input.material.alpha_cutoff = pbr_bindings::material.alpha_cutoff;

        var emissive: vec4<f32> = pbr_bindings::material.emissive;
#ifdef VERTEX_UVS
#ifdef STANDARD_MATERIAL_EMISSIVE_TEXTURE
        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_EMISSIVE_TEXTURE_BIT) != 0u {
            emissive = vec4<f32>(emissive.rgb * pbr_functions::sample_texture(
                pbr_bindings::emissive_texture,
                pbr_bindings::emissive_sampler,
#ifdef STANDARD_MATERIAL_EMISSIVE_UV_B
                uv_b,
#else
                uv,
#endif
                bias,
            ).rgb, emissive.a);
        }
#endif
#endif
        pbr_input.material.emissive = emissive;

        var metallic: f32 = pbr_bindings::material.metallic;
        var perceptual_roughness: f32 = pbr_bindings::material.perceptual_roughness;
        // Occlusion below uses the roughness before any texture.
        let roughness = lighting::perceptualRoughnessToRoughness(perceptual_roughness);
#ifdef VERTEX_UVS
#ifdef STANDARD_MATERIAL_METALLIC_ROUGHNESS_TEXTURE
        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_METALLIC_ROUGHNESS_TEXTURE_BIT) != 0u {
            let metallic_roughness = pbr_functions::sample_texture(
                pbr_bindings::metallic_roughness_texture,
                pbr_bindings::metallic_roughness_sampler,
#ifdef STANDARD_MATERIAL_METALLIC_ROUGHNESS_UV_B
                uv_b,
#else
                uv,
#endif
                bias,
            );
            // Metallic in blue, roughness in green.
            metallic *= metallic_roughness.b;
            perceptual_roughness *= metallic_roughness.g;
        }
#endif
#endif
        pbr_input.material.metallic = metallic;
        pbr_input.material.perceptual_roughness = perceptual_roughness;

        pbr_input.material.clearcoat = pbr_bindings::material.clearcoat;
        pbr_input.material.clearcoat_perceptual_roughness = pbr_bindings::material.clearcoat_perceptual_roughness;

        var specular_transmission: f32 = pbr_bindings::material.specular_transmission;
#ifdef PBR_TRANSMISSION_TEXTURES_SUPPORTED
#ifdef VERTEX_UVS
        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_SPECULAR_TRANSMISSION_TEXTURE_BIT) != 0u {
            specular_transmission *= textureSampleBias(
                pbr_bindings::specular_transmission_texture,
                pbr_bindings::specular_transmission_sampler,
#ifdef STANDARD_MATERIAL_SPECULAR_TRANSMISSION_UV_B
                uv_b,
#else
                uv,
#endif
                bias.mip_bias,
            ).r;
        }
#endif
#endif
        pbr_input.material.specular_transmission = specular_transmission;

        var thickness: f32 = pbr_bindings::material.thickness;
#ifdef PBR_TRANSMISSION_TEXTURES_SUPPORTED
#ifdef VERTEX_UVS
        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_THICKNESS_TEXTURE_BIT) != 0u {
            thickness *= textureSampleBias(
                pbr_bindings::thickness_texture,
                pbr_bindings::thickness_sampler,
#ifdef STANDARD_MATERIAL_THICKNESS_UV_B
                uv_b,
#else
                uv,
#endif
                bias.mip_bias,
            ).g;
        }
#endif
#endif
#ifdef VERTEX_OUTPUT_INSTANCE_INDEX
        // Non-uniform scaling changes how far light travels inside.
        thickness *= length(
            (transpose(affine3_to_square(mesh[in.instance_index].world_from_local)) * vec4(pbr_input.N, 0.0)).xyz
        );
#endif
        pbr_input.material.thickness = thickness;

        var diffuse_transmission = pbr_bindings::material.diffuse_transmission;
#ifdef PBR_TRANSMISSION_TEXTURES_SUPPORTED
#ifdef VERTEX_UVS
        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_DIFFUSE_TRANSMISSION_TEXTURE_BIT) != 0u {
            diffuse_transmission *= textureSampleBias(
                pbr_bindings::diffuse_transmission_texture,
                pbr_bindings::diffuse_transmission_sampler,
#ifdef STANDARD_MATERIAL_DIFFUSE_TRANSMISSION_UV_B
                uv_b,
#else
                uv,
#endif
                bias.mip_bias,
            ).a;
        }
#endif
#endif
        pbr_input.material.diffuse_transmission = diffuse_transmission;

        var diffuse_occlusion: vec3<f32> = vec3(1.0);
        var specular_occlusion: f32 = 1.0;
#ifdef VERTEX_UVS
#ifdef STANDARD_MATERIAL_OCCLUSION_TEXTURE
        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_OCCLUSION_TEXTURE_BIT) != 0u {
            diffuse_occlusion *= pbr_functions::sample_texture(
                pbr_bindings::occlusion_texture,
                pbr_bindings::occlusion_sampler,
#ifdef STANDARD_MATERIAL_OCCLUSION_UV_B
                uv_b,
#else
                uv,
#endif
                bias,
            ).r;
        }
#endif
#endif
#ifdef SCREEN_SPACE_AMBIENT_OCCLUSION
        // The multibounce colour term joins with the ambient occlusion module; the specular
        // occlusion needs only the value.
        let ssao = textureLoad(screen_space_ambient_occlusion_texture, vec2<i32>(in.position.xy), 0i).r;
        diffuse_occlusion = min(diffuse_occlusion, vec3(ssao));
        specular_occlusion = saturate(pow(NdotV + ssao, exp2(-16.0 * roughness - 1.0)) - 1.0 + ssao);
#endif
        pbr_input.diffuse_occlusion = diffuse_occlusion;
        pbr_input.specular_occlusion = specular_occlusion;

#ifndef LOAD_PREPASS_NORMALS
        pbr_input.N = normalize(pbr_input.world_normal);
        pbr_input.clearcoat_N = pbr_input.N;

#ifdef VERTEX_UVS
#ifdef VERTEX_TANGENTS
        let TBN = pbr_functions::calculate_tbn_mikktspace(pbr_input.world_normal, in.world_tangent);

#ifdef STANDARD_MATERIAL_NORMAL_MAP
        let Nt = pbr_functions::sample_texture(
            pbr_bindings::normal_map_texture,
            pbr_bindings::normal_map_sampler,
#ifdef STANDARD_MATERIAL_NORMAL_MAP_UV_B
            uv_b,
#else
            uv,
#endif
            bias,
        ).rgb;

        pbr_input.N = pbr_functions::apply_normal_mapping(
            flags,
            TBN,
            double_sided,
            is_front,
            Nt,
        );
#endif

#ifdef STANDARD_MATERIAL_CLEARCOAT
#ifdef STANDARD_MATERIAL_CLEARCOAT_NORMAL_MAP
#ifdef PBR_MULTI_LAYER_MATERIAL_TEXTURES_SUPPORTED
        let clearcoat_Nt = textureSampleBias(
            pbr_bindings::clearcoat_normal_texture,
            pbr_bindings::clearcoat_normal_sampler,
#ifdef STANDARD_MATERIAL_CLEARCOAT_NORMAL_UV_B
            uv_b,
#else
            uv,
#endif
            bias.mip_bias,
        ).rgb;

        pbr_input.clearcoat_N = pbr_functions::apply_normal_mapping(
            flags,
            TBN,
            double_sided,
            is_front,
            clearcoat_Nt,
        );
#endif
#endif
#endif

#ifdef PBR_ANISOTROPY_TEXTURE_SUPPORTED
#ifdef STANDARD_MATERIAL_ANISOTROPY
        var anisotropy_strength = pbr_bindings::material.anisotropy_strength;
        var anisotropy_direction = pbr_bindings::material.anisotropy_rotation;

        if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_ANISOTROPY_TEXTURE_BIT) != 0u {
            let anisotropy_texel = textureSampleBias(
                pbr_bindings::anisotropy_texture,
                pbr_bindings::anisotropy_sampler,
#ifdef STANDARD_MATERIAL_ANISOTROPY_UV_B
                uv_b,
#else
                uv,
#endif
                bias.mip_bias,
            ).rgb;

            let anisotropy_direction_from_texture = normalize(anisotropy_texel.rg * 2.0 - 1.0);
            // Rotate by the material's direction.
            anisotropy_direction =
                mat2x2(anisotropy_direction.xy, anisotropy_direction.yx * vec2(-1.0, 1.0)) *
                anisotropy_direction_from_texture;
            anisotropy_strength *= anisotropy_texel.b;
        }

        pbr_input.anisotropy_strength = anisotropy_strength;

        let anisotropy_T = normalize(TBN * vec3(anisotropy_direction, 0.0));
        let anisotropy_B = normalize(cross(pbr_input.world_normal, anisotropy_T));
        pbr_input.anisotropy_T = anisotropy_T;
        pbr_input.anisotropy_B = anisotropy_B;
#endif
#endif

#endif
#endif
#endif

#ifdef LIGHTMAP
#ifdef VERTEX_UVS_B
#ifdef VERTEX_OUTPUT_INSTANCE_INDEX
        pbr_input.lightmap_light = lightmap(in.uv_b, pbr_bindings::material.lightmap_exposure, in.instance_index);
#endif
#endif
#endif
    }
#endif

    return pbr_input;
}
