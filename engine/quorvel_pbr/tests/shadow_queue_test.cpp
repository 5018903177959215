// Shadow views' labels and frusta, the shadow bin key's order, and the shared walk that bins
// each shadow view's visible casters into its phase, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/render/light/prepare_lights.hpp"
#include "quorvel_pbr/render/light/shadow_queue.hpp"
#include "quorvel_utils/testing.hpp"

namespace shadow_queue_test {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_phase::BinnedEntityKind;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::sync_world::MainEntity;
namespace rl = quorvel_pbr::render::light;
namespace bundle = quorvel_pbr::bundle;

// Runs the shared shadow walk as an ordinary system in a bare world and checks the bins it fills.
// A test spawns lights with hand-made visible lists, spawns shadow views that point at a light and
// a face or cascade, and lists these in the camera's ViewLightEntities. The system goes from that
// list to each light's casters and asks a callback for a bin key, which the callback builds from
// the Casters resource. Phases have to exist before the run, since a shadow view without one is
// not queued. Entities of casters are plain ids and are never spawned.
inline quorvel_asset::id::AssetIndex mesh_index(std::uint32_t i) {
  quorvel_asset::id::AssetIndex a{};
  a.index = i;
  return a;
}

// The caster step of a tiny material: main entities with a mesh id cast, the others do not;
// alpha-masked ones get their own material bind group.
struct Casters {
  std::unordered_map<std::uint64_t, std::uint32_t> mesh_of;        // main entity bits -> mesh index
  std::unordered_map<std::uint64_t, std::uint32_t> bind_group_of;  // main entity bits -> bind group
};

void queue_test_shadows(quorvel_ecs::ResMut<rl::ShadowPhases> phases, quorvel_ecs::Res<Casters> casters,
                        rl::ShadowQueueViews views, rl::ShadowQueueLightViews light_views,
                        rl::ShadowQueuePointLists points, rl::ShadowQueueCascadeLists cascades,
                        rl::ShadowQueueSpotLists spots) {
  // The walk finds the phase and the visible list; the callback only decides whether an entity
  // casts and under which key. It is handed the light key so that different kinds of light can end
  // up with different pipelines.
  rl::queue_shadow_casters(*phases, views, light_views, points, cascades, spots,
                           [&](const EntityPair& pair, std::uint64_t light_key) -> std::optional<rl::QueuedShadowCaster> {
                             // The lookup goes by the main-world half of the pair, since materials
                             // and meshes are registered under that entity.
                             const std::uint64_t main = pair.main_entity.id().to_bits();
                             auto mesh = casters->mesh_of.find(main);
                             // Returning nothing leaves the entity out of the phase, which is how
                             // caster 2 stays unbinned below.
                             if (mesh == casters->mesh_of.end()) return std::nullopt;
                             rl::QueuedShadowCaster q;
                             q.key.pipeline.id = light_key;  // stands for the pipeline the key specialises
                             q.key.asset_id.key = quorvel_asset::id::AssetKey::of_index(mesh_index(mesh->second));
                             auto group = casters->bind_group_of.find(main);
                             // Without an entry the bind group stays empty, so casters of one mesh
                             // share a bin whatever their material. With an entry the material
                             // becomes part of the key and splits them.
                             if (group != casters->bind_group_of.end()) {
                               q.key.material_bind_group_id = quorvel_render::render_resource::BindGroupId{group->second};
                             }
                             return q;
                           });
}

}  // namespace shadow_queue_test

QUORVEL_TYPE(shadow_queue_test::Casters);
QUORVEL_SYSTEM(shadow_queue_test::queue_test_shadows);

