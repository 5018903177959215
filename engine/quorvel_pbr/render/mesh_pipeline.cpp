/*
 * Turns a variant key and a mesh's vertex layout into a complete render pipeline description, and
 * builds the group 1 layouts that such pipelines share. At start-up the device limits decide
 * whether instance records sit in a storage buffer or in a uniform window, and layouts and shader
 * definitions follow that one choice. Per entity, the key is first corrected for the joints and
 * weights it has this frame; specialisation then reads the key to pick definitions, vertex
 * attributes, blending and both bind group layouts. The rule running through the code is that
 * definitions, attributes and layouts come from the same key bits, because a shader compiled for
 * bindings its layout lacks cannot form a pipeline.
 */
#include "quorvel_pbr/render/mesh_pipeline.hpp"

#include <algorithm>
#include <cstddef>

#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/render/mesh_shaders.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_pbr::render::mesh_pipeline {

namespace {

using gpu::BindGroupLayoutEntry;
using gpu::ShaderStages;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::VertexAttributeDescriptor;
using quorvel_render::render_resource::shader::ShaderDefVal;
using K = MeshVariantKey;

// A fixed-size window into a larger joint buffer, moved by a dynamic offset, so a bind group using
// it needs one offset for each such entry.
BindGroupLayoutEntry joints(std::uint32_t binding) {
  return BindGroupLayoutEntry::uniform(binding, ShaderStages::VERTEX, true, JOINT_MATRICES_WINDOW);
}
BindGroupLayoutEntry weights(std::uint32_t binding) {
  return BindGroupLayoutEntry::uniform(binding, ShaderStages::VERTEX, true, MORPH_WEIGHTS_WINDOW);
}
BindGroupLayoutEntry targets() {
  return BindGroupLayoutEntry::texture_entry(3, ShaderStages::VERTEX, gpu::TextureSampleType::UnfilterableFloat,
                                             gpu::TextureViewDimension::D3);
}

// What the key's blend field settles at once: label, definitions, colour blending and depth
// behaviour. `opaque` is narrower than "writes depth", as a transmissive mesh writes depth but is
// not opaque.
struct BlendChoice {
  const char* label;
  std::vector<const char*> defs;
  std::optional<gpu::BlendState> blend;
  bool depth_write;
  bool alpha_to_coverage;
  bool opaque;
};

// Maps the 3-bit blend field to fixed-function state. The case numbers are the values of
// `MeshVariantKey::Blend`, so the two must change together; 0 and the unused 5 to 7 fall through
// to opaque.
BlendChoice blend_choice(K key) {
  const bool transmission = key.has(K::SAMPLES_TRANSMISSION);
  // Source plus what the source leaves uncovered: alpha 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 =
  // 0.625. It serves the alpha channel of each blended mode, and colour too once that is
  // premultiplied.
  const gpu::BlendComponent alpha_over{gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha,
                                       gpu::BlendOperation::Add};
  switch (key.blend_field()) {
    case 3:
      // The order-independent path takes no fixed-function blending and leaves depth unwritten.
      // The flag matters here for alpha blending only; the other modes keep their state when it is
      // set.
      if (key.has(K::OIT_ENABLED)) return {"oit_mesh_pipeline", {"OIT_ENABLED"}, std::nullopt, false, false, false};
      return {"alpha_blend_mesh_pipeline",
              {},
              gpu::BlendState{{gpu::BlendFactor::SrcAlpha, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add},
                              alpha_over},
              false,
              false,
              false};
    case 1:
      return {"premultiplied_alpha_mesh_pipeline",
              {"PREMULTIPLY_ALPHA", "BLEND_PREMULTIPLIED_ALPHA"},
              gpu::BlendState{alpha_over, alpha_over},
              false,
              false,
              false};
    case 2:
      // The colour result is src * dst + dst * (1 - alpha). With alpha 1, a source of 0.5 over 0.8
      // gives 0.4; with alpha 0 and a premultiplied source of 0, the target stays as it was.
      return {"multiply_mesh_pipeline",
              {"PREMULTIPLY_ALPHA", "BLEND_MULTIPLY"},
              gpu::BlendState{{gpu::BlendFactor::Dst, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add},
                              alpha_over},
              false,
              false,
              false};
    case 4:
      // Coverage replaces blending, so depth can be written as for an opaque mesh.
      return {"alpha_to_coverage_mesh_pipeline", {"ALPHA_TO_COVERAGE"}, std::nullopt, true, true, !transmission};
    default:
      return {"opaque_mesh_pipeline", {}, std::nullopt, true, false, !transmission};
  }
}

}  // namespace

