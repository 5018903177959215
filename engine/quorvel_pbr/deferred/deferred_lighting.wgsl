// Lights the G-buffer: one triangle over the view at the depth of the view's lighting pass id,
// so the equal depth test keeps exactly the pixels a material of that id wrote.
#import quorvel_pbr::prepass_utils
#import quorvel_pbr::pbr_types::{STANDARD_MATERIAL_FLAGS_UNLIT_BIT, STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT}
#import quorvel_pbr::pbr_functions::{apply_pbr_lighting, apply_fog}
#import quorvel_pbr::mesh_view_bindings as view_bindings
#import quorvel_pbr::mesh_view_types::FOG_MODE_OFF
#import quorvel_pbr::pbr_deferred_functions::pbr_input_from_deferred_gbuffer
#import quorvel_pbr::pbr_deferred_types::unpack_unorm3x4_plus_unorm_20_
#import quorvel_pbr::lighting::perceptualRoughnessToRoughness
#import quorvel_pbr::mesh_view_bindings::deferred_prepass_texture

#ifdef TONEMAP_IN_SHADER
#import quorvel_core_pipeline::tonemapping::{tone_mapping, screen_space_dither}
#import quorvel_render::maths::powsafe
#endif

#ifdef SCREEN_SPACE_AMBIENT_OCCLUSION
#import quorvel_pbr::mesh_view_bindings::screen_space_ambient_occlusion_texture
#import quorvel_pbr::ssao_utils::ssao_multibounce
#endif

struct FullscreenVertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

struct PbrDeferredLightingDepthId {
    depth_id: u32,
};
@group(1) @binding(0) var<uniform> depth_id: PbrDeferredLightingDepthId;

@vertex
fn vertex(@builtin(vertex_index) vertex_index: u32) -> FullscreenVertexOutput {
    // (0, 0), (0, 2), (2, 0): a triangle whose clipped part is the whole viewport.
    let uv = vec2<f32>(f32(vertex_index >> 1u), f32(vertex_index & 1u)) * 2.0;
    // The copy pass stored id / 255 as depth; an id above 255 lands beyond the far end.
    let clip_position = vec4<f32>(uv.x * 2.0 - 1.0, uv.y * -2.0 + 1.0, f32(depth_id.depth_id) / 255.0, 1.0);
    return FullscreenVertexOutput(clip_position, uv);
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    var frag_coord = vec4<f32>(in.position.xy, 0.0, 0.0);
    let deferred_data = textureLoad(deferred_prepass_texture, vec2<i32>(frag_coord.xy), 0);

#ifdef DEPTH_PREPASS
    frag_coord.z = prepass_utils::prepass_depth(in.position, 0u);
#endif

    var pbr_input = pbr_input_from_deferred_gbuffer(frag_coord, deferred_data);
    var output_color = vec4<f32>(0.0);

    if (pbr_input.material.flags & STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u {
#ifdef SCREEN_SPACE_AMBIENT_OCCLUSION
        let ssao = textureLoad(screen_space_ambient_occlusion_texture, vec2<i32>(in.position.xy), 0i).r;
        let ssao_multibounce = ssao_multibounce(ssao, pbr_input.material.base_color.rgb);
        pbr_input.diffuse_occlusion = min(pbr_input.diffuse_occlusion, ssao_multibounce);

        // Specular occlusion from the visibility, as the forward road derives it.
        let NdotV = max(dot(pbr_input.N, pbr_input.V), 0.0001);
        let roughness = perceptualRoughnessToRoughness(pbr_input.material.perceptual_roughness);
        pbr_input.specular_occlusion = saturate(pow(NdotV + ssao, exp2(-16.0 * roughness - 1.0)) - 1.0 + ssao);
#endif
        output_color = apply_pbr_lighting(pbr_input);
    } else {
        output_color = pbr_input.material.base_color;
    }

    // The forward road's post-lighting steps. Fog is worked out for every pixel and kept where
    // the G-buffer's flag asks: lavapipe crashes compiling it under a branch on that flag.
#ifndef NO_DISTANCE_FOG
    if view_bindings::fog.mode != FOG_MODE_OFF {
        let fogged = apply_fog(view_bindings::fog, output_color, pbr_input.world_position.xyz,
                               view_bindings::view.world_position.xyz);
        let fog_enabled = (pbr_input.material.flags & STANDARD_MATERIAL_FLAGS_FOG_ENABLED_BIT) != 0u;
        output_color = select(output_color, fogged, fog_enabled);
    }
#endif
#ifdef TONEMAP_IN_SHADER
    output_color = tone_mapping(output_color, view_bindings::view.color_grading);
#ifdef DEBAND_DITHER
    var output_rgb = powsafe(output_color.rgb, 1.0 / 2.2);
    output_rgb += screen_space_dither(pbr_input.frag_coord.xy);
    output_color = vec4<f32>(powsafe(output_rgb, 2.2), output_color.a);
#endif
#endif
    return output_color;
}
