// The standard material's fragment shader: forward shading, or the G-buffer write of the
// deferred prepass.
#import quorvel_pbr::pbr_types
#import quorvel_pbr::pbr_functions::alpha_discard
#import quorvel_pbr::pbr_fragment::pbr_input_from_standard_material

#ifdef PREPASS_PIPELINE
#import quorvel_pbr::prepass_io::{VertexOutput, FragmentOutput}
#import quorvel_pbr::pbr_deferred_functions::deferred_output
#else
#import quorvel_pbr::forward_io::{VertexOutput, FragmentOutput}
#import quorvel_pbr::pbr_functions::{apply_pbr_lighting, main_pass_post_lighting_processing}
#endif

#ifdef VISIBILITY_RANGE_DITHER
#import quorvel_pbr::pbr_functions::visibility_range_dither
#endif

#ifdef OIT_ENABLED
#import quorvel_core_pipeline::oit::oit_draw
#endif

@fragment
fn fragment(
    in: VertexOutput,
    @builtin(front_facing) is_front: bool,
) -> FragmentOutput {
#ifdef VISIBILITY_RANGE_DITHER
    visibility_range_dither(in.position, in.visibility_range_dither);
#endif

    var pbr_input = pbr_input_from_standard_material(in, is_front);

    pbr_input.material.base_color = alpha_discard(pbr_input.material, pbr_input.material.base_color);

#ifdef PREPASS_PIPELINE
    let out = deferred_output(in, pbr_input);
#else
    var out: FragmentOutput;
#ifdef STANDARD_MATERIAL_UNLIT
    // Known unlit from the key: a rasterizer that runs both sides of the flag's branch would
    // still light every fragment.
    out.color = pbr_input.material.base_color;
#else
    if (pbr_input.material.flags & pbr_types::STANDARD_MATERIAL_FLAGS_UNLIT_BIT) == 0u {
        out.color = apply_pbr_lighting(pbr_input);
    } else {
        out.color = pbr_input.material.base_color;
    }
#endif

    out.color = main_pass_post_lighting_processing(pbr_input, out.color);
#endif

#ifdef OIT_ENABLED
    let alpha_mode = pbr_input.material.flags & pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_RESERVED_BITS;
    if alpha_mode != pbr_types::STANDARD_MATERIAL_FLAGS_ALPHA_MODE_OPAQUE {
        // Transparent fragments go to the per-pixel lists and are resolved later.
        oit_draw(in.position, out.color);
        discard;
    }
#endif

    return out;
}