std::string_view mesh_layout_label(MeshLayoutKind kind) {
  // Indexed by the enum's value, so the order must follow `MeshLayoutKind` and a new kind needs a
  // label at the same place.
  static constexpr std::string_view kLabels[] = {
      "mesh_layout",        "lightmapped_mesh_layout", "skinned_mesh_layout",         "skinned_motion_mesh_layout",
      "morphed_mesh_layout", "morphed_motion_mesh_layout", "morphed_skinned_mesh_layout",
      "morphed_skinned_motion_mesh_layout"};
  return kLabels[std::size_t(kind)];
}

// Binding numbers keep one meaning across all kinds: 1 joints, 2 weights, 3 morph targets, 4 and 5
// the lightmap and its sampler. The motion kinds add a second joint window at 6 and a second
// weight window at 7, since motion vectors compare two poses. A kind leaves out what it does not
// use rather than renumbering.
std::vector<BindGroupLayoutEntry> mesh_layout_entries(MeshLayoutKind kind, bool storage) {
  std::vector<BindGroupLayoutEntry> e;
  e.push_back(storage ? BindGroupLayoutEntry::storage(0, ShaderStages::VERTEX_FRAGMENT, true, false, MESH_UNIFORM_SIZE)
                      : BindGroupLayoutEntry::uniform(0, ShaderStages::VERTEX_FRAGMENT, true, 0));
  switch (kind) {
    case MeshLayoutKind::ModelOnly:
      break;
    case MeshLayoutKind::Lightmapped:
      e.push_back(BindGroupLayoutEntry::texture_entry(4, ShaderStages::FRAGMENT, gpu::TextureSampleType::Float));
      e.push_back(BindGroupLayoutEntry::sampler_entry(5, ShaderStages::FRAGMENT, gpu::SamplerBindingType::Filtering));
      break;
    case MeshLayoutKind::Skinned:
      e.push_back(joints(1));
      break;
    case MeshLayoutKind::SkinnedMotion:
      e.push_back(joints(1));
      e.push_back(joints(6));
      break;
    case MeshLayoutKind::Morphed:
      e.push_back(weights(2));
      e.push_back(targets());
      break;
    case MeshLayoutKind::MorphedMotion:
      e.push_back(weights(2));
      e.push_back(targets());
      e.push_back(weights(7));
      break;
    case MeshLayoutKind::MorphedSkinned:
      e.push_back(joints(1));
      e.push_back(weights(2));
      e.push_back(targets());
      break;
    case MeshLayoutKind::MorphedSkinnedMotion:
      e.push_back(joints(1));
      e.push_back(weights(2));
      e.push_back(targets());
      e.push_back(joints(6));
      e.push_back(weights(7));
      break;
  }
  return e;
}

MeshGroupLayouts MeshGroupLayouts::build(const quorvel_render::renderer::RenderDevice& device, bool storage) {
  MeshGroupLayouts out;
  // Casting the counter to the enum relies on the kinds running from 0 to 7 without gaps; `get`
  // indexes the array the same way.
  for (std::size_t i = 0; i < MESH_LAYOUT_KINDS; ++i) {
    const auto kind = MeshLayoutKind(i);
    out.layouts[i] = device.create_bind_group_layout({std::string(mesh_layout_label(kind)), mesh_layout_entries(kind, storage)});
  }
  return out;
}

// Both attributes are required, because a joint index without its weight, or the reverse, cannot
// be skinned.
bool is_skinned(const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) {
  return layout.contains(Mesh::ATTRIBUTE_JOINT_INDEX.id) && layout.contains(Mesh::ATTRIBUTE_JOINT_WEIGHT.id);
}

bool is_skinned(K key, const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) {
  return !key.has(K::UNSKINNED) && is_skinned(layout);
}

