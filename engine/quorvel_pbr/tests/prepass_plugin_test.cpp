// The prepass plugins of two material types in one render app: the shared work once, four draw
// functions per material at the next free ids, and each material's prepass pipeline specialised
// over the real mesh pipeline (view layout by motion vectors, mesh layout by skin and morph,
// the material's own shader and adjustment).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh_view_inputs.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "vertex_layout_support.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/prepass/prepass_plugin.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"

namespace prepass_plugin_test {

// A material with no bindings and no shaders of its own.
struct PlainMaterial {
  using Data = std::uint32_t;
  // This label takes no part in the prepass tests: the expected pipeline label for this material
  // is "prepass_pipeline", which does not come from here.
  static std::string_view bind_group_label() { return "PlainMaterial"; }
  // Must stay in step with as_bind_group, which creates a group with an empty list of entries for
  // this layout.
  static std::vector<gpu::BindGroupLayoutEntry> bind_group_layout_entries() { return {}; }
  // Empty refs here and in fragment_shader leave the prepass pipeline without a material shader,
  // which is why a masked depth-only key gives this material no fragment stage in the
  // specialisation test.
  static quorvel_pbr::material::ShaderRef vertex_shader() { return {}; }
  static quorvel_pbr::material::ShaderRef fragment_shader() { return {}; }
  quorvel_render::alpha::AlphaMode alpha_mode() const { return quorvel_render::alpha::AlphaMode::Opaque(); }
  quorvel_utils::Result<quorvel_pbr::material::AsBindGroupOutput<Data>, quorvel_pbr::material::AsBindGroupError>
  as_bind_group(const quorvel_pbr::material::BindGroupLayout& layout, const quorvel_render::renderer::RenderDevice& device,
                const quorvel_pbr::material::MaterialBindGroupParams&) const {
    // The group is created against the layout passed in, with no entries to match the empty layout
    // list. The trailing 0 is the material's Data, the same value the tests pass as the material
    // half of a pipeline key.
    return quorvel_pbr::material::AsBindGroupOutput<Data>{{}, device.create_bind_group({"plain", layout.gpu(), {}}), 0};
  }
};

// Stands in for the material plugins: the material pipeline the prepass one copies, and the
// prepared materials and instances the queues read.
template <class M>
class MaterialPipelineStandIn final : public quorvel_app::PluginBase<MaterialPipelineStandIn<M>> {
 public:
  void build(quorvel_app::App&) override {}
  // The work sits in finish rather than build because from_world reads the render world to make
  // the material pipeline, so what it reads has to be there first.
  void finish(quorvel_app::App& app) override {
    auto& world = app.require_sub_app(quorvel_render::RenderApp{}).world();
    // The pipeline is real, while the two resources after it start empty: there are no prepared
    // plain materials and no instances of them, so the queues find the resources but nothing to
    // draw with this material.
    world.insert_resource(quorvel_pbr::material::MaterialPipeline<M>::from_world(world));
    world.insert_resource(quorvel_render::RenderAssets<quorvel_pbr::material::PreparedMaterial<M>>{});
    world.insert_resource(quorvel_pbr::material::RenderMaterialInstances<M>{});
  }
};

}  // namespace prepass_plugin_test

// Placed at global scope with the full name. That qualified name is also the one expected inside
// PrepassPipeline<...> in the missing attribute message at the end of the specialisation test.
QUORVEL_TYPE(prepass_plugin_test::PlainMaterial);
QUORVEL_TYPE_TEMPLATE(prepass_plugin_test::MaterialPipelineStandIn);

