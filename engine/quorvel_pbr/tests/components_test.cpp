// What the author-facing components bring along, and their reflected forms: the registrations
// scene files, inspectors and `construct_from_reflected` read, and a scene file that names them.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/tests/reflected_registration.hpp"
#include "quorvel_scene/tests/scene_support.hpp"

namespace components_test {
namespace {

// Each spawn names a single component, so whatever else `get` finds on that entity was added as a
// requirement of that component. `get` gives a pointer, and EXPECT_TRUE passes when it is not
// null.
TEST(PerViewComponents, RequiredComponentsComeAlong) {
  quorvel_ecs::World world;
  const auto probe = world.spawn(std::tuple{quorvel_pbr::light_probe::LightProbe{}}).id();
  EXPECT_TRUE(world.get<quorvel_transform::components::transform::Transform>(probe));
  EXPECT_TRUE(world.get<quorvel_render::view::visibility::Visibility>(probe));
  const auto camera = world.spawn(std::tuple{quorvel_pbr::ssr::ScreenSpaceReflections{}}).id();
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::DepthPrepass>(camera));
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::DeferredPrepass>(camera));
  // A fresh entity rather than `camera`: that one already has a DepthPrepass through its
  // reflections, which would hide a missing requirement here.
  const auto occluded = world.spawn(std::tuple{quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion{}}).id();
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::DepthPrepass>(occluded));
  EXPECT_TRUE(world.get<quorvel_core_pipeline::prepass::NormalPrepass>(occluded));
}

// The lookups go by full type path, the same string a scene file uses as a key, so renaming or
// moving a type without keeping its path fails here. EXPECT rather than ASSERT lets one run report
// every path that is absent.
TEST(PerViewComponents, TheirTypesAreRegisteredWithoutARenderApp) {
  quorvel_app::App app;
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  const auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  for (const char* path :
       {"quorvel_pbr::fog::DistanceFog", "quorvel_pbr::fog::FogFalloff", "quorvel_pbr::light_probe::LightProbe",
        "quorvel_pbr::light_probe::environment_map::EnvironmentMapLight",
        "quorvel_pbr::light_probe::irradiance_volume::IrradianceVolume", "quorvel_pbr::ssr::ScreenSpaceReflections",
        "quorvel_pbr::ssao::ScreenSpaceAmbientOcclusion", "quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel"})
    EXPECT_TRUE(registry->get_with_type_path(path)) << path;
}

namespace qr = quorvel_reflect;
using quorvel_ecs::Entity;
using reflected_registration::Shape;
using Kind = qr::type_info::ValueKind;

// The physically based and wireframe plugins in an app without a renderer.
void add_pbr_and_wireframe(quorvel_app::App& app) {
  // What the plugins rely on goes in before they do. Both reflection tests below build their app
  // here, so a plugin added to this function widens the registry that both of them read.
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  app.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
}

