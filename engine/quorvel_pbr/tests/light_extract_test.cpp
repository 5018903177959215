// Light extraction through a render sub-application: records of lights appearing, moving,
// losing their light and despawned; the light view entities that follow the records.
#include <gtest/gtest.h>

#include "bare_pbr_app.hpp"

#include <cmath>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/deferred.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/render/light.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/testing.hpp"
#include "quorvel_render/tests/render_app_util.hpp"

namespace light_extract_test_local {
namespace {

using namespace quorvel_pbr::light;
using namespace quorvel_pbr::render::light;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Vec3;
using quorvel_render::primitives::Frustum;
using quorvel_render::sync_world::MainEntity;
using quorvel_render::sync_world::RenderEntity;
using quorvel_render::view::visibility::ViewVisibility;

// Pairs the main world with a render sub-application. No test calls app.update(): a test changes
// the main world by hand, runs extract() and then reads the render world, so what it sets stays as
// set until the extraction reads it.
struct Worlds {
  quorvel_app::App app;
  Worlds() {
    app.add_plugins(quorvel_asset::AssetPlugin{});
    quorvel_render::render_plugin::create_render_app(app);
    render_test::add_shader_extraction(app);
    app.add_plugins(quorvel_render::sync_world::SyncWorldPlugin{});
    // What the core 3D plugin would bring: the standard material registers its draws there.
    World& rw = render();
    // The draw function tables go in before PbrPlugin is added at the end of the constructor,
    // because that is when materials register into them. A new phase that the plugin registers
    // draws for needs its table here too.
    rw.insert_resource(quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::core_3d::Opaque3d>{});
    rw.insert_resource(quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::core_3d::AlphaMask3d>{});
    rw.insert_resource(quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::core_3d::Transmissive3d>{});
    rw.insert_resource(quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::core_3d::Transparent3d>{});
    rw.insert_resource(quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::prepass::Opaque3dPrepass>{});
    rw.insert_resource(
        quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::prepass::AlphaMask3dPrepass>{});
    rw.insert_resource(
        quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::deferred::Opaque3dDeferred>{});
    rw.insert_resource(
        quorvel_render::render_phase::DrawFunctions<quorvel_core_pipeline::deferred::AlphaMask3dDeferred>{});
    bare_pbr_app::provide_pbr_needs(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
  }
  World& main() { return app.world(); }
  World& render() { return app.require_sub_app(quorvel_render::RenderApp{}).world(); }
  // Runs both halves of an extraction: the first reads the main world, the second applies the
  // commands it queued on the render world. Reading records between the two would still show the
  // previous state.
  void extract() {
    quorvel_render::render_plugin::extract(main(), render());
    quorvel_render::render_app::apply_extract_commands(render());
  }
  // Follows the link from a main entity to its render entity. The pointer is not checked, so the
  // entity must already have been through an extract(). Ask again after each extraction rather
  // than keeping the result, since the link can come to name another entity.
  Entity counterpart(Entity e) { return main().get<RenderEntity>(e)->entity; }
  // A light the clusters and the cameras see this frame.
  template <class L>
  Entity light(L l, GlobalTransform at = {}) {
    // ViewVisibility is not in the spawned tuple, yet it is written through an unchecked pointer
    // on the next line: every light type passed here must bring that component along when it is
    // spawned.
    Entity e = main().spawn(std::tuple{l, at}).id();
    *main().get_mut<ViewVisibility>(e) = ViewVisibility{true};
    // Point and spot lights are found through this set. Directional lights are put in it as well,
    // which lets one helper serve all three kinds.
    main().get_resource_mut<quorvel_pbr::cluster::GlobalVisibleClusterableObjects>()->entities.insert(e);
    return e;
  }
};

// The expected numbers are those of lights left at their defaults, apart from the spot angles, so
// changing a default changes them too.
TEST(LightExtraction, RecordsConvertUnitsAndBiasesPerKind) {
  Worlds w;
  Entity point = w.light(PointLight{});
  SpotLight s;
  s.inner_angle = 0.1f;
  s.outer_angle = 0.7853982f;
  Entity spot = w.light(s);
  Entity dir = w.light(DirectionalLight{});
  w.extract();
  const ExtractedPointLight* p = w.render().get<ExtractedPointLight>(w.counterpart(point));
  ASSERT_NE(p, nullptr);
  // 79577.47 is 1,000,000 / (4 pi): the power of the light is spread over the whole sphere. The
  // tolerance leaves room for float rounding, whose step at this size is about 0.008.
  EXPECT_NEAR(p->intensity, 79577.47f, 0.05f);
  // The bias is scaled by the size of a texel at distance 1. A cube face covers 90 degrees and is
  // 2 units wide there, so a map of 1024 has texels of 2 / 1024, and 1.4142135 takes the diagonal:
  // about 0.001657 in all.
  EXPECT_NEAR(p->shadow_normal_bias, 0.6f * (2.0f / 1024.0f) * 1.4142135f, 1e-7f);
  EXPECT_EQ(p->shadow_depth_bias, 0.08f);
  EXPECT_FALSE(p->spot_light_angles.has_value());
  // Cube lists and frusta only for a light that casts shadows: only its shadow views read them.
  EXPECT_EQ(w.render().get<quorvel_pbr::bundle::RenderCubemapVisibleEntities>(w.counterpart(point)), nullptr);
  EXPECT_EQ(w.render().get<quorvel_render::primitives::CubemapFrusta>(w.counterpart(point)), nullptr);
  PointLight shadowed;
  shadowed.shadows_enabled = true;
  Entity caster = w.light(shadowed);
  // The caster was spawned after the first extraction and has no counterpart until this second
  // one. Records are fetched again below instead of reusing the earlier pointer, as component
  // storage may move when entities change.
  w.extract();
  EXPECT_NE(w.render().get<quorvel_pbr::bundle::RenderCubemapVisibleEntities>(w.counterpart(caster)), nullptr);
  EXPECT_NE(w.render().get<quorvel_render::primitives::CubemapFrusta>(w.counterpart(caster)), nullptr);
  EXPECT_NE(w.render().get<LightViewEntities>(w.counterpart(caster)), nullptr);
  const ExtractedPointLight* sp = w.render().get<ExtractedPointLight>(w.counterpart(spot));
  ASSERT_NE(sp, nullptr);
  // An outer angle of 0.7853982 is pi / 4, whose tangent is 1, so the cone is 2 units wide at
  // distance 1. With a 2048 map that gives 1.8 x (2 / 2048) x 1.4142135 = 0.0024859.
  EXPECT_NEAR(sp->shadow_normal_bias, 0.0024859f, 1e-6f);
  EXPECT_EQ(sp->spot_light_angles, (std::pair{0.1f, 0.7853982f}));
  const ExtractedDirectionalLight* d = w.render().get<ExtractedDirectionalLight>(w.counterpart(dir));
  ASSERT_NE(d, nullptr);
  // This is 1.8 x 1.4142135 with no texel size in it, unlike the point and spot values above.
  EXPECT_NEAR(d->shadow_normal_bias, 2.545584f, 1e-5f);
  EXPECT_EQ(d->render_layers, quorvel_render::view::visibility::RenderLayers());
  // Each record brought an empty map of light view entities.
  for (Entity e : {point, spot, dir}) EXPECT_NE(w.render().get<LightViewEntities>(w.counterpart(e)), nullptr);
  // The spot size follows the directional map, not the point one.
  w.main().get_resource_mut<PointLightShadowMap>()->size = 256;
  // If the spot bias used the point map, its size of 256 instead of 2048 would make the result
  // eight times as large, about 0.0199. The last check shows that the resized resource did reach
  // the render world.
  w.extract();
  EXPECT_NEAR(w.render().get<ExtractedPointLight>(w.counterpart(spot))->shadow_normal_bias, 0.0024859f, 1e-6f);
  EXPECT_EQ(w.render().get_resource<PointLightShadowMap>()->size, 256u);
}

// Four lights change in different ways before one extraction, so the outcomes are also shown not
// to disturb each other.
TEST(LightExtraction, LightsMoveLoseTheirLightAndAreDespawned) {
  Worlds w;
  Entity moving = w.light(PointLight{});
  Entity losing = w.light(PointLight{});
  Entity despawned = w.light(SpotLight{});
  Entity dir = w.light(DirectionalLight{});
  w.extract();
  // The render ids are saved now: once the main entity is despawned there is no link left to read,
  // and the link of the other one may change.
  const Entity despawned_render = w.counterpart(despawned);
  const Entity losing_render = w.counterpart(losing);
  ASSERT_NE(w.render().get<ExtractedPointLight>(despawned_render), nullptr);

  *w.main().get_mut<GlobalTransform>(moving) = GlobalTransform::from_xyz(4, 5, 6);
  w.main().entity_mut(losing).remove<PointLight>();
  w.main().despawn(despawned);
  w.main().get_mut<ViewVisibility>(dir)->value = false;
  w.extract();
  EXPECT_EQ(w.render().get<ExtractedPointLight>(w.counterpart(moving))->transform.translation(), (Vec3{4, 5, 6}));
  // The main entity lives on, but the render entity it had is gone. The next check reads the link
  // afresh, and whatever it names must hold no record.
  EXPECT_FALSE(w.render().contains_entity(losing_render));
  EXPECT_EQ(w.render().get<ExtractedPointLight>(w.counterpart(losing)), nullptr);
  EXPECT_FALSE(w.render().contains_entity(despawned_render));
  // A hidden directional light loses its record at once, while the render entity itself may stay.
  // Point lights behave differently, as the end of this test shows.
  EXPECT_EQ(w.render().get<ExtractedDirectionalLight>(w.counterpart(dir)), nullptr);
  EXPECT_EQ(w.render().get<LightViewEntities>(w.counterpart(dir)), nullptr) << "removed with its record";

  // A point light that stops being visible keeps its last record.
  w.main().get_mut<ViewVisibility>(moving)->value = false;
  *w.main().get_mut<GlobalTransform>(moving) = GlobalTransform::from_xyz(7, 7, 7);
  // The light was moved to 7, 7, 7 as well as hidden, so a record written again would show. The
  // old 4, 5, 6 proves that the extraction passed it over.
  w.extract();
  EXPECT_EQ(w.render().get<ExtractedPointLight>(w.counterpart(moving))->transform.translation(), (Vec3{4, 5, 6}));
}

TEST(LightExtraction, ARecordWhoseMainEntityHoldsNoLightIsRemoved) {
  Worlds w;
  // The marker gives a plain entity a counterpart without any light. The first extraction creates
  // that counterpart, which must exist before a record can be put on it.
  Entity plain = w.main().spawn(quorvel_render::sync_world::SyncToRenderWorld{}).id();
  w.extract();
  // A record left on a counterpart whose main entity no longer has a light.
  w.render().entity_mut(w.counterpart(plain)).insert(ExtractedPointLight{});
  w.extract();
  EXPECT_EQ(w.render().get<ExtractedPointLight>(w.counterpart(plain)), nullptr);
}

// Three views without a counterpart stand beside one that has one. A loop that stopped at the
// first unmapped view could pass only if the mapped view happened to come first.
TEST(LightExtraction, UnmappedViewsAndMeshesArePassedOverOneByOne) {
  Worlds w;
  DirectionalLight l;
  l.shadows_enabled = true;
  Entity dir = w.light(l);
  Entity mapped_view = w.main().spawn(quorvel_render::sync_world::SyncToRenderWorld{}).id();
  Entity unmapped_views[] = {w.main().spawn_empty().id(), w.main().spawn_empty().id(), w.main().spawn_empty().id()};
  Entity mesh_without_counterpart = w.main().spawn_empty().id();
  // These references point into components of the light. All entities are spawned before they are
  // taken, because a later spawn or insert could move the storage under them.
  auto& cascades = w.main().get_mut<Cascades>(dir)->cascades;
  auto& frusta = w.main().get_mut<quorvel_render::primitives::CascadesFrusta>(dir)->frusta;
  auto& visible = w.main().get_mut<quorvel_pbr::bundle::CascadesVisibleEntities>(dir)->entities;
  for (Entity v : unmapped_views) {
    cascades[v] = {Cascade{}};
    frusta[v] = {Frustum{}};
    visible[v].resize(1);
  }
  // The three maps are keyed by the same view and hold one element per cascade, so their lengths
  // must agree: two here, one for each unmapped view.
  cascades[mapped_view] = {Cascade{}, Cascade{}};
  frusta[mapped_view] = {Frustum{}, Frustum{}};
  visible[mapped_view].resize(2);
  // The mesh is in the second cascade only, so the check on list 1 below also shows that the
  // cascade index survives extraction.
  visible[mapped_view][1].push_back(mesh_without_counterpart);
  w.extract();
  const ExtractedDirectionalLight* d = w.render().get<ExtractedDirectionalLight>(w.counterpart(dir));
  ASSERT_NE(d, nullptr);
  const Entity view_render = w.counterpart(mapped_view);
  ASSERT_EQ(d->cascades.size(), 1u);
  EXPECT_EQ(d->cascades.at(view_render).size(), 2u);
  EXPECT_EQ(d->frusta.at(view_render).size(), 2u);
  const auto& lists = w.render().get<quorvel_pbr::bundle::RenderCascadesVisibleEntities>(w.counterpart(dir))->entities;
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists.at(view_render)[1].entities.size(), 1u);
  const auto& [render_mesh, main_mesh] = lists.at(view_render)[1].entities[0];
  EXPECT_EQ(main_mesh, MainEntity{mesh_without_counterpart});
  // A mesh with no counterpart is not dropped: it is listed under a temporary render entity,
  // paired with its main entity.
  EXPECT_NE(w.render().get<quorvel_render::sync_world::TemporaryRenderEntity>(render_mesh), nullptr);
}

// A render entity despawned in the render world is replaced by the entity sync before the next
// extraction, which extracts the light onto the new one. A link the sync never made, naming no
// entity, is a broken world: the extraction stops.
TEST(LightExtraction, ADespawnedRenderEntityIsReplacedAndABrokenLinkStops) {
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "visible" : "not visible");
    // Each pass ends in a panic that leaves the world broken, so each builds its own.
    Worlds w;
    Entity dir = w.light(DirectionalLight{});
    w.extract();
    const Entity gone = w.counterpart(dir);
    // Only the render side is despawned. The main entity still links to the dead id when the next
    // extraction starts.
    w.render().despawn(gone);
    w.main().get_mut<ViewVisibility>(dir)->value = visible;
    w.extract();
    ASSERT_NE(w.counterpart(dir), gone);
    ASSERT_TRUE(w.render().contains_entity(w.counterpart(dir)));
    // The replacement entity is made in both passes, but only a visible light gets a record on it.
    EXPECT_EQ(w.render().get<ExtractedDirectionalLight>(w.counterpart(dir)) != nullptr, visible);
    // Index 4000 lies far beyond the few entities spawned here, so the link names nothing. The
    // panic is expected for the hidden light too: visibility does not excuse a broken link.
    w.main().get_mut<RenderEntity>(dir)->entity = Entity::from_raw_parts(4000, 1);
    EXPECT_TRUE(quorvel_utils::testing::expect_panic([&] { w.extract(); }, "Light entity wasn't synced."));
  }
}

}  // namespace
}  // namespace light_extract_test_local
