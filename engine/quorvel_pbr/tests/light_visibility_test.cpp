// Main-world light systems on a plain world: cascades fitted per camera, light frusta for
// point, spot and directional lights, the lights' own visibility check and the meshes each
// light view sees.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_cascades.hpp"
#include "quorvel_pbr/light/frusta.hpp"
#include "quorvel_pbr/light/mesh_visibility.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_tasks/usages.hpp"

namespace light_visibility_test_local {
namespace {

using namespace quorvel_pbr::light;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using quorvel_pbr::bundle::CascadesVisibleEntities;
using quorvel_render::camera::camera::Camera;
using quorvel_render::camera::projection::OrthographicProjection;
using quorvel_render::camera::projection::PerspectiveProjection;
using quorvel_render::mesh::Mesh3d;
using quorvel_render::primitives::Aabb;
using quorvel_render::primitives::CascadesFrusta;
using quorvel_render::primitives::CubemapFrusta;
using quorvel_render::primitives::HalfSpace;
using quorvel_render::view::visibility::InheritedVisibility;
using quorvel_render::view::visibility::NoFrustumCulling;
using quorvel_render::view::visibility::RenderLayers;
using quorvel_render::view::visibility::ViewVisibility;
using quorvel_render::view::visibility::Visibility;
using quorvel_render::view::visibility::VisibleEntities;

// Gives the parallel queries a compute pool of three threads and then installs the runner that
// sends their batches to it. The visibility fixture calls this once for its whole suite, before
// its systems are initialized or run.
void init_pools() {
  using namespace quorvel_tasks::usages;
  (void)ComputeTaskPool::get_or_init([] {
    quorvel_tasks::task_pool::TaskPoolBuilder b;
    b.num_threads = 3;
    return std::move(b).build();
  });
  quorvel_ecs::query::iter::install_compute_pool_batch_runner();
}

// A point counts as inside when its sum is above zero for all six half-spaces, so a point exactly
// on a plane is outside. With the plane (1, 0, 0, 10), x = -10 gives 0 and is rejected. The near
// and far planes count here too, unlike in the mesh check for cascades.
bool inside(const Frustum& f, const Vec3& p) {
  for (const HalfSpace& h : f.half_spaces) {
    if (h.normal().dot(quorvel_math::Vec3A(p)) + h.d() <= 0.0f) return false;
  }
  return true;
}

// The fourth component is a plane's distance term, summed from products of coordinates, so it
// gathers more rounding error than the unit normal and gets a tolerance ten times wider.
void expect_near(const Vec4& a, const Vec4& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
  EXPECT_NEAR(a.w, b.w, 1e-4f) << what;
}

// ---------------------------------------------------------------- geometry

TEST(LightFrusta, PointLightFacesFollowTheWorldAxesAndShareOneFarPlane) {
  PointLight light;
  light.range = 10.0f;
  // The quarter turn shows that the faces stay on the world axes: the same points must fall into
  // the same faces for both rotations. Of the planes checked, only the far plane turns with the
  // light.
  for (const Quat rotation : {Quat::IDENTITY, Quat::from_rotation_y(1.5707964f)}) {
    GlobalTransform t(quorvel_math::Affine3A::from_rotation_translation(rotation, {1, 2, 3}));
    const auto cube = point_light_cube_frusta(cube_face_rotations(), t, light);
    EXPECT_TRUE(inside(cube.frusta[0], {5, 2, 3}));
    EXPECT_FALSE(inside(cube.frusta[0], {-5, 2, 3}));
    EXPECT_TRUE(inside(cube.frusta[1], {-3, 2, 3}));
    EXPECT_TRUE(inside(cube.frusta[2], {1, 6, 3}));
    EXPECT_TRUE(inside(cube.frusta[3], {1, -2, 3}));
    EXPECT_FALSE(inside(cube.frusta[4], {1, 2, 3.05f})) << "between the light and the near plane";
    const Vec3 back = t.back();
    // The far plane is set once from the light's own back axis and shared by the six faces.
    // Unrotated, back is (0, 0, 1) and the centre (1, 2, -7), giving the plane (0, 0, 1, 7). Face
    // 0 looks along +X, so this plane does not limit its reach in that direction.
    const Vec3 far_centre = Vec3{1, 2, 3} - back * 10.0f;
    for (std::size_t f = 0; f < 6; ++f) {
      expect_near(cube.frusta[f].half_spaces[5].normal_d, Vec4{back.x, back.y, back.z, -back.dot(far_centre)},
                  "far plane");
    }
    if (rotation == Quat::IDENTITY) {
      EXPECT_TRUE(inside(cube.frusta[4], {1, 2, -5}));
      expect_near(cube.frusta[0].half_spaces[5].normal_d, Vec4{0, 0, 1, 7}, "z = -7");
    }
  }
  // The first face's near plane sits at x = 1.1.
  const auto cube = point_light_cube_frusta(cube_face_rotations(), GlobalTransform::from_xyz(1, 2, 3), light);
  expect_near(cube.frusta[0].half_spaces[4].normal_d, Vec4{1, 0, 0, -1.1f}, "near");
}

TEST(LightFrusta, CubeFaceRotationsLookAlongTheirTableEntries) {
  // The look direction alone would leave a face free to roll about its axis, so the expected right
  // vector of each face is pinned as well.
  const Vec3 rights[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
  const auto rotations = cube_face_rotations();
  for (std::size_t i = 0; i < 6; ++i) {
    const Vec3 forward = rotations[i] * Vec3{0, 0, -1};
    const Vec3 right = rotations[i] * Vec3{1, 0, 0};
    EXPECT_NEAR((forward - CUBE_FACE_VIEWS[i].look).length(), 0.0f, 1e-6f) << i;
    EXPECT_NEAR((right - rights[i]).length(), 0.0f, 1e-6f) << i;
  }
  // A zero direction looks along -Z; an up parallel to the direction still gives a rotation.
  EXPECT_NEAR((looking_to_rotation({0, 0, 0}, {0, 1, 0}) * Vec3{0, 0, -1} - Vec3{0, 0, -1}).length(), 0, 1e-6f);
  // With up parallel to the look direction their cross product is zero, and normalizing it would
  // give NaN. The result must still be a unit rotation that looks along +Y; its roll is left open.
  const Quat parallel = looking_to_rotation({0, 1, 0}, {0, 1, 0});
  EXPECT_NEAR(parallel.length(), 1.0f, 1e-5f);
  EXPECT_NEAR((parallel * Vec3{0, 0, -1} - Vec3{0, 1, 0}).length(), 0, 1e-5f);
}

// Only the view's z column is tied to the light, through back(). The x and y columns need to be
// unit length, perpendicular and right-handed, but no particular roll about the axis is demanded.
TEST(LightFrusta, SpotViewsAreOrthonormalForEveryAxisAndCircumscribeTheCone) {
  struct Case {
    const char* what;
    Quat rotation;
  };
  const Case cases[] = {
      {"looking down", Quat::from_rotation_x(-1.5707964f)},
      {"looking along +Z", Quat::from_rotation_y(3.1415927f)},
      {"looking along -Z", Quat::IDENTITY},
      {"tilted", Quat::from_euler(quorvel_math::EulerRot::YXZ, 0.3f, -0.7f, 0.2f)},
  };
  for (const Case& c : cases) {
    GlobalTransform t(quorvel_math::Affine3A::from_rotation_translation(c.rotation, {0, 4, 0}));
    const Mat4 v = spot_light_view_transform(t);
    const Vec3 r = v.x_axis.truncate(), u = v.y_axis.truncate(), n = v.z_axis.truncate();
    EXPECT_NEAR(r.length(), 1.0f, 1e-5f) << c.what;
    EXPECT_NEAR(u.length(), 1.0f, 1e-5f) << c.what;
    EXPECT_NEAR(r.dot(u), 0.0f, 1e-5f) << c.what;
    // Length and perpendicularity would also hold for a mirrored basis; the cross product rules
    // that out.
    EXPECT_NEAR((r.cross(u) - n).length(), 0.0f, 1e-5f) << c.what << ": right-handed";
    EXPECT_NEAR((n - t.back()).length(), 0.0f, 1e-5f) << c.what;
    SpotLight light;
    light.range = 10.0f;
    const Frustum f = spot_light_frustum(t, light);
    const Vec3 forward = -t.back();
    EXPECT_TRUE(inside(f, Vec3{0, 4, 0} + forward * 5.0f)) << c.what;
    EXPECT_FALSE(inside(f, Vec3{0, 4, 0} + forward * 10.5f)) << c.what << ": beyond the range";
    EXPECT_FALSE(inside(f, Vec3{0, 4, 0} - forward * 1.0f)) << c.what << ": behind";
  }
  // The angle passed in is half of the full opening: a quarter of pi opens to 90 degrees, and 1 /
  // tan(45 degrees) = 1.
  EXPECT_NEAR(spot_light_projection(0.7853982f, 0.1f).x_axis.x, 1.0f, 1e-6f);
  // An infinite reversed projection, written by columns: clip z is the near distance and clip w is
  // -z. Depth is therefore 1 at z = -0.25, 0.25 at z = -1, and falls toward 0 with distance.
  EXPECT_EQ(point_light_projection(0.25f), (Mat4{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}, {0, 0, 0.25f, 0}}));
}

// ---------------------------------------------------------------- cascades

struct Cascades_ : ::testing::Test {
  World world;
  quorvel_ecs::system::FunctionSystem<&clear_directional_light_cascades> clear;
  quorvel_ecs::system::FunctionSystem<&build_directional_light_cascades<PerspectiveProjection>> perspective;
  quorvel_ecs::system::FunctionSystem<&build_directional_light_cascades<OrthographicProjection>> orthographic;
  quorvel_ecs::system::FunctionSystem<&update_directional_light_frusta> frusta;
  void SetUp() override {
    // The systems read this resource, so it is inserted before they are initialized. Its default
    // size is the 2048 by which the tests divide the cascade diameters.
    world.insert_resource(DirectionalLightShadowMap{});
    clear.initialize(world);
    perspective.initialize(world);
    orthographic.initialize(world);
    frusta.initialize(world);
  }
  // The order matters. Clearing comes first so that cameras which are gone or inactive leave no
  // entry, then the two builders add their own kind of camera to the same map, and the frusta are
  // derived last from the finished cascades.
  void run() {
    clear.run(world);
    perspective.run(world);
    orthographic.run(world);
    frusta.run(world);
  }
  // ViewVisibility is set to true by hand because no visibility system runs in this fixture.
  Entity light(bool shadows, Quat rotation = Quat::from_rotation_x(-0.8f)) {
    DirectionalLight l;
    l.shadows_enabled = shadows;
    return world
        .spawn(std::tuple{l, Cascades{}, CascadesFrusta{}, CascadeShadowConfig{}, ViewVisibility{true},
                          GlobalTransform::from_rotation(rotation)})
        .id();
  }
  template <class P>
  Entity camera(P projection, GlobalTransform at = GlobalTransform::from_xyz(0, 1, 5), bool active = true) {
    Camera c;
    c.is_active = active;
    return world.spawn(std::tuple{c, projection, at}).id();
  }
};

TEST_F(Cascades_, EachActiveCameraGetsOneSnappedCascadePerBound) {
  PerspectiveProjection p;
  p.aspect_ratio = 16.0f / 9.0f;
  Entity view = camera(p);
  Entity inactive = camera(p, GlobalTransform{}, false);
  Entity ortho = camera(OrthographicProjection{});
  Entity shadowed = light(true);
  Entity unshadowed = light(false);
  run();
  const Cascades& c = *world.get<Cascades>(shadowed);
  // The two entries are the perspective and the orthographic camera, each added by its own
  // builder.
  ASSERT_EQ(c.cascades.size(), 2u);
  EXPECT_FALSE(c.cascades.contains(inactive));
  const auto& list = c.cascades.at(view);
  ASSERT_EQ(list.size(), 4u);
  float last_texel = 0.0f;
  for (const Cascade& cascade : list) {
    // Square, whole-number diameter over the map size, centre on whole texels.
    EXPECT_EQ(cascade.clip_from_cascade.x_axis.x, cascade.clip_from_cascade.y_axis.y);
    // The projection maps a width of one diameter onto the clip range from -1 to 1, so its scale
    // is 2 / diameter, and the diameter is read back by inverting that.
    const float diameter = 2.0f / cascade.clip_from_cascade.x_axis.x;
    EXPECT_NEAR(diameter, std::round(diameter), 1e-3f);
    EXPECT_FLOAT_EQ(cascade.texel_size, std::round(diameter) / 2048.0f);
    // The inverse takes world space to cascade space, so its translation is the negated centre.
    // remainder gives the signed distance to the nearest whole texel, which is near zero from
    // either side; a plain modulo could come out close to a full texel.
    const Vec4 centre = (cascade.world_from_cascade.inverse()).w_axis;
    EXPECT_NEAR(std::remainder(-centre.x, cascade.texel_size), 0.0f, 1e-3f * cascade.texel_size + 1e-5f);
    EXPECT_GT(cascade.texel_size, last_texel) << "perspective slices widen";
    last_texel = cascade.texel_size;
  }
  const auto& ortho_list = c.cascades.at(ortho);
  ASSERT_EQ(ortho_list.size(), 4u);
  // An orthographic slice's width is its depth diagonal over the fixed 2 x 2 area: ceil(sqrt(8 + 4.9^2)).
  EXPECT_FLOAT_EQ(ortho_list[0].texel_size, 6.0f / 2048.0f);
  EXPECT_TRUE(world.get<Cascades>(unshadowed)->cascades.empty());

  // The frusta follow the cascades: near side at clip depth 1, far side at 0.
  const CascadesFrusta& frusta = *world.get<CascadesFrusta>(shadowed);
  ASSERT_EQ(frusta.frusta.size(), 2u);
  ASSERT_EQ(frusta.frusta.at(view).size(), 4u);
  const Cascade& first = list[0];
  const Frustum& f = frusta.frusta.at(view)[0];
  // A cascade looks down its own -Z with the near side at z = 0, so -0.001 lies just inside and
  // 0.01 just outside.
  const Vec3 near_point = first.world_from_cascade.transform_point3({0, 0, -0.001f});
  EXPECT_TRUE(inside(f, near_point));
  EXPECT_FALSE(inside(f, first.world_from_cascade.transform_point3({0, 0, 0.01f})));

  // Moving the camera keeps the widths; a light that loses its shadows keeps what it had.
  const float width = list[2].texel_size;
  world.get_mut<GlobalTransform>(view)->affine_ = quorvel_math::Affine3A::from_rotation_translation(
      Quat::from_rotation_y(0.4f), {3.3f, 1, -2});
  // With shadows off the light is passed over by clearing as well as building, so its two entries
  // outlive this run although the camera has moved.
  world.get_mut<DirectionalLight>(shadowed)->shadows_enabled = false;
  run();
  EXPECT_EQ(world.get<Cascades>(shadowed)->cascades.size(), 2u);
  world.get_mut<DirectionalLight>(shadowed)->shadows_enabled = true;
  // Now that shadows are on again the map is rebuilt, and the inactive orthographic camera drops
  // out of it.
  world.get_mut<Camera>(ortho)->is_active = false;
  run();
  EXPECT_EQ(world.get<Cascades>(shadowed)->cascades.size(), 1u);
  // Exact equality holds because the width comes from the slice's own size rounded up to a whole
  // number. Where the camera stands or looks does not enter into it, which keeps shadow texels
  // from changing size as it moves.
  EXPECT_EQ(world.get<Cascades>(shadowed)->cascades.at(view)[2].texel_size, width);
}

// Both lights share a rotation, and the second adds an uneven scale and an offset. Equal cascades
// mean that the rotation alone is used; scale leaking in would distort the texel size.
TEST_F(Cascades_, ScaleAndTranslationOfTheLightDoNotMatter) {
  Entity view = camera(PerspectiveProjection{});
  const Quat r = Quat::from_rotation_x(-0.6f);
  Entity plain = light(true, r);
  Entity scaled = light(true, r);
  world.get_mut<GlobalTransform>(scaled)->affine_ =
      quorvel_math::Affine3A::from_scale_rotation_translation({2, 3, 4}, r, {10, -5, 7});
  run();
  const auto& a = world.get<Cascades>(plain)->cascades.at(view);
  const auto& b = world.get<Cascades>(scaled)->cascades.at(view);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR((a[i].clip_from_world.w_axis - b[i].clip_from_world.w_axis).length(), 0.0f, 1e-3f) << i;
    EXPECT_EQ(a[i].texel_size, b[i].texel_size) << i;
  }
}

TEST_F(Cascades_, NoActiveCameraEmptiesTheMapOfShadowedLights) {
  camera(PerspectiveProjection{}, GlobalTransform{}, false);
  Entity l = light(true);
  // A leftover entry for an entity that was never spawned. It must go even though no camera is
  // there to bring about a rebuild.
  world.get_mut<Cascades>(l)->cascades[Entity::from_raw_parts(77, 1)] = {};
  run();
  EXPECT_TRUE(world.get<Cascades>(l)->cascades.empty());
}

// The diagonals are read from fixed corner numbers: 0 to 6 across the whole slice and 4 to 6
// across its far plane. The longer one, 9.2, rounds up to 10, so a texel is 10 / 2048 and the
// projection scale 2 / 10 = 0.2.
TEST(FitCascade, DiameterComesFromTheSliceDiagonalsRoundedUp) {
  // Far-plane diagonal 7.5 and body diagonal 9.2 give diameter 10.
  std::array<Vec3, 8> corners{};
  corners[6] = {0, 0, 0};
  corners[0] = {9.2f, 0, 0};
  corners[4] = {7.5f, 0, 0};
  const Cascade c = fit_cascade(corners, 2048.0f, Mat4::IDENTITY, Mat4::IDENTITY);
  EXPECT_FLOAT_EQ(c.texel_size, 10.0f / 2048.0f);
  EXPECT_FLOAT_EQ(c.clip_from_cascade.x_axis.x, 0.2f);
}

// ---------------------------------------------------------------- visibility

struct Visibility_ : ::testing::Test {
  World world;
  quorvel_ecs::system::FunctionSystem<&quorvel_render::view::visibility::check_visibility<LightFilter>> lights_check;
  quorvel_ecs::system::FunctionSystem<&check_dir_light_mesh_visibility> dir_meshes;
  // Runs once before the first test of the suite, since the compute pool is shared by the whole
  // process and not owned by one fixture.
  static void SetUpTestSuite() { init_pools(); }
  void SetUp() override {
    lights_check.initialize(world);
    dir_meshes.initialize(world);
  }
  Entity view(Frustum f) { return world.spawn(std::tuple{Camera{}, f, VisibleEntities{}, GlobalTransform{}}).id(); }
  template <class... Extra>
  Entity mesh(Vec3 at, Extra... extra) {
    // The box reaches 1 unit from its centre along each axis, so against an axis-aligned plane the
    // mesh adds 1 to the sum of its centre. The plane examples in the tests below rest on this.
    return world
        .spawn(std::tuple{Mesh3d{}, Visibility{}, InheritedVisibility{true}, ViewVisibility{},
                          GlobalTransform::from_translation(at), Aabb{{0, 0, 0}, {1, 1, 1}}, extra...})
        .id();
  }
  // Entities are compared by their bits, without regard to order, which parallel batches need not
  // keep. A set also swallows duplicates, so a test that cares about them must compare sizes as
  // well.
  std::set<std::uint64_t> set_of(const std::vector<Entity>& list) {
    std::set<std::uint64_t> out;
    for (Entity e : list) out.insert(e.to_bits());
    return out;
  }
};

// -10 < x < 10, -10 < y < 10, -100 < z < -1.
Frustum box_frustum() {
  Frustum f;
  // The order is part of the contract: left, right, bottom, top, near, far. Tests replace entry 0
  // to move the left side, and the near plane at index 4 is the one the cascade check leaves out.
  f.half_spaces = {HalfSpace(Vec4{1, 0, 0, 10}),  HalfSpace(Vec4{-1, 0, 0, 10}), HalfSpace(Vec4{0, 1, 0, 10}),
                   HalfSpace(Vec4{0, -1, 0, 10}), HalfSpace(Vec4{0, 0, -1, -1}), HalfSpace(Vec4{0, 0, 1, 100})};
  return f;
}

TEST_F(Visibility_, LightsWithoutBoxesAreSeenWhereverTheyStandOnSharedLayers) {
  Entity v = view(box_frustum());
  auto spawn_light = [&](auto light, auto... extra) {
    // At x = 500 a light is far outside the box frustum, so it can be listed only because it has
    // no bounding box to cull by.
    return world.spawn(std::tuple{light, InheritedVisibility{true}, ViewVisibility{}, GlobalTransform::from_xyz(500, 0, 0),
                                  extra...})
        .id();
  };
  Entity far_point = spawn_light(PointLight{});
  Entity spot = spawn_light(SpotLight{});
  Entity dir = spawn_light(DirectionalLight{});
  Entity hidden = world.spawn(std::tuple{PointLight{}, InheritedVisibility{false}, ViewVisibility{}, GlobalTransform{}}).id();
  // The view carries no RenderLayers of its own and so stays on the default layer 0, which layer 1
  // does not share.
  Entity other_layer = spawn_light(PointLight{}, RenderLayers::layer(1));
  Entity boxed_behind = spawn_light(PointLight{}, Aabb{{0, 0, 0}, {1, 1, 1}});
  // At z = 50 the box lies within the sides and before the far plane, so the near half-space alone
  // can reject it: -50 - 1 + 1 = -50.
  world.get_mut<GlobalTransform>(boxed_behind)->affine_ = quorvel_math::Affine3A::from_translation({0, 0, 50});
  Entity boxed_uncullable = spawn_light(PointLight{}, Aabb{{0, 0, 0}, {1, 1, 1}}, NoFrustumCulling{});
  // This mesh is well inside the frustum, so its absence from the result comes from LightFilter
  // and not from culling.
  Entity not_a_light = mesh({0, 0, -50});
  lights_check.run(world);
  EXPECT_EQ(set_of(world.get<VisibleEntities>(v)->get<LightFilter>()),
            (std::set<std::uint64_t>{far_point.to_bits(), spot.to_bits(), dir.to_bits(), boxed_uncullable.to_bits()}));
  for (Entity e : {hidden, other_layer, boxed_behind, not_a_light}) {
    EXPECT_FALSE(world.get<ViewVisibility>(e)->get()) << e.debug_format();
  }
  EXPECT_TRUE(world.get<ViewVisibility>(far_point)->get());
}

TEST_F(Visibility_, DirectionalCascadesListTheMeshesInsideAndMarkThemVisible) {
  // Neither view is a spawned entity. They serve as map keys only, and the system takes its views
  // from the light's CascadesFrusta.
  Entity cam = Entity::from_raw_parts(900, 1);
  Entity gone_view = Entity::from_raw_parts(901, 1);
  Frustum cascade = box_frustum();
  Frustum other = box_frustum();
  // No cullable mesh passes both this plane and the right side at x = 10. The mesh at x = 0 fails
  // here with 0 - 20 + 1 = -19, and the one at x = 500 fails on the right side, so the second list
  // is left with the two meshes that are never culled.
  other.half_spaces[0] = HalfSpace(Vec4{1, 0, 0, -20});  // x > 20 only
  DirectionalLight l;
  l.shadows_enabled = true;
  CascadesFrusta frusta;
  frusta.frusta[cam] = {cascade, other};
  CascadesVisibleEntities visible;
  // Three old lists for a view that has no frusta any more, to show that such an entry is removed
  // and not merely emptied.
  visible.entities[gone_view].resize(3);
  Entity light = world.spawn(std::tuple{l, frusta, visible, ViewVisibility{true}}).id();
  Entity in_first = mesh({0, 0, -50});
  Entity near_side = mesh({0, 0, 5});  // only outside the near half-space, which is not tested
  Entity outside = mesh({500, 0, -50});
  // The centre gives -11 + 10 = -1 and the box adds 1. A sum of 0 is not enough, so a box that
  // merely touches the plane is left out.
  Entity on_plane = mesh({-11, 0, -50});  // sum exactly 0 for half-space 0
  // With neither a box nor a transform there is nothing to test against the planes, so this mesh
  // is listed in every cascade.
  Entity unbounded = world.spawn(std::tuple{Mesh3d{}, InheritedVisibility{true}, ViewVisibility{}}).id();
  Entity uncullable = mesh({500, 0, -50}, NoFrustumCulling{});
  Entity caster_off = mesh({0, 0, -50}, NotShadowCaster{});
  Entity invisible = mesh({0, 0, -50});
  world.get_mut<InheritedVisibility>(invisible)->value = false;
  Entity other_layer = mesh({0, 0, -50}, RenderLayers::layer(3));
  dir_meshes.run(world);
  // No schedule runs here to apply the system's deferred work, so the test does it by hand before
  // looking at the world.
  dir_meshes.apply_deferred_work(world);
  const auto& entries = world.get<CascadesVisibleEntities>(light)->entities;
  ASSERT_EQ(entries.size(), 1u) << "the gone view loses its entry";
  const auto& lists = entries.at(cam);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(set_of(lists[0].entities), (std::set<std::uint64_t>{in_first.to_bits(), near_side.to_bits(),
                                                               unbounded.to_bits(), uncullable.to_bits()}));
  EXPECT_EQ(set_of(lists[1].entities), (std::set<std::uint64_t>{unbounded.to_bits(), uncullable.to_bits()}));
  for (Entity e : {in_first, near_side, unbounded, uncullable}) EXPECT_TRUE(world.get<ViewVisibility>(e)->get());
  for (Entity e : {outside, on_plane, caster_off, invisible, other_layer}) {
    EXPECT_FALSE(world.get<ViewVisibility>(e)->get()) << e.debug_format();
  }
  // The comparison is strict, so it can hold only for lists that are not empty, as both are here.
  for (const auto& list : lists) EXPECT_LT(list.entities.capacity(), 4 * list.entities.size());

  // Shadows off: the entries stay, empty, and nothing more is marked.
  world.get_mut<DirectionalLight>(light)->shadows_enabled = false;
  world.get_mut<ViewVisibility>(outside)->value = false;
  dir_meshes.run(world);
  dir_meshes.apply_deferred_work(world);
  const auto& after = world.get<CascadesVisibleEntities>(light)->entities.at(cam);
  // The lists stay one per cascade even while they are empty, so whatever indexes them by cascade
  // number still finds them.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].entities.empty());
}

TEST(PointFrusta, OnlyChangedShadowCastersThatClustersSeeAreRebuilt) {
  World world;
  world.insert_resource(quorvel_pbr::cluster::GlobalVisibleClusterableObjects{});
  quorvel_ecs::system::FunctionSystem<&update_point_light_frusta> points;
  quorvel_ecs::system::FunctionSystem<&update_spot_light_frusta> spots;
  points.initialize(world);
  spots.initialize(world);
  PointLight shadowed;
  shadowed.shadows_enabled = true;
  SpotLight spot_light;
  spot_light.shadows_enabled = true;
  Entity listed = world.spawn(std::tuple{shadowed, GlobalTransform::from_xyz(1, 2, 3), CubemapFrusta{}}).id();
  Entity unlisted = world.spawn(std::tuple{shadowed, GlobalTransform::from_xyz(1, 2, 3), CubemapFrusta{}}).id();
  Entity off = world.spawn(std::tuple{PointLight{}, GlobalTransform::from_xyz(1, 2, 3), CubemapFrusta{}}).id();
  Entity spot = world.spawn(std::tuple{spot_light, GlobalTransform::from_xyz(0, 4, 0), Frustum{}}).id();
  // Held by reference across the runs, so lights inserted later are seen by the systems without
  // fetching the resource again.
  auto& global = world.get_resource_mut<quorvel_pbr::cluster::GlobalVisibleClusterableObjects>()->entities;
  // An empty global set skips every light.
  points.run(world);
  // The default value doubles as a marker: a frustum that still equals it was never computed.
  EXPECT_EQ(*world.get<CubemapFrusta>(listed), CubemapFrusta{});
  for (Entity e : {listed, off, spot}) global.insert(e);
  // The run above has already used up the change made by spawning. Without a new write these
  // lights would count as unchanged and be passed over for that reason, which would prove nothing
  // about the global set or the shadow flag.
  world.get_mut<PointLight>(listed);  // a write counts as a change
  world.get_mut<PointLight>(unlisted);
  world.get_mut<PointLight>(off);
  world.get_mut<SpotLight>(spot);
  points.run(world);
  spots.run(world);
  EXPECT_EQ(*world.get<CubemapFrusta>(listed),
            point_light_cube_frusta(cube_face_rotations(), GlobalTransform::from_xyz(1, 2, 3), shadowed));
  EXPECT_EQ(*world.get<CubemapFrusta>(unlisted), CubemapFrusta{});
  EXPECT_EQ(*world.get<CubemapFrusta>(off), CubemapFrusta{});
  EXPECT_EQ(*world.get<Frustum>(spot), spot_light_frustum(GlobalTransform::from_xyz(0, 4, 0), spot_light));
  // Unchanged lights are not rebuilt: a frustum written by hand stays.
  Frustum by_hand;
  by_hand.half_spaces[0].normal_d = {0, 1, 0, 0};
  *world.get_mut<Frustum>(spot) = by_hand;
  // Writing the Frustum is a change to the result and not to the light, so it does not trigger a
  // rebuild.
  spots.run(world);
  spots.run(world);
  EXPECT_EQ(*world.get<Frustum>(spot), by_hand);
}

TEST_F(Visibility_, PointAndSpotLightsListWhatTheirFacesSeeOncePerFrame) {
  quorvel_ecs::system::FunctionSystem<&check_point_light_mesh_visibility> point_meshes;
  point_meshes.initialize(world);
  PointLight p;
  p.shadows_enabled = true;
  p.range = 10.0f;
  const GlobalTransform at = GlobalTransform::from_xyz(0, 0, 0);
  Entity point = world
                     .spawn(std::tuple{p, at, point_light_cube_frusta(cube_face_rotations(), at, p),
                                       quorvel_pbr::bundle::CubemapVisibleEntities{}})
                     .id();
  SpotLight s;
  s.shadows_enabled = true;
  s.range = 10.0f;
  Entity spot = world.spawn(std::tuple{s, at, spot_light_frustum(at, s), quorvel_pbr::bundle::VisibleMeshEntities{}}).id();
  PointLight dark = p;
  dark.shadows_enabled = false;
  Entity unshadowed = world.spawn(std::tuple{dark, at, CubemapFrusta{}, quorvel_pbr::bundle::CubemapVisibleEntities{}}).id();
  // A stale entry in a light that the views do list. With shadows off its faces must come out
  // empty, while the same kind of entry in the unlisted light below has to survive.
  world.get_mut<quorvel_pbr::bundle::CubemapVisibleEntities>(unshadowed)->data[0].push_back(Entity::from_raw_parts(5, 1));
  Entity unlisted = world.spawn(std::tuple{p, at, CubemapFrusta{}, quorvel_pbr::bundle::CubemapVisibleEntities{}}).id();
  world.get_mut<quorvel_pbr::bundle::CubemapVisibleEntities>(unlisted)->data[0].push_back(Entity::from_raw_parts(6, 1));
  quorvel_pbr::cluster::VisibleClusterableObjects objects;
  // The point light stands here twice, and two views carry this list, so it is met four times in
  // one run. Its meshes must still be entered once.
  objects.object_entities = {point, spot, point, unshadowed};
  world.spawn(objects);
  world.spawn(objects);  // a second view listing the same lights

  Entity plus_x = mesh({5, 0, 0});
  Entity ahead = mesh({0, 0, -5});  // in face 4 and in the spot cone
  Entity edge = mesh({4, 0, -4});   // on the boundary of faces 0 and 4: both
  Entity centred = mesh({0, 0, 0}); // its box centre is the light's position
  // The face frusta do not exclude this box: the shared far plane lies at z = -10, which gives 0 +
  // 10 + 1 = 11 and passes. It is the distance test that rejects it, as 12 is more than 11.
  Entity beyond = mesh({12, 0, 0}); // range + projected radius is 11
  Entity uncullable = mesh({50, 0, 0}, NoFrustumCulling{});
  Entity caster_off = mesh({5, 0, 0}, NotShadowCaster{});
  point_meshes.run(world);

  const auto& faces = world.get<quorvel_pbr::bundle::CubemapVisibleEntities>(point)->data;
  auto has = [&](std::size_t f, Entity e) { return set_of(faces[f].entities).contains(e.to_bits()); };
  EXPECT_TRUE(has(0, plus_x));
  EXPECT_FALSE(has(1, plus_x));
  EXPECT_TRUE(has(4, ahead));
  EXPECT_TRUE(has(0, edge) && has(4, edge));
  for (std::size_t f = 0; f < 6; ++f) {
    EXPECT_FALSE(has(f, beyond)) << f;
    EXPECT_TRUE(has(f, uncullable)) << f;
    EXPECT_FALSE(has(f, caster_off)) << f;
    // The set drops repeats, so equal sizes mean that no mesh was pushed twice.
    EXPECT_EQ(faces[f].entities.size(), set_of(faces[f].entities).size()) << "listed once despite two views";
  }
  bool centred_anywhere = false;
  for (std::size_t f = 0; f < 6; ++f) centred_anywhere |= has(f, centred);
  EXPECT_TRUE(centred_anywhere) << "a box centred on the light is within its range";
  const auto spot_list = set_of(world.get<quorvel_pbr::bundle::VisibleMeshEntities>(spot)->entities);
  EXPECT_TRUE(spot_list.contains(ahead.to_bits()));
  // The spot looks along -Z, so a mesh straight out along +X is outside its cone although it is
  // within range.
  EXPECT_FALSE(spot_list.contains(plus_x.to_bits()));
  EXPECT_TRUE(spot_list.contains(uncullable.to_bits()));
  for (Entity e : {plus_x, ahead, edge, uncullable}) EXPECT_TRUE(world.get<ViewVisibility>(e)->get());
  for (Entity e : {beyond, caster_off}) EXPECT_FALSE(world.get<ViewVisibility>(e)->get());
  for (const auto& face : world.get<quorvel_pbr::bundle::CubemapVisibleEntities>(unshadowed)->data) {
    EXPECT_TRUE(face.entities.empty());
  }
  EXPECT_EQ(world.get<quorvel_pbr::bundle::CubemapVisibleEntities>(unlisted)->data[0].entities.size(), 1u)
      << "a light no view lists is not touched";
}

// The box's reach toward the light is added to the radius. At x = 6 the distance 6 equals 5 + 1
// and counts as outside, while 5.9 is inside. With both centres in one place there is no direction
// to measure along, yet the box must count as inside.
TEST(LightSphere, ABoxCentredOnTheLightIsInsideAndOneJustOutsideIsNot) {
  const Aabb box{{0, 0, 0}, {1, 1, 1}};
  EXPECT_TRUE(quorvel_pbr::light::detail::box_within_sphere({0, 0, 0}, 5.0f, box, GlobalTransform{}));
  EXPECT_TRUE(quorvel_pbr::light::detail::box_within_sphere({2, 3, 4}, 5.0f, box, GlobalTransform::from_xyz(2, 3, 4)));
  EXPECT_FALSE(quorvel_pbr::light::detail::box_within_sphere({0, 0, 0}, 5.0f, box, GlobalTransform::from_xyz(6, 0, 0)));
  EXPECT_TRUE(quorvel_pbr::light::detail::box_within_sphere({0, 0, 0}, 5.0f, box, GlobalTransform::from_xyz(5.9f, 0, 0)));
}

TEST(TrimVisibleList, CapacityStaysBelowFourTimesTheLength) {
  struct Case {
    std::size_t length, capacity;
  };
  // {10, 30} is already below the limit of 40, while {10, 40} sits exactly on it and still has to
  // shrink, because the bound is strict. {5, 1000} must come down below 20.
  for (const Case c : {Case{0, 64}, Case{1, 64}, Case{10, 30}, Case{10, 40}, Case{5, 1000}}) {
    std::vector<Entity> list;
    // The room is reserved first and the length never exceeds it, so the pushes do not reallocate
    // and the list reaches the trim with at least the stated capacity.
    list.reserve(c.capacity);
    for (std::size_t i = 0; i < c.length; ++i) list.push_back(Entity::from_raw_parts(static_cast<std::uint32_t>(i), 1));
    trim_visible_list(list);
    EXPECT_EQ(list.size(), c.length);
    if (c.length == 0) {
      // Four times zero is zero, and no capacity is below that, so an empty list has to give up
      // its storage entirely.
      EXPECT_EQ(list.capacity(), 0u);
    } else {
      EXPECT_LT(list.capacity(), 4 * c.length) << c.length << " of " << c.capacity;
      EXPECT_GE(list.capacity(), c.length);
    }
  }
}

}  // namespace
}  // namespace light_visibility_test_local
