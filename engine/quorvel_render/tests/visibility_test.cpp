// Visibility: render layers, hierarchy inheritance, distance ranges and the per-view check
// with frustum culling, run through the systems on a plain world.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_render/view/visibility/plugin.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "render_app_util.hpp"

namespace visibility_test_systems {
// Holds the result of the latest run of record_changed_boxes, which clears it first. A test must
// read it before it runs the system again.
inline std::vector<quorvel_ecs::Entity> changed_boxes;
// The Changed filter compares against this system's own previous run, so running it once and
// ignoring the list sets a new starting point for the next run.
void record_changed_boxes(
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::Changed<quorvel_render::primitives::Aabb>>> boxes) {
  changed_boxes.clear();
  for (quorvel_ecs::Entity e : boxes) changed_boxes.push_back(e);
}
}  // namespace visibility_test_systems
QUORVEL_SYSTEM(visibility_test_systems::record_changed_boxes);

namespace visibility_test_local {
namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Affine3A;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec3A;
using quorvel_math::Vec4;
using quorvel_render::camera::camera::Camera;
using quorvel_render::mesh::Mesh3d;
using quorvel_render::primitives::Aabb;
using quorvel_render::primitives::Frustum;
using quorvel_render::primitives::HalfSpace;
using quorvel_render::primitives::Sphere;
using quorvel_render::view::Msaa;
using quorvel_render::view::extracted_view::NoCpuCulling;
using quorvel_transform::components::global_transform::GlobalTransform;
using namespace quorvel_render::view::visibility;
using namespace quorvel_render::view::visibility::range;

// Every ordered comparison with NaN is false. A test that rejects on a comparison therefore lets
// NaN through, while one that admits on a comparison keeps it out.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An axis-aligned box of a frustum: -10 < x < 10, -10 < y < 10, -100 < z < -1 (far last).
Frustum box_frustum() {
  // Each plane keeps the points with normal · p + d > 0: {1, 0, 0, 10} gives x > -10 and {0, 0,
  // -1, -1} gives z < -1. The order matters, because the overlap tests leave out the last plane.
  Frustum f;
  f.half_spaces = {HalfSpace(Vec4{1, 0, 0, 10}),  HalfSpace(Vec4{-1, 0, 0, 10}), HalfSpace(Vec4{0, 1, 0, 10}),
                   HalfSpace(Vec4{0, -1, 0, 10}), HalfSpace(Vec4{0, 0, -1, -1}), HalfSpace(Vec4{0, 0, 1, 100})};
  return f;
}

// ---------------------------------------------------------------- render layers

TEST(RenderLayers, IntersectionTable) {
  // This set is kept as a named object because the last checks compare a set with itself, which
  // differs from comparing two separately made empty sets.
  const RenderLayers none = RenderLayers::none();
  struct Case {
    const char* name;
    RenderLayers a, b;
    bool intersects;
  };
  // Layer n is bit n % 64 of word n / 64. The words {0, 1} therefore mean layer 64 alone, which is
  // why they meet {64} but not {0}.
  const std::vector<Case> cases = {
      {"{0} and {0}", RenderLayers(), RenderLayers(), true},
      {"{0} and {64}", RenderLayers(), RenderLayers::layer(64), false},
      {"[0, 1] and {64}", RenderLayers::from_words({0, 1}), RenderLayers::layer(64), true},
      {"[0, 1] and {0}", RenderLayers::from_words({0, 1}), RenderLayers(), false},
      {"{} and {0}", none, RenderLayers(), false},
      {"{} and {}", none, RenderLayers::none(), false},
      {"{3, 130} and {130}", RenderLayers::from_layers({3, 130}), RenderLayers::layer(130), true},
      {"{3} and {4}", RenderLayers::layer(3), RenderLayers::layer(4), false},
  };
  // Both directions are checked, since the two sets may hold different numbers of words and the
  // result must not depend on which one is asked.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.intersects(c.b), c.intersects) << c.name;
    EXPECT_EQ(c.b.intersects(c.a), c.intersects) << c.name;
  }
  // The very same stored set intersects itself, even with no words.
  EXPECT_TRUE(none.intersects(none));
  EXPECT_TRUE(RenderLayers::shared_default().intersects(RenderLayers::shared_default()));
}

TEST(RenderLayers, WordsIterationEqualityAndText) {
  const RenderLayers l = RenderLayers::from_layers({0, 130});
  // Layer 130 is word 130 / 64 = 2 and bit 130 % 64 = 2, which has the value 4. Word 1 stays in
  // place as zero.
  EXPECT_EQ(l.words_vec(), (std::vector<std::uint64_t>{1, 0, 4}));
  EXPECT_EQ(l.iter(), (std::vector<std::size_t>{0, 130}));
  EXPECT_EQ(l.debug_format(), "RenderLayers([0, 130])");
  EXPECT_EQ(RenderLayers().words_vec(), (std::vector<std::uint64_t>{1}));
  // Equality compares the stored words, so a trailing zero word makes two sets differ even though
  // both contain just layer 0.
  EXPECT_FALSE(RenderLayers::from_words({1}) == RenderLayers::from_words({1, 0}));
  EXPECT_TRUE(RenderLayers::from_words({1, 0, 4}) == l);
  RenderLayers copy = l;
  EXPECT_TRUE(copy == l);
  EXPECT_NE(copy.words(), l.words());  // an independent copy
  // Removing a layer clears its bit but does not trim the words. The result keeps three words and
  // so does not equal a fresh set of layer 0.
  EXPECT_EQ(l.without(130).words_vec(), (std::vector<std::uint64_t>{1, 0, 0}));
}

// ---------------------------------------------------------------- frustum