// Table test: `shape_of` reduces a registration to a Shape, which is compared whole with the
// expected one. A field added, renamed or removed in a listed type therefore needs its row changed
// too.
TEST(LightAndWireframeReflection, RegistrationsCarryTheirComponentAndResourceData) {
  quorvel_app::App app;
  add_pbr_and_wireframe(app);
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  struct Case {
    const char* path;
    // Kind first, then names: the fields of a struct, the variants of an enum, or the field's type
    // path for a tuple struct. Of the flags, the first is for component data and the second for
    // resource data; each row sets exactly one of these two, as AmbientLight does with false, true
    // and PointLight with true, false.
    Shape shape;
  };
  // The eight fields that point and spot lights have in common. The point light row uses them as
  // they are; `spot` copies them and appends its two angles, giving ten.
  const std::vector<std::string> shadowed = {"color", "intensity", "range", "radius", "shadows_enabled",
                                             "shadow_depth_bias", "shadow_normal_bias", "shadow_map_near_z"};
  std::vector<std::string> spot = shadowed;
  spot.insert(spot.end(), {"outer_angle", "inner_angle"});
  const Case cases[] = {
      {"quorvel_pbr::light::ambient_light::AmbientLight", {Kind::Struct, {"color", "brightness"}, false, true, true}},
      {"quorvel_pbr::light::cascade::CascadeShadowConfig",
       {Kind::Struct, {"bounds", "overlap_proportion", "minimum_distance"}, true, false, true}},
      {"quorvel_pbr::light::cascade::Cascades", {Kind::Struct, {"cascades"}, true, false, true}},
      {"quorvel_pbr::bundle::CascadesVisibleEntities", {Kind::Struct, {"entities"}, true, false, false}},
      {"quorvel_pbr::bundle::VisibleMeshEntities", {Kind::Struct, {"entities"}, true, false, true}},
      {"quorvel_pbr::cluster::ClusterConfig", {Kind::Enum, {"None", "Single", "XYZ", "FixedZ"}, true, false, true}},
      {"quorvel_pbr::bundle::CubemapVisibleEntities", {Kind::Struct, {"data"}, true, false, true}},
      {"quorvel_pbr::light::directional_light::DirectionalLight",
       {Kind::Struct, {"color", "illuminance", "shadows_enabled", "shadow_depth_bias", "shadow_normal_bias"}, true,
        false, true}},
      {"quorvel_pbr::light::DirectionalLightShadowMap", {Kind::Struct, {"size"}, false, true, true}},
      {"quorvel_pbr::light::NotShadowCaster", {Kind::Struct, {}, true, false, true}},
      {"quorvel_pbr::light::NotShadowReceiver", {Kind::Struct, {}, true, false, true}},
      {"quorvel_pbr::light::point_light::PointLight", {Kind::Struct, shadowed, true, false, true}},
      {"quorvel_pbr::light::PointLightShadowMap", {Kind::Struct, {"size"}, false, true, true}},
      {"quorvel_pbr::light::spot_light::SpotLight", {Kind::Struct, spot, true, false, true}},
      {"quorvel_pbr::light::ShadowFilteringMethod",
       {Kind::Enum, {"Hardware2x2", "Gaussian", "Temporal"}, true, false, true}},
      {"quorvel_pbr::material::DefaultOpaqueRendererMethod",
       {Kind::TupleStruct, {"quorvel_pbr::material::OpaqueRendererMethod"}, false, true, true}},
      {"quorvel_pbr::wireframe::Wireframe", {Kind::Struct, {}, true, false, true}},
      {"quorvel_pbr::wireframe::NoWireframe", {Kind::Struct, {}, true, false, true}},
      {"quorvel_pbr::wireframe::WireframeConfig", {Kind::Struct, {"global", "default_color"}, false, true, true}},
      {"quorvel_pbr::wireframe::WireframeColor", {Kind::Struct, {"color"}, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const qr::TypeRegistration* r = registry->get_with_type_path(c.path);
    // Guards the dereference on the next line. A failed ASSERT leaves the whole test, so the rows
    // after a missing type go unchecked in that run; the trace names the path.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(reflected_registration::shape_of(*r), c.shape);
  }
  // The field types come along.
  for (const char* path : {"quorvel_pbr::light::cascade::Cascade", "quorvel_color::color::Color",
                           "quorvel_pbr::material::OpaqueRendererMethod"})
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  // The filtering method's default is not its first variant.
  const auto* method = registry->get_with_type_path("quorvel_pbr::light::ShadowFilteringMethod");
  // The default is built through the type data, as a reader knowing only the path would do it,
  // then cast back to the concrete enum. Gaussian is second in the table's row, so a default that
  // merely took the first variant would give Hardware2x2 and fail.
  EXPECT_EQ(*method->data<qr::ReflectDefault>()->make_default()->try_as_concrete<quorvel_pbr::light::ShadowFilteringMethod>(),
            quorvel_pbr::light::ShadowFilteringMethod::Gaussian);
}

// Reflected values of the kinds a file gives go in through the type data and come back.
TEST(LightAndWireframeReflection, ValuesGoInThroughTheirTypeData) {
  using namespace quorvel_pbr;
  quorvel_app::App app;
  add_pbr_and_wireframe(app);
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  // Values go into this separate world, while the registry comes from the app. No plugin has
  // touched it, so what the checks find was put there through the type data.
  quorvel_ecs::World world;
  const Entity mesh = world.spawn_empty().id();
  const Entity e = world.spawn_empty().id();
  // The ASSERT inside leaves only this lambda, not the test, and then nothing is inserted. That is
  // why the calls below are followed by their own check on the component, ahead of any
  // dereference.
  auto insert = [&](const char* path, const qr::ReflectedValue& value) {
    const auto* ops = registry->get_with_type_path(path)->data<quorvel_ecs::reflect::ReflectedComponentOps>();
    ASSERT_NE(ops, nullptr) << path;
    auto entity = world.entity_mut(e);
    ops->insert(entity, value, *registry);
  };
  // A partial value: only `range` is given. After the insert it reads 5, while `intensity`, which
  // was left out, must equal that of a default-built PointLight.
  qr::DynamicStruct point;
  point.insert("range", 5.0f);
  insert("quorvel_pbr::light::point_light::PointLight", point);
  ASSERT_NE(world.get<light::PointLight>(e), nullptr);
  EXPECT_EQ(world.get<light::PointLight>(e)->range, 5.0f);
  EXPECT_EQ(world.get<light::PointLight>(e)->intensity, light::PointLight{}.intensity);
  bundle::CubemapVisibleEntities faces;
  // Only one face gets an entry, so the comparison also fails if the list comes back under another
  // face.
  faces.get_mut(2).push_back(mesh);
  insert("quorvel_pbr::bundle::CubemapVisibleEntities", *qr::reflect_box(faces)->clone_value());
  ASSERT_NE(world.get<bundle::CubemapVisibleEntities>(e), nullptr);
  EXPECT_EQ(*world.get<bundle::CubemapVisibleEntities>(e), faces);
  bundle::CascadesVisibleEntities cascades;
  // One key with two lists, the first holding an entity and the second empty: equality fails if
  // the empty one is dropped on the way.
  cascades.entities[mesh] = {bundle::VisibleMeshEntities{{mesh}}, bundle::VisibleMeshEntities{}};
  insert("quorvel_pbr::bundle::CascadesVisibleEntities", *qr::reflect_box(cascades)->clone_value());
  ASSERT_NE(world.get<bundle::CascadesVisibleEntities>(e), nullptr);
  EXPECT_EQ(*world.get<bundle::CascadesVisibleEntities>(e), cascades);
  // No field is given at all, so `cascades` must fall back to its default, an empty collection.
  insert("quorvel_pbr::light::cascade::Cascades", qr::DynamicStruct{});
  ASSERT_NE(world.get<light::Cascades>(e), nullptr);
  EXPECT_TRUE(world.get<light::Cascades>(e)->cascades.empty());
  insert("quorvel_pbr::wireframe::Wireframe", qr::DynamicStruct{});
  EXPECT_TRUE(world.get<wireframe::Wireframe>(e));

  const auto* method =
      registry->get_with_type_path("quorvel_pbr::material::DefaultOpaqueRendererMethod")->data<quorvel_ecs::reflect::ReflectedResourceOps>();
  ASSERT_NE(method, nullptr);
  // A tuple struct has no field names, so the method goes in by position, as an enum value that
  // names its variant.
  qr::DynamicTupleStruct deferred;
  deferred.insert(std::make_unique<qr::DynamicEnum>("Deferred", 1));
  // This world has never held the resource, so the write has to create it; the second write below
  // meets the one in the app's world.
  method->write_reflected(world, deferred, *registry);
  EXPECT_EQ(world.resource<material::DefaultOpaqueRendererMethod>().method, material::OpaqueRendererMethod::Deferred);
  // Applied onto the value already there.
  method->write_reflected(app.world(), deferred, *registry);
  EXPECT_EQ(app.world().resource<material::DefaultOpaqueRendererMethod>().method,
            material::OpaqueRendererMethod::Deferred);
}

// A scene file naming the wireframe types loads and spawns: its markers and colour on the
// entities, the settings over their default.
TEST(WireframeScene, AFileNamingTheWireframeTypesLoadsAndSpawns) {
  scene_support::SceneApp a;
  // The shader asset store is put in place before the wireframe plugin is added. This test adds
  // that plugin without PbrPlugin, so the scene relies on the wireframe plugin for its types.
  a.world().init_resource<quorvel_asset::assets::Assets<quorvel_render::render_resource::shader::Shader>>();
  a.app.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
  // The config entry gives `global` but leaves out `default_color`, which the last check expects
  // to be white still. The two entity keys are ids within the file, not ids in the world.
  a.dir.write("wire.scn", R"((
    resources: {"quorvel_pbr::wireframe::WireframeConfig": (global: true)},
    entities: {
      4294967296: (components: {
        "quorvel_pbr::wireframe::Wireframe": (),
        "quorvel_pbr::wireframe::WireframeColor": (color: LinearRgba((red: 0.0, green: 1.0, blue: 0.0, alpha: 1.0))),
      }),
      4294967297: (components: {"quorvel_pbr::wireframe::NoWireframe": ()}),
    },
  ))");
  auto handle = a.world().resource<quorvel_asset::AssetServer>().load<quorvel_scene::DynamicScene>("wire.scn");
  // Loading finishes over later updates, so the app is run until the state settles. Failure ends
  // the wait as well as success; a file that fails to load is then caught by the null check on the
  // scene below.
  ASSERT_TRUE(a.update_until([&] {
    auto state = a.world().resource<quorvel_asset::AssetServer>().load_state(handle.id());
    return state.is_failed() || state.is_loaded();
  }));
  ASSERT_NE(a.dynamic_scenes().get(handle.id()), nullptr);
  const Entity root = a.world().spawn(quorvel_scene::DynamicSceneRoot{handle}).id();
  // One update is enough to instantiate the scene; it also puts the SceneInstance on the root,
  // whose id leads to the entity mapping.
  a.update();
  const auto* instance = a.world().get<quorvel_scene::SceneInstance>(root);
  ASSERT_NE(instance, nullptr);
  const auto& mapping = a.spawner().instance(instance->id)->entity_mapping;
  // A file key packs the generation above the lower 32 bits and the index in them: 4294967296 is
  // 2^32, so index 0 and generation 1, and 4294967297 is index 1 and generation 1. The mapping
  // turns these into the entities actually spawned.
  const Entity marked = mapping.at(Entity::from_raw_parts(0, 1));
  const Entity excluded = mapping.at(Entity::from_raw_parts(1, 1));
  EXPECT_TRUE(a.world().get<quorvel_pbr::wireframe::Wireframe>(marked));
  ASSERT_NE(a.world().get<quorvel_pbr::wireframe::WireframeColor>(marked), nullptr);
  // Compared in linear space, the space the file gives the colour in; its channels are all 0 or 1,
  // so exact equality holds.
  EXPECT_EQ(a.world().get<quorvel_pbr::wireframe::WireframeColor>(marked)->color.to_linear(),
            (quorvel_color::LinearRgba{0, 1, 0, 1}));
  EXPECT_TRUE(a.world().get<quorvel_pbr::wireframe::NoWireframe>(excluded));
  const auto& config = a.world().resource<quorvel_pbr::wireframe::WireframeConfig>();
  EXPECT_TRUE(config.global);
  // White comes from the default, not the file: applying the scene's config must set `global` and
  // leave this field alone.
  EXPECT_EQ(config.default_color.to_linear(), (quorvel_color::LinearRgba{1, 1, 1, 1}));
}

}  // namespace
}  // namespace components_test
