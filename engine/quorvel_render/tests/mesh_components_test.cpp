// The mesh components and the mesh plugins as the render plugin adds them, and the types the
// render plugin registers for scenes and inspectors.
#include <gtest/gtest.h>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/camera/plugin.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "reflected_registration.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace {

using quorvel_asset::Handle;
using quorvel_mesh::mesh::Mesh;
using quorvel_render::mesh::Mesh2d;
using quorvel_render::mesh::Mesh3d;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

// Spawns C in two ways to show that the transforms come with the component itself: the world is a
// fresh one to which no plugin has been applied, so whatever else the entity carries was brought
// in by C. C must be default constructible and have a mesh `handle` member.
template <class C>
void check_requirements() {
  quorvel_ecs::World world;
  auto bare = world.spawn(std::tuple{C{}}).id();
  // A default component holds a weak handle with the same id as Handle<Mesh>(), so spawning one
  // bare needs no asset storage in the world.
  EXPECT_TRUE(world.get<C>(bare)->handle.is_weak());
  EXPECT_EQ(world.get<C>(bare)->handle.id(), Handle<Mesh>().id());
  // The null checks are ASSERTs because the next line dereferences the pointer, and a failed
  // ASSERT leaves the function first.
  ASSERT_NE(world.get<Transform>(bare), nullptr);
  EXPECT_EQ(*world.get<Transform>(bare), Transform{});
  ASSERT_NE(world.get<GlobalTransform>(bare), nullptr);
  EXPECT_EQ(*world.get<GlobalTransform>(bare), GlobalTransform{});

  // The translation differs from Transform{} on purpose: if inserting C put a default Transform
  // over the one already there, the comparison below would fail.
  const Transform placed = Transform::from_xyz(1, 2, 3);
  auto given = world.spawn(std::tuple{placed}).id();
  world.entity_mut(given).insert(C{});
  EXPECT_EQ(*world.get<Transform>(given), placed);
  // This entity had no GlobalTransform before C went in, so one insertion keeps the component that
  // was there and adds the one that was not.
  ASSERT_NE(world.get<GlobalTransform>(given), nullptr);
}

TEST(MeshComponents, BringTheirTransforms) {
  check_requirements<Mesh3d>();
  check_requirements<Mesh2d>();
}

// A headless application: no renderer, so only the main-world registrations happen.
void build_headless(quorvel_app::App& app) {
  render_test::init_io_pool();
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_render::RenderPlugin render;
  quorvel_render::settings::GpuSettings no_gpu;
  // With no backend to pick from there is no adapter or device, and the render sub-application is
  // not created; TheRenderPluginAddsThemOnce checks that by its label.
  no_gpu.backends = std::nullopt;
  render.renderer_source = quorvel_render::RendererSource::from_settings(no_gpu);
  app.add_plugins(std::move(render));
}

TEST(MeshPlugins, TheRenderPluginAddsThemOnce) {
  quorvel_app::App app;
  build_headless(app);
  EXPECT_TRUE(app.world().contains_resource<quorvel_asset::Assets<Mesh>>());
  EXPECT_TRUE(
      app.world().contains_resource<quorvel_asset::Assets<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>>());
  EXPECT_EQ(app.sub_app_by_label(quorvel_render::RenderApp{}), nullptr);
  {
    // The inner block ends the life of the registry's read guard before the add_plugins calls
    // below, so it is not held while a plugin is being added.
    auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
    const auto* mesh3d = registry->get_with_short_type_path("Mesh3d");
    ASSERT_NE(mesh3d, nullptr);
    // Being registered is not enough to insert a component by reflection: the registration must
    // also carry the component operations as type data.
    EXPECT_NE(mesh3d->data<quorvel_ecs::reflect::component::ReflectedComponentOps>(), nullptr);
  }
  // The panic is the proof that the render plugin already added each plugin: a second add of the
  // same one is refused, and the message gives the plugin's full type name.
  EXPECT_PANIC(app.add_plugins(quorvel_render::mesh::MeshPlugin{}),
               "Error adding plugin quorvel_render::mesh::MeshPlugin: : plugin was already added in application");
  EXPECT_PANIC(app.add_plugins(quorvel_render::mesh::MorphPlugin{}),
               "Error adding plugin quorvel_render::mesh::MorphPlugin: : plugin was already added in application");
}