TEST(Frustum, SpheresInsideOutsideAndStraddling) {
  const Frustum f = box_frustum();
  struct Case {
    const char* name;
    Sphere sphere;
    bool overlaps;
  };
  // A sphere is rejected when normal · centre + d + radius <= 0 for a tested plane. On the right,
  // x = 10.5 gives -10.5 + 10 + 1 = 0.5 and overlaps; on the left, x = -11 gives exactly 0 and
  // does not. With a NaN centre no rejection holds, so it passes.
  const std::vector<Case> cases = {
      {"inside", {{0, 0, -50}, 1}, true},
      {"outside left", {{-20, 0, -50}, 1}, false},
      {"outside top", {{0, 20, -50}, 1}, false},
      {"behind the near plane", {{0, 0, 5}, 1}, false},
      {"straddling right", {{10.5f, 0, -50}, 1}, true},
      {"touching the left plane", {{-11, 0, -50}, 1}, false},  // sum exactly 0
      {"beyond the far plane", {{0, 0, -500}, 1}, true},       // plane 5 is not tested
      {"containing the frustum", {{0, 0, -50}, 1000}, true},
      {"NaN centre", {{kNaN, 0, -50}, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(f.overlaps_sphere(c.sphere), c.overlaps) << c.name;
}

TEST(Frustum, BoxesInsideOutsideAndStraddling) {
  const Frustum f = box_frustum();
  const Aabb unit{{0, 0, 0}, {1, 1, 1}};
  // The angle is a quarter of pi, 45 degrees about z, which widens the reach of a unit box along x
  // from 1 to about 1.414.
  const Affine3A spin = Affine3A::from_rotation_translation(Quat::from_rotation_z(0.78539816f), Vec3{0, 0, -50});
  struct Case {
    const char* name;
    Aabb aabb;
    Affine3A transform;
    bool overlaps;
  };
  // The box test uses the box's reach along each plane normal. At x = 11.5 the right plane gives
  // -1.5 + 1 = -0.5, outside, though the bounding sphere's radius of 1.732 would reach in. The
  // rotated box at 11.2 gives -1.2 + 1.414 = 0.214, and the one scaled by 8 at 17 gives -7 + 8 =
  // 1, so both overlap.
  const std::vector<Case> cases = {
      {"inside", unit, Affine3A::from_translation({0, 0, -50}), true},
      {"outside right", unit, Affine3A::from_translation({30, 0, -50}), false},
      {"outside bottom", unit, Affine3A::from_translation({0, -30, -50}), false},
      {"straddling left", unit, Affine3A::from_translation({-10.5f, 0, -50}), true},
      {"straddling near", unit, Affine3A::from_translation({0, 0, -1}), true},
      // The bounding sphere reaches inside, the box itself does not.
      {"corner outside, sphere inside", unit, Affine3A::from_translation({11.5f, 0, -50}), false},
      {"face touching the right plane", unit, Affine3A::from_translation({11, 0, -50}), false},
      {"centre offset in local space", Aabb{{-40, 0, 0}, {1, 1, 1}}, Affine3A::from_translation({40, 0, -50}), true},
      {"scaled into the frustum", unit,
       Affine3A::from_scale_rotation_translation({8, 1, 1}, Quat::IDENTITY, {17, 0, -50}), true},
      {"rotated corner reaches in", unit,
       Affine3A::from_rotation_translation(Quat::from_rotation_z(0.78539816f), Vec3{11.2f, 0, -50}), true},
      {"rotated, inside", unit, spin, true},
      {"beyond the far plane", unit, Affine3A::from_translation({0, 0, -500}), true},
      {"NaN transform", unit, Affine3A::from_translation({kNaN, kNaN, kNaN}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.overlaps_oriented_box(c.aabb, c.transform), c.overlaps) << c.name;
    // The bounding radius is the length of the transformed half extents, so scale counts too: {8,
    // 1, 1} gives the square root of 66, about 8.12.
    const float radius = c.transform.matrix3.mul_vec3a(c.aabb.half_extents).length();
    // The combined check has to agree with the sphere test and the box test taken together. A box
    // whose sphere reaches in but whose own extent does not must still be culled.
    const bool both = f.overlaps_sphere({c.transform.transform_point3a(c.aabb.center), radius}) &&
                      f.overlaps_oriented_box(c.aabb, c.transform);
    EXPECT_EQ(detail::in_frustum(f, c.aabb, GlobalTransform(c.transform)), both) << c.name;
  }
}

TEST(Frustum, PlanesFromAClipFromWorldMatrix) {
  // An orthographic-style clip space of the box above: x, y in [-10, 10], depth 1 at z = -1.
  quorvel_math::Mat4 m;
  // The axes are columns, so clip x = 0.1 x, clip y = 0.1 y, clip z = 0.01 z + 1.01 and w = 1. At
  // z = -1 the depth is -0.01 + 1.01 = 1, the near plane.
  m.x_axis = {0.1f, 0, 0, 0};
  m.y_axis = {0, 0.1f, 0, 0};
  m.z_axis = {0, 0, 0.01f, 0};
  m.w_axis = {0, 0, 1.01f, 1};
  // The far plane does not come from the matrix. It is built from the view position, the backward
  // direction +z and the distance 100, giving z + 100 > 0.
  const Frustum f = Frustum::from_clip_from_world_custom_far(m, Vec3A{0, 0, 0}, Vec3A{0, 0, 1}, 100);
  // w + clip x gives {0.1, 0, 0, 1}; dividing by the normal's length 0.1 turns it into {1, 0, 0,
  // 10}.
  EXPECT_EQ(f.half_spaces[0].normal_d, (Vec4{1, 0, 0, 10}));
  EXPECT_EQ(f.half_spaces[3].normal_d, (Vec4{0, -1, 0, 10}));
  EXPECT_EQ(f.half_spaces[4].normal().z, -1.0f);
  // The near plane's d is (1 - 1.01) / 0.01, where 1.01 is not exact in a float, hence the
  // tolerance.
  EXPECT_NEAR(f.half_spaces[4].d(), -1.0f, 1e-6f);
  EXPECT_EQ(f.half_spaces[5].normal_d, (Vec4{0, 0, 1, 100}));
  EXPECT_EQ(Frustum{}.half_spaces[2].normal_d, (Vec4{0, 0, 0, 0}));
}

TEST(Aabb, FromMinMaxAndText) {
  // The centre is the midpoint, (-1 + 3) / 2 = 1 on x, and the half extent is half the difference,
  // 2. Equal bounds on y give a flat box with half extent 0, which is valid.
  const Aabb a = Aabb::from_min_max({-1, 2, 3}, {3, 2, 7});
  EXPECT_EQ(a.center, (Vec3A{1, 2, 5}));
  EXPECT_EQ(a.half_extents, (Vec3A{2, 0, 2}));
  EXPECT_EQ(Aabb{}.debug_format(),
            "Aabb { center: Vec3A { x: 0.0, y: 0.0, z: 0.0 }, half_extents: Vec3A { x: 0.0, y: 0.0, z: 0.0 } }");
}

// ---------------------------------------------------------------- small values

TEST(VisibilityValues, DefaultsRequirementsAndTexts) {
  World world;
  // Spawning with Visibility alone brings in the two computed components. Both start as false and
  // stay so until the systems have run, which is not done here.
  Entity e = world.spawn(std::tuple{Visibility::Hidden}).id();
  ASSERT_NE(world.get<InheritedVisibility>(e), nullptr);
  ASSERT_NE(world.get<ViewVisibility>(e), nullptr);
  EXPECT_FALSE(world.get<InheritedVisibility>(e)->get());
  EXPECT_FALSE(world.get<ViewVisibility>(e)->get());
  EXPECT_EQ(Visibility{}, Visibility::Inherited);
  EXPECT_EQ(Visibility::Visible.debug_format(), "Visible");
  EXPECT_EQ(InheritedVisibility{true}.debug_format(), "InheritedVisibility(true)");
  EXPECT_EQ(ViewVisibility{}.debug_format(), "ViewVisibility(false)");
}

TEST(VisibilityValues, MeshesBringTheVisibilityComponents) {
  World world;
  // A mesh component requires Visibility, which in turn brings the other two, so a spawned mesh
  // takes part in the visibility systems without further setup.
  Entity e = world.spawn(std::tuple{Mesh3d{}}).id();
  EXPECT_EQ(*world.get<Visibility>(e), Visibility::Inherited);
  EXPECT_NE(world.get<InheritedVisibility>(e), nullptr);
  EXPECT_NE(world.get<ViewVisibility>(e), nullptr);
  EXPECT_NE(world.get<Visibility>(world.spawn(std::tuple{quorvel_render::mesh::Mesh2d{}}).id()), nullptr);
}

TEST(CalculateBounds, BoxesFromPositionsOnlyForUsableMeshes) {
  using quorvel_asset::Assets;
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::mesh::VertexAttributeValues;
  World world;
  world.insert_resource(Assets<Mesh>{});
  auto& meshes = *world.get_resource_mut<Assets<Mesh>>();
  // Stores a triangle mesh with the given positions and returns a component holding its handle; an
  // empty list still creates the position attribute.
  auto make = [&](std::vector<std::array<float, 3>> positions) {
    Mesh m(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
    m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
    return Mesh3d{meshes.add(std::move(m))};
  };
  // The NaN is skipped for its own axis only. The middle point still supplies the maxima x = 3 and
  // z = 7, while y comes from the other two points, giving min {-1, 2, 3} and max {3, 2, 7}.
  const Mesh3d spread = make({{-1, 2, 3}, {3, kNaN, 7}, {1, 2, 5}});
  // Identical positions still make a box, one with zero half extents, unlike the empty list, which
  // makes none.
  const Mesh3d point = make({{4, 4, 4}, {4, 4, 4}});
  const Mesh3d empty = make({});
  Mesh no_positions(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  const Mesh3d unpositioned{meshes.add(std::move(no_positions))};
  Entity a = world.spawn(std::tuple{spread}).id();
  Entity b = world.spawn(std::tuple{point}).id();
  Entity c = world.spawn(std::tuple{empty}).id();
  Entity d = world.spawn(std::tuple{unpositioned}).id();
  // An entity that opts out of frustum culling gets no box, although its mesh has usable
  // positions.
  Entity e = world.spawn(std::tuple{spread, NoFrustumCulling{}}).id();
  Entity kept = world.spawn(std::tuple{spread, Aabb{{9, 9, 9}, {1, 1, 1}}}).id();
  // This entity is despawned between the run and the deferred work. The box queued for it then has
  // no target, and applying the queue must cope with that.
  Entity gone = world.spawn(std::tuple{spread}).id();
  quorvel_ecs::system::FunctionSystem<&calculate_bounds> system;
  system.initialize(world);
  system.run(world);
  world.despawn(gone);
  // The system queues its insertions, so boxes can be read from the entities only after this call.
  system.apply_deferred_work(world);
  ASSERT_NE(world.get<Aabb>(a), nullptr);
  EXPECT_EQ(*world.get<Aabb>(a), Aabb::from_min_max({-1, 2, 3}, {3, 2, 7}));
  EXPECT_EQ(*world.get<Aabb>(b), (Aabb{{4, 4, 4}, {0, 0, 0}}));
  for (Entity none : {c, d, e}) EXPECT_EQ(world.get<Aabb>(none), nullptr) << none.debug_format();
  // The box given at spawn must survive: its centre is still {9, 9, 9}, not the mesh's {1, 2, 5}.
  EXPECT_EQ(world.get<Aabb>(kept)->center, (Vec3A{9, 9, 9}));
}

// A box the engine derived follows the mesh: a swapped handle, a mesh edited before the run (in
// the same frame) or after it (through the store's events, at the next run), a mesh that loses
// its positions (no box until it has them again). A box the user set stays, also one put over
// the engine's. An entity whose mesh did not change keeps its box untouched.
TEST(CalculateBounds, EngineBoxesFollowTheirMeshesUserBoxesStay) {
  using quorvel_asset::AssetEvent;
  using quorvel_asset::Assets;
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::mesh::VertexAttributeValues;
  World world;
  world.insert_resource(Assets<Mesh>{});
  world.insert_resource(quorvel_ecs::event::Events<AssetEvent<Mesh>>{});
  // Two opposite corners are enough to define a cube around the origin, so the half size alone
  // tells in the checks below which mesh a box came from.
  auto positioned = [](float half) {
    Mesh m(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
    m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{-half, -half, -half}, {half, half, half}}));
    return m;
  };
  auto box = [](float half) { return Aabb{{0, 0, 0}, {half, half, half}}; };
  // The store is fetched anew on each use, so no reference to it is held while the systems run on
  // the world.
  auto meshes = [&]() -> Assets<Mesh>& { return *world.get_resource_mut<Assets<Mesh>>(); };
  const Mesh3d small{meshes().add(positioned(1))};
  const Mesh3d large{meshes().add(positioned(4))};
  const Mesh3d edited_early{meshes().add(positioned(1))};
  const Mesh3d edited_late{meshes().add(positioned(1))};
  const Mesh3d emptied{meshes().add(positioned(1))};
  const Mesh3d untouched{meshes().add(positioned(2))};
  const Entity swapped = world.spawn(std::tuple{small}).id();
  const Entity early = world.spawn(std::tuple{edited_early}).id();
  const Entity late = world.spawn(std::tuple{edited_late}).id();
  const Entity losing = world.spawn(std::tuple{emptied}).id();
  const Entity still = world.spawn(std::tuple{untouched}).id();
  // The user entity shares the small mesh but brings its own box of half size 9, which could not
  // come from any mesh in this test.
  const Entity user = world.spawn(std::tuple{small, box(9)}).id();
  // Starts with a derived box and later receives one from the user, to test the passage from one
  // owner to the other.
  const Entity taken_over = world.spawn(std::tuple{small}).id();

  quorvel_ecs::system::FunctionSystem<&calculate_bounds> system;
  quorvel_ecs::system::FunctionSystem<&quorvel_asset::asset_events<Mesh>> send_events;
  quorvel_ecs::system::FunctionSystem<&visibility_test_systems::record_changed_boxes> record;
  system.initialize(world);
  send_events.initialize(world);
  record.initialize(world);
  // The order matters: bounds are computed while this frame's edits are still queued in the store,
  // and the events go out afterwards. An edit made after send_events has run is therefore found in
  // the queue, not among the events.
  auto frame = [&] {
    system.run(world);
    system.apply_deferred_work(world);
    send_events.run(world);  // the store's queue leaves as events at the end of the frame
  };
  auto aabb = [&](Entity e) { return world.get<Aabb>(e); };
  frame();
  for (Entity e : {swapped, early, late, losing, taken_over}) {
    ASSERT_NE(aabb(e), nullptr) << e.debug_format();
    EXPECT_EQ(*aabb(e), box(1)) << e.debug_format();
    // ComputedAabb marks a box the engine derived. It is what separates boxes that follow their
    // mesh from those set by the user, which lack it.
    EXPECT_NE(world.get<ComputedAabb>(e), nullptr) << e.debug_format();
  }
  EXPECT_EQ(world.get<ComputedAabb>(user), nullptr);

  *world.get_mut<Mesh3d>(swapped) = large;
  *world.get_mut<Mesh3d>(user) = large;
  *meshes().get_mut(edited_early.handle.id()) = positioned(3);
  meshes().get_mut(emptied.handle.id())->remove_attribute(Mesh::ATTRIBUTE_POSITION.id);
  // Putting a box over a derived one makes it the user's. The handle is swapped right after, so
  // the coming run has a reason to recompute and must still leave box 7 alone.
  world.entity_mut(taken_over).insert(box(7));
  *world.get_mut<Mesh3d>(taken_over) = large;
  // Takes in every box change so far, including the user's new box, so the next recording lists
  // just what the coming frame writes.
  record.run(world);
  frame();
  EXPECT_EQ(*aabb(swapped), box(4));
  EXPECT_EQ(*aabb(early), box(3));
  // Without positions no box can be derived, and the old one has to go, or the entity would be
  // culled by bounds that no longer apply.
  EXPECT_EQ(aabb(losing), nullptr);
  EXPECT_EQ(*aabb(user), box(9));
  EXPECT_EQ(*aabb(taken_over), box(7));
  // The marker must be gone as well, otherwise later mesh changes would overwrite the user's box.
  EXPECT_EQ(world.get<ComputedAabb>(taken_over), nullptr);
  record.run(world);
  using visibility_test_systems::changed_boxes;
  // Rewriting an equal box would still mark it changed and wake the systems that watch for
  // changes, so the entity whose mesh stayed the same must be missing here.
  EXPECT_EQ(std::count(changed_boxes.begin(), changed_boxes.end(), still), 0);
  EXPECT_EQ(std::count(changed_boxes.begin(), changed_boxes.end(), swapped), 1);

  // Edited after this frame's run: the next run finds it among the events, and passes over
  // those of the edit it saw queued last frame.
  *meshes().get_mut(edited_late.handle.id()) = positioned(5);
  // Sending the events now empties the store's queue before the next run, so that run can learn of
  // this edit from the events alone.
  send_events.run(world);
  record.run(world);
  frame();
  EXPECT_EQ(*aabb(late), box(5));
  record.run(world);
  // Exactly one entity is listed. The events of the earlier edits are readable too, but they must
  // not lead to a second write for boxes already up to date.
  EXPECT_EQ(changed_boxes, std::vector<Entity>{late});
  // Positions back: the box is derived again, as for any entity without one.
  meshes().get_mut(emptied.handle.id())->insert_attribute(
      Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3({{-2, -2, -2}, {2, 2, 2}}));
  // The entity lost both its box and the reason to have none, so it is treated like a new one:
  // half size 2 from the restored positions.
  frame();
  ASSERT_NE(aabb(losing), nullptr);
  EXPECT_EQ(*aabb(losing), box(2));
  // The user's boxes stay through further swaps.
  *world.get_mut<Mesh3d>(taken_over) = small;
  // The taken-over entity goes back to its first mesh, whose derived box would have half size 1;
  // box 7 must remain.
  frame();
  EXPECT_EQ(*aabb(taken_over), box(7));
  EXPECT_EQ(*aabb(user), box(9));
}

TEST(Msaa, CountsIndicesAndClampingToSupportedCounts) {
  EXPECT_EQ(Msaa{}, Msaa::Sample4);
  EXPECT_EQ(Msaa::Sample8.samples(), 8u);
  EXPECT_EQ(Msaa::Sample8.variant_index(), 3u);
  EXPECT_EQ(Msaa::Off.variant_name(), "Off");
  // Sample counts are powers of two and serve as bits of the mask, so 1 | 4 means one and four
  // samples are on offer.
  const std::uint32_t lavapipe = 1 | 4;
  struct Case {
    Msaa requested, clamped;
  };
  // A count on offer is kept. Eight falls to four, and two falls to one instead of rising to four,
  // which would cost more than was asked for.
  for (const Case& c : std::vector<Case>{{Msaa::Off, Msaa::Off},
                                         {Msaa::Sample2, Msaa::Off},
                                         {Msaa::Sample4, Msaa::Sample4},
                                         {Msaa::Sample8, Msaa::Sample4},
                                         // Values that are no count but share bits with the mask.
                                         {Msaa{3}, Msaa::Sample4},
                                         {Msaa{5}, Msaa::Sample4},
                                         {Msaa{0}, Msaa::Off},
                                         {Msaa{16}, Msaa::Sample4},
                                         {Msaa{255}, Msaa::Sample4}}) {
    EXPECT_EQ(c.requested.clamped_to(lavapipe), c.clamped) << int(c.requested.value);
  }
  // With nothing at or below two on offer, the smallest supported count, four, is taken.
  EXPECT_EQ(Msaa::Sample2.clamped_to(4 | 8), Msaa::Sample4);
  EXPECT_EQ(Msaa{3}.clamped_to(1 | 2 | 4 | 8), Msaa::Sample2);
  // Three is not a sample count, so the conversion gives no value instead of rounding.
  EXPECT_EQ(Msaa::from_samples(3), std::nullopt);
}

TEST(Msaa, ClampedToWhatTheAdapterOffers) {
  const gpu::Adapter& adapter = render_test::gpu_context().resources.adapter.adapter;
  const gpu::TextureFormat formats[] = {gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureFormat::Depth32Float};
  const std::uint32_t supported = quorvel_render::view::supported_sample_counts(adapter, formats);
  // One sample must be on offer, so that clamping has a result for every request below, including
  // zero.
  ASSERT_TRUE(supported & 1);
  for (Msaa m : {Msaa::Off, Msaa::Sample2, Msaa::Sample4, Msaa::Sample8, Msaa{3}, Msaa{6}, Msaa{0}}) {
    const Msaa got = quorvel_render::view::clamp_to_adapter(m, adapter, formats);
    // The result has to be a real sample count and also a bit of the adapter's mask; the mask test
    // alone would accept a value such as 3, which merely shares bits with it.
    EXPECT_TRUE(Msaa::from_samples(got.value) && (supported & got.value)) << int(m.value);
    // Clamping through the adapter must match clamping against the mask queried above, so both
    // routes follow one rule.
    EXPECT_EQ(got, m.clamped_to(supported)) << m.debug_format();
  }
  // lavapipe offers 1 and 4 samples only.
  if (supported == (1u | 4u)) {
    // The exact result depends on the adapter, so it is checked only for the mask named in the
    // condition.
    EXPECT_EQ(quorvel_render::view::clamp_to_adapter(Msaa::Sample8, adapter, formats), Msaa::Sample4);
  }
}

TEST(AlphaMode, DefaultTextAndEquality) {
  using quorvel_render::alpha::AlphaMode;
  EXPECT_EQ(AlphaMode{}.debug_format(), "Opaque");
  EXPECT_EQ(AlphaMode::Mask(0.5f).debug_format(), "Mask(0.5)");
  EXPECT_EQ(AlphaMode::AlphaToCoverage().debug_format(), "AlphaToCoverage");
  EXPECT_EQ(AlphaMode::Mask(0.5f), AlphaMode::Mask(0.5f));
  EXPECT_FALSE(AlphaMode::Mask(0.5f) == AlphaMode::Blend());
  // The threshold is compared as a float, so a mask with a NaN threshold does not equal even
  // another one built the same way.
  EXPECT_FALSE(AlphaMode::Mask(kNaN) == AlphaMode::Mask(kNaN));
  EXPECT_EQ(AlphaMode::Multiply().index(), 6u);
}

// ---------------------------------------------------------------- hierarchy

struct Propagation : ::testing::Test {
  World world;
  // One system object serves all runs of a test. It remembers when it last ran, so a later run
  // reacts to what was changed in between.
  quorvel_ecs::system::FunctionSystem<&visibility_propagate_system> system;
  void SetUp() override { system.initialize(world); }
  void run() { system.run(world); }
  Entity spawn(Visibility v) { return world.spawn(std::tuple{v}).id(); }
  // The child is spawned with its own visibility and linked afterwards, so the parent must already
  // exist. The link operation sets up both ends of the relation.
  Entity child_of(Entity parent, Visibility v) {
    Entity c = spawn(v);
    quorvel_hierarchy::child_builder::attach_child(world, parent, c);
    return c;
  }
  // Reads the result of the latest run; a value set since then does not show until run is called
  // again.
  bool inherited(Entity e) { return world.get<InheritedVisibility>(e)->get(); }
  // Writing through get_mut marks the component changed even when the value is equal, which is
  // enough to have the next run look at the entity again.
  void set(Entity e, Visibility v) { *world.get_mut<Visibility>(e) = v; }
};

TEST_F(Propagation, HiddenRootHidesInheritingDescendantsButNotVisibleOnes) {
  Entity root = spawn(Visibility::Hidden);
  Entity a = child_of(root, Visibility::Inherited);
  Entity a1 = child_of(a, Visibility::Inherited);
  // Visible ignores the parent's state, so b is shown under a hidden root and its inheriting child
  // b1 follows b, not the root.
  Entity b = child_of(root, Visibility::Visible);
  Entity b1 = child_of(b, Visibility::Inherited);
  Entity b2 = child_of(b, Visibility::Hidden);
  Entity orphan = spawn(Visibility::Inherited);
  run();
  struct Expect {
    Entity e;
    bool visible;
  };
  for (auto [e, visible] : std::vector<Expect>{
           {root, false}, {a, false}, {a1, false}, {b, true}, {b1, true}, {b2, false}, {orphan, true}}) {
    EXPECT_EQ(inherited(e), visible) << e.debug_format();
  }
  // Showing the root reaches its inheriting subtree.
  set(root, Visibility::Inherited);
  run();
  EXPECT_TRUE(inherited(root));
  EXPECT_TRUE(inherited(a));
  EXPECT_TRUE(inherited(a1));
  // b2 is Hidden by its own setting, so showing the root does not bring it back.
  EXPECT_FALSE(inherited(b2));
}

TEST_F(Propagation, ParentGoneCountsAsRootAndUnchangedResultsStopTheWalk) {
  Entity root = spawn(Visibility::Visible);
  Entity child = child_of(root, Visibility::Inherited);
  Entity grandchild = child_of(child, Visibility::Inherited);
  run();
  EXPECT_TRUE(inherited(grandchild));
  // A stale value below an entity whose result does not change stays stale.
  world.get_mut<InheritedVisibility>(grandchild)->value = false;
  set(root, Visibility::Inherited);
  // A root gives true for Visible and for Inherited alike, so its result does not change. The walk
  // stops there and leaves the false planted in the grandchild.
  run();
  EXPECT_FALSE(inherited(grandchild));
  // With the parent despawned, an inheriting entity is visible.
  Entity hidden_root = spawn(Visibility::Hidden);
  Entity lost = child_of(hidden_root, Visibility::Inherited);
  run();
  EXPECT_FALSE(inherited(lost));
  // Only the parent is despawned, and the child outlives it. The child is then written again with
  // the same value so that the run has a change to work from.
  world.despawn(hidden_root);
  set(lost, Visibility::Inherited);
  run();
  EXPECT_TRUE(inherited(lost));
}

// A hand-edited loop of Children lists: the walk ends where it meets an entity again, since
// that entity already holds the value it would get.
TEST_F(Propagation, ALoopOfChildrenListsEnds) {
  Entity root = spawn(Visibility::Visible);
  Entity a = child_of(root, Visibility::Inherited);
  Entity b = child_of(a, Visibility::Inherited);
  // The list is inserted by hand, so b names root as its child and the walk runs root, a, b and
  // back to root.
  world.entity_mut(b).insert(quorvel_hierarchy::components::Children{quorvel_hierarchy::components::ChildList{root}});
  run();
  for (Entity e : {root, a, b}) EXPECT_TRUE(inherited(e));
  set(root, Visibility::Hidden);
  // Each run flips the root's result. The change passes through a and b, and on its return finds
  // root already holding the new value, which ends the walk.
  run();
  for (Entity e : {root, a, b}) EXPECT_FALSE(inherited(e));
  set(root, Visibility::Inherited);
  run();
  for (Entity e : {root, a, b}) EXPECT_TRUE(inherited(e));
}

TEST(ResetViewVisibility, ClearsWithoutMarkingChanged) {
  World world;
  Entity e = world.spawn(std::tuple{Visibility{}}).id();
  world.get_mut<ViewVisibility>(e)->set();
  quorvel_ecs::system::FunctionSystem<&reset_view_visibility> reset;
  reset.initialize(world);
  // The query state is built before the ticks are moved, and is used after the reset to ask which
  // entities count as changed.
  auto changed = quorvel_ecs::system::query::make_query_state<Entity, quorvel_ecs::Changed<ViewVisibility>>(world);
  // Moves the reference point past the spawn and the set above, so that only a change mark left by
  // the reset itself could appear in the query.
  world.set_last_change_tick(world.increment_change_tick());
  reset.run(world);
  EXPECT_FALSE(world.get<ViewVisibility>(e)->get());
  // Clearing runs every frame. If it marked the component changed, every entity would look changed
  // each frame whether or not its visibility differs.
  EXPECT_TRUE((
      quorvel_ecs::system::query::query_view<Entity, quorvel_ecs::Changed<ViewVisibility>>(changed, world).is_empty()));
}

// ---------------------------------------------------------------- the per-view check

struct Check : ::testing::Test {
  World world;
  quorvel_ecs::system::FunctionSystem<&reset_view_visibility> reset;
  quorvel_ecs::system::FunctionSystem<&check_visibility<quorvel_ecs::With<Mesh3d>>> check;
  // Runs once for the whole suite. The pools must exist before the batch runner is installed,
  // since it hands query batches to the compute pool.
  static void SetUpTestSuite() {
    render_test::init_pools();
    quorvel_ecs::query::iter::install_compute_pool_batch_runner();
  }
  void SetUp() override {
    reset.initialize(world);
    check.initialize(world);
  }
  // The reset has to come first: the check marks what is seen, so without clearing, an entity seen
  // once would keep its mark after leaving every view.
  void run() {
    reset.run(world);
    check.run(world);
  }
  // The view carries no RenderLayers, which counts as layer 0, and a VisibleEntities component for
  // the check to write its lists into.
  Entity view(Frustum f = box_frustum()) {
    return world.spawn(std::tuple{Camera{}, f, VisibleEntities{}, GlobalTransform{}}).id();
  }
  template <class... Extra>
  Entity mesh(Vec3 at, Extra... extra) {
    // InheritedVisibility is set to true by hand because the propagation system is not part of
    // this fixture. Left at its default of false, the entity would count as hidden.
    return world
        .spawn(std::tuple{Mesh3d{}, Visibility{}, InheritedVisibility{true}, GlobalTransform::from_translation(at),
                          Aabb{{0, 0, 0}, {1, 1, 1}}, extra...})
        .id();
  }
  // Collecting into a set makes comparisons independent of the order in which batches finish, but
  // it also hides duplicates, so tests that care about those must check the list's size.
  std::set<std::uint64_t> listed(Entity v) {
    std::set<std::uint64_t> out;
    for (Entity e : world.get<VisibleEntities>(v)->get<quorvel_ecs::With<Mesh3d>>()) out.insert(e.to_bits());
    return out;
  }
  // The flag is shared by all views: one view that lists the entity is enough to set it.
  bool seen(Entity e) { return world.get<ViewVisibility>(e)->get(); }
};

TEST_F(Check, HierarchyLayersAndFrustumDecideTheList) {
  Entity v = view();
  Entity inside = mesh({0, 0, -50});
  Entity outside = mesh({50, 0, -50});
  Entity straddling = mesh({10.5f, 0, -50});
  // InheritedVisibility comes in through the requirements with its default, false, so this mesh is
  // left out although it stands inside the frustum.
  Entity hidden = world.spawn(std::tuple{Mesh3d{}, Visibility{}, GlobalTransform::from_xyz(0, 0, -50)}).id();
  Entity other_layer = mesh({0, 0, -50}, RenderLayers::layer(1));
  Entity no_layers = mesh({0, 0, -50}, RenderLayers::none());
  Entity layer_zero_and_one = mesh({0, 0, -50}, RenderLayers::from_layers({0, 1}));
  // Without an Aabb there is nothing to test against the frustum, so the mesh is listed even at x
  // = 500.
  Entity unbounded =
      world.spawn(std::tuple{Mesh3d{}, Visibility{}, InheritedVisibility{true}, GlobalTransform::from_xyz(500, 0, 0)})
          .id();
  // This one has a box far outside, and the marker alone keeps it in the list.
  Entity uncullable = mesh({500, 0, 0}, NoFrustumCulling{});
  // Lacking Mesh3d, it does not match the filter this check runs with, so it is neither listed nor
  // marked.
  Entity not_a_mesh = world.spawn(std::tuple{Visibility{}, InheritedVisibility{true}, GlobalTransform{}}).id();
  run();
  EXPECT_EQ(listed(v), (std::set<std::uint64_t>{inside.to_bits(), straddling.to_bits(), layer_zero_and_one.to_bits(),
                                                unbounded.to_bits(), uncullable.to_bits()}));
  for (Entity e : {outside, hidden, other_layer, no_layers, not_a_mesh}) EXPECT_FALSE(seen(e)) << e.debug_format();
  EXPECT_TRUE(seen(inside));
  // A view on layer 1 sees the layer-1 entities only; a view without culling sees them all.
  world.entity_mut(v).insert(RenderLayers::layer(1));
  Entity unculled = view();
  // A view with NoCpuCulling skips the frustum test, so the mesh at x = 50 appears. The layer test
  // still applies, and a mesh on no layer stays out.
  world.entity_mut(unculled).insert(NoCpuCulling{});
  run();
  EXPECT_EQ(listed(v), (std::set<std::uint64_t>{other_layer.to_bits(), layer_zero_and_one.to_bits()}));
  EXPECT_TRUE(listed(unculled).contains(outside.to_bits()));
  EXPECT_FALSE(listed(unculled).contains(no_layers.to_bits()));
  // The flag turned true because the second view lists this mesh, although the first one still
  // does not.
  EXPECT_TRUE(seen(outside));
}

TEST_F(Check, InactiveViewsKeepTheirListAndMarkNothing) {
  Entity left = view();
  // The two side planes are moved to x - 20 > 0 and -x + 40 > 0, so the right view covers 20 < x <
  // 40 and shares no mesh with the left one.
  Frustum shifted = box_frustum();
  shifted.half_spaces[0].normal_d.w = -20;  // x > 20
  shifted.half_spaces[1].normal_d.w = 40;   // x < 40
  Entity right = view(shifted);
  Entity a = mesh({0, 0, -50});
  Entity b = mesh({30, 0, -50});
  run();
  EXPECT_EQ(listed(left), (std::set<std::uint64_t>{a.to_bits()}));
  EXPECT_EQ(listed(right), (std::set<std::uint64_t>{b.to_bits()}));
  EXPECT_TRUE(seen(a) && seen(b));
  world.get_mut<Camera>(right)->is_active = false;
  world.despawn(a);
  run();
  // An inactive view is skipped entirely, so its list is left over from the previous run and can
  // go stale. Readers must look at is_active before using it.
  EXPECT_EQ(listed(right), (std::set<std::uint64_t>{b.to_bits()}));
  // The reset cleared the mark and the inactive view does not set it again.
  EXPECT_FALSE(seen(b));
}

TEST_F(Check, RangesCullOnlyWhileTheirResourceExists) {
  Entity v = view();
  // The range admits distances from 0 up to 10 while the mesh is 50 away, so it is out of range
  // whenever ranges are taken into account.
  Entity ranged = mesh({0, 0, -50}, VisibilityRange::abrupt(0, 10));
  run();
  EXPECT_TRUE(listed(v).contains(ranged.to_bits()));  // no resource: not culled by range
  world.insert_resource(VisibleEntityRanges{});
  run();
  // The resource exists but holds no mask for the mesh, which counts as out of range of every
  // view.
  EXPECT_FALSE(listed(v).contains(ranged.to_bits()));
  // The masks are filled by hand because check_visibility_ranges does not run here. The view owns
  // bit 3 and the entity's mask is 1 << 3 = 8, so the two meet.
  world.get_resource_mut<VisibleEntityRanges>()->view_bits[v] = 3;
  world.get_resource_mut<VisibleEntityRanges>()->entity_masks[ranged] = 1u << 3;
  run();
  EXPECT_TRUE(listed(v).contains(ranged.to_bits()));
}

TEST_F(Check, ManyStoragesSpreadOverThePoolListEveryVisibleEntityOnce) {
  Entity v = view();
  std::set<std::uint64_t> expected;
  // The three kinds of mesh carry different component sets and so land in separate storages, while
  // x runs through the whole numbers from -50 to 49.
  for (int i = 0; i < 5000; ++i) {
    const float x = float(i % 100) - 50.0f;
    Entity e = (i % 3 == 0)   ? mesh({x, 0, -50}, NoFrustumCulling{})
               : (i % 3 == 1) ? mesh({x, 0, -50}, RenderLayers::from_layers({0, 5}))
                              : mesh({x, 0, -50});
    // A box of half size 1 overlaps as long as |x| < 11: x = 10 gives -10 + 10 + 1 = 1, while x =
    // 11 gives exactly 0 and is out. Every third mesh is exempt from culling and is expected at
    // any x.
    if (std::fabs(x) < 11.0f || i % 3 == 0) expected.insert(e.to_bits());
  }
  // The second frame shows that the list is rebuilt and not appended to.
  for (int frame = 0; frame < 2; ++frame) {
    run();
    const auto& list = world.get<VisibleEntities>(v)->get<quorvel_ecs::With<Mesh3d>>();
    // The size is compared separately, since the set built by listed would swallow an entity
    // pushed twice by different workers.
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(listed(v), expected);
  }
}

// ---------------------------------------------------------------- ranges

TEST(VisibilityRange, BoundariesAndHardEdges) {
  struct Case {
    VisibilityRange range;
    float distance;
    bool admitted;
  };
  // The first pair is the start margin and the second the end margin. A distance d is admitted
  // when it is at or past the beginning of the first and below the end of the second.
  const VisibilityRange hard{{10, 10}, {20, 20}, false};
  // The end margin runs from 20 to 25, so 22 is still admitted while fading out and 25 is the
  // first distance refused.
  const VisibilityRange soft{{0, 0}, {20, 25}, false};
  for (const Case& c : std::vector<Case>{{hard, 10, true},
                                         {hard, 9.999f, false},
                                         {hard, 19.999f, true},
                                         {hard, 20, false},
                                         {soft, 22, true},
                                         {soft, 25, false},
                                         {soft, kNaN, false}}) {
    EXPECT_EQ(c.range.admits_distance(c.distance), c.admitted) << c.distance;
  }
  // A range is hard-edged when both margins have zero length. The soft one has a zero start
  // margin, but its end margin is 5 long.
  EXPECT_TRUE(hard.is_hard_edged());
  EXPECT_FALSE(soft.is_hard_edged());
  // With start and end both at 5, no distance satisfies 5 <= d < 5, so the range is empty.
  EXPECT_FALSE((VisibilityRange{{5, 5}, {5, 5}, false}.admits_distance(5)));
}

TEST(VisibilityRange, PerViewMasksFromCameraDistances) {
  World world;
  quorvel_ecs::system::FunctionSystem<&check_visibility_ranges> system;
  world.insert_resource(VisibleEntityRanges{});
  system.initialize(world);
  Entity near_view = world.spawn(std::tuple{Camera{}, GlobalTransform::from_xyz(0, 0, 0)}).id();
  Entity far_view = world.spawn(std::tuple{Camera{}, GlobalTransform::from_xyz(0, 0, 100)}).id();
  const VisibilityRange band{{10, 10}, {20, 20}, false};
  // From the near view the distance is exactly 10, the first one admitted. From the far view it is
  // about 100.5, out of range.
  Entity at_10 = world.spawn(std::tuple{GlobalTransform::from_xyz(10, 0, 0), band}).id();
  // From the near view the distance is exactly 20, the first one refused; from the far view it is
  // about 102.
  Entity at_20 = world.spawn(std::tuple{GlobalTransform::from_xyz(0, 20, 0), band}).id();
  // The origin is 15 away, the box centre (5 along the rotated, scaled x) 5 away.
  const GlobalTransform turned(
      Affine3A::from_scale_rotation_translation({1, 1, 1}, Quat::from_rotation_z(1.5707964f), {0, 15, 0}));
  VisibilityRange by_box = band;
  by_box.use_aabb = true;
  // The quarter turn takes the centre {-10, 0, 0} to {0, -10, 0}, and the translation brings it to
  // {0, 5, 0}. The distance is 5, below the range's start of 10.
  Entity boxed = world.spawn(std::tuple{turned, Aabb{{-10, 0, 0}, {1, 1, 1}}, by_box}).id();
  // It asks for box-based distance but has no box, so the origin is used instead: 15 away and in
  // range.
  Entity unboxed = world.spawn(std::tuple{turned, by_box}).id();
  system.run(world);
  const auto& r = *world.get_resource<VisibleEntityRanges>();
  EXPECT_TRUE(r.entity_in_range_of_view(at_10, near_view));
  EXPECT_FALSE(r.entity_in_range_of_view(at_10, far_view));
  EXPECT_FALSE(r.entity_in_range_of_any_view(at_20));
  EXPECT_FALSE(r.entity_in_range_of_view(boxed, near_view));
  EXPECT_TRUE(r.entity_in_range_of_view(unboxed, near_view));
  // An entity that was not a camera during the run owns no bit, so the question is answered with
  // false.
  EXPECT_FALSE(r.entity_in_range_of_view(at_10, world.spawn(std::tuple{GlobalTransform{}}).id()));
}

TEST(VisibilityRange, OnlyTheFirst32CamerasAreTracked) {
  World world;
  quorvel_ecs::system::FunctionSystem<&check_visibility_ranges> system;
  world.insert_resource(VisibleEntityRanges{});
  system.initialize(world);
  // Each camera takes one bit of a 32-bit mask, so the last of these 33 gets none and is missing
  // from view_bits.
  for (int i = 0; i < 33; ++i) world.spawn(std::tuple{Camera{}, GlobalTransform{}});
  Entity e = world.spawn(std::tuple{GlobalTransform{}, VisibilityRange::abrupt(0, 1)}).id();
  system.run(world);
  const auto& r = *world.get_resource<VisibleEntityRanges>();
  EXPECT_EQ(r.view_bits.size(), 32u);
  // The entity is at distance 0 from every camera and inside [0, 1), so all 32 bits are set.
  EXPECT_EQ(r.entity_masks.at(e), 0xFFFFFFFFu);
}

TEST(RenderVisibilityRanges, EqualRangesShareAnEntry) {
  RenderVisibilityRanges r;
  World world;
  Entity a = world.spawn_empty().id(), b = world.spawn_empty().id(), c = world.spawn_empty().id(),
         d = world.spawn_empty().id(), e = world.spawn_empty().id();
  const VisibilityRange band{{0, 0}, {20, 25}, false};
  VisibilityRange by_box = band;
  by_box.use_aabb = true;
  // NaN does not equal itself, so two insertions of this same range cannot find each other and
  // each gets an entry of its own.
  const VisibilityRange nan{{kNaN, 0}, {1, 2}, false};
  r.insert(a, band);
  r.insert(b, band);
  r.insert(c, by_box);
  r.insert(d, nan);
  r.insert(e, nan);
  EXPECT_EQ(r.lookup(a)->buffer_index, r.lookup(b)->buffer_index);
  // The ranges differ only in use_aabb, and that is enough to keep their entries apart.
  EXPECT_NE(r.lookup(a)->buffer_index, r.lookup(c)->buffer_index);
  EXPECT_NE(r.lookup(d)->buffer_index, r.lookup(e)->buffer_index);
  EXPECT_FALSE(r.lookup(a)->hard_edged);
  // Five entities lead to four entries: one shared by a and b, one for c, and one each for d and
  // e.
  EXPECT_EQ(r.gpu_ranges.entries.size(), 4u);
  // The four floats are the start margin followed by the end margin, so the last one is where the
  // end margin finishes, 25.
  EXPECT_EQ(r.gpu_ranges.entries[0].values[3], 25.0f);
  // 0.0 and -0.0 compare equal, so they must also hash alike, or equal ranges would miss each
  // other in a hashed lookup.
  EXPECT_EQ(VisibilityRange{}.hash(), (VisibilityRange{{-0.0f, 0}, {0, -0.0f}, true}.hash()));
}

}  // namespace

namespace {

// Two worlds stand in for the main and the render world. The extract system runs on the render
// world and reads the main one through the MainWorld pointer; the write system then uploads what
// was collected.
struct RenderRanges : ::testing::Test {
  World main;
  World render;
  quorvel_ecs::system::FunctionSystem<&extract_visibility_ranges> extract;
  quorvel_ecs::system::FunctionSystem<&write_render_visibility_ranges> write;
  void SetUp() override {
    // The device and queue come from the shared test context, because writing the ranges creates
    // and fills a real buffer.
    const auto& gpu = render_test::gpu_context().resources;
    render.insert_resource(gpu.device);
    render.insert_resource(gpu.queue);
    render.insert_resource(RenderVisibilityRanges{});
    render.insert_resource(quorvel_render::MainWorld{&main});
    extract.initialize(render);
    write.initialize(render);
  }
  // Extraction must come before the write, which uploads the entries it collected. Advancing the
  // main world's tick at the end makes later edits count as newer than this frame.
  void frame() {
    render.insert_resource(quorvel_render::MainWorld{&main});
    extract.run(render);
    write.run(render);
    main.increment_change_tick();
  }
  RenderVisibilityRanges& ranges() { return *render.get_resource_mut<RenderVisibilityRanges>(); }
};

TEST_F(RenderRanges, RebuiltOnlyOnChangeAndUploadedWithAtLeastOneEntry) {
  frame();  // nothing yet: one zero entry makes the buffer exist
  ASSERT_TRUE(ranges().gpu_ranges.buffer.has_value());
  // One entry is four floats of 4 bytes, so the placeholder buffer is 16 bytes long.
  EXPECT_EQ(ranges().gpu_ranges.buffer->size(), 16u);
  EXPECT_FALSE(ranges().needs_upload);
  Entity a = main.spawn(std::tuple{VisibilityRange::abrupt(0, 10)}).id();
  Entity b = main.spawn(std::tuple{VisibilityRange{{0, 1}, {9, 10}, false}}).id();
  // Equal to the range of a, so it adds a third entity but no third entry.
  main.spawn(std::tuple{VisibilityRange::abrupt(0, 10)});
  frame();
  EXPECT_EQ(ranges().entity_infos.size(), 3u);
  EXPECT_TRUE(ranges().lookup(a)->hard_edged);
  EXPECT_FALSE(ranges().lookup(b)->hard_edged);
  EXPECT_EQ(ranges().gpu_ranges.entries.size(), 2u);
  EXPECT_EQ(ranges().gpu_ranges.capacity, 2u);
  // An unchanged frame keeps everything; a removal rebuilds without the entity.
  ranges().needs_upload = false;
  frame();
  // The flag was cleared by hand just before, so a rebuild in this frame would have been free to
  // set it again.
  EXPECT_FALSE(ranges().needs_upload);
  // A removal leaves no changed component behind to be found, so extraction has to notice it
  // separately and rebuild.
  main.entity_mut(b).remove<VisibilityRange>();
  frame();
  EXPECT_EQ(ranges().lookup(b), nullptr);
  EXPECT_EQ(ranges().entity_infos.size(), 2u);
  // The two entities left have equal ranges and share the single remaining entry.
  EXPECT_EQ(ranges().gpu_ranges.entries.size(), 1u);
  EXPECT_EQ(ranges().gpu_ranges.capacity, 2u);  // the buffer never shrinks
}

}  // namespace
}  // namespace visibility_test_local