namespace shadow_queue_test {
namespace {

TEST(ShadowViews, PassLabelsNameTheLightAndItsPart) {
  EXPECT_EQ(rl::point_pass_label(1, 3), "shadow pass point light 1 -y");
  EXPECT_EQ(rl::point_pass_label(0, 4), "shadow pass point light 0 +z");
  // Faces run from 0 to 5. An index past them gives the word "invalid" instead of a face name.
  EXPECT_EQ(rl::point_pass_label(0, 6), "shadow pass point light 0 invalid");
  EXPECT_EQ(rl::spot_pass_label(2), "shadow pass spot light 2");
  EXPECT_EQ(rl::directional_pass_label(1, 3), "shadow pass directional light 1 cascade 3");
}

TEST(ShadowViews, ACascadesNearPlaneMovesOutToInfinity) {
  quorvel_render::primitives::Frustum f;
  // Gives each plane its own distance, 0 to 5, so a plane that was swapped or altered would show
  // in the comparison below.
  for (std::size_t i = 0; i < 6; ++i) f.half_spaces[i] = quorvel_render::primitives::HalfSpace({0, 0, 1, float(i)});
  // Plane 4 is the near plane. Its normal has length 2, so normalising brings z from 2 to 1, and
  // its finite distance 5 must not survive.
  f.half_spaces[4] = quorvel_render::primitives::HalfSpace({0, 0, 2, 5});
  const auto out = rl::cascade_shadow_frustum(f);
  EXPECT_EQ(out.half_spaces[4].normal_d.z, 1.0f) << "normalised by its normal's length";
  // With an infinite distance every finite point is on the inner side of the plane, so casters
  // between the light and the cascade are not culled.
  EXPECT_EQ(out.half_spaces[4].d(), std::numeric_limits<float>::infinity());
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) EXPECT_EQ(out.half_spaces[i], f.half_spaces[i]) << i;
}

TEST(ShadowBinKey, OrdersByPipelineThenDrawFunctionThenMeshThenMaterial) {
  // Takes the fields in order of weight. An empty group stands for a shadow that does not read its
  // material.
  auto key = [](std::uint64_t pipeline, std::uint32_t draw, std::uint32_t mesh, std::optional<std::uint32_t> group) {
    rl::ShadowBinKey k;
    k.pipeline.id = pipeline;
    k.draw_function.index = draw;
    k.asset_id.key = quorvel_asset::id::AssetKey::of_index(mesh_index(mesh));
    if (group) k.material_bind_group_id = quorvel_render::render_resource::BindGroupId{*group};
    return k;
  };
  // In these comparisons the deciding field is smaller on the left while the fields after it are
  // larger, so a wrong order of fields fails: pipeline 1 with 9, 9, 9 still comes before pipeline
  // 2 with 0, 0, 0.
  EXPECT_LT(key(1, 9, 9, 9), key(2, 0, 0, 0));
  EXPECT_LT(key(1, 1, 9, 9), key(1, 2, 0, 0));
  EXPECT_LT(key(1, 1, 1, 9), key(1, 1, 2, 0));
  // No bind group sorts before every bind group, including number 0, so the two cases stay
  // separate keys.
  EXPECT_LT(key(1, 1, 1, std::nullopt), key(1, 1, 1, 0));
  EXPECT_LT(key(1, 1, 1, 3), key(1, 1, 1, 4));
  // Same mesh, other material: two bins.
  EXPECT_NE(key(1, 1, 1, 3), key(1, 1, 1, 4));
  // A hash may collide in general; for these two fixed keys the difference shows that the material
  // takes part in it.
  EXPECT_NE(std::hash<rl::ShadowBinKey>{}(key(1, 1, 1, 3)), std::hash<rl::ShadowBinKey>{}(key(1, 1, 1, 4)));
  EXPECT_EQ(std::hash<rl::ShadowBinKey>{}(key(1, 1, 1, 3)), std::hash<rl::ShadowBinKey>{}(key(1, 1, 1, 3)));
}

// Keeps the world and the system under test together, with helpers that make caster ids, shadow
// views and phases.
class ShadowQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    world.insert_resource(rl::ShadowPhases{});
    world.insert_resource(Casters{});
    // Initialised once, after the resources are in place; the tests may then run the system as
    // often as they like.
    system.initialize(world);
  }
  // Main ids start at 1000 and render ids at 2000, so caster 1 is 1001 in one world and 2001 in
  // the other. Mixing up the halves of a pair then finds no caster instead of passing by chance.
  Entity main(std::uint32_t index) { return Entity::from_raw_parts(index + 1000, 0); }
  EntityPair pair(std::uint32_t index) { return {Entity::from_raw_parts(index + 2000, 0), MainEntity{main(index)}}; }
  void caster(std::uint32_t index, std::uint32_t mesh, std::optional<std::uint32_t> group = std::nullopt) {
    auto& c = *world.get_resource_mut<Casters>();
    c.mesh_of[main(index).to_bits()] = mesh;
    if (group) c.bind_group_of[main(index).to_bits()] = *group;
  }
  // Spawns a shadow view for one part of a light. Passing false for with_phase imitates the view
  // of a later camera that shares the light's layers and must not be queued again.
  Entity shadow_view(rl::LightEntity light, bool with_phase = true) {
    const Entity e = world.spawn(std::tuple{light}).id();
    if (with_phase) world.get_resource_mut<rl::ShadowPhases>()->insert_or_clear(e);
    return e;
  }
  // Just for views that were given a phase, as the result of the lookup is dereferenced unchecked.
  const quorvel_render::render_phase::BinnedRenderPhase<rl::ShadowBinKey>& phase(Entity e) {
    return *world.get_resource_mut<rl::ShadowPhases>()->get(e);
  }
  // Counts casters over all bins, whereas batchable_keys.size() counts the bins.
  static std::size_t binned(const quorvel_render::render_phase::BinnedRenderPhase<rl::ShadowBinKey>& p) {
    std::size_t n = 0;
    for (const auto& [key, list] : p.batchable_bins) n += list.size();
    return n;
  }
  World world;
  quorvel_ecs::system::FunctionSystem<&queue_test_shadows> system;
};

