// The default stages of every prepass pipeline: depth, normals, motion vectors and a stand-in
// g-buffer for materials that bring no deferred shader of their own.
#import quorvel_pbr::prepass_bindings
#import quorvel_pbr::mesh_bindings::mesh
#import quorvel_pbr::mesh_functions
#import quorvel_pbr::prepass_io::{Vertex, VertexOutput, FragmentOutput}
#import quorvel_pbr::skinning
#import quorvel_pbr::morph
#import quorvel_pbr::mesh_view_bindings::view
#import quorvel_pbr::view_transformations::position_world_to_clip

#ifdef DEFERRED_PREPASS
#import quorvel_pbr::rgb9e5
#endif

#ifdef MORPH_TARGETS
fn morph_vertex(vertex_in: Vertex) -> Vertex {
    var vertex = vertex_in;
    let first_vertex = mesh[vertex.instance_index].first_vertex_index;
    let vertex_index = vertex.index - first_vertex;

    let weight_count = morph::layer_count();
    for (var i: u32 = 0u; i < weight_count; i++) {
        let weight = morph::weight_at(i);
        if weight == 0.0 {
            continue;
        }
        vertex.position += weight * morph::morph(vertex_index, morph::position_offset, i);
#ifdef VERTEX_NORMALS
        vertex.normal += weight * morph::morph(vertex_index, morph::normal_offset, i);
#endif
#ifdef VERTEX_TANGENTS
        vertex.tangent += vec4(weight * morph::morph(vertex_index, morph::tangent_offset, i), 0.0);
#endif
    }
    return vertex;
}

// Last frame's weights move the position only: normals and tangents do not enter motion vectors.
fn morph_prev_vertex(vertex_in: Vertex) -> Vertex {
    var vertex = vertex_in;
    let first_vertex = mesh[vertex.instance_index].first_vertex_index;
    let vertex_index = vertex.index - first_vertex;

    let weight_count = morph::layer_count();
    for (var i: u32 = 0u; i < weight_count; i++) {
        let weight = morph::prev_weight_at(i);
        if weight == 0.0 {
            continue;
        }
        vertex.position += weight * morph::morph(vertex_index, morph::position_offset, i);
    }
    return vertex;
}
#endif

fn prepass_vertex(vertex_no_morph: Vertex) -> VertexOutput {
    var out: VertexOutput;

#ifdef MORPH_TARGETS
    var vertex = morph_vertex(vertex_no_morph);
#else
    var vertex = vertex_no_morph;
#endif

    let instance_index = vertex_no_morph.instance_index;

#ifdef SKINNED
    var world_from_local = skinning::skin_model(vertex.joint_indices, vertex.joint_weights);
#else
    var world_from_local = mesh_functions::get_world_from_local(instance_index);
#endif

    out.world_position = mesh_functions::mesh_position_local_to_world(world_from_local, vec4(vertex.position, 1.0));
    out.position = position_world_to_clip(out.world_position.xyz);

#ifdef DEPTH_CLAMP_ORTHO
    // In front of the near plane is pulled onto it instead of clipped; the fragment writes the
    // true depth.
    out.clip_position_unclamped = out.position;
    out.position.z = min(out.position.z, 1.0);
#endif

#ifdef VERTEX_UVS_A
    out.uv = vertex.uv;
#endif
#ifdef VERTEX_UVS_B
    out.uv_b = vertex.uv_b;
#endif

#ifdef NORMAL_PREPASS_OR_DEFERRED_PREPASS
#ifdef SKINNED
    out.world_normal = skinning::skin_normals(world_from_local, vertex.normal);
#else
    out.world_normal = mesh_functions::mesh_normal_local_to_world(vertex.normal, instance_index);
#endif
#ifdef VERTEX_TANGENTS
    out.world_tangent = mesh_functions::mesh_tangent_local_to_world(world_from_local, vertex.tangent, instance_index);
#endif
#endif

#ifdef VERTEX_COLORS
    out.color = vertex.color;
#endif

#ifdef MOTION_VECTOR_PREPASS
#ifdef MORPH_TARGETS
#ifdef HAS_PREVIOUS_MORPH
    let prev_vertex = morph_prev_vertex(vertex_no_morph);
#else
    let prev_vertex = vertex_no_morph;
#endif
#else
    let prev_vertex = vertex_no_morph;
#endif

#ifdef SKINNED
#ifdef HAS_PREVIOUS_SKIN
    let prev_world_from_local = skinning::skin_prev_model(prev_vertex.joint_indices, prev_vertex.joint_weights);
#else
    let prev_world_from_local = mesh_functions::get_previous_world_from_local(instance_index);
#endif
#else
    let prev_world_from_local = mesh_functions::get_previous_world_from_local(instance_index);
#endif

    out.previous_world_position =
        mesh_functions::mesh_position_local_to_world(prev_world_from_local, vec4(prev_vertex.position, 1.0));
#endif

#ifdef VERTEX_OUTPUT_INSTANCE_INDEX
    out.instance_index = instance_index;
#endif

    return out;
}

#ifdef PREPASS_FRAGMENT
@vertex
fn vertex(vertex_no_morph: Vertex) -> VertexOutput {
    return prepass_vertex(vertex_no_morph);
}
#else ifdef MAY_DISCARD
@vertex
fn vertex(vertex_no_morph: Vertex) -> VertexOutput {
    return prepass_vertex(vertex_no_morph);
}
#else
// Without a fragment stage (opaque shadow casters, plain depth prepasses) nothing reads the
// other outputs; a software rasteriser would still compute and store each one per vertex.
struct DepthOnlyOutput {
    @builtin(position) position: vec4<f32>,
}

@vertex
fn vertex(vertex_no_morph: Vertex) -> DepthOnlyOutput {
    return DepthOnlyOutput(prepass_vertex(vertex_no_morph).position);
}
#endif

#ifdef PREPASS_FRAGMENT
@fragment
fn fragment(in: VertexOutput) -> FragmentOutput {
    var out: FragmentOutput;

#ifdef NORMAL_PREPASS
    out.normal = vec4(in.world_normal * 0.5 + vec3(0.5), 1.0);
#endif

#ifdef DEPTH_CLAMP_ORTHO
    out.frag_depth = in.clip_position_unclamped.z;
#endif

#ifdef MOTION_VECTOR_PREPASS
    let clip_position_t = view.unjittered_clip_from_world * in.world_position;
    let clip_position = clip_position_t.xy / clip_position_t.w;
    let previous_clip_position_t = prepass_bindings::previous_view_uniforms.clip_from_world * in.previous_world_position;
    let previous_clip_position = previous_clip_position_t.xy / previous_clip_position_t.w;
    // Clip differences span [-2, 2] and v runs down where clip y runs up.
    out.motion_vector = (clip_position - previous_clip_position) * vec2(0.5, -0.5);
#endif

#ifdef DEFERRED_PREPASS
    // Emissive magenta marks a material that draws no g-buffer of its own.
    out.deferred = vec4(0u, rgb9e5::vec3_to_rgb9e5_(vec3(1.0, 0.0, 1.0)), 0u, 0u);
    out.deferred_lighting_pass_id = 1u;
#endif

    return out;
}
#endif
