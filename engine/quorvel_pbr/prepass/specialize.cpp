/*
 * Builds the render pipeline descriptor for a prepass or shadow draw from a mesh key and the
 * mesh's vertex layout. specialize_prepass gathers shader defs and vertex attributes side by side,
 * lets the skin and morph callback add to both, and then resolves the vertex buffer layout, the
 * colour targets and the shader stages. A missing vertex attribute ends it early with an error.
 * apply_standard_material_prepass_key then edits a finished descriptor, so it has to run second.
 */
#include "quorvel_pbr/prepass/specialize.hpp"

#include "quorvel_mesh/mesh.hpp"

namespace quorvel_pbr::prepass::specialize {

using quorvel_mesh::vertex::VertexAttributeDescriptor;

gpu::PrimitiveTopology topology_of(std::uint64_t key) {
  // The mask drops bit 63, MORPH_TARGETS, which sits just above this field: a morphed mesh with
  // topology 3 shifts down to 11, and 11 & 7 is 3 again, a triangle list.
  switch ((key >> mesh_key::TOPOLOGY_SHIFT) & mesh_key::FIELD_MASK) {
    case 0: return gpu::PrimitiveTopology::PointList;
    case 1: return gpu::PrimitiveTopology::LineList;
    case 2: return gpu::PrimitiveTopology::LineStrip;
    case 4: return gpu::PrimitiveTopology::TriangleStrip;
    default: return gpu::PrimitiveTopology::TriangleList;
  }
}

SpecializeResult specialize_prepass(const PrepassSpecializeInputs& in, std::uint64_t key,
                                    const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) {
  using namespace mesh_key;
  using quorvel_mesh::mesh::Mesh;
  const bool normal = key & NORMAL_PREPASS, deferred = key & DEFERRED_PREPASS, motion = key & MOTION_VECTOR_PREPASS;
  RenderPipelineDescriptor d;
  // The view layout comes first and must be the one whose bind group set_prepass_view_bind_group
  // binds for the view, or the pipeline and the group will not match.
  std::vector<BindGroupLayout> layouts = {motion ? in.view_layout_motion_vectors : in.view_layout_no_motion_vectors,
                                          in.material_layout};
  std::vector<ShaderDefVal> defs = {"PREPASS_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX"};
  std::vector<VertexAttributeDescriptor> attributes;
  if (key & DEPTH_PREPASS) defs.emplace_back("DEPTH_PREPASS");
  if (key & MAY_DISCARD) defs.emplace_back("MAY_DISCARD");
  // The other blend values add no def.
  const std::uint64_t blend = (key >> BLEND_SHIFT) & FIELD_MASK;
  if (blend == BLEND_PREMULTIPLIED_ALPHA) defs.emplace_back("BLEND_PREMULTIPLIED_ALPHA");
  if (blend == BLEND_ALPHA) defs.emplace_back("BLEND_ALPHA");
  if (layout.contains(Mesh::ATTRIBUTE_POSITION.id)) {
    defs.emplace_back("VERTEX_POSITIONS");
    attributes.push_back(Mesh::ATTRIBUTE_POSITION.at_shader_location(0));
  }
  // This adds PREPASS_FRAGMENT even to a depth-only key, in step with the fragment stage that the
  // same bit forces further down.
  if (key & DEPTH_CLAMP_ORTHO) {
    defs.emplace_back("DEPTH_CLAMP_ORTHO");
    defs.emplace_back("PREPASS_FRAGMENT");
  }
  if (layout.contains(Mesh::ATTRIBUTE_UV_0.id)) {
    defs.emplace_back("VERTEX_UVS");
    defs.emplace_back("VERTEX_UVS_A");
    attributes.push_back(Mesh::ATTRIBUTE_UV_0.at_shader_location(1));
  }
  if (layout.contains(Mesh::ATTRIBUTE_UV_1.id)) {
    defs.emplace_back("VERTEX_UVS");
    defs.emplace_back("VERTEX_UVS_B");
    attributes.push_back(Mesh::ATTRIBUTE_UV_1.at_shader_location(2));
  }
  if (normal) defs.emplace_back("NORMAL_PREPASS");
  // Normals are requested without asking the layout first, so a mesh lacking them fails in
  // layout_for_attributes. Tangents are optional and join only when the mesh has them.
  if (normal || deferred) {
    attributes.push_back(Mesh::ATTRIBUTE_NORMAL.at_shader_location(3));
    defs.emplace_back("NORMAL_PREPASS_OR_DEFERRED_PREPASS");
    if (layout.contains(Mesh::ATTRIBUTE_TANGENT.id)) {
      defs.emplace_back("VERTEX_TANGENTS");
      attributes.push_back(Mesh::ATTRIBUTE_TANGENT.at_shader_location(4));
    }
  }
  if (motion || deferred) defs.emplace_back("MOTION_VECTOR_PREPASS_OR_DEFERRED_PREPASS");
  if (deferred) defs.emplace_back("DEFERRED_PREPASS");
  if (key & LIGHTMAPPED) defs.emplace_back("LIGHTMAP");
  if (layout.contains(Mesh::ATTRIBUTE_COLOR.id)) {
    defs.emplace_back("VERTEX_COLORS");
    attributes.push_back(Mesh::ATTRIBUTE_COLOR.at_shader_location(7));
  }
  if (motion) defs.emplace_back("MOTION_VECTOR_PREPASS");
  if (key & HAS_PREVIOUS_SKIN) defs.emplace_back("HAS_PREVIOUS_SKIN");
  if (key & HAS_PREVIOUS_MORPH) defs.emplace_back("HAS_PREVIOUS_MORPH");
  if (normal || deferred || motion) defs.emplace_back("PREPASS_FRAGMENT");

  // This must come before the vertex layout is resolved, since it appends joint attributes. The
  // mesh layout goes in at index 1 and pushes the material layout from 1 to 2; with no callback
  // the material stays at 1.
  if (in.skin_and_morph) {
    SkinAndMorph sm = in.skin_and_morph(key, layout);
    attributes.insert(attributes.end(), sm.joint_attributes.begin(), sm.joint_attributes.end());
    defs.insert(defs.end(), sm.defs.begin(), sm.defs.end());
    layouts.insert(layouts.begin() + 1, sm.mesh_layout);
  }

  auto vertex_layout = layout.layout_for_attributes(attributes);
  if (vertex_layout.is_err()) return quorvel_utils::Err(std::move(vertex_layout.error()));

  // Each output has a fixed slot: normals 0, motion vectors 1, deferred data 2 and 3. Unused slots
  // stay as empty entries so the later ones keep their index; motion vectors alone give empty,
  // Rg16Float, empty, empty.
  std::vector<std::optional<gpu::ColorTargetState>> targets(4);
  auto target = [](gpu::TextureFormat format) { return gpu::ColorTargetState{format, std::nullopt, gpu::ColorWrites::ALL}; };
  if (normal) targets[0] = target(gpu::TextureFormat::Rgb10a2Unorm);
  if (motion) targets[1] = target(gpu::TextureFormat::Rg16Float);
  if (deferred) {
    targets[2] = target(gpu::TextureFormat::Rgba32Uint);
    targets[3] = target(gpu::TextureFormat::R8Uint);
  }
  bool any_target = false;
  for (const auto& t : targets) any_target = any_target || t.has_value();
  // A depth-only pipeline lists no targets at all, not four empty ones.
  if (!any_target) targets.clear();

  // Without colour targets or depth clamping, a fragment stage is added only when the mesh may
  // discard and the material brings its own prepass fragment shader. A plain depth-only mesh runs
  // the vertex stage alone.
  const bool fragment = any_target || (key & DEPTH_CLAMP_ORTHO) || ((key & MAY_DISCARD) && in.prepass_fragment_shader);
  if (fragment) {
    const auto& own = deferred ? in.deferred_fragment_shader : in.prepass_fragment_shader;
    // The defs are copied here and moved into the vertex stage afterwards; the other order would
    // leave the fragment stage with none.
    d.fragment = quorvel_render::render_resource::pipeline::FragmentState{own ? *own : in.builtin_prepass_shader, defs,
                                                                           "fragment", targets};
  }
  const auto& own_vertex = deferred ? in.deferred_vertex_shader : in.prepass_vertex_shader;
  d.vertex.shader = own_vertex ? *own_vertex : in.builtin_prepass_shader;
  d.vertex.entry_point = "vertex";
  d.vertex.shader_defs = std::move(defs);
  d.vertex.buffers = {std::move(vertex_layout.value())};
  d.layout = std::move(layouts);

  d.primitive.topology = topology_of(key);
  d.primitive.strip_index_format = std::nullopt;
  d.primitive.front_face = gpu::FrontFace::Ccw;
  // No culling is the starting value; the standard material's step replaces it from its own key.
  d.primitive.cull_mode = std::nullopt;
  d.primitive.unclipped_depth = false;
  d.primitive.polygon_mode = gpu::PolygonMode::Fill;
  d.primitive.conservative = false;

  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  // The larger depth value wins, and equal depths pass.
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  depth.bias = {0, 0.0f, 0.0f};
  d.depth_stencil = depth;

  // Undoes the logarithm stored by prepass_view_key: a field of 2 gives 1 << 2, or 4 samples.
  d.multisample.count = 1u << ((key >> MSAA_SHIFT) & FIELD_MASK);
  d.multisample.mask = ~0ull;
  d.multisample.alpha_to_coverage_enabled = false;
  d.push_constant_ranges.clear();
  d.label = "prepass_pipeline";
  d.zero_initialize_workgroup_memory = false;
  return d;
}

void apply_standard_material_prepass_key(RenderPipelineDescriptor& d, std::uint64_t material_key,
                                         const std::vector<ShaderDefVal>& feature_defs) {
  // A pipeline with only a vertex stage has nowhere to put these defs, so they are dropped.
  if (d.fragment) d.fragment->shader_defs.insert(d.fragment->shader_defs.end(), feature_defs.begin(), feature_defs.end());
  if (material_key & 1) {
    d.primitive.cull_mode = gpu::Face::Front;
  } else if (material_key & 2) {
    d.primitive.cull_mode = gpu::Face::Back;
  } else {
    d.primitive.cull_mode = std::nullopt;
  }
  // The label becomes "pbr_prepass_pipeline". A second call on the same descriptor would add the
  // prefix and the feature defs again.
  d.label = "pbr_" + d.label.value_or("");
  // The upper 32 bits are read as a signed number, so 0xFFFFFFFF there means a bias of -1.
  if (d.depth_stencil) d.depth_stencil->bias.constant = static_cast<std::int32_t>(std::uint32_t(material_key >> 32));
}

}  // namespace quorvel_pbr::prepass::specialize
