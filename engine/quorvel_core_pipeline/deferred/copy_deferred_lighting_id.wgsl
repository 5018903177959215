#import quorvel_core_pipeline::fullscreen_vertex_shader::FullscreenVertexOutput

@group(0) @binding(0)
var material_id_texture: texture_2d<u32>;

struct FragmentOutput {
    @builtin(frag_depth) frag_depth: f32,
}

@fragment
fn fragment(in: FullscreenVertexOutput) -> FragmentOutput {
    var out: FragmentOutput;
    let id = textureLoad(material_id_texture, vec2<i32>(in.position.xy), 0).x;
    out.frag_depth = f32(id) / 255.0;
    return out;
}
