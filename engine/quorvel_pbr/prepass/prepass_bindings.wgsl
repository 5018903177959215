#define_import_path quorvel_pbr::prepass_bindings

// Last frame's view, for motion vectors; the 128-byte record of the previous-view buffer.
struct PreviousViewUniforms {
    view_from_world: mat4x4<f32>,
    clip_from_world: mat4x4<f32>,
}

#ifdef MOTION_VECTOR_PREPASS
@group(0) @binding(2) var<uniform> previous_view_uniforms: PreviousViewUniforms;
#endif