std::optional<mesh_skin_morph::MeshDeformation> mesh_deformation(const quorvel_render::mesh::RenderMesh& mesh,
                                                                 const mesh_skin_morph::SkinIndices& skins,
                                                                 const mesh_skin_morph::MorphIndices& morphs,
                                                                 quorvel_ecs::Entity entity) {
  // Makes the same skinned and morphed tests as `entity_mesh_key`. If the two differed, a draw
  // could bind a group that does not fit its pipeline's layout.
  return mesh_skin_morph::mesh_deformation(skins, morphs, entity, mesh.layout && is_skinned(*mesh.layout),
                                           mesh.morph_targets.has_value());
}

std::optional<K> entity_mesh_key(const quorvel_render::mesh::RenderMesh& mesh,
                                 const mesh_skin_morph::SkinIndices& skins, const mesh_skin_morph::MorphIndices& morphs,
                                 quorvel_ecs::Entity entity) {
  const bool mesh_skinned = mesh.layout && is_skinned(*mesh.layout);
  const bool mesh_morphed = mesh.morph_targets.has_value();
  const auto d = mesh_skin_morph::mesh_deformation(skins, morphs, entity, mesh_skinned, mesh_morphed);
  if (!d) return std::nullopt;
  // The prepared mesh's own morph bit is dropped first and set again only if this entity is
  // morphed. For a mesh with joint attributes whose entity has no joint matrices, `UNSKINNED` is
  // added, and specialisation then leaves out the joint attributes, the `SKINNED` definition and
  // the joint bindings together.
  K key{mesh.pipeline_key.bits & ~K::MORPH_TARGETS};
  if (d->morphed) key = key.with(K::MORPH_TARGETS);
  if (mesh_skinned && !d->skinned) key = key.with(K::UNSKINNED);
  return key;
}

// Deformation is tested before the lightmap, as no kind holds both sets of bindings. Motion
// vectors change the kind only for skinned or morphed meshes; a rigid mesh needs no further
// buffers for them.
MeshLayoutKind mesh_layout_kind_for(K key, bool skinned) {
  const bool morphed = key.has(K::MORPH_TARGETS);
  const bool motion = key.has(K::MOTION_VECTOR_PREPASS);
  if (morphed && skinned) return motion ? MeshLayoutKind::MorphedSkinnedMotion : MeshLayoutKind::MorphedSkinned;
  if (skinned) return motion ? MeshLayoutKind::SkinnedMotion : MeshLayoutKind::Skinned;
  if (morphed) return motion ? MeshLayoutKind::MorphedMotion : MeshLayoutKind::Morphed;
  if (key.has(K::LIGHTMAP)) return MeshLayoutKind::Lightmapped;
  return MeshLayoutKind::ModelOnly;
}

void push_view_lighting_defs(MeshVariantKey key, std::vector<ShaderDefVal>& defs) {
  using K = MeshVariantKey;
  if (key.has(K::NO_POINT_SHADOW_MAPS)) defs.emplace_back("NO_POINT_SHADOW_MAPS");
  if (key.has(K::ONE_SHADOWED_POINT_LIGHT)) defs.emplace_back("ONE_SHADOWED_POINT_LIGHT");
  if (key.has(K::NO_SPOT_SHADOW_MAPS)) defs.emplace_back("NO_SPOT_SHADOW_MAPS");
  if (key.has(K::NO_DIRECTIONAL_SHADOW_MAPS)) defs.emplace_back("NO_DIRECTIONAL_SHADOW_MAPS");
  if (key.has(K::NO_SOFT_SHADOWS)) defs.emplace_back("NO_SOFT_SHADOWS");
  if (key.has(K::NO_POINT_LIGHTS)) defs.emplace_back("NO_POINT_LIGHTS");
  if (key.has(K::NO_SPOT_LIGHTS)) defs.emplace_back("NO_SPOT_LIGHTS");
  // The field has two bits, so 3 is possible and adds no filter definition.
  switch (key.shadow_filter()) {
    case 0: defs.emplace_back("SHADOW_FILTER_METHOD_HARDWARE_2X2"); break;
    case 1: defs.emplace_back("SHADOW_FILTER_METHOD_GAUSSIAN"); break;
    case 2: defs.emplace_back("SHADOW_FILTER_METHOD_TEMPORAL"); break;
    default: break;
  }
  static constexpr const char* kFogDefs[] = {"NO_DISTANCE_FOG", "DISTANCE_FOG_LINEAR", "DISTANCE_FOG_EXPONENTIAL",
                                             "DISTANCE_FOG_EXPONENTIAL_SQUARED", "DISTANCE_FOG_ATMOSPHERIC"};
  // The field is the fog mode plus one. Mode 2 is stored as 3 and picks entry 2,
  // `DISTANCE_FOG_EXPONENTIAL`; mode 0 is stored as 1 and picks `NO_DISTANCE_FOG`. A field of 0
  // adds nothing, which leaves the choice to the shader, and the bounds check keeps 6 and 7 out of
  // the table.
  const std::uint32_t fog = key.distance_fog_field();
  if (fog >= 1 && fog <= 5) defs.emplace_back(kFogDefs[fog - 1]);
}

