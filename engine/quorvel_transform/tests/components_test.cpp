/*
 * Pins down the arithmetic of the transform components and the way they register in a world.
 * Results are compared with hand-worked values or with a second route to the same answer, exactly
 * where the forms must agree to the last bit and within a tolerance where rounding may differ. No
 * transform system runs here, so a GlobalTransform in a world holds just what spawning or
 * inserting gave it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "quorvel_ecs/world.hpp"
#include "quorvel_transform/quorvel_transform.hpp"

namespace components_test_local {
namespace {

using namespace quorvel_transform;
using quorvel_ecs::World;
using quorvel_math::Affine3A;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec3A;

void expect_near(const Vec3A& a, const Vec3A& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-6f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-6f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-6f) << what;
}

TEST(Transform, LocalAffineExamples) {
  // Sine and cosine of 45 degrees: a quaternion holds half the angle, so {0, 0, h, h} turns by 90.
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Transform transform;
    // Expected matrix columns, that is, where each local axis lands with scale included, then the
    // translation.
    Vec3A x, y, z, t;
  };
  // The last row shows that the quaternion is used as given: with z = w = 1 the x column is 1 -
  // 2zz = -1 and 2wz = 2, where a normalised one would give (0, 1, 0).
  const std::vector<Case> cases = {
      {"identity", Transform{}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
      {"translate and scale", {{1, 2, 3}, Quat::IDENTITY, {2, 2, 2}}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 2, 3}},
      {"quarter turn about z", {{}, {0, 0, h, h}, Vec3::ONE}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}},
      {"mirror", {{}, Quat::IDENTITY, {-1, 2, 1}}, {-1, 0, 0}, {0, 2, 0}, {0, 0, 1}, {0, 0, 0}},
      {"not normalised", {{}, {0, 0, 1, 1}, Vec3::ONE}, {-1, 2, 0}, {-2, -1, 0}, {0, 0, 1}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Affine3A a = c.transform.local_affine();
    expect_near(a.matrix3.x_axis, c.x, c.name);
    expect_near(a.matrix3.y_axis, c.y, c.name);
    expect_near(a.matrix3.z_axis, c.z, c.name);
    expect_near(a.translation, c.t, c.name);
    // Exact on purpose: from_transform and local_affine must not drift apart in how they round.
    EXPECT_EQ(GlobalTransform::from_transform(c.transform).affine(), a) << c.name;
  }
  // Bit for bit, not only close.
  EXPECT_EQ(GlobalTransform::from_transform(Transform{}), GlobalTransform{});
  EXPECT_EQ(GlobalTransform{}.affine(), Affine3A::IDENTITY);
}

TEST(Transform, ComposeScalesTheChildBeforeTranslating) {
  GlobalTransform parent = GlobalTransform::from_transform({{10, 0, 0}, Quat::IDENTITY, {2, 2, 2}});
  GlobalTransform child = GlobalTransform::compose(parent, Transform::from_xyz(1, 0, 0));
  // The parent doubles the child's offset before adding its own: 10 + 2 * 1 = 12. Multiplying in
  // the opposite order would give 11.
  EXPECT_EQ(child.translation(), (Vec3{12, 0, 0}));
  // Composition is the affine product, in that order.
  Transform local{{0.5f, -1, 2}, Quat::from_rotation_y(0.7f), {1, 3, 0.5f}};
  EXPECT_EQ(GlobalTransform::compose(parent, local).affine(), parent.affine() * local.local_affine());
  EXPECT_EQ(parent * local, GlobalTransform::compose(parent, local));
}

TEST(Transform, ConvenienceFormsAgreeWithTheAffine) {
  Transform a{{1, 2, 3}, Quat::from_rotation_z(0.3f), {2, 1, 0.5f}};
  Transform b{{-1, 0.5f, 4}, Quat::from_rotation_x(-1.1f), {1, 2, 3}};
  Vec3 p{0.25f, -2, 1};
  // One route goes through a matrix, the other rotates by the quaternion directly, so their
  // rounding can differ and a tolerance is needed.
  Vec3 via_affine = a.local_affine().transform_point3(p);
  Vec3 direct = a.transform_point(p);
  EXPECT_NEAR(via_affine.x, direct.x, 1e-5f);
  EXPECT_NEAR(via_affine.y, direct.y, 1e-5f);
  EXPECT_NEAR(via_affine.z, direct.z, 1e-5f);
  // Uniform parent scale: the transform product and the affine product place alike.
  Transform u = a.with_scale(Vec3::splat(2));
  Vec3 t1 = (u * b).translation;
  Vec3 t2 = (GlobalTransform::from_transform(u) * b).translation();
  EXPECT_NEAR(t1.x, t2.x, 1e-5f);
  EXPECT_NEAR(t1.y, t2.y, 1e-5f);
  EXPECT_NEAR(t1.z, t2.z, 1e-5f);

  // From z = 5 the direction to the origin is (0, 0, -5), already local -Z, so forward must come
  // out as -Z.
  Transform eye = Transform::from_xyz(0, 0, 5).looking_at(Vec3::ZERO, Vec3::Y);
  Vec3 f = eye.forward();
  EXPECT_NEAR(f.z, -1.0f, 1e-6f);
  Transform spun;
  // acos(-1) is pi, so this is a quarter turn about +Y, which carries forward from -Z to -X.
  spun.rotate_y(std::acos(-1.0f) / 2);
  EXPECT_NEAR(spun.forward().x, -1.0f, 1e-6f);
  GlobalTransform g = GlobalTransform::from_transform(a);
  Transform back = g.compute_transform();
  EXPECT_NEAR(back.scale.x, 2.0f, 1e-5f);
  EXPECT_NEAR(back.translation.z, 3.0f, 1e-6f);
}

TEST(Transform, RegistrationAndRequiredGlobalTransform) {
  World world;
  auto t = world.register_component<Transform>();
  // Registering Transform must have registered GlobalTransform too; the dereference depends on
  // that.
  auto g = *world.component_id<GlobalTransform>();
  EXPECT_EQ(world.components().get_info(t).name(), "quorvel_transform::components::transform::Transform");
  EXPECT_EQ(world.components().get_info(g).name(), "quorvel_transform::components::global_transform::GlobalTransform");
  EXPECT_EQ(world.components().get_info(t).required_components().len(), 1u);
  // Depth 0 marks a direct requirement, not one inherited through another component.
  EXPECT_EQ(world.components().get_info(t).required_components().get(g)->depth, 0u);
  EXPECT_TRUE(world.components().get_info(g).required_by().contains(t));
  EXPECT_TRUE(world.components().get_info(g).required_components().is_empty());

  // Moves the tick on from its earlier value, so that the equalities below show the required
  // component was stamped at the spawn.
  world.increment_change_tick();
  auto only = world.spawn(Transform::from_xyz(1, 2, 3)).id();
  // Still the identity although the Transform is at (1, 2, 3): the requirement supplies a default
  // and does not compute a placement.
  EXPECT_EQ(*world.get<GlobalTransform>(only), GlobalTransform{});
  auto ticks = *world.get_ticks_by_id(only, g);
  EXPECT_EQ(ticks.added, world.change_tick());
  EXPECT_EQ(ticks.changed, world.change_tick());

  // A GlobalTransform given explicitly wins over the required default, whether it comes in the
  // same bundle or was on the entity before Transform was inserted.
  GlobalTransform given = GlobalTransform::from_xyz(7, 8, 9);
  auto both = world.spawn(std::tuple{Transform{}, given}).id();
  EXPECT_EQ(*world.get<GlobalTransform>(both), given);
  auto later = world.spawn(given).id();
  world.entity_mut(later).insert(Transform{});
  EXPECT_EQ(*world.get<GlobalTransform>(later), given);
}

TEST(Transform, SetsPrintTheirNames) {
  EXPECT_EQ(TransformPropagate().describe(), "TransformPropagate");
  EXPECT_EQ(PropagateTransformsSet().describe(), "PropagateTransformsSet");
  // Both sets are empty structs, so equality has to rest on their type and not on their contents.
  EXPECT_FALSE(TransformPropagate().equals(PropagateTransformsSet()));
}

}  // namespace

namespace {

TEST(Transform, FieldsInDeclarationOrder) {
  quorvel_transform::Transform t = quorvel_transform::Transform::from_xyz(1, 2, 3);
  std::vector<std::string> names;
  quorvel_transform::Transform::visit_fields(t, [&](const char* name, auto& value) {
    names.push_back(name);
    // Writing through the reference proves that the visitor hands out the fields themselves and
    // not copies. The type test leaves the Quat alone, so just translation (1, 2, 3) and scale (1,
    // 1, 1) are doubled.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, quorvel_math::Vec3>) value = value * 2.0f;
  });
  EXPECT_EQ(names, (std::vector<std::string>{"translation", "rotation", "scale"}));
  EXPECT_EQ(t.translation, (quorvel_math::Vec3{2, 4, 6}));
  EXPECT_EQ(t.scale, (quorvel_math::Vec3{2, 2, 2}));
}

}  // namespace
}  // namespace components_test_local