namespace prepass_plugin_test {
namespace {

namespace pp = quorvel_pbr::prepass;
namespace mp = quorvel_pbr::render::mesh_pipeline;
using K = quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;

// Topology is a field of the key, not a single flag: 3 is the triangle list. The ull suffix makes
// the shift happen in 64 bits, the width of the key.
constexpr std::uint64_t kTriangles = 3ull << K::TOPOLOGY_SHIFT;

// Wraps the layout from the shared helper in a shared_ptr to const, the form in which the tests
// hand layouts to the pipelines and the cache.
std::shared_ptr<const quorvel_mesh::vertex::MeshVertexBufferLayout> layout_of(
    std::initializer_list<quorvel_mesh::vertex::MeshVertexAttribute> attributes) {
  return std::make_shared<const quorvel_mesh::vertex::MeshVertexBufferLayout>(vertex_layout_support::layout_of(attributes));
}

// Sets up one app with the core 3D pipeline, the PBR plugin and the plain material, in an order
// the id checks depend on: count the existing draw functions, add the standard material, then the
// plain one. Swapping the two materials would swap their expected ids.
class PrepassPlugins : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    // Has to come before the counting, since for_each_phase dereferences the DrawFunctions
    // resource of all four phases and does not check for null.
    core3d_test::add_core_3d(app);
    // The four ids the core pipeline's own draws already took, before any material's.
    for_each_phase([&](auto* functions) { before.push_back(functions->internal().functions.size()); });
    // The PBR plugin's standard material plugin adds its prepass plugins first.
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    // Gives the plain material the resources its prepass plugins work from. The standard material
    // needs no such step, because PbrPlugin brings its own material plugin.
    app.add_plugins(MaterialPipelineStandIn<PlainMaterial>{});
    // Through the hook the material plugin calls.
    quorvel_pbr::material::MaterialPrepassHook<PlainMaterial>::add_plugins(app, true, false);
    core3d_test::start(app);
    // These inputs go straight into the render world once the app has started, ready for the
    // frames that the last test runs.
    mesh_view_inputs::insert(rw());
    const auto& device = core3d_test::gpu_context().resources.device;
    // An 8 by 8 single-sample texture that can be rendered to. It is a fixture member so that it
    // outlives SetUp and is still there while the test body runs frames.
    output = device.create_texture({"output", {8, 8, 1}, 1, 1, gpu::TextureDimension::D2,
                                    gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureUsages::RENDER_ATTACHMENT, {}});
    // Registers the view under key 1, the number the last test's camera names as its target. Size
    // and format are given again by hand and must agree with the texture created above.
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[1] = {
        output.create_view(), 8, 8, gpu::TextureFormat::Rgba8UnormSrgb};
  }
  quorvel_ecs::World& rw() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // Calls f with a pointer to each phase's DrawFunctions. The pointer types differ, so callers
  // pass generic lambdas. The order is a contract: opaque prepass, masked prepass, opaque
  // deferred, masked deferred. The counts in before and both id lists are indexed by it.
  template <class F>
  void for_each_phase(F&& f) {
    using quorvel_render::render_phase::DrawFunctions;
    f(rw().get_resource<DrawFunctions<pp::Opaque3dPrepass>>());
    f(rw().get_resource<DrawFunctions<pp::AlphaMask3dPrepass>>());
    f(rw().get_resource<DrawFunctions<pp::Opaque3dDeferred>>());
    f(rw().get_resource<DrawFunctions<pp::AlphaMask3dDeferred>>());
  }
  quorvel_app::App app;
  // Draw function counts per phase, in for_each_phase order, taken before a material was added.
  std::vector<std::size_t> before;
  quorvel_render::render_resource::Texture output;
};

TEST_F(PrepassPlugins, TheSharedWorkOnceAndFourDrawFunctionsPerMaterial) {
  EXPECT_TRUE(app.world().contains_resource<pp::AnyPrepassPluginLoaded>());
  // The call reports whether it did the work. A second material must get false, otherwise the
  // previous-frame systems would be added twice.
  EXPECT_FALSE(pp::add_previous_frame_systems(app)) << "already done by the first material";
  for (const char* phase : {"Opaque3dPrepass", "AlphaMask3dPrepass"}) {
    EXPECT_TRUE(app.main().plugin_names().contains(
        std::string("quorvel_render::render_phase::BinnedRenderPhasePlugin<quorvel_core_pipeline::prepass::") + phase +
        ", quorvel_pbr::render::mesh_pipeline::MeshPipeline>"))
        << phase;
  }
  const auto& standard = rw().resource<pp::PrepassDrawFunctions<StandardMaterial>>();
  const auto& plain = rw().resource<pp::PrepassDrawFunctions<PlainMaterial>>();
  // Listed in the same order as for_each_phase, so that index i means the same phase here, in
  // plain_ids and in before.
  const std::vector<std::uint32_t> standard_ids = {standard.opaque_prepass.index, standard.alpha_mask_prepass.index,
                                                   standard.opaque_deferred.index, standard.alpha_mask_deferred.index};
  const std::vector<std::uint32_t> plain_ids = {plain.opaque_prepass.index, plain.alpha_mask_prepass.index,
                                                plain.opaque_deferred.index, plain.alpha_mask_deferred.index};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Ids count up from zero, so the next free id equals the old count. With 1 function already in
    // a phase, the standard material gets 1, the plain material gets 2, and the final count is 3.
    EXPECT_EQ(standard_ids[i], before[i]) << "the next free id of its phase";
    EXPECT_EQ(plain_ids[i], before[i] + 1);
  }
  std::size_t i = 0;
  // The lambda runs once per phase and moves i along with it, so this fails if a material
  // registered a function twice or left one out.
  for_each_phase([&](auto* functions) { EXPECT_EQ(functions->internal().functions.size(), before[i++] + 2); });
  EXPECT_TRUE(rw().contains_resource<pp::PrepassViewBindGroup>());
  EXPECT_TRUE(rw().contains_resource<pp::PrepassPipeline<StandardMaterial>>());
  EXPECT_TRUE(rw().contains_resource<pp::PrepassPipeline<PlainMaterial>>());
  EXPECT_EQ(quorvel_utils::type_path<pp::PrepassPlugin<StandardMaterial>>(),
            "quorvel_pbr::prepass::PrepassPlugin<quorvel_pbr::pbr_material::StandardMaterial>");
}