TEST_F(ShadowQueue, EachShadowViewGetsTheCastersItsLightSeesWithItsKind) {
  const Entity camera = world.spawn_empty().id();
  // A point light seeing caster 0 on face 0 and casters 0 and 1 on face 3.
  bundle::RenderCubemapVisibleEntities cube;
  // The index into data is the face, matching the face index of the shadow view.
  cube.data[0].entities = {{pair(0).entity, pair(0).main_entity}};
  cube.data[3].entities = {{pair(0).entity, pair(0).main_entity}, {pair(1).entity, pair(1).main_entity}};
  const Entity point = world.spawn(std::tuple{rl::ExtractedPointLight{}, cube}).id();
  // A spot light seeing caster 2, which is no caster of this material.
  bundle::RenderVisibleMeshEntities spot_list;
  spot_list.entities = {{pair(2).entity, pair(2).main_entity}};
  const Entity spot = world.spawn(std::tuple{rl::ExtractedPointLight{}, spot_list}).id();
  // A directional light with two cascades for the camera; caster 1 in the second.
  bundle::RenderCascadesVisibleEntities cascades;
  // Both cascades need a list, even the empty first one, since the shadow view picks its list by
  // cascade index.
  cascades.entities[camera].resize(2);
  cascades.entities[camera][1].entities = {{pair(1).entity, pair(1).main_entity}};
  const Entity directional = world.spawn(std::tuple{rl::ExtractedDirectionalLight{}, cascades}).id();
  caster(0, 7);
  caster(1, 7, 42);  // same mesh, its own material

  const Entity face0 = shadow_view({rl::LightEntity::Point{point, 0}});
  const Entity face3 = shadow_view({rl::LightEntity::Point{point, 3}});
  // The same light and face as face3. If the walk gave it a phase, the total of four at the end
  // would be five.
  const Entity shared = shadow_view({rl::LightEntity::Point{point, 3}}, false);  // a later view's, no phase
  const Entity spot_view = shadow_view({rl::LightEntity::Spot{spot}});
  const Entity cascade1 = shadow_view({rl::LightEntity::Directional{directional, 1}});
  const Entity bare = world.spawn_empty().id();  // no LightEntity: passed over
  world.entity_mut(camera).insert(std::tuple{rl::ViewLightEntities{{face0, face3, shared, spot_view, cascade1, bare}}});
  system.run(world);

  EXPECT_EQ(binned(phase(face0)), 1u);
  // Caster 0 and 1 share mesh and pipeline but not their material: two bins.
  EXPECT_EQ(phase(face3).batchable_keys.size(), 2u);
  EXPECT_EQ(binned(phase(face3)), 2u);
  // A point light's face sets the depth prepass bit and nothing more. The cascade below adds the
  // clamp bit, so one mesh gets a different pipeline for each.
  for (const auto& key : phase(face3).batchable_keys) EXPECT_EQ(key.pipeline.id, rl::SHADOW_KEY_DEPTH_PREPASS);
  // The phase exists but stays empty, as caster 2 was never registered with Casters.
  EXPECT_TRUE(phase(spot_view).is_empty());
  ASSERT_EQ(phase(cascade1).batchable_keys.size(), 1u);
  EXPECT_EQ(phase(cascade1).batchable_keys[0].pipeline.id,
            rl::SHADOW_KEY_DEPTH_PREPASS | rl::SHADOW_KEY_DEPTH_CLAMP_ORTHO)
      << "a cascade's key differs from a face's";
  // The phases of face0, face3, spot_view and cascade1. Neither the shared view nor the bare
  // entity caused a new one.
  EXPECT_EQ(world.resource<rl::ShadowPhases>().phases.size(), 4u);
}