// A limit of 65536 bytes gives 409 records, with 96 bytes left over; limits of 1 MiB and above
// give 6553. An empty result also serves as the sign that storage buffers are in use.
std::optional<std::uint32_t> per_object_batch_size(const gpu::Limits& limits) {
  if (limits.max_storage_buffers_per_shader_stage != 0) return std::nullopt;
  return std::uint32_t(std::min<std::uint64_t>(limits.max_uniform_buffer_binding_size, 1u << 20) / MESH_UNIFORM_SIZE);
}

MeshPipeline MeshPipeline::build(const quorvel_render::renderer::RenderDevice& device,
                                 const quorvel_render::renderer::RenderQueue* queue,
                                 mesh_view_layouts::MeshPipelineViewLayouts view_layouts) {
  const gpu::Limits limits = device.limits();
  MeshPipeline p;
  p.view_layouts = std::move(view_layouts);
  p.instances_per_batch = per_object_batch_size(limits);
  // A separate test from the one for instance records: a device with some storage buffers, but
  // fewer than the clusters need, keeps its instances in storage while this is false.
  p.clustered_storage =
      limits.max_storage_buffers_per_shader_stage >= mesh_view_layouts::CLUSTERED_STORAGE_BUFFER_BINDINGS;
  // Must come after `instances_per_batch` is set, since its absence is what selects the storage
  // form of binding 0.
  p.mesh_layouts = MeshGroupLayouts::build(device, !p.instances_per_batch.has_value());
  p.texture_arrays_supported =
      mesh_view_layouts::MeshViewLayoutDevice::of(limits, device.features(), {}).binding_arrays_usable();
  // Without a queue the pixel cannot be uploaded, so both dummy fields stay empty and users must
  // check them. White reads as 1 in each channel, which leaves a value multiplied by it unchanged.
  if (queue) {
    gpu::TextureDescriptor desc;
    desc.label = "mesh_pipeline_dummy_white_image";
    desc.size = {1, 1, 1};
    desc.format = gpu::TextureFormat::Rgba8UnormSrgb;
    desc.usage = gpu::TextureUsages::COPY_DST | gpu::TextureUsages::TEXTURE_BINDING;
    const std::byte white[4] = {std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF}};
    p.dummy_white_image = device.create_texture_with_data(*queue, desc, white);
    p.dummy_white_view = p.dummy_white_image->create_view();
  }
  return p;
}