TEST_F(PrepassPlugins, EachMaterialsPipelineSpecialisesOverTheMeshPipeline) {
  const auto& standard = rw().resource<pp::PrepassPipeline<StandardMaterial>>();
  const auto& plain = rw().resource<pp::PrepassPipeline<PlainMaterial>>();
  const auto& mesh = rw().resource<mp::MeshPipeline>();
  // Despite its name this layout also has normals and one UV set.
  const auto positions = layout_of({Mesh::ATTRIBUTE_POSITION, Mesh::ATTRIBUTE_NORMAL, Mesh::ATTRIBUTE_UV_0});
  // Leaves normals out on purpose: the last check needs a mesh that cannot serve a normal prepass.
  const auto skinned = layout_of({Mesh::ATTRIBUTE_POSITION, Mesh::ATTRIBUTE_JOINT_INDEX, Mesh::ATTRIBUTE_JOINT_WEIGHT});
  const std::uint64_t masked = K::DEPTH_PREPASS | K::MAY_DISCARD | kTriangles;

  // A masked depth-only key: the standard material's own fragment stage, none for the other.
  auto d = standard.specialize({{masked}, {}}, positions);
  ASSERT_TRUE(d.is_ok());
  ASSERT_TRUE(d.value().fragment);
  EXPECT_EQ(d.value().fragment->shader.id(),
            quorvel_asset::id::UntypedAssetId(quorvel_pbr::render::shader_library::pbr_prepass_shader_id()));
  EXPECT_EQ(d.value().label, "pbr_prepass_pipeline");
  ASSERT_EQ(d.value().layout.size(), 3u);
  // Bind group order is view, mesh, material. Comparing ids shows that the prepass pipeline shares
  // the mesh pipeline's layout objects instead of making equal ones.
  EXPECT_EQ(d.value().layout[0].id(), standard.view_layouts.no_motion_vectors.id());
  EXPECT_EQ(d.value().layout[1].id(), mesh.mesh_layouts.get(mp::MeshLayoutKind::ModelOnly).id());
  EXPECT_EQ(d.value().layout[2].id(), standard.material_layout.id());
  auto p = plain.specialize({{masked}, 0}, positions);
  ASSERT_TRUE(p.is_ok());
  // MAY_DISCARD alone does not bring in a fragment stage; it takes a material shader that can do
  // the discarding.
  EXPECT_FALSE(p.value().fragment);
  EXPECT_EQ(p.value().label, "prepass_pipeline");

  // Motion vectors on a skinned mesh: the three-binding view layout and the skinned motion
  // layout, joints at 5 and 6.
  auto s = plain.specialize({{K::MOTION_VECTOR_PREPASS | kTriangles}, 0}, skinned);
  ASSERT_TRUE(s.is_ok());
  EXPECT_EQ(s.value().layout[0].id(), plain.view_layouts.motion_vectors.id());
  EXPECT_EQ(s.value().layout[1].id(), mesh.mesh_layouts.get(mp::MeshLayoutKind::SkinnedMotion).id());
  std::vector<std::uint32_t> locations;
  for (const auto& a : s.value().vertex.buffers[0].attributes) locations.push_back(a.shader_location);
  // The key asks for neither normals nor a deferred pass, so position at 0 and the two joint
  // attributes are the whole list.
  EXPECT_EQ(locations, (std::vector<std::uint32_t>{0, 5, 6}));

  // A normal prepass on a mesh without normals: the cache names the prepass pipeline.
  auto& cache = *rw().get_resource_mut<pp::SpecializedPrepassPipelines<PlainMaterial>>();
  // Goes through the cache rather than calling specialize directly, because the cache is what adds
  // the pipeline type to the error.
  auto missing = cache.specialize(rw().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>(), plain,
                                  {{K::NORMAL_PREPASS | kTriangles}, 0}, skinned);
  ASSERT_TRUE(missing.is_err());
  EXPECT_EQ(missing.error().display_format(),
            "Mesh is missing requested attribute: Vertex_Normal (MeshVertexAttributeId(1), pipeline type: "
            "Some(\"quorvel_pbr::prepass::PrepassPipeline<prepass_plugin_test::PlainMaterial>\"))");
}

TEST_F(PrepassPlugins, FramesWithAMotionVectorCameraMakeBothViewGroups) {
  quorvel_render::camera::Camera c;
  c.target = quorvel_render::camera::RenderTarget::texture_view({1});
  // The camera asks for depth and motion vectors but not normals, and draws no meshes, so the
  // groups come from the view alone.
  app.world().spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c,
                               quorvel_core_pipeline::prepass::DepthPrepass{},
                               quorvel_core_pipeline::prepass::MotionVectorPrepass{}});
  app.update();
  app.update();
  app.update();
  // Checked after three updates, so the test does not fix the frame on which the groups first
  // appear. Both must exist although the one camera spawned here uses motion vectors.
  const auto& groups = rw().resource<pp::PrepassViewBindGroup>();
  EXPECT_TRUE(groups.no_motion_vectors);
  EXPECT_TRUE(groups.motion_vectors);
}

}  // namespace
}  // namespace prepass_plugin_test
