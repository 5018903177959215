// The material plugin without a renderer, and the names the generic road prints.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/render/mesh_bind_groups.hpp"
#include "quorvel_pbr/render/mesh_extract.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"
#include "quorvel_render/batching/systems.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_render/tests/render_app_util.hpp"

namespace material_plugin_test {
namespace {

namespace mat = quorvel_pbr::material;
using quorvel_pbr::pbr_material::StandardMaterial;

// The plugin is added to an app that has no render app, and finish() runs before any lookup, so
// what is read here is the state left after set-up. Three things must hold without a GPU: the
// material collection contains the default handle's material, the renderer method resource exists,
// and the component's type is registered.
TEST(MaterialPlugin, WithoutARendererRegistersTheAssetAndItsComponent) {
  quorvel_app::App app;
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.finish();
  const auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
  // The default handle's material: sRGB (1, 0, 0.5), otherwise the default material.
  const StandardMaterial* pink = materials.get(quorvel_asset::id::AssetId<StandardMaterial>());
  ASSERT_NE(pink, nullptr);
  // The conversion leaves 0 and 1 as they are, so red and green can be compared exactly. Blue goes
  // through the sRGB curve: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.2140, which needs a
  // tolerance.
  const auto c = pink->base_color.to_linear();
  EXPECT_EQ(c.red, 1.0f);
  EXPECT_EQ(c.green, 0.0f);
  EXPECT_NEAR(c.blue, 0.214f, 1e-3f);
  // Compared with a freshly built material instead of a literal, so changing the default roughness
  // does not break this test.
  EXPECT_EQ(pink->perceptual_roughness, StandardMaterial{}.perceptual_roughness);
  EXPECT_EQ(app.world().resource<mat::DefaultOpaqueRendererMethod>().method, mat::OpaqueRendererMethod::Forward);
  // The lookup goes by the full path string, so registering the component under another module's
  // name would fail here even though the C++ type is the same.
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  EXPECT_TRUE(registry->get_with_type_path(
      "quorvel_pbr::mesh_material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>"));
}

// The expected names are written out as literals because they are what must stay stable: the
// template's own path, then its arguments' paths in angle brackets. Moving a type to another C++
// namespace must not change them by accident.
TEST(MaterialPlugin, NamesComposedFromTypePaths) {
  EXPECT_EQ(mat::MaterialPlugin<StandardMaterial>{}.name(),
            "quorvel_pbr::material::MaterialPlugin<quorvel_pbr::pbr_material::StandardMaterial>");
  EXPECT_EQ(quorvel_utils::type_path<mat::MaterialPipeline<StandardMaterial>>(),
            "quorvel_pbr::material::MaterialPipeline<quorvel_pbr::pbr_material::StandardMaterial>");
  EXPECT_EQ(quorvel_utils::type_path<mat::PreparedMaterial<StandardMaterial>>(),
            "quorvel_pbr::material::PreparedMaterial<quorvel_pbr::pbr_material::StandardMaterial>");
  using SetGroup2 = mat::SetMaterialBindGroup<StandardMaterial, 2>;
  // A value argument is printed as a plain number after a comma, so the same command set at
  // another group index gets a different name.
  EXPECT_EQ(quorvel_utils::type_path<SetGroup2>(),
            "quorvel_pbr::material::SetMaterialBindGroup<quorvel_pbr::pbr_material::StandardMaterial, 2>");
  using quorvel_ecs::system::function_system::SystemNameOf;
  // The function pointer is a template argument, so each instantiation of a generic system has its
  // own name, with the material's path included.
  EXPECT_EQ(SystemNameOf<&mat::extract_mesh_materials<StandardMaterial>>::value,
            "quorvel_pbr::material::extract_mesh_materials<quorvel_pbr::pbr_material::StandardMaterial>");
  EXPECT_EQ(SystemNameOf<&mat::queue_material_meshes<StandardMaterial>>::value,
            "quorvel_pbr::material::queue_material_meshes<quorvel_pbr::pbr_material::StandardMaterial>");
}

// The printed module can differ from the C++ namespace that holds the type. SkinIndices lives in
// mesh_skin_morph here but prints under render::skin, and MorphIndices from the same namespace
// prints under render::morph.
TEST(MaterialPlugin, MeshTypesAreNamedAsTheirModulesWriteThem) {
  namespace r = quorvel_pbr::render;
  using Component = mat::MeshMaterial3d<StandardMaterial>;
  quorvel_ecs::World world;
  // Registration alone gives the component an id and stores its name; no entity has to carry it.
  const auto id = world.register_component<Component>();
  EXPECT_EQ(world.components().get_info(id).name(),
            "quorvel_pbr::mesh_material::MeshMaterial3d<quorvel_pbr::pbr_material::StandardMaterial>");
  struct Case {
    std::string got;
    const char* want;
  };
  // The condition's case combines two mappings: a function found in quorvel_render::batching
  // prints under the ECS's common conditions, and its argument, written here as
  // MeshCpuInstanceBuffer, prints as the BatchedInstanceBuffer of MeshUniform. The last case shows
  // the same for a buffer type with two arguments.
  const Case cases[] = {
      {quorvel_utils::type_path<r::mesh_skin_morph::SkinIndices>(), "quorvel_pbr::render::skin::SkinIndices"},
      {quorvel_utils::type_path<r::mesh_skin_morph::MorphIndices>(), "quorvel_pbr::render::morph::MorphIndices"},
      {quorvel_utils::type_path<r::mesh_bind_groups::MeshBindGroups>(), "quorvel_pbr::render::mesh::MeshBindGroups"},
      {std::string(quorvel_ecs::system::function_system::SystemNameOf<
           &quorvel_render::batching::resource_exists<r::mesh::MeshCpuInstanceBuffer>>::value),
       "quorvel_ecs::schedule::condition::common_conditions::resource_exists<quorvel_render::batching::"
       "no_gpu_preprocessing::BatchedInstanceBuffer<quorvel_pbr::render::mesh::MeshUniform>>"},
      {quorvel_utils::type_path<r::mesh::MeshBatchedInstanceBuffers>(),
       "quorvel_render::batching::gpu_preprocessing::BatchedInstanceBuffers<quorvel_pbr::render::mesh::MeshUniform, "
       "quorvel_pbr::render::mesh::MeshInputUniform>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Takes the commands without a GPU pass.
class NoPass final : public quorvel_render::render_phase::draw_state::RenderPassCommands {
 public:
  // Every override is empty, so a test that uses this class can observe a panic or a return value
  // but not which commands were issued.
  void set_pipeline(const quorvel_render::render_resource::RenderPipeline&) override {}
  void set_bind_group(std::uint32_t, const quorvel_render::render_resource::BindGroup&,
                      std::span<const std::uint32_t>) override {}
  void set_vertex_buffer(std::uint32_t, const quorvel_render::render_resource::BufferSlice&) override {}
  void set_index_buffer(const quorvel_render::render_resource::BufferSlice&, gpu::IndexFormat) override {}
  void set_viewport(float, float, float, float, float, float) override {}
  void set_scissor_rect(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void set_push_constants(gpu::ShaderStages, std::uint32_t, std::span<const std::byte>) override {}
  void draw(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void draw_indexed(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {}
  void draw_indirect(const quorvel_render::render_resource::Buffer&, std::uint64_t) override {}
  void draw_indexed_indirect(const quorvel_render::render_resource::Buffer&, std::uint64_t) override {}
  void end() override {}
};

// Spells the name of a shared resource parameter. The resource's part comes from type_path, so
// only the wrapper is fixed text here.
template <class T>
std::string res_path() {
  return "quorvel_ecs::change_detection::Res<" + quorvel_utils::type_path<T>() + ">";
}

// The parameter tuple's name: the pipeline cache, `view` in the second place, the mesh group's
// set, the material's pair and the mesh draw's set.
std::string draw_params_name(const std::string& view) {
  namespace md = quorvel_pbr::render::mesh_draw;
  using quorvel_render::render_resource::pipeline_cache::PipelineCache;
  // The mesh instances are read by both the mesh group's set and the mesh draw's set, so the name
  // appears twice in the result.
  const std::string instances = res_path<quorvel_pbr::render::mesh_instances::RenderMeshInstances>();
  // The order and the nesting of the parentheses are part of the name: each command contributes
  // its own group, in the order the commands run. Only the last resource is wrapped in an Option,
  // which marks it as one that may be absent.
  return "(" + res_path<PipelineCache>() + ", " + view + ", (" +
         res_path<quorvel_pbr::render::mesh_bind_groups::MeshBindGroups>() + ", " + instances + ", " +
         res_path<quorvel_pbr::render::mesh_skin_morph::SkinIndices>() + ", " +
         res_path<quorvel_pbr::render::mesh_skin_morph::MorphIndices>() + ", " +
         res_path<quorvel_pbr::lightmap::RenderLightmaps>() + "), (" +
         res_path<quorvel_render::RenderAssets<mat::PreparedMaterial<StandardMaterial>>>() + ", " +
         res_path<mat::RenderMaterialInstances<StandardMaterial>>() + "), (" +
         res_path<quorvel_render::RenderAssets<quorvel_render::mesh::RenderMesh>>() + ", " + instances + ", " +
         res_path<quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer>() + ", " +
         res_path<PipelineCache>() + ", " + res_path<quorvel_render::mesh::allocator::MeshAllocator>() +
         ", core::option::Option<" + res_path<quorvel_pbr::render::gpu_preprocess::PreprocessPipelines>() + ">))";
}

// Both draw functions are built on a world that holds none of their resources. Construction must
// therefore register the parameters without fetching them, and leave the fetching to draw().
TEST(MaterialDrawFunctions, KeepAParameterStateOfTheirResources) {
  using quorvel_core_pipeline::core_3d::Opaque3d;
  using quorvel_pbr::render::light::Shadow;
  quorvel_ecs::World world;
  // Moves the tick away from its starting value, so that the check on last_run below shows it
  // follows the world's tick and is not a constant.
  for (int i = 0; i < 3; ++i) world.increment_change_tick();
  const mat::DrawMaterial<StandardMaterial, Opaque3d> main(world);
  const quorvel_pbr::prepass::PrepassDrawCommands<Shadow, StandardMaterial> prepass(world);
  // The main pass needs no view resource of its own, so its second place is the empty tuple; the
  // prepass reads its view bind group there.
  const std::string main_name = draw_params_name("()");
  const std::string prepass_name = draw_params_name(res_path<quorvel_pbr::prepass::PrepassViewBindGroup>());
  EXPECT_EQ(main.state().meta().name, main_name);
  EXPECT_EQ(prepass.state().meta().name, prepass_name);
  for (const quorvel_ecs::system::SystemMetadata* meta : {&main.state().meta(), &prepass.state().meta()}) {
    EXPECT_EQ(meta->last_run.get(), world.change_tick().get() + 1'036'800'000u);
    // Drawing only reads. An entry in the write set would claim exclusive access to a resource
    // that other draw functions share.
    EXPECT_TRUE(meta->access_set.union_access.resource_write_set.is_clear());
  }
  // Every resource is registered and read; none need exist yet.
  EXPECT_EQ(main.state().meta().access_set.parameter_accesses.size(), 14u);
  // The main count is 1 for the pipeline cache, 5 for the mesh group, 2 for the material and 6 for
  // the mesh draw, 14 in all, with the cache and the mesh instances counted at each of their two
  // uses. The prepass adds its view bind group, which makes 15.
  EXPECT_EQ(prepass.state().meta().access_set.parameter_accesses.size(), 15u);
  EXPECT_TRUE(world.components()
                  .get_resource_id(quorvel_ecs::component::type_id_of<quorvel_pbr::prepass::PrepassViewBindGroup>())
                  .has_value());

  // Drawing fetches them first: the first missing one stops it, and so does another world.
  NoPass commands;
  quorvel_render::render_phase::draw_state::TrackedRenderPass pass(gpu::Limits{}, commands);
  const std::string missing =
      " does not exist: " + quorvel_utils::type_path<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  // The pipeline cache comes first in the tuple, so it is the resource named in the message. The
  // placeholder entity and the default item are enough because the fetch fails before either
  // matters.
  EXPECT_PANIC((void)main.draw(world, pass, quorvel_ecs::PLACEHOLDER, Opaque3d{}),
               "Resource requested by " + main_name + missing);
  EXPECT_PANIC((void)prepass.draw(world, pass, quorvel_ecs::PLACEHOLDER, Shadow{}),
               "Resource requested by " + prepass_name + missing);
  // This world lacks the pipeline cache too, yet the message is about the mismatch, so the world
  // check has to come before the first fetch. Fetching first would look up ids that belong to
  // another world.
  quorvel_ecs::World other;
  EXPECT_PANIC((void)main.draw(other, pass, quorvel_ecs::PLACEHOLDER, Opaque3d{}),
               "Encountered a mismatched World. This SystemState was created from " + world.id().debug_format() +
                   ", but a method was called using " + other.id().debug_format() + ".");
}

// How many systems of the schedule carry this name.
template <class Label>
std::size_t count_systems(quorvel_app::App& app, Label label, const std::string& name) {
  // A label whose schedule was not created counts as zero systems, so the caller's comparison with
  // 1 fails instead of a null pointer being followed.
  auto* schedule = app.world().resource<quorvel_ecs::schedule::schedule::Schedules>().get(label);
  if (!schedule) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < schedule->graph().system_count(); ++i) {
    const auto& system = schedule->graph().system_at(i);
    // A slot of the graph can be empty, so it is tested before its name is read.
    if (system && system->name() == name) ++n;
  }
  return n;
}

// Runs the same set-up from three starting points: nothing there, a filled collection already
// inserted, and the asset type already registered. All three must end with one copy of each asset
// system.
TEST(MaterialPlugin, RegistersTheAssetTypeOnceAndKeepsACollectionInsertedBefore) {
  enum class Before { Nothing, Collection, Registration };
  using quorvel_ecs::system::make_system;
  // The names are taken from systems made of the same functions, so the count compares like with
  // like and does not depend on how names are spelled.
  const std::string events_name = make_system<&quorvel_asset::asset_events<StandardMaterial>>()->name();
  const std::string track_name = make_system<&quorvel_asset::track_assets<StandardMaterial>>()->name();
  for (Before before : {Before::Nothing, Before::Collection, Before::Registration}) {
    // A scoped enum cannot be streamed, so failures print its number: 0 for nothing, 1 for a
    // collection, 2 for a registration.
    const int label = static_cast<int>(before);
    // Both calls run again in each round, so they have to accept pools that already exist.
    render_test::init_pools();
    render_test::init_io_pool();
    quorvel_app::App app;
    app.add_plugins(quorvel_asset::AssetPlugin{});
    bare_pbr_app::provide_pbr_needs(app);
    // Stays empty except in the collection round, and so also selects the checks at the end.
    std::optional<quorvel_asset::AssetId<StandardMaterial>> kept;
    if (before == Before::Collection) {
      quorvel_asset::Assets<StandardMaterial> materials;
      // Only the id is kept. The handle returned by add is gone at the end of this statement,
      // before the collection is moved into the app.
      kept = materials.add(StandardMaterial{}).id();
      app.insert_resource(std::move(materials));
    } else if (before == Before::Registration) {
      // Makes the plugin's own registration the second one for this type. If it repeated the work,
      // the counts below would be 2.
      quorvel_asset::init_asset<StandardMaterial>(app);
    }
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    app.finish();
    // Zero would mean the type was not registered, for instance because an existing collection was
    // taken as proof that it was. Two would run the system twice per update.
    EXPECT_EQ(count_systems(app, quorvel_app::Last{}, events_name), 1u) << label;
    EXPECT_EQ(count_systems(app, quorvel_app::PreUpdate{}, track_name), 1u) << label;
    EXPECT_TRUE(
        app.world()
            .contains_resource<quorvel_ecs::event::Events<quorvel_asset::AssetLoadFailedEvent<StandardMaterial>>>())
        << label;
    if (kept) {
      const auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
      EXPECT_NE(materials.get(*kept), nullptr);
      // Its handles come from the server's provider for the type, which is the collection's.
      const auto lock = app.world().resource<quorvel_asset::AssetServer>().lock_infos();
      // The reference points into data guarded by the lock taken just above, so that lock has to
      // live until the end of this block.
      const auto& providers = app.world().resource<quorvel_asset::AssetServer>().infos_locked().handle_providers;
      const auto provider = providers.find(quorvel_ecs::component::type_id_of<StandardMaterial>());
      // Has to stop the test here, since the next check dereferences the iterator.
      ASSERT_NE(provider, providers.end());
      // With separate allocators the server and the collection could give the same id to two
      // different materials.
      EXPECT_EQ(provider->second.allocator(), materials.handle_provider().allocator());
    }
  }
}

}  // namespace
}  // namespace material_plugin_test