// Definitions and attributes are gathered first, then both are built into the description. It
// fails only through the vertex layout lookup, and it changes nothing in the pipeline resource, so
// the same key and layout give the same description.
quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError>
MeshPipeline::specialize(K key, const quorvel_mesh::vertex::MeshVertexBufferLayout& layout) const {
  std::vector<ShaderDefVal> defs;
  std::vector<VertexAttributeDescriptor> attributes;
  defs.emplace_back("MESH_PIPELINE");
  defs.emplace_back("VERTEX_OUTPUT_INSTANCE_INDEX");

  struct Attribute {
    const quorvel_mesh::vertex::MeshVertexAttribute* attribute;
    std::uint32_t location;
    std::vector<const char*> defs;
  };
  // Shader locations are fixed per attribute and do not close up when one is absent: a mesh with
  // only positions and the second UV set uses 0 and 3. `VERTEX_UVS` stands for either set, next to
  // the definition that tells which.
  const Attribute kAttributes[] = {
      {&Mesh::ATTRIBUTE_POSITION, 0, {"VERTEX_POSITIONS"}},
      {&Mesh::ATTRIBUTE_NORMAL, 1, {"VERTEX_NORMALS"}},
      {&Mesh::ATTRIBUTE_UV_0, 2, {"VERTEX_UVS", "VERTEX_UVS_A"}},
      {&Mesh::ATTRIBUTE_UV_1, 3, {"VERTEX_UVS", "VERTEX_UVS_B"}},
      {&Mesh::ATTRIBUTE_TANGENT, 4, {"VERTEX_TANGENTS"}},
      {&Mesh::ATTRIBUTE_COLOR, 5, {"VERTEX_COLORS"}},
  };
  for (const Attribute& a : kAttributes) {
    if (!layout.contains(a.attribute->id)) continue;
    for (const char* d : a.defs) defs.emplace_back(d);
    attributes.push_back(a.attribute->at_shader_location(a.location));
  }

  // The index is taken from the same sample field as `MULTISAMPLED` below, so shader and view
  // layout agree on the texture kind. With 4 samples plus depth and normal prepasses it is 1 + 2 +
  // 4 = 7.
  const BindGroupLayout& view = view_layout(MeshViewLayoutIndex::from_key(key));
  if (key.msaa_field() != 0) defs.emplace_back("MULTISAMPLED");

  // Asks the overload that takes the key, not just the layout, so an entity without joint matrices
  // gets neither these attributes nor a skinned group 1 layout.
  const bool skinned = is_skinned(key, layout);
  if (skinned) {
    defs.emplace_back("SKINNED");
    attributes.push_back(Mesh::ATTRIBUTE_JOINT_INDEX.at_shader_location(6));
    attributes.push_back(Mesh::ATTRIBUTE_JOINT_WEIGHT.at_shader_location(7));
  }
  if (key.has(K::MORPH_TARGETS)) defs.emplace_back("MORPH_TARGETS");
  const BindGroupLayout& mesh = mesh_layouts.get(mesh_layout_kind_for(key, skinned));

  if (key.has(K::SCREEN_SPACE_AMBIENT_OCCLUSION)) defs.emplace_back("SCREEN_SPACE_AMBIENT_OCCLUSION");

  // Must follow all the `push_back` calls on `attributes`, as it resolves the list as it stands.
  // Each entry was found in the mesh's layout before being added.
  auto vertex_layout = layout.layout_for_attributes(attributes);
  if (!vertex_layout.is_ok()) return quorvel_utils::Err(vertex_layout.error());

  const BlendChoice blend = blend_choice(key);
  for (const char* d : blend.defs) defs.emplace_back(d);

  if (key.has(K::NORMAL_PREPASS)) defs.emplace_back("NORMAL_PREPASS");
  if (key.has(K::DEPTH_PREPASS)) defs.emplace_back("DEPTH_PREPASS");
  if (key.has(K::MOTION_VECTOR_PREPASS)) defs.emplace_back("MOTION_VECTOR_PREPASS");
  if (key.has(K::HAS_PREVIOUS_SKIN)) defs.emplace_back("HAS_PREVIOUS_SKIN");
  if (key.has(K::HAS_PREVIOUS_MORPH)) defs.emplace_back("HAS_PREVIOUS_MORPH");
  if (key.has(K::DEFERRED_PREPASS)) defs.emplace_back("DEFERRED_PREPASS");
  // Prepass normals are loaded only when single-sampled and opaque: a blended or transmissive
  // surface cannot count on the stored normal being its own.
  if (key.has(K::NORMAL_PREPASS) && key.msaa_field() == 0 && blend.opaque) defs.emplace_back("LOAD_PREPASS_NORMALS");

  switch (key.view_projection()) {
    case 0: defs.emplace_back("VIEW_PROJECTION_NONSTANDARD"); break;
    case 1: defs.emplace_back("VIEW_PROJECTION_PERSPECTIVE"); break;
    case 2: defs.emplace_back("VIEW_PROJECTION_ORTHOGRAPHIC"); break;
    default: break;
  }

  if (key.has(K::TONEMAP_IN_SHADER)) {
    defs.emplace_back("TONEMAP_IN_SHADER");
    // The shader receives these binding numbers as definitions, so they must agree with the layout
    // that holds the lookup texture and sampler.
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_TEXTURE_BINDING_INDEX", 23));
    defs.push_back(ShaderDefVal::UInt("TONEMAPPING_LUT_SAMPLER_BINDING_INDEX", 24));
    defs.emplace_back(std::string(quorvel_core_pipeline::tonemapping::tonemapping_define(
        quorvel_core_pipeline::tonemapping::Tonemapping(key.tonemap_method()))));
    // Dithering is tied to tonemapping in this shader; without that, the key's dither bit has no
    // effect here.
    if (key.has(K::DEBAND_DITHER)) defs.emplace_back("DEBAND_DITHER");
  }

  if (key.has(K::MAY_DISCARD)) defs.emplace_back("MAY_DISCARD");
  if (key.has(K::ENVIRONMENT_MAP)) defs.emplace_back("ENVIRONMENT_MAP");
  if (key.has(K::IRRADIANCE_VOLUME)) defs.emplace_back("IRRADIANCE_VOLUME");
  if (key.has(K::LIGHTMAP)) defs.emplace_back("LIGHTMAP");
  if (key.has(K::TEMPORAL_JITTER)) defs.emplace_back("TEMPORAL_JITTER");

  push_view_lighting_defs(key, defs);
  // Each quality step doubles the taps: 0 to 3 give 4, 8, 16 and 32.
  defs.push_back(ShaderDefVal::Int("SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS",
                                   std::int32_t(4) << key.transmission_quality()));

  if (key.has(K::VISIBILITY_RANGE_DITHER)) defs.emplace_back("VISIBILITY_RANGE_DITHER");
  if (texture_arrays_supported) defs.emplace_back("MULTIPLE_LIGHT_PROBES_IN_ARRAY");
  defs.emplace_back("IRRADIANCE_VOLUMES_ARE_USABLE");

  // Has to equal the format of the colour attachment the pass draws into, so the key's `HDR` bit
  // must follow the view.
  const gpu::TextureFormat format =
      key.has(K::HDR) ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  // Present only in the uniform form, where the shader has to declare its instance array with a
  // fixed length.
  if (instances_per_batch) defs.push_back(ShaderDefVal::UInt("PER_OBJECT_BUFFER_BATCH_SIZE", *instances_per_batch));

  using quorvel_render::render_resource::shader::internal_shader_id;
  const auto shader = quorvel_render::render_resource::pipeline::ShaderHandle::weak(
      internal_shader_id(mesh_shaders::MESH_SHADER));

  RenderPipelineDescriptor d;
  d.label = blend.label;
  // Position is the group number: view 0, mesh 1. Material pipelines append theirs as 2, so
  // nothing may be inserted before it.
  d.layout = {view, mesh};
  // The vertex stage copies the definitions and the fragment stage then takes them by move, so
  // this assignment has to come first. Both stages thus compile with the same set.
  d.vertex = {shader, defs, "vertex", {std::move(vertex_layout).value()}};
  d.fragment = quorvel_render::render_resource::pipeline::FragmentState{
      shader, std::move(defs), "fragment", {gpu::ColorTargetState{format, blend.blend, gpu::ColorWrites::ALL}}};
  d.primitive.topology = key.primitive_topology();
  d.primitive.front_face = gpu::FrontFace::Ccw;
  d.primitive.cull_mode = gpu::Face::Back;
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = blend.depth_write;
  // Depth is reversed, with nearer surfaces holding larger values. Equality has to pass as well,
  // or a surface already laid down by the depth prepass would reject its own fragments here.
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  // The key stores the log2, so a field of 2 gives 4 samples; the count must match the pass's
  // attachments.
  d.multisample.count = key.msaa_samples();
  d.multisample.alpha_to_coverage_enabled = blend.alpha_to_coverage;
  d.zero_initialize_workgroup_memory = false;
  return d;
}

}  // namespace quorvel_pbr::render::mesh_pipeline
