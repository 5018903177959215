// The standard material's prepass fragment shader; without a prepass fragment it only
// discards by alpha.
#import quorvel_pbr::pbr_prepass_functions
#import quorvel_pbr::pbr_bindings
#import quorvel_pbr::pbr_types
#import quorvel_pbr::pbr_functions
#import quorvel_pbr::mesh_view_bindings::view
#import quorvel_pbr::prepass_io

#ifdef PREPASS_FRAGMENT
@fragment
fn fragment(
    in: prepass_io::VertexOutput,
    @builtin(front_facing) is_front: bool,
) -> prepass_io::FragmentOutput {
    pbr_prepass_functions::prepass_alpha_discard(in);

    var out: prepass_io::FragmentOutput;

#ifdef DEPTH_CLAMP_ORTHO
    out.frag_depth = in.clip_position_unclamped.z;
#endif

#ifdef NORMAL_PREPASS
    let flags = pbr_bindings::material_flags();
    if (flags & pbr_types::STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u {
        let double_sided = (flags & pbr_types::STANDARD_MATERIAL_FLAGS_DOUBLE_SIDED_BIT) != 0u;

        var normal = pbr_functions::prepare_world_normal(in.world_normal, double_sided, is_front);

#ifdef VERTEX_UVS
#ifdef VERTEX_TANGENTS
#ifdef STANDARD_MATERIAL_NORMAL_MAP
#ifdef STANDARD_MATERIAL_NORMAL_MAP_UV_B
        let uv = (pbr_bindings::material.uv_transform * vec3(in.uv_b, 1.0)).xy;
#else
        let uv = (pbr_bindings::material.uv_transform * vec3(in.uv, 1.0)).xy;
#endif
        let Nt = textureSampleBias(
            pbr_bindings::normal_map_texture, pbr_bindings::normal_map_sampler, uv, view.mip_bias).rgb;
        let TBN = pbr_functions::calculate_tbn_mikktspace(normal, in.world_tangent);
        normal = pbr_functions::apply_normal_mapping(
            flags, TBN, double_sided, is_front, Nt);
#endif
#endif
#endif

        out.normal = vec4(normal * 0.5 + vec3(0.5), 1.0);
    } else {
        // Unlit: the interpolated normal as it comes.
        out.normal = vec4(in.world_normal * 0.5 + vec3(0.5), 1.0);
    }
#endif

#ifdef MOTION_VECTOR_PREPASS
    out.motion_vector = pbr_prepass_functions::calculate_motion_vector(
        in.world_position, in.previous_world_position);
#endif

    return out;
}
#else
@fragment
fn fragment(in: prepass_io::VertexOutput) {
    pbr_prepass_functions::prepass_alpha_discard(in);
}
#endif
