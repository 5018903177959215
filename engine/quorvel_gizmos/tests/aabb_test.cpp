// Bounding-box outlines: colour choice, placement through the entity's transform, draw_all.
#include <cmath>

#include "gizmo_app.hpp"
#include "quorvel_color/oklcha.hpp"
#include "quorvel_gizmos/aabb.hpp"

namespace gizmo_test {
namespace {

using quorvel_gizmos::aabb::AabbGizmoConfigGroup;
using quorvel_gizmos::aabb::ShowAabbGizmo;
using quorvel_render::primitives::Aabb;
using quorvel_transform::components::global_transform::GlobalTransform;

TEST(AabbGizmoTest, EntityColorHuesByIndex) {
  const std::pair<std::uint32_t, float> cases[] = {{0, 0.0f}, {1, 222.49225f}, {2, 84.984474f}, {3, 307.47672f}};
  for (auto [index, hue] : cases) {
    auto c = quorvel_gizmos::aabb::entity_color(quorvel_ecs::Entity::from_raw_parts(index, 5));
    const auto& o = std::get<quorvel_color::oklcha::Oklcha>(c);
    EXPECT_EQ(o, (quorvel_color::oklcha::Oklcha{0.75f, 0.1f, hue, 1.0f})) << index;
  }
}

// Each box is one strip of ten corners; the first corner, (-1/2, +1/2, +1/2) of the unit cube,
// identifies the box, its colour the rule that chose it.
TEST(AabbGizmoTest, MarkerColourThenGroupColourAndDrawAllSkipsMarked) {
  GizmoApp a;
  const quorvel_color::Color red{quorvel_color::color::LinearRgba{1, 0, 0, 1}};
  const quorvel_color::Color green{quorvel_color::color::LinearRgba{0, 1, 0, 1}};
  auto& world = a->world();
  const Aabb box{{1, 0, 0}, {1, 2, 3}};
  // scaled by 2 along x and moved to x = 10: corner (c - h) etc. go through the whole transform
  const auto scaled = GlobalTransform(quorvel_math::Affine3A::from_scale_rotation_translation(
      {2, 1, 1}, quorvel_math::Quat::IDENTITY, {10, 0, 0}));
  world.spawn(std::tuple{box, scaled, ShowAabbGizmo{red}});
  world.spawn(std::tuple{box, GlobalTransform::from_xyz(100, 0, 0), ShowAabbGizmo{}});
  world.spawn(std::tuple{box, GlobalTransform::from_xyz(200, 0, 0)});
  auto& group = world.resource<quorvel_gizmos::GizmoConfigStore>().config_mut<AabbGizmoConfigGroup>().second;
  group.default_color = green;

  const auto aabb_group = quorvel_reflect::type_info::type_id<AabbGizmoConfigGroup>();
  auto boxes = [&] {
    std::vector<std::pair<Vec3, quorvel_gizmos::GizmoColor>> out;
    a->update();
    const auto* strip = a.asset(true, aabb_group);
    if (!strip) return out;
    EXPECT_EQ(strip->positions.size() % 11, 0u);
    for (std::size_t i = 0; i + 10 < strip->positions.size(); i += 11) out.push_back({strip->positions[i], strip->colors[i]});
    std::sort(out.begin(), out.end(), [](auto& l, auto& r) { return l.first.x < r.first.x; });
    return out;
  };
  using P = std::pair<Vec3, quorvel_gizmos::GizmoColor>;
  // draw_all off: the two marked boxes; the marker's colour wins over the group's
  EXPECT_EQ(boxes(), (std::vector<P>{{{10, 2, 3}, {1, 0, 0, 1}}, {{100, 2, 3}, {0, 1, 0, 1}}}));
  group.draw_all = true;
  EXPECT_EQ(boxes(), (std::vector<P>{{{10, 2, 3}, {1, 0, 0, 1}}, {{100, 2, 3}, {0, 1, 0, 1}}, {{200, 2, 3}, {0, 1, 0, 1}}}));
  world.resource<quorvel_gizmos::GizmoConfigStore>().config_mut<AabbGizmoConfigGroup>().first.enabled = false;
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
}  // namespace gizmo_test
