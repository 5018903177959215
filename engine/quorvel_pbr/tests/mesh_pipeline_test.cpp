// The mesh pipeline key read back through specialisation, the 64 view layouts' entries and the
// eight mesh group layouts, for tables of keys and devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/render/mesh_bind_groups.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"

namespace mesh_pipeline_test {
namespace {

using namespace quorvel_pbr::render::mesh_pipeline;
using namespace quorvel_pbr::render::mesh_view_layouts;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::MeshVertexAttribute;
using quorvel_mesh::vertex::MeshVertexBufferLayout;
using quorvel_render::render_resource::shader::ShaderDefVal;
using K = MeshVariantKey;

// Packs the attributes in list order with no padding: each starts where the previous one ended,
// and its location is its place in the list. Position then normal, 12 bytes each, get offsets 0
// and 12, locations 0 and 1, and a stride of 24. An empty list gives a stride of 0.
MeshVertexBufferLayout layout_of(std::initializer_list<const MeshVertexAttribute*> attributes) {
  MeshVertexBufferLayout l;
  std::uint64_t offset = 0;
  std::uint32_t location = 0;
  for (const MeshVertexAttribute* a : attributes) {
    // The ids and the attributes are pushed together, so index i in one always describes index i
    // in the other.
    l.attribute_ids.push_back(a->id);
    l.layout.attributes.push_back({a->format, offset, location++});
    offset += gpu::vertex_format_size(a->format);
  }
  l.layout.array_stride = offset;
  return l;
}

// Layouts without a device: only their ids tell them apart.
MeshPipeline pipeline_without_device(bool arrays = false, std::optional<std::uint32_t> batch = std::nullopt) {
  MeshPipeline p;
  auto views = std::make_shared<std::array<quorvel_render::render_resource::BindGroupLayout, 64>>();
  // Each slot gets its own layout object. Copying one object into all 64 slots would give them the
  // same id, and the tests that compare layouts would then pass for a wrong index too.
  for (auto& v : *views) v = quorvel_render::render_resource::BindGroupLayout(gpu::BindGroupLayout{});
  p.view_layouts.layouts = views;
  for (auto& m : p.mesh_layouts.layouts) m = quorvel_render::render_resource::BindGroupLayout(gpu::BindGroupLayout{});
  // These two settings come from the device, not the key. With the defaults, key zero has neither
  // MULTIPLE_LIGHT_PROBES_IN_ARRAY nor PER_OBJECT_BUFFER_BATCH_SIZE among its definitions; with
  // arrays on and a batch size set, both are expected.
  p.texture_arrays_supported = arrays;
  p.instances_per_batch = batch;
  return p;
}

// Drops the values, so a definition that carries a number is matched by name alone. Tests that
// care about the number compare whole ShaderDefVal objects instead.
std::vector<std::string> names(const std::vector<ShaderDefVal>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.name);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// Packs several fields and flags into one key and reads each field back, then checks how a key is
// reduced to the index of a view layout.
TEST(MeshVariantKey, FieldsRoundTripThroughTheirBits) {
  struct Row {
    std::uint32_t samples, blend, tonemap, shadow, projection, quality;
    gpu::PrimitiveTopology topology;
  };
  const Row rows[] = {{1, 0, 0, 0, 0, 0, gpu::PrimitiveTopology::PointList},
                      {2, 1, 3, 1, 1, 1, gpu::PrimitiveTopology::LineList},
                      {4, 3, 6, 2, 2, 2, gpu::PrimitiveTopology::TriangleStrip},
                      {8, 4, 7, 3, 3, 3, gpu::PrimitiveTopology::TriangleList}};
  for (const Row& r : rows) {
    // All fields are joined with OR into one key, along with three flags, so two fields that
    // shared a bit would make at least one of the reads below come back wrong. Setting the fields
    // one at a time would not show such an overlap.
    const K key = K::from_msaa_samples(r.samples) | K::from_blend(K::Blend(r.blend)) |
                  K::from_tonemap_method(r.tonemap) | K::from_shadow_filter(r.shadow) |
                  K::from_view_projection(r.projection) | K::from_transmission_quality(r.quality) |
                  K::from_primitive_topology(r.topology) | K{K::MORPH_TARGETS | K::OIT_ENABLED | K::HDR};
    EXPECT_EQ(key.msaa_samples(), r.samples);
    EXPECT_EQ(key.blend_field(), r.blend);
    EXPECT_EQ(key.tonemap_method(), r.tonemap);
    EXPECT_EQ(key.shadow_filter(), r.shadow);
    EXPECT_EQ(key.view_projection(), r.projection);
    EXPECT_EQ(key.transmission_quality(), r.quality);
    EXPECT_EQ(key.primitive_topology(), r.topology);
    // Nothing spills into the unused bits 35 to 59.
    EXPECT_EQ(key.bits & (((1ull << 25) - 1) << 35), 0u);
  }
  // A topology field with all three bits set matches none of the topologies, and is expected to
  // read as TriangleList rather than as an invalid enum value.
  EXPECT_EQ((K{7ull << K::TOPOLOGY_SHIFT}).primitive_topology(), gpu::PrimitiveTopology::TriangleList);
  // More than one sample sets bit 0 of the index and the normal prepass adds 4, giving 5. The
  // exact sample count is not kept.
  EXPECT_EQ(MeshViewLayoutIndex::from_key(K::from_msaa_samples(4) | K{K::NORMAL_PREPASS}).bits, 5u);
  // Order-independent transparency gives 32, deferred 16, motion vectors 8 and depth 2, 58 in all.
  // HDR and LIGHTMAP add nothing, since they do not choose a view layout.
  EXPECT_EQ(MeshViewLayoutIndex::from_key(K{K::OIT_ENABLED | K::DEFERRED_PREPASS | K::MOTION_VECTOR_PREPASS |
                                            K::DEPTH_PREPASS | K::HDR | K::LIGHTMAP})
                .bits,
            32u + 16u + 8u + 2u);
}

// Pins down what a key with no bits set means: one sample, opaque blending, no depth or colour
// extras, and the definitions that the zero value of each field selects.
TEST(MeshPipelineSpecialize, KeyZeroWithPositionsOnly) {
  const MeshPipeline p = pipeline_without_device();
  auto d = p.specialize(K{}, layout_of({&Mesh::ATTRIBUTE_POSITION}));
  ASSERT_TRUE(d.is_ok());
  const auto& desc = d.value();
  // Whole vectors are compared, so an extra, missing or reordered definition fails here, while the
  // table of keys below only looks for chosen names. Zero is a real choice for some fields: it
  // selects the nonstandard projection, the 2x2 hardware filter and 4 blur taps.
  EXPECT_EQ(desc.vertex.shader_defs,
            (std::vector<ShaderDefVal>{"MESH_PIPELINE", "VERTEX_OUTPUT_INSTANCE_INDEX", "VERTEX_POSITIONS",
                                       "VIEW_PROJECTION_NONSTANDARD", "SHADOW_FILTER_METHOD_HARDWARE_2X2",
                                       ShaderDefVal::Int("SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS", 4),
                                       "IRRADIANCE_VOLUMES_ARE_USABLE"}));
  EXPECT_EQ(desc.fragment->shader_defs, desc.vertex.shader_defs);
  EXPECT_EQ(desc.label, "opaque_mesh_pipeline");
  EXPECT_EQ(desc.multisample.count, 1u);
  EXPECT_EQ(desc.fragment->targets[0]->format, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_FALSE(desc.fragment->targets[0]->blend.has_value());
  ASSERT_EQ(desc.layout.size(), 2u);
  // Group 0 is the view layout and group 1 the mesh layout. Shaders address groups by number, so
  // this order is part of the contract.
  EXPECT_EQ(desc.layout[0], p.view_layout({0}));
  EXPECT_EQ(desc.layout[1], p.mesh_layouts.get(MeshLayoutKind::ModelOnly));
  EXPECT_TRUE(desc.depth_stencil->depth_write_enabled);
  // GreaterEqual keeps the fragment with the larger depth value, which fits a reversed depth range
  // where nearer surfaces have larger values.
  EXPECT_EQ(desc.depth_stencil->depth_compare, gpu::CompareFunction::GreaterEqual);
  EXPECT_EQ(desc.primitive.cull_mode, gpu::Face::Back);
  EXPECT_EQ(desc.primitive.topology, gpu::PrimitiveTopology::PointList);
  ASSERT_EQ(desc.vertex.buffers.size(), 1u);
  EXPECT_EQ(desc.vertex.buffers[0].attributes.size(), 1u);
  EXPECT_FALSE(desc.zero_initialize_workgroup_memory);
}

// Each row checks one key, or one interaction between key bits and mesh attributes, through the
// definitions, the label and both layouts. The lists of names are partial: a definition in neither
// list is not checked.
TEST(MeshPipelineSpecialize, TableOfKeys) {
  // Texture arrays and a batch size of 409 are switched on for every row, so the definitions that
  // depend on the device can appear here.
  const MeshPipeline p = pipeline_without_device(true, 409);
  const auto positions = layout_of({&Mesh::ATTRIBUTE_POSITION});
  const auto skinned = layout_of({&Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_NORMAL, &Mesh::ATTRIBUTE_JOINT_WEIGHT,
                                  &Mesh::ATTRIBUTE_JOINT_INDEX});
  // Has joint indices but no weights. Both are needed before a mesh counts as skinned, so this
  // layout must select the plain mesh layout.
  const auto joints_only = layout_of({&Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_JOINT_INDEX});
  const auto all_uvs = layout_of({&Mesh::ATTRIBUTE_POSITION, &Mesh::ATTRIBUTE_UV_0, &Mesh::ATTRIBUTE_UV_1});
  struct Row {
    const char* name;
    K key;
    // Points at one of the layouts declared above, which must therefore outlive the rows.
    const MeshVertexBufferLayout* layout;
    const char* label;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    MeshLayoutKind mesh_layout;
    // Expected index into the 64 view layouts, the sum of the flags seen by MeshViewLayoutIndex: 4
    // samples with a normal prepass is 1 + 4 = 5. It follows the key even where the shader
    // definitions do not, so premultiplied alpha with OIT still expects 32 although OIT_ENABLED is
    // absent.
    std::uint32_t view_index;
  };
  // Several rows settle which of two features wins. A skin beats a lightmap for the mesh layout,
  // though LIGHTMAP stays defined. UNSKINNED overrides joint attributes in the mesh, so motion
  // vectors then leave the layout at ModelOnly. Dithering needs tonemapping in the shader. Fog
  // mode 0 defines NO_DISTANCE_FOG, while a key with no fog mode set defines no fog name at all,
  // so the two must have different bits.
  const Row rows[] = {
      {"4 samples, normal prepass", K::from_msaa_samples(4) | K{K::NORMAL_PREPASS}, &positions,
       "opaque_mesh_pipeline", {"MULTISAMPLED", "NORMAL_PREPASS"}, {"LOAD_PREPASS_NORMALS", "NO_SPOT_SHADOW_MAPS"},
       MeshLayoutKind::ModelOnly, 5},
      {"one sample, normal prepass", K{K::NORMAL_PREPASS}, &positions, "opaque_mesh_pipeline",
       {"LOAD_PREPASS_NORMALS"}, {"MULTISAMPLED"}, MeshLayoutKind::ModelOnly, 4},
      {"transmission stops prepass normals", K{K::NORMAL_PREPASS | K::SAMPLES_TRANSMISSION}, &positions,
       "opaque_mesh_pipeline", {}, {"LOAD_PREPASS_NORMALS"}, MeshLayoutKind::ModelOnly, 4},
      {"alpha with OIT", K::from_blend(K::Blend::Alpha) | K{K::OIT_ENABLED}, &positions, "oit_mesh_pipeline",
       {"OIT_ENABLED"}, {}, MeshLayoutKind::ModelOnly, 32},
      {"premultiplied with OIT", K::from_blend(K::Blend::PremultipliedAlpha) | K{K::OIT_ENABLED}, &positions,
       "premultiplied_alpha_mesh_pipeline", {"PREMULTIPLY_ALPHA", "BLEND_PREMULTIPLIED_ALPHA"}, {"OIT_ENABLED"},
       MeshLayoutKind::ModelOnly, 32},
      {"blend 6 is opaque", K{6ull << K::BLEND_SHIFT}, &positions, "opaque_mesh_pipeline", {}, {},
       MeshLayoutKind::ModelOnly, 0},
      {"deband without tonemapping", K{K::DEBAND_DITHER}, &positions, "opaque_mesh_pipeline", {},
       {"DEBAND_DITHER", "TONEMAP_IN_SHADER"}, MeshLayoutKind::ModelOnly, 0},
      {"tonemapping in shader", K{K::DEBAND_DITHER | K::TONEMAP_IN_SHADER} | K::from_tonemap_method(6), &positions,
       "opaque_mesh_pipeline", {"TONEMAP_IN_SHADER", "TONEMAP_METHOD_TONY_MC_MAPFACE", "DEBAND_DITHER"}, {},
       MeshLayoutKind::ModelOnly, 0},
      {"skinned, morphed, motion", K{K::MORPH_TARGETS | K::MOTION_VECTOR_PREPASS}, &skinned,
       "opaque_mesh_pipeline", {"SKINNED", "MORPH_TARGETS", "VERTEX_NORMALS"}, {},
       MeshLayoutKind::MorphedSkinnedMotion, 8},
      {"skinned with lightmap", K{K::LIGHTMAP}, &skinned, "opaque_mesh_pipeline", {"SKINNED", "LIGHTMAP"}, {},
       MeshLayoutKind::Skinned, 0},
      {"joint attributes of an entity without a skin", K{K::UNSKINNED | K::MOTION_VECTOR_PREPASS}, &skinned,
       "opaque_mesh_pipeline", {"VERTEX_NORMALS"}, {"SKINNED"}, MeshLayoutKind::ModelOnly, 8},
      {"morphed, joint attributes without a skin", K{K::UNSKINNED | K::MORPH_TARGETS}, &skinned,
       "opaque_mesh_pipeline", {"MORPH_TARGETS"}, {"SKINNED"}, MeshLayoutKind::Morphed, 0},
      {"joint indices alone are not a skin", K{}, &joints_only, "opaque_mesh_pipeline", {}, {"SKINNED"},
       MeshLayoutKind::ModelOnly, 0},
      {"lightmap", K{K::LIGHTMAP}, &all_uvs, "opaque_mesh_pipeline", {"VERTEX_UVS_A", "VERTEX_UVS_B", "LIGHTMAP"},
       {}, MeshLayoutKind::Lightmapped, 0},
      {"alpha to coverage", K::from_blend(K::Blend::AlphaToCoverage), &positions, "alpha_to_coverage_mesh_pipeline",
       {"ALPHA_TO_COVERAGE", "MULTIPLE_LIGHT_PROBES_IN_ARRAY", "PER_OBJECT_BUFFER_BATCH_SIZE"}, {},
       MeshLayoutKind::ModelOnly, 0},
      {"orthographic, temporal", K::from_view_projection(2) | K::from_shadow_filter(2), &positions,
       "opaque_mesh_pipeline", {"VIEW_PROJECTION_ORTHOGRAPHIC", "SHADOW_FILTER_METHOD_TEMPORAL"},
       {"VIEW_PROJECTION_NONSTANDARD", "SHADOW_FILTER_METHOD_HARDWARE_2X2"}, MeshLayoutKind::ModelOnly, 0},
      {"no spot shadow maps", K{K::NO_SPOT_SHADOW_MAPS}, &positions, "opaque_mesh_pipeline", {"NO_SPOT_SHADOW_MAPS"},
       {"NO_POINT_SHADOW_MAPS", "NO_DIRECTIONAL_SHADOW_MAPS"}, MeshLayoutKind::ModelOnly, 0},
      {"no spot lights", K{K::NO_SPOT_LIGHTS}, &positions, "opaque_mesh_pipeline", {"NO_SPOT_LIGHTS"},
       {"NO_POINT_LIGHTS", "NO_SPOT_SHADOW_MAPS"}, MeshLayoutKind::ModelOnly, 0},
      {"no point lights", K{K::NO_POINT_LIGHTS}, &positions, "opaque_mesh_pipeline", {"NO_POINT_LIGHTS"},
       {"NO_SPOT_LIGHTS", "NO_POINT_SHADOW_MAPS", "ONE_SHADOWED_POINT_LIGHT"}, MeshLayoutKind::ModelOnly, 0},
      {"one shadowed point light", K{K::ONE_SHADOWED_POINT_LIGHT}, &positions, "opaque_mesh_pipeline",
       {"ONE_SHADOWED_POINT_LIGHT"}, {"NO_POINT_SHADOW_MAPS", "NO_POINT_LIGHTS"}, MeshLayoutKind::ModelOnly, 0},
      {"no soft shadows, no fog", K{K::NO_SOFT_SHADOWS} | K::from_distance_fog_mode(0), &positions,
       "opaque_mesh_pipeline", {"NO_SOFT_SHADOWS", "NO_DISTANCE_FOG"}, {"DISTANCE_FOG_LINEAR"}, MeshLayoutKind::ModelOnly,
       0},
      {"atmospheric fog", K::from_distance_fog_mode(4), &positions, "opaque_mesh_pipeline", {"DISTANCE_FOG_ATMOSPHERIC"},
       {"NO_DISTANCE_FOG", "NO_SOFT_SHADOWS", "DISTANCE_FOG_EXPONENTIAL"}, MeshLayoutKind::ModelOnly, 0},
      {"fog left to the shader", K{}, &positions, "opaque_mesh_pipeline", {},
       {"NO_DISTANCE_FOG", "DISTANCE_FOG_LINEAR", "DISTANCE_FOG_EXPONENTIAL", "DISTANCE_FOG_EXPONENTIAL_SQUARED",
        "DISTANCE_FOG_ATMOSPHERIC"},
       MeshLayoutKind::ModelOnly, 0},
      {"reserved projection, no filter", K::from_view_projection(3) | K::from_shadow_filter(3), &positions,
       "opaque_mesh_pipeline", {},
       {"VIEW_PROJECTION_NONSTANDARD", "VIEW_PROJECTION_PERSPECTIVE", "VIEW_PROJECTION_ORTHOGRAPHIC",
        "SHADOW_FILTER_METHOD_HARDWARE_2X2", "SHADOW_FILTER_METHOD_GAUSSIAN", "SHADOW_FILTER_METHOD_TEMPORAL"},
       MeshLayoutKind::ModelOnly, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = p.specialize(r.key, *r.layout);
    ASSERT_TRUE(d.is_ok());
    // Only the vertex stage is read here; the test of key zero compares the definitions of both
    // stages.
    const auto defs = names(d.value().vertex.shader_defs);
    for (const auto& s : r.present) EXPECT_TRUE(has(defs, s)) << s;
    for (const auto& s : r.absent) EXPECT_FALSE(has(defs, s)) << s;
    EXPECT_EQ(d.value().label, r.label);
    EXPECT_EQ(d.value().layout[0], p.view_layout({r.view_index}));
    EXPECT_EQ(d.value().layout[1], p.mesh_layouts.get(r.mesh_layout));
  }
}

// Checks the fixed-function side of the pipeline: what each blend mode does to the colour target,
// the depth writes and the sample count.
TEST(MeshPipelineSpecialize, BlendStatesDepthWritesAndFormats) {
  const MeshPipeline p = pipeline_without_device();
  const auto positions = layout_of({&Mesh::ATTRIBUTE_POSITION});
  auto oit = p.specialize(K::from_blend(K::Blend::Alpha) | K{K::OIT_ENABLED | K::HDR}, positions).value();
  // With OIT an alpha-blended mesh has neither a blend state nor depth writes. The same blend mode
  // without OIT, just below, does have a blend state.
  EXPECT_FALSE(oit.fragment->targets[0]->blend.has_value());
  EXPECT_FALSE(oit.depth_stencil->depth_write_enabled);
  EXPECT_EQ(oit.fragment->targets[0]->format, gpu::TextureFormat::Rgba16Float);
  auto alpha = p.specialize(K::from_blend(K::Blend::Alpha), positions).value();
  ASSERT_TRUE(alpha.fragment->targets[0]->blend.has_value());
  // Colour is scaled by the source alpha but alpha itself is not, otherwise the source alpha would
  // be multiplied in twice when the target's alpha is accumulated.
  EXPECT_EQ(alpha.fragment->targets[0]->blend->color.src_factor, gpu::BlendFactor::SrcAlpha);
  EXPECT_EQ(alpha.fragment->targets[0]->blend->alpha.src_factor, gpu::BlendFactor::One);
  auto multiply = p.specialize(K::from_blend(K::Blend::Multiply), positions).value();
  // A source factor of Dst multiplies the fragment's colour by what the target already holds.
  EXPECT_EQ(multiply.fragment->targets[0]->blend->color.src_factor, gpu::BlendFactor::Dst);
  auto coverage = p.specialize(K::from_blend(K::Blend::AlphaToCoverage) | K::from_msaa_samples(4), positions).value();
  EXPECT_TRUE(coverage.multisample.alpha_to_coverage_enabled);
  // Coverage decides which samples are kept instead of mixing colours, so depth can still be
  // written as for an opaque mesh.
  EXPECT_TRUE(coverage.depth_stencil->depth_write_enabled);
  EXPECT_EQ(coverage.multisample.count, 4u);
  auto lines = p.specialize(K::from_primitive_topology(gpu::PrimitiveTopology::LineList), positions).value();
  EXPECT_EQ(lines.primitive.topology, gpu::PrimitiveTopology::LineList);
  EXPECT_EQ(lines.primitive.cull_mode, gpu::Face::Back);
  // Quality 3 maps to 32 taps, where quality 0 gives 4. The full definition is searched for
  // because a comparison by name would not notice a wrong number.
  auto quality = p.specialize(K::from_transmission_quality(3), positions).value();
  EXPECT_TRUE(std::find(quality.vertex.shader_defs.begin(), quality.vertex.shader_defs.end(),
                        ShaderDefVal::Int("SCREEN_SPACE_SPECULAR_TRANSMISSION_BLUR_TAPS", 32)) !=
              quality.vertex.shader_defs.end());
}

// A mesh without positions must still specialise, with no VERTEX_POSITIONS and no request for an
// attribute it lacks.
TEST(MeshPipelineSpecialize, OnlyTheAttributesTheMeshHasAreRequested) {
  const MeshPipeline p = pipeline_without_device();
  auto d = p.specialize(K{}, layout_of({&Mesh::ATTRIBUTE_JOINT_WEIGHT, &Mesh::ATTRIBUTE_JOINT_INDEX}));
  ASSERT_TRUE(d.is_ok());
  EXPECT_FALSE(has(names(d.value().vertex.shader_defs), "VERTEX_POSITIONS"));
  const auto& attributes = d.value().vertex.buffers[0].attributes;
  ASSERT_EQ(attributes.size(), 2u);
  // The shader locations are fixed by the pipeline and replace the 0 and 1 that the helper gave.
  // Joint indices are requested first at location 6 and weights second at 7, the reverse of their
  // order in the buffer, where the weights fill the first 16 bytes.
  EXPECT_EQ(attributes[0].shader_location, 6u);
  EXPECT_EQ(attributes[1].shader_location, 7u);
  // Joint indices sit second in this mesh's buffer; the request keeps the mesh's offset.
  EXPECT_EQ(attributes[0].offset, 16u);
}

// Keeps the order of the entries, which the check for ascending bindings relies on.
std::vector<std::uint32_t> bindings_of(const std::vector<gpu::BindGroupLayoutEntry>& e) {
  std::vector<std::uint32_t> out;
  for (const auto& x : e) out.push_back(x.binding);
  return out;
}

// Returns the first match, or null if the binding is absent. The pointer is into the vector passed
// in, so a call on a temporary must use the result within the same expression, as the tests below
// do.
const gpu::BindGroupLayoutEntry* find(const std::vector<gpu::BindGroupLayoutEntry>& e, std::uint32_t binding) {
  for (const auto& x : e)
    if (x.binding == binding) return &x;
  return nullptr;
}

// Covers how the index bits change the entries: which bindings are present, which textures are
// multisampled, and how the label is put together.
TEST(MeshViewLayouts, EntriesAndLabelsPerKey) {
  const MeshViewLayoutDevice device{};
  const auto key0 = mesh_view_layout_entries({0}, device);
  EXPECT_EQ(bindings_of(key0), (std::vector<std::uint32_t>{0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                           18, 19, 20, 21, 22, 23, 24, 29, 30}));
  EXPECT_EQ(mesh_view_layout_label({0}), "mesh_view_layout");
  EXPECT_EQ(mesh_view_layout_label({63}),
            "mesh_view_layout_multisampled_depth_normal_motion_deferred_oit");
  // Multisampling on its own adds no binding; it changes the label and the kind of some textures.
  EXPECT_EQ(bindings_of(mesh_view_layout_entries({1}, device)), bindings_of(key0));
  EXPECT_EQ(mesh_view_layout_label({1}), "mesh_view_layout_multisampled");
  // Index 3 is multisampled plus depth and 2 is depth alone, so the depth texture at binding 25
  // follows the sample count. The deferred texture at 28 does not: index 17 sets both bits and it
  // stays single-sampled.
  EXPECT_TRUE(find(mesh_view_layout_entries({3}, device), 25)->texture.multisampled);
  EXPECT_FALSE(find(mesh_view_layout_entries({2}, device), 25)->texture.multisampled);
  EXPECT_FALSE(find(mesh_view_layout_entries({17}, device), 28)->texture.multisampled);
  EXPECT_EQ(find(mesh_view_layout_entries({16}, device), 28)->texture.sample_type, gpu::TextureSampleType::Uint);
  // With all six bits set there are 32 entries, seven more than the 25 of index 0.
  EXPECT_EQ(mesh_view_layout_entries({63}, device).size(), 32u);
  MeshViewLayoutDevice no_fragment_storage;
  no_fragment_storage.fragment_writable_storage = false;
  // A device without writable storage in fragment shaders loses the OIT binding, yet the label
  // still names it, because the label is made from the index alone.
  EXPECT_EQ(find(mesh_view_layout_entries({32}, no_fragment_storage), 31), nullptr);
  EXPECT_EQ(mesh_view_layout_label({32}), "mesh_view_layout_oit");
  for (std::uint32_t k = 0; k < 64; ++k) {
    const auto b = bindings_of(mesh_view_layout_entries({k}, device));
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end())) << k;
  }
  EXPECT_EQ(find(key0, 0)->buffer.min_binding_size, 752u);
  // A dynamic offset lets one buffer hold the data of several views, with the offset chosen when
  // the group is bound.
  EXPECT_TRUE(find(key0, 0)->buffer.has_dynamic_offset);
  EXPECT_EQ(find(key0, 1)->buffer.min_binding_size, 3904u);
  EXPECT_EQ(find(key0, 13)->buffer.min_binding_size, 1056u);
}

// Walks the storage buffer limit across its two thresholds: clusters move to storage at 3 and the
// ranges at binding 14 only at 4, so a limit of 3 gives a mix.
TEST(MeshViewLayouts, DeviceLimitsChooseBindingKinds) {
  struct Row {
    std::uint32_t storage_buffers;
    gpu::BufferBindingType clusters, ranges;
    std::uint64_t cluster_objects_size;
  };
  // A uniform array has a fixed length, so its whole size is required: 16320 bytes is 204 elements
  // of 80. A storage array can be sized at run time, so room for one element of 80 bytes is
  // enough.
  const Row rows[] = {{2, gpu::BufferBindingType::Uniform, gpu::BufferBindingType::Uniform, 16320},
                      {3, gpu::BufferBindingType::ReadOnlyStorage, gpu::BufferBindingType::Uniform, 80},
                      {4, gpu::BufferBindingType::ReadOnlyStorage, gpu::BufferBindingType::ReadOnlyStorage, 80}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.storage_buffers);
    MeshViewLayoutDevice d;
    d.max_storage_buffers_per_shader_stage = r.storage_buffers;
    const auto e = mesh_view_layout_entries({0}, d);
    EXPECT_EQ(find(e, 8)->buffer.type, r.clusters);
    EXPECT_EQ(find(e, 8)->buffer.min_binding_size, r.cluster_objects_size);
    EXPECT_EQ(find(e, 10)->buffer.type, r.clusters);
    EXPECT_EQ(find(e, 14)->buffer.type, r.ranges);
  }
  MeshViewLayoutDevice arrays;
  arrays.max_storage_textures_per_shader_stage = 24;
  arrays.texture_binding_array = arrays.non_uniform_indexing = true;
  EXPECT_EQ(find(mesh_view_layout_entries({0}, arrays), 17)->count, std::optional<std::uint32_t>(8));
  EXPECT_EQ(find(mesh_view_layout_entries({0}, arrays), 21)->count, std::optional<std::uint32_t>(8));
  // 24 is the lowest limit that gives arrays of 8 textures; one less falls back to single textures
  // even though both indexing features are still on.
  arrays.max_storage_textures_per_shader_stage = 23;
  EXPECT_FALSE(find(mesh_view_layout_entries({0}, arrays), 18)->count.has_value());
}

// Checks which bindings each kind of mesh group has, then the uniform-buffer fallback and the
// batch size it depends on.
TEST(MeshGroupLayouts, EntriesPerKindAndBatchSize) {
  struct Row {
    MeshLayoutKind kind;
    std::vector<std::uint32_t> bindings;
  };
  // Skins add binding 1 and morphs 2 and 3. The motion kinds add 6 for a skin and 7 for a morph,
  // so the combined motion kind has both.
  const Row rows[] = {{MeshLayoutKind::ModelOnly, {0}},
                      {MeshLayoutKind::Lightmapped, {0, 4, 5}},
                      {MeshLayoutKind::Skinned, {0, 1}},
                      {MeshLayoutKind::SkinnedMotion, {0, 1, 6}},
                      {MeshLayoutKind::Morphed, {0, 2, 3}},
                      {MeshLayoutKind::MorphedMotion, {0, 2, 3, 7}},
                      {MeshLayoutKind::MorphedSkinned, {0, 1, 2, 3}},
                      {MeshLayoutKind::MorphedSkinnedMotion, {0, 1, 2, 3, 6, 7}}};
  for (const Row& r : rows) {
    auto e = mesh_layout_entries(r.kind, true);
    auto b = bindings_of(e);
    // Sorted first, so this checks the set of bindings and not the order in which the entries are
    // built.
    std::sort(b.begin(), b.end());
    EXPECT_EQ(b, r.bindings) << mesh_layout_label(r.kind);
    EXPECT_EQ(find(e, 0)->buffer.type, gpu::BufferBindingType::ReadOnlyStorage);
    EXPECT_EQ(find(e, 0)->buffer.min_binding_size, 160u);
    // Kinds without this binding skip the size check; the comparison of bindings above has already
    // failed if one that needs it lacks it.
    if (auto* j = find(e, 1)) {
      EXPECT_EQ(j->buffer.min_binding_size, 16384u);
    }
    if (auto* w = find(e, 7)) {
      EXPECT_EQ(w->buffer.min_binding_size, 256u);
    }
  }
  auto uniform = mesh_layout_entries(MeshLayoutKind::ModelOnly, false);
  EXPECT_EQ(uniform[0].buffer.type, gpu::BufferBindingType::Uniform);
  EXPECT_TRUE(uniform[0].buffer.has_dynamic_offset);
  // A minimum of 0 states no size in the layout. The size of a uniform batch varies with the
  // device's limits, so there is no single number to give.
  EXPECT_EQ(uniform[0].buffer.min_binding_size, 0u);

  gpu::Limits limits;
  limits.max_storage_buffers_per_shader_stage = 0;
  limits.max_uniform_buffer_binding_size = 65536;
  // 65536 / 160 is 409.6, rounded down to 409 whole elements so that the array fits in the
  // binding.
  EXPECT_EQ(per_object_batch_size(limits), std::optional<std::uint32_t>(409));
  limits.max_uniform_buffer_binding_size = 16u << 20;
  // The limit is now 16 MiB but the result is that of 1 MiB: 1048576 / 160 is 6553.6, rounded
  // down. Without a cap it would be 104857.
  EXPECT_EQ(per_object_batch_size(limits), std::optional<std::uint32_t>(6553));
  limits.max_storage_buffers_per_shader_stage = 8;
  // With storage buffers available no fixed array length is needed, so there is no batch size.
  EXPECT_FALSE(per_object_batch_size(limits).has_value());
}

// Checks which group a draw gets from its mesh, lightmap, skin, morph and motion flags, then the
// dynamic offsets to pass with that group.
TEST(MeshBindGroups, ChoiceAndDynamicOffsets) {
  namespace mb = quorvel_pbr::render::mesh_bind_groups;
  using MeshId = quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>;
  using ImageId = quorvel_asset::id::AssetId<quorvel_image::image::Image>;
  auto group = [] { return mb::BindGroup(gpu::BindGroup{}); };
  mb::MeshBindGroups groups;
  const MeshId morphed_mesh(quorvel_asset::id::Uuid::from_u128(0, 7)), plain_mesh(quorvel_asset::id::Uuid::from_u128(0, 8));
  const ImageId lightmap(quorvel_asset::id::Uuid::from_u128(0, 9));
  // Nothing has been prepared yet, so even a plain mesh gets null instead of a reference to an
  // empty group.
  EXPECT_EQ(groups.get(plain_mesh, std::nullopt, false, false, false), nullptr);
  groups.model_only = group();
  groups.skinned = mb::MeshBindGroupPair{group(), group()};
  groups.morphed[morphed_mesh] = mb::MeshBindGroupPair{group(), group()};
  groups.morphed_skinned[morphed_mesh] = mb::MeshBindGroupPair{group(), group()};
  groups.lightmapped[lightmap] = group();
  // Addresses are compared, so the result has to be the stored group itself. It points into groups
  // and is only good while that entry stays in place.
  EXPECT_EQ(groups.get(plain_mesh, std::nullopt, false, false, false), &*groups.model_only);
  EXPECT_EQ(groups.get(plain_mesh, lightmap, false, false, false), &groups.lightmapped.at(lightmap));
  // The skin wins over the lightmap, and the last flag picks the half of the pair with motion
  // vectors.
  EXPECT_EQ(groups.get(plain_mesh, lightmap, true, false, true), &groups.skinned->with_motion_vectors);
  // A morph wins over the skin and takes the mesh's pair with or without it; a morphed draw of a
  // mesh without its pair has none.
  EXPECT_EQ(groups.get(morphed_mesh, std::nullopt, true, true, false),
            &groups.morphed_skinned.at(morphed_mesh).without_motion_vectors);
  EXPECT_EQ(groups.get(morphed_mesh, lightmap, false, true, true), &groups.morphed.at(morphed_mesh).with_motion_vectors);
  // The plain group exists by now, but it lacks the morph bindings, so a failed morph lookup must
  // not fall back to it.
  EXPECT_EQ(groups.get(plain_mesh, std::nullopt, false, true, false), nullptr);

  struct Row {
    std::optional<std::uint32_t> uniform, skin, skin_prev, morph, morph_prev;
    bool motion;
    std::vector<std::uint32_t> offsets;
  };
  // Offsets come out in the order uniform, skin, morph, previous skin, previous morph, which is
  // ascending binding order. A previous offset is added only when motion is on and its current one
  // exists; if it is missing, 0 takes its place so the count still fits the layout. In the third
  // row the skin has no previous offset, giving 256, 768, 0, 512. The second row has motion off
  // and drops its 512.
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, {}},
      {320, 256, 512, std::nullopt, std::nullopt, false, {320, 256}},
      {std::nullopt, 256, std::nullopt, 768, 512, true, {256, 768, 0, 512}},
      {160, 256, 0, 256, std::nullopt, true, {160, 256, 256, 0, 0}},
  };
  for (const Row& r : rows) {
    const auto o = mb::mesh_bind_group_offsets(r.uniform, r.skin, r.skin_prev, r.morph, r.morph_prev, r.motion);
    // Only the first count values are meaningful, so the rest of the storage is left out of the
    // comparison.
    EXPECT_EQ(std::vector<std::uint32_t>(o.values.begin(), o.values.begin() + o.count), r.offsets);
  }
}

}  // namespace
}  // namespace mesh_pipeline_test