// Each type's registration as a scene file, an inspector or `construct_from_reflected` reads
// it; then a reflected value goes in through its component or resource data and comes back.
TEST(RenderPluginReflection, RegistersItsTypesWithTheirTypeData) {
  namespace qr = quorvel_reflect;
  using quorvel_ecs::Entity;
  using quorvel_render::camera::manual_texture_view::ManualTextureViewHandle;
  using quorvel_render::globals::GlobalsUniform;
  using quorvel_render::view::Msaa;
  using reflected_registration::Shape;
  using Kind = qr::type_info::ValueKind;
  quorvel_app::App app;
  build_headless(app);
  // The camera plugin (whose clear colour it inserts) unless the render plugin added it.
  if (!app.world().contains_resource<quorvel_render::camera::clear_color::ClearColor>())
    app.add_plugins(quorvel_render::camera::CameraPlugin{});
  // The registry is read only after the last plugin is in, since the guard from read() lives to
  // the end of the test and adding plugins can register more types.
  const auto& shared = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>();
  auto registry = shared.read();

  // One type path with the whole shape expected under it, so that a single comparison covers the
  // kind, the names and the flags.
  struct Case {
    const char* path;
    Shape shape;
  };
  // What the list of names holds depends on the kind: field names for a struct, variant names for
  // an enum, and for the tuple struct, whose field has no name, the field's type.
  const Case cases[] = {
      {"quorvel_render::globals::GlobalsUniform",
       {Kind::Struct, {"time", "delta_time", "frame_count"}, false, true, true, false}},
      {"quorvel_render::sync_world::SyncToRenderWorld", {Kind::Struct, {}, true, false, true, false}},
      {"quorvel_mesh::skinning::SkinnedMesh",
       {Kind::Struct, {"inverse_bindposes", "joints"}, true, false, false, true}},
      {"quorvel_render::view::Msaa", {Kind::Enum, {"Off", "Sample2", "Sample4", "Sample8"}, true, false, true, false}},
      {"quorvel_render::camera::manual_texture_view::ManualTextureViewHandle",
       {Kind::TupleStruct, {"u32"}, true, false, true, false}},
  };
  for (const Case& c : cases) {
    // The path is added to each failure message of this round; without it a mismatch would not say
    // which row it came from.
    SCOPED_TRACE(c.path);
    const qr::TypeRegistration* r = registry->get_with_type_path(c.path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reflected_registration::shape_of(*r), c.shape);
  }
  // The loop above has already asserted that this path is registered, so the pointer is used
  // without another check.
  const qr::TypeRegistration* globals = registry->get_with_type_path("quorvel_render::globals::GlobalsUniform");
  // The full path splits into the module and the short name:
  // quorvel_render::globals::GlobalsUniform gives quorvel_render::globals and GlobalsUniform.
  EXPECT_EQ(globals->type_info().type_paths().module_path(), std::optional<std::string_view>("quorvel_render::globals"));
  EXPECT_EQ(globals->type_info().type_paths().short_path(), "GlobalsUniform");
  // The joints' list and the field types come along.
  EXPECT_TRUE(registry->contains(qr::type_id<std::vector<Entity>>()));
  EXPECT_TRUE(registry->contains(
      qr::type_id<quorvel_asset::Handle<quorvel_mesh::skinning::SkinnedMeshInverseBindposes>>()));
  // The tuple struct's u32 and the uniform's frame count depend on this registration when a value
  // is taken apart field by field.
  EXPECT_TRUE(registry->contains(qr::type_id<std::uint32_t>()));

  // Defaults as the registry builds them.
  auto default_of = [&](const char* path) { return registry->get_with_type_path(path)->data<qr::ReflectDefault>()->make_default(); };
  // The box from make_default() is a temporary that lives until the end of the whole comparison,
  // so the concrete pointer taken from it is still good when it is dereferenced.
  EXPECT_EQ(*default_of("quorvel_render::globals::GlobalsUniform")->try_as_concrete<GlobalsUniform>(), GlobalsUniform{});
  // The default is four samples and not the first variant, Off, so a default that merely picked
  // index 0 would show here.
  EXPECT_EQ(*default_of("quorvel_render::view::Msaa")->try_as_concrete<Msaa>(), Msaa::Sample4);
  EXPECT_EQ(default_of("quorvel_render::camera::manual_texture_view::ManualTextureViewHandle")
                ->try_as_concrete<ManualTextureViewHandle>()
                ->value,
            0u);

  // Reflected values of the file's kind (not the types themselves) go in and come back.
  quorvel_ecs::World world;
  // This world is separate from the application's: the registry supplies the type data, and the
  // components and the resource are written here, where nothing has been set up beforehand.
  const Entity joint = world.spawn_empty().id();
  const Entity e = world.spawn_empty().id();
  // Looks up the component operations by type path, inserts the reflected value on `e`, then reads
  // the component back as a reflected box. A type without the operations gives a recorded failure
  // and an empty box; ASSERT cannot be used here because it returns without a value, and this
  // lambda returns one.
  auto insert = [&](const char* path, const qr::ReflectedValue& value) {
    const auto* ops = registry->get_with_type_path(path)->data<quorvel_ecs::reflect::ReflectedComponentOps>();
    if (!ops) {
      ADD_FAILURE() << path;
      return qr::Box();
    }
    auto entity = world.entity_mut(e);
    ops->insert(entity, value, *registry);
    return quorvel_ecs::reflect::component::reflect_component(*ops, world, e);
  };
  // The type has no fields, so an empty dynamic struct is a complete value for it.
  EXPECT_NE(insert("quorvel_render::sync_world::SyncToRenderWorld", qr::DynamicStruct{}), nullptr);
  EXPECT_TRUE(world.get<quorvel_render::sync_world::SyncToRenderWorld>(e));
  // The variant is given by name and index, and both must agree with the registered order Off,
  // Sample2, Sample4, Sample8, where Sample8 is index 3. It also differs from the default, so the
  // value read back must have come from the insert.
  insert("quorvel_render::view::Msaa", qr::DynamicEnum("Sample8", 3));
  EXPECT_EQ(*world.get<Msaa>(e), Msaa::Sample8);
  qr::DynamicTupleStruct handle;
  // Fields of a tuple struct are matched by position; this one becomes `value`.
  handle.insert(qr::reflect_box(std::uint32_t{3}));
  insert("quorvel_render::camera::manual_texture_view::ManualTextureViewHandle", handle);
  EXPECT_EQ(world.get<ManualTextureViewHandle>(e)->value, 3u);
  quorvel_mesh::skinning::SkinnedMesh skinned;
  // Two different entities, so that a list that lost or swapped its joints would not compare
  // equal.
  skinned.joints = {joint, e};
  insert("quorvel_mesh::skinning::SkinnedMesh", *qr::reflect_box(skinned)->clone_value());
  EXPECT_EQ(world.get<quorvel_mesh::skinning::SkinnedMesh>(e)->joints, (std::vector<Entity>{joint, e}));

  qr::DynamicStruct uniform;
  uniform.insert("time", 1.5f);
  uniform.insert("delta_time", 0.25f);
  // The field is a u32, so the value is given as exactly that type and not as a plain int.
  uniform.insert("frame_count", std::uint32_t{7});
  const auto* resource =
      registry->get_with_type_path("quorvel_render::globals::GlobalsUniform")->data<quorvel_ecs::reflect::ReflectedResourceOps>();
  // The world has no GlobalsUniform at this point, so the write has to create the resource and not
  // only update one.
  resource->write_reflected(world, uniform, *registry);
  ASSERT_TRUE(world.contains_resource<GlobalsUniform>());
  // 1.5 and 0.25 have exact binary forms, which makes an exact comparison of the floats sound.
  EXPECT_EQ(world.resource<GlobalsUniform>(), (GlobalsUniform{1.5f, 0.25f, 7}));
  EXPECT_NE(resource->reflect(world), nullptr);
}

}  // namespace