// Missing lists stop the walk with a panic instead of passing as a light without casters. The
// point light is tried first, then the three ways in which a cascade's list can be missing.
TEST_F(ShadowQueue, AShadowViewWhoseLightLostItsListsIsABrokenInvariant) {
  const Entity camera = world.spawn_empty().id();
  // Spawned without RenderCubemapVisibleEntities, so the lookup for its face has nothing to find.
  const Entity point = world.spawn(std::tuple{rl::ExtractedPointLight{}}).id();
  const Entity face = shadow_view({rl::LightEntity::Point{point, 0}});
  world.entity_mut(camera).insert(std::tuple{rl::ViewLightEntities{{face}}});
  const auto text = quorvel_utils::testing::panic_text([&] { system.run(world); });
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Failed to get point light visible entities: "), std::string::npos) << *text;

  // The cascade lists of a directional light: none at all, none for this view, too few.
  const Entity bare_light = world.spawn(std::tuple{rl::ExtractedDirectionalLight{}}).id();
  const Entity other_view = world.spawn_empty().id();
  bundle::RenderCascadesVisibleEntities elsewhere;
  elsewhere.entities[other_view].resize(1);
  const Entity unmapped = world.spawn(std::tuple{rl::ExtractedDirectionalLight{}, elsewhere}).id();
  bundle::RenderCascadesVisibleEntities one;
  one.entities[camera].resize(1);
  // Has a single list for the camera while the case asks for cascade 1, one past the end.
  const Entity short_light = world.spawn(std::tuple{rl::ExtractedDirectionalLight{}, one}).id();
  // The exact flag marks messages that are complete as written; the others are compared as a
  // prefix because more text follows the colon.
  struct Case {
    rl::LightEntity::Directional light;
    const char* text;
    bool exact;
  };
  const Case cases[] = {
      {{bare_light, 0}, "Failed to get directional light visible entities: ", false},
      {{unmapped, 0}, "Failed to get directional light visible entities for view", true},
      {{short_light, 1}, "Failed to get directional light visible entities for cascade", true},
  };
  for (const Case& c : cases) {
    const Entity cascade = shadow_view({c.light});
    // Inserting replaces the camera's previous list, so each run meets just the one new view and
    // cannot stop at the failing view of an earlier case.
    world.entity_mut(camera).insert(std::tuple{rl::ViewLightEntities{{cascade}}});
    const auto cascade_text = quorvel_utils::testing::panic_text([&] { system.run(world); });
    ASSERT_TRUE(cascade_text) << c.text;
    if (c.exact) {
      EXPECT_EQ(*cascade_text, c.text);
    } else {
      // Searching backwards from position 0 can match only at the start, so this checks for the
      // prefix.
      EXPECT_EQ(cascade_text->rfind(c.text, 0), 0u) << *cascade_text;
    }
  }
}

}  // namespace
}  // namespace shadow_queue_test
