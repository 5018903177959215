#ifdef QUAD_SWAP
enable subgroups;
#endif
#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput
#import quorvel_core_pipeline::post_processing::chromatic_aberration::chromatic_aberration

@fragment
fn fragment_main(in: FullscreenVertexOutput) -> @location(0) vec4<f32> {
    return vec4<f32>(chromatic_aberration(in.uv), 1.0);
}
