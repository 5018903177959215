// Light components: defaults, required components, reflective construction, shadow-map
// resources, the render-world mirrors, and the cascade bounds built from settings.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include <cmath>
#include <limits>

#include "quorvel_app/app.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/testing.hpp"

namespace light_components_test_local {
namespace {

namespace qr = quorvel_reflect;
using namespace quorvel_pbr::light;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_pbr::bundle::CascadesVisibleEntities;
using quorvel_pbr::bundle::CubemapVisibleEntities;
using quorvel_pbr::bundle::VisibleMeshEntities;
using quorvel_render::primitives::CascadesFrusta;
using quorvel_render::primitives::CubemapFrusta;
using quorvel_render::primitives::Frustum;
using quorvel_render::sync_world::MainEntity;
using quorvel_render::sync_world::PendingSyncEntity;
using quorvel_render::sync_world::RenderEntity;
using quorvel_render::sync_world::SyncToRenderWorld;
using quorvel_render::sync_world::SyncWorldPlugin;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;
using quorvel_render::view::visibility::InheritedVisibility;
using quorvel_render::view::visibility::ViewVisibility;
using quorvel_render::view::visibility::Visibility;

// An app with the world sync and PBR plugins and no lights yet. Lights are spawned only after it
// returns: one spawned before PbrPlugin makes the plugin panic, as a later test shows.
quorvel_app::App light_app() {
  quorvel_app::App app;
  app.add_plugins(SyncWorldPlugin{});
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  return app;
}

TEST(LightComponents, DefaultsOfEachKind) {
  const quorvel_color::Color white = quorvel_color::LinearRgba{1, 1, 1, 1};
  PointLight p;
  EXPECT_EQ(p.color, white);
  EXPECT_EQ(p.intensity, 1'000'000.0f);
  EXPECT_EQ(p.range, 20.0f);
  EXPECT_EQ(p.shadow_depth_bias, 0.08f);
  EXPECT_EQ(p.shadow_normal_bias, 0.6f);
  EXPECT_EQ(p.shadow_map_near_z, 0.1f);
  SpotLight s;
  EXPECT_EQ(s.shadow_depth_bias, 0.02f);
  EXPECT_EQ(s.shadow_normal_bias, 1.8f);
  // Compared with a tolerance of a few float steps because the angle, about 0.7854, comes from a
  // division of pi; the other defaults are literals and compared exactly.
  EXPECT_FLOAT_EQ(s.outer_angle, 3.14159265f / 4.0f);
  EXPECT_EQ(s.inner_angle, 0.0f);
  DirectionalLight d;
  EXPECT_EQ(d.illuminance, 10'000.0f);
  EXPECT_FALSE(d.shadows_enabled);
  EXPECT_EQ(d.shadow_depth_bias, 0.02f);
  EXPECT_EQ(d.shadow_normal_bias, 1.8f);
  EXPECT_EQ(AmbientLight{}.brightness, 80.0f);
  EXPECT_EQ(PointLightShadowMap{}.size, 1024u);
  EXPECT_EQ(DirectionalLightShadowMap{}.size, 2048u);
  EXPECT_EQ(DEFAULT_SHADOW_FILTERING_METHOD, ShadowFilteringMethod::Gaussian);
  EXPECT_STREQ(shadow_filter_shader_def(ShadowFilteringMethod::Temporal), "SHADOW_FILTER_METHOD_TEMPORAL");
}

// Spawns each kind with little or nothing beside it, so the components read back were added by the
// light's own requirements.
TEST(LightComponents, EachKindBringsItsRequiredComponents) {
  quorvel_app::App app = light_app();
  World& w = app.world();
  Entity point = w.spawn(PointLight{}).id();
  EXPECT_NE(w.get<CubemapFrusta>(point), nullptr);
  EXPECT_NE(w.get<CubemapVisibleEntities>(point), nullptr);
  EXPECT_NE(w.get<Transform>(point), nullptr);
  EXPECT_NE(w.get<Visibility>(point), nullptr);
  EXPECT_NE(w.get<GlobalTransform>(point), nullptr);
  EXPECT_NE(w.get<InheritedVisibility>(point), nullptr);
  EXPECT_NE(w.get<ViewVisibility>(point), nullptr);
  EXPECT_NE(w.get<SyncToRenderWorld>(point), nullptr);

  // A frustum given at spawn must survive: a required component fills in only what the entity
  // lacks and does not overwrite the caller's value.
  Frustum own;
  own.half_spaces[0].normal_d = {1, 0, 0, 3};
  Entity spot = w.spawn(std::tuple{SpotLight{}, own}).id();
  EXPECT_EQ(*w.get<Frustum>(spot), own);
  EXPECT_NE(w.get<VisibleMeshEntities>(spot), nullptr);
  EXPECT_NE(w.get<SyncToRenderWorld>(spot), nullptr);

  Entity dir = w.spawn(DirectionalLight{}).id();
  EXPECT_NE(w.get<Cascades>(dir), nullptr);
  EXPECT_NE(w.get<CascadesFrusta>(dir), nullptr);
  EXPECT_NE(w.get<CascadesVisibleEntities>(dir), nullptr);
  // Asserted, not just expected, because the next line dereferences the pointer.
  ASSERT_NE(w.get<CascadeShadowConfig>(dir), nullptr);
  EXPECT_EQ(w.get<CascadeShadowConfig>(dir)->bounds.size(), 4u);
  EXPECT_NE(w.get<SyncToRenderWorld>(dir), nullptr);
}

// Builds lights from dynamic structs that name only some fields; the fields left out, or given
// with the wrong type, keep the light's own defaults and not zeros.
TEST(LightComponents, ReflectiveConstructionKeepsFieldDefaults) {
  qr::DynamicStruct only_range;
  only_range.insert("range", qr::reflect_box(7.5f));
  std::optional<SpotLight> spot = qr::from_reflect<SpotLight>(only_range);
  ASSERT_TRUE(spot.has_value());
  // Comparing with a default light changed in one field checks every compared field at once, not
  // just range.
  SpotLight expected;
  expected.range = 7.5f;
  EXPECT_EQ(*spot, expected);

  qr::DynamicStruct mistyped;
  mistyped.insert("illuminance", qr::reflect_box(5.0));  // a double is not the field's type
  mistyped.insert("shadows_enabled", qr::reflect_box(true));
  // The mistyped field does not make the whole conversion fail: illuminance stays at 10,000 while
  // shadows_enabled, which has the right type, is taken over.
  std::optional<DirectionalLight> dir = qr::from_reflect<DirectionalLight>(mistyped);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->illuminance, 10'000.0f);
  EXPECT_TRUE(dir->shadows_enabled);
}

TEST(LightComponents, ShadowMapResourcesKeepValuesInsertedFirst) {
  quorvel_app::App app;
  // Inserted before the plugin is added, so the plugin must fill in only what is absent. The point
  // light map keeps 512, and the directional one, which nobody set, gets 2048.
  app.insert_resource(PointLightShadowMap{512});
  app.add_plugins(SyncWorldPlugin{});
  bare_pbr_app::provide_pbr_needs(app);
  app.add_plugins(quorvel_pbr::PbrPlugin{});
  EXPECT_EQ(app.world().get_resource<PointLightShadowMap>()->size, 512u);
  EXPECT_EQ(app.world().get_resource<DirectionalLightShadowMap>()->size, 2048u);
  EXPECT_NE(app.world().get_resource<AmbientLight>(), nullptr);
}

TEST(LightComponents, RemovingALightReplacesItsCounterpart) {
  quorvel_app::App app = light_app();
  World& main = app.world();
  // A separate world stands in for the render world, so the test decides when each sync runs.
  World render;
  Entity e = main.spawn(PointLight{}).id();
  // Creates the counterpart and writes its id into RenderEntity on the main entity. It also works
  // off the entry queued by the spawn, which is why the queue holds exactly one entry after the
  // removal below.
  quorvel_render::sync_world::apply_pending_sync(main, render);
  const Entity first = main.get<RenderEntity>(e)->entity;
  main.entity_mut(e).remove<PointLight>();
  EXPECT_EQ(main.get_resource<PendingSyncEntity>()->queue.size(), 1u);
  quorvel_render::sync_world::apply_pending_sync(main, render);
  // Read again, because the sync replaces the counterpart and the id held in `first` is stale.
  // Replacing it drops all that the old render entity carried for the light.
  const Entity now = main.get<RenderEntity>(e)->entity;
  EXPECT_NE(now, first);
  EXPECT_FALSE(render.contains_entity(first));
  // The link holds in both directions: the main entity names the new counterpart, and the
  // counterpart names the main entity.
  EXPECT_EQ(render.get<MainEntity>(now)->entity, e);
}

// A SpotLight spawned before PbrPlugin means the component is already in use when the plugin sets
// up its mirroring, and adding the plugin panics.
TEST(LightComponents, MirroringALightKindThatAlreadyExistsIsAProgrammingError) {
  quorvel_app::App app;
  app.add_plugins(SyncWorldPlugin{});
  app.world().spawn(SpotLight{});
  bare_pbr_app::provide_pbr_needs(app);
  std::optional<std::string> text =
      quorvel_utils::testing::panic_text([&] { app.add_plugins(quorvel_pbr::PbrPlugin{}); });
  ASSERT_TRUE(text.has_value());
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // error's details free.
  EXPECT_EQ(text->rfind("called `Result::unwrap()` on an `Err` value", 0), 0u) << *text;
}

// Bounds form a geometric series from the first far bound to the maximum distance. For the
// defaults the ratio is (1000 / 5)^(1/3), about 5.848, which gives 5, 29.24, 171.0 and 1000.
TEST(CascadeShadowSettings, BoundsGrowFromTheFirstFarBound) {
  struct Case {
    const char* what;
    // Filled by position in the cases: cascade count, minimum distance, maximum distance, first
    // far bound, overlap proportion.
    CascadeShadowSettings settings;
    std::vector<float> bounds;
  };
  // A lone cascade ends at the maximum distance, so 50 wins over the first bound of 900. A first
  // bound of 20 above a maximum of 10 is accepted as it is, and the bounds then run downwards.
  const Case cases[] = {
      {"defaults", {}, {5.0f, 29.24018f, 170.9976f, 1000.0f}},
      {"one cascade ignores the first far bound", {1, 0.1f, 50.0f, 900.0f, 0.2f}, {50.0f}},
      {"two cascades", {2, 0.1f, 1000.0f, 5.0f, 0.2f}, {5.0f, 1000.0f}},
      {"a first bound beyond the maximum decreases", {2, 0.1f, 10.0f, 20.0f, 0.2f}, {20.0f, 10.0f}},
  };
  for (const Case& c : cases) {
    CascadeShadowConfig config = c.settings.build();
    ASSERT_EQ(config.bounds.size(), c.bounds.size()) << c.what;
    for (std::size_t i = 0; i < c.bounds.size(); ++i) {
      // The tolerance is a thousandth of each bound, so 0.005 at 5 and 1 at 1000; a fixed one
      // would be too strict for the far bounds or too loose for the near ones.
      EXPECT_NEAR(config.bounds[i], c.bounds[i], 1e-3f * c.bounds[i]) << c.what << " bound " << i;
    }
    EXPECT_EQ(config.overlap_proportion, c.settings.overlap_proportion) << c.what;
    EXPECT_EQ(config.minimum_distance, c.settings.minimum_distance) << c.what;
  }
  EXPECT_EQ(CascadeShadowConfig{}, CascadeShadowSettings{}.build());
}

// More cascades than a light draws: the bounds of the drawn ones, as the full split places them,
// and one warning naming the setting.
TEST(CascadeShadowSettings, CountsAboveTheDrawnCascadesKeepTheDrawnBounds) {
  struct Case {
    std::uint64_t num_cascades;
    std::vector<float> bounds;
  };
  // Five cascades have four steps from 5 to 1000, so r is 200^(1/4), about 3.761. The first four
  // bounds are 5, 18.8, 70.7 and 265.9, and the fifth, 1000, is dropped, not moved into fourth
  // place.
  const float five = 5.0f, r = std::pow(1000.0f / 5.0f, 1.0f / 4.0f);
  // With a huge count the ratio is so close to 1 that the first four bounds all stay at 5. These
  // counts also rule out a build that loops or allocates once per requested cascade.
  const Case cases[] = {
      {5, {five, five * r, five * r * r, five * r * r * r}},
      {1000000000, {5.0f, 5.0f, 5.0f, 5.0f}},
      {std::numeric_limits<std::uint64_t>::max() - 1, {5.0f, 5.0f, 5.0f, 5.0f}},
      {std::numeric_limits<std::uint64_t>::max(), {5.0f, 5.0f, 5.0f, 5.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.num_cascades);
    quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
    const CascadeShadowConfig config = CascadeShadowSettings{c.num_cascades, 0.1f, 1000.0f, 5.0f, 0.2f}.build();
    ASSERT_EQ(config.bounds.size(), c.bounds.size());
    for (std::size_t i = 0; i < c.bounds.size(); ++i) EXPECT_NEAR(config.bounds[i], c.bounds[i], 1e-2f) << i;
    std::size_t warnings = 0;
    // Each message that names the setting adds one, so the check below fails both on silence and
    // on a warning repeated per cascade.
    for (const std::string& m : logs->messages()) warnings += m.find("num_cascades") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
  }
  // Four is the largest count that is drawn in full, so the limit itself must not warn.
  quorvel_utils::testing::ScopedLogCapture logs(quorvel_utils::log::LevelFilter::Warn);
  (void)CascadeShadowSettings{4, 0.1f, 1000.0f, 5.0f, 0.2f}.build();
  EXPECT_TRUE(logs->messages().empty()) << "four cascades warn of nothing";
}

// Each row breaks one rule and keeps the other values valid, so the panic text shows which check
// fired.
TEST(CascadeShadowSettings, InvalidSettingsStopWithTheirMessage) {
  struct Case {
    CascadeShadowSettings settings;
    const char* message;
  };
  // Several rows sit right on a limit: a minimum equal to the first bound, a maximum equal to the
  // minimum, and an overlap of exactly 1 are all refused. NaN compares false with everything, so
  // it is refused only if the check asks for being inside the range.
  const Case cases[] = {
      {{0, 0.1f, 1000.0f, 5.0f, 0.2f}, "num_cascades must be positive, but was 0"},
      {{4, -1.0f, 1000.0f, 5.0f, 0.2f}, "assertion failed: minimum_distance >= 0.0"},
      {{4, 5.0f, 1000.0f, 5.0f, 0.2f}, "minimum_distance must be less than first_cascade_far_bound, but was 5"},
      {{4, 0.1f, 0.1f, 5.0f, 0.2f}, "maximum_distance must be greater than minimum_distance, but was 0.1"},
      {{4, 0.1f, 1000.0f, 5.0f, 1.0f}, "overlap_proportion must be in [0.0, 1.0) but was 1"},
      {{4, 0.1f, 1000.0f, 5.0f, std::nanf("")}, "overlap_proportion must be in [0.0, 1.0) but was NaN"},
  };
  for (const Case& c : cases) EXPECT_PANIC((void)c.settings.build(), c.message);
}

}  // namespace
}  // namespace light_components_test_local
