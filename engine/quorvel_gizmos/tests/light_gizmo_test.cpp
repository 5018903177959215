// Light outlines: the shape of each light kind, read back from the group's line assets, the
// colour rules and which lights are drawn.
#include <cmath>
#include <numbers>

#include "gizmo_app.hpp"
#include "quorvel_color/oklcha.hpp"
#include "quorvel_gizmos/light.hpp"

namespace gizmo_test {
namespace {

using quorvel_gizmos::GizmoColor;
using quorvel_gizmos::light::LightGizmoColor;
using quorvel_gizmos::light::LightGizmoConfigGroup;
using quorvel_gizmos::light::ShowLightGizmo;
using quorvel_math::Quat;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_gizmos::light::DirectionalLight;
using quorvel_gizmos::light::PointLight;
using quorvel_gizmos::light::SpotLight;
namespace shapes = quorvel_gizmos::gizmos::shapes;
constexpr float kPi = std::numbers::pi_v<float>;

const auto kGroup = quorvel_reflect::type_info::type_id<LightGizmoConfigGroup>();

// Scaled by 3 and turned so that the light's forward, local -z, is world +x.
GlobalTransform placed(Vec3 at) {
  // A quarter turn of -90 degrees about y takes (0, 0, -1) to (1, 0, 0). The scale of 3 is there
  // to be ignored: a radius of 0.5 that picked it up would measure 1.5 and fail the distance
  // checks.
  return GlobalTransform(
      quorvel_math::Affine3A::from_scale_rotation_translation({3, 3, 3}, Quat::from_rotation_y(-kPi / 2), at));
}

// One update's lines for the light group, decoded from its two assets. `colors` has one entry per
// strip followed by one per segment, so segment i has colour i only when there are no strips.
struct Recorded {
  std::vector<std::vector<Vec3>> strips;
  std::vector<std::pair<Vec3, Vec3>> segments;
  std::vector<GizmoColor> colors;  // the first colour of every strip, then of every segment
};

// Runs one update of the app and decodes what it recorded. A missing asset leaves its part of the
// result empty, which is how the tests see that nothing was drawn.
Recorded update(GizmoApp& a) {
  a->update();
  Recorded r;
  if (const auto* s = a.asset(true, kGroup)) {
    std::vector<Vec3> strip;
    for (std::size_t i = 0; i < s->positions.size(); ++i) {
      // A NaN position ends a strip, and a strip is stored only when its NaN is reached.
      if (std::isnan(s->positions[i].x)) {
        r.strips.push_back(std::move(strip));
        // `strip` has just been moved from, so its length is taken from the stored copy. With a,
        // b, c, NaN, d, e, NaN the second NaN is at i = 6 and the strip has 2 points, giving index
        // 4, the colour of d.
        r.colors.push_back(s->colors[i - r.strips.back().size()]);
        strip.clear();
      } else {
        strip.push_back(s->positions[i]);
      }
    }
  }
  if (const auto* l = a.asset(false, kGroup)) {
    // The list asset has no separators: positions 2k and 2k + 1 are the two ends of segment k.
    for (std::size_t i = 0; i + 1 < l->positions.size(); i += 2) {
      r.segments.push_back({l->positions[i], l->positions[i + 1]});
      r.colors.push_back(l->colors[i]);
    }
  }
  return r;
}

// The store keeps a pair for each group: the general line config first, this group's own settings
// second. The reference points into the store, so set it before the `update` that should see it.
LightGizmoConfigGroup& group(GizmoApp& a) {
  return a->world().resource<quorvel_gizmos::GizmoConfigStore>().config_mut<LightGizmoConfigGroup>().second;
}

// `axis` must have unit length and `v` must not be zero. Rounding can push the dot product of two
// parallel unit vectors just past 1, where `acos` would return NaN, hence the clamp.
float angle_to(Vec3 v, Vec3 axis) { return std::acos(std::clamp(v.normalize().dot(axis), -1.0f, 1.0f)); }

constexpr float kTol = 1e-4f;

// The light gives two spheres of three circles each, the one for `radius` first and the one for
// `range` after it.
TEST(LightGizmoTest, PointLightIsTwoSpheresAroundItsPosition) {
  GizmoApp a;
  PointLight light;
  light.radius = 0.5f;
  light.range = 4.0f;
  const Vec3 t{1, 2, 3};
  a->world().spawn(std::tuple{light, placed(t), ShowLightGizmo{}});
  const Recorded r = update(a);
  ASSERT_EQ(r.strips.size(), 6u);
  EXPECT_TRUE(r.segments.empty());
  for (std::size_t s = 0; s < 6; ++s) {
    SCOPED_TRACE(s);
    const float radius = s < 3 ? 0.5f : 4.0f;
    // A circle repeats its first point to close, so 16 steps give 17 points and 32 steps give 33.
    // The larger sphere has the finer circles.
    ASSERT_EQ(r.strips[s].size(), s < 3 ? 17u : 33u);
    for (Vec3 p : r.strips[s]) EXPECT_NEAR(p.distance(t), radius, kTol);
    EXPECT_NEAR(r.strips[s].front().distance(r.strips[s].back()), 0.0f, kTol) << "closed";
  }
  // the X, Y and Z circles, unturned by the light's rotation: each lies across its own axis
  for (std::size_t s = 0; s < 3; ++s)
    for (Vec3 p : r.strips[s]) EXPECT_NEAR((p - t).dot(std::array{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}[s]), 0.0f, kTol);
}

// With `placed` the forward axis is +x, so the tip of the axis is at (5, 1, 0). Both angles are
// measured from that axis, which makes each a half angle of its cone.
TEST(LightGizmoTest, SpotLightIsSphereConesAndArcsAlongItsForward) {
  GizmoApp a;
  SpotLight light;
  light.radius = 0.25f;
  light.range = 5.0f;
  light.inner_angle = 0.2f;
  light.outer_angle = 0.5f;
  const Vec3 t{0, 1, 0}, forward{1, 0, 0};
  a->world().spawn(std::tuple{light, placed(t), ShowLightGizmo{}});
  const Recorded r = update(a);
  ASSERT_EQ(r.strips.size(), 5u) << "three circles and two arcs";
  for (std::size_t s = 0; s < 3; ++s)
    for (Vec3 p : r.strips[s]) EXPECT_NEAR(p.distance(t), 0.25f, kTol);
  for (std::size_t s = 3; s < 5; ++s) {
    SCOPED_TRACE(s);
    const auto& arc = r.strips[s];
    ASSERT_EQ(arc.size(), 17u);
    for (Vec3 p : arc) EXPECT_NEAR(p.distance(t), 5.0f, kTol);
    EXPECT_NEAR(angle_to(arc.front() - t, forward), 0.5f, kTol);
    EXPECT_NEAR(angle_to(arc.back() - t, forward), 0.5f, kTol);
    // The arc sweeps from one side of the outer cone to the other, 1 radian in 16 steps, so point
    // 8 is the middle one and lies on the axis.
    EXPECT_NEAR(arc[8].distance(t + forward * 5.0f), 0.0f, kTol) << "through the tip of the axis";
  }
  // the two arcs lie in planes a quarter turn apart about the forward axis
  EXPECT_NEAR(std::abs((r.strips[3][0] - t).cross(forward).normalize().dot((r.strips[4][0] - t).cross(forward).normalize())),
              0.0f, kTol);
  ASSERT_EQ(r.segments.size(), 16u) << "two cones of four slant and four ring lines";
  // Segments 0 to 7 are the inner cone and 8 to 15 the outer; in each, the four slant lines come
  // before the four ring lines.
  for (std::size_t c = 0; c < 2; ++c) {
    const float angle = c == 0 ? 0.2f : 0.5f;
    for (std::size_t i = 0; i < 8; ++i) {
      SCOPED_TRACE(testing::Message() << "cone " << c << " line " << i);
      auto [p, q] = r.segments[c * 8 + i];
      if (i < 4) {
        EXPECT_NEAR(q.distance(t), 0.0f, kTol) << "slant lines end at the apex";
      }
      // Every line starts on the ring, at `range` from the apex along the slant and not along the
      // axis. The outer ring therefore lies 5 * cos(0.5), about 4.39, along forward.
      EXPECT_NEAR(p.distance(t), 5.0f, kTol);
      EXPECT_NEAR(angle_to(p - t, forward), angle, kTol);
    }
  }
}

TEST(LightGizmoTest, DirectionalLightIsAUnitArrowWhateverTheScale) {
  GizmoApp a;
  const Vec3 t{0, 0, 2}, forward{1, 0, 0};
  a->world().spawn(std::tuple{DirectionalLight{}, placed(t), ShowLightGizmo{}});
  const Recorded r = update(a);
  EXPECT_TRUE(r.strips.empty());
  // The shaft comes first, from the light to the tip, then four head lines that each start at the
  // tip. Had the scale of 3 leaked in, the shaft would end at x = 3 instead of 1.
  ASSERT_EQ(r.segments.size(), 5u);
  EXPECT_NEAR(r.segments[0].first.distance(t), 0.0f, kTol);
  EXPECT_NEAR(r.segments[0].second.distance(t + forward), 0.0f, kTol);
  for (std::size_t i = 1; i < 5; ++i) {
    auto [from, to] = r.segments[i];
    EXPECT_NEAR(from.distance(t + forward), 0.0f, kTol);
    EXPECT_NEAR(to.distance(from), 0.3f, kTol);
    EXPECT_NEAR(angle_to(to - from, -forward), kPi / 4, kTol) << "leaning back at 45 degrees";
  }
}

// Every light in the table is cyan, a colour none of the other rules yields, so a case that
// wrongly fell back to the light's own colour would show.
TEST(LightGizmoTest, ColourRules) {
  const quorvel_color::Color green{quorvel_color::LinearRgba{0, 1, 0, 1}};
  const quorvel_color::Color cyan{quorvel_color::LinearRgba{0, 1, 1, 1}};
  const GizmoColor red_linear{1, 0, 0, 1}, blue_linear{0, 0, 1, 1};
  // The sRGB decoding of a green byte of 128, about 0.216, because the recorded colours are
  // linear.
  const float spot_green = std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f);
  struct Case {
    const char* name;
    LightGizmoColor group_color;
    // Without a value the marker defers to the group's rule; with one, the marker's rule replaces
    // it.
    std::optional<LightGizmoColor> marker;
    bool spot;
    GizmoColor want;
  };
  const Case cases[] = {
      {"match the light", LightGizmoColor::match_light_color(), std::nullopt, false, {0, 1, 1, 1}},
      {"by type: point", LightGizmoColor::by_light_type(), std::nullopt, false, red_linear},
      {"by type: spot", LightGizmoColor::by_light_type(), std::nullopt, true, {0, spot_green, 0, 1}},
      {"the marker's manual colour wins", LightGizmoColor::by_light_type(), LightGizmoColor::of_manual(green), false,
       {0, 1, 0, 1}},
      {"the marker's choice without a colour", LightGizmoColor::of_manual(green), LightGizmoColor::by_light_type(),
       false, red_linear},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GizmoApp a;
    group(a).color = c.group_color;
    if (c.spot) {
      SpotLight l;
      l.color = cyan;
      a->world().spawn(std::tuple{l, GlobalTransform{}, ShowLightGizmo{c.marker}});
    } else {
      PointLight l;
      l.color = cyan;
      a->world().spawn(std::tuple{l, GlobalTransform{}, ShowLightGizmo{c.marker}});
    }
    const Recorded r = update(a);
    ASSERT_FALSE(r.colors.empty());
    // The rule has to reach each strip and segment of the outline, not just the first.
    for (const GizmoColor& got : r.colors) {
      EXPECT_NEAR(got.r, c.want.r, 1e-5f);
      EXPECT_NEAR(got.g, c.want.g, 1e-5f);
      EXPECT_NEAR(got.b, c.want.b, 1e-5f);
      EXPECT_NEAR(got.a, c.want.a, 1e-5f);
    }
  }
  // a directional light by type, and a varied light's colour is its entity's
  GizmoApp a;
  group(a).color = LightGizmoColor::by_light_type();
  a->world().spawn(std::tuple{DirectionalLight{}, GlobalTransform{}, ShowLightGizmo{}});
  EXPECT_EQ(update(a).colors.front(), blue_linear);
  // The varied rule is called directly with a hand-made entity, so the expected hue does not
  // depend on which ids a world hands out. The cyan passed in must leave no trace in the result.
  const auto e = quorvel_ecs::Entity::from_raw_parts(3, 1);
  const auto varied = quorvel_gizmos::light::light_gizmo_color(LightGizmoColor::varied(), LightGizmoConfigGroup{},
                                                                quorvel_gizmos::light::LightKind::Spot, cyan, e);
  EXPECT_EQ(std::get<quorvel_color::oklcha::Oklcha>(varied), (quorvel_color::oklcha::Oklcha{0.75f, 0.1f, 307.47672f, 1.0f}));
}

// With `draw_all` every light is outlined once: the marked one by its marker's rule, the others
// by the group's; a disabled group records nothing.
TEST(LightGizmoTest, DrawAllOutlinesEveryLightOnce) {
  GizmoApp a;
  const quorvel_color::Color green{quorvel_color::LinearRgba{0, 1, 0, 1}};
  a->world().spawn(std::tuple{DirectionalLight{}, GlobalTransform::from_xyz(1, 0, 0),
                              ShowLightGizmo{LightGizmoColor::of_manual(green)}});
  a->world().spawn(std::tuple{DirectionalLight{}, GlobalTransform::from_xyz(2, 0, 0)});
  a->world().spawn(std::tuple{DirectionalLight{}, GlobalTransform::from_xyz(3, 0, 0)});
  // Each call runs another update and reduces every arrow to its start x and colour. An arrow is
  // five segments, so a step of 5 lands on each shaft, and arrows record no strips, so `colors[i]`
  // belongs to `segments[i]`. Sorting by x frees the test from the order in which lights are
  // visited.
  auto starts = [&] {
    std::vector<std::pair<float, GizmoColor>> out;
    const Recorded r = update(a);
    for (std::size_t i = 0; i < r.segments.size(); i += 5) out.push_back({r.segments[i].first.x, r.colors[i]});
    std::sort(out.begin(), out.end(), [](auto& l, auto& r) { return l.first < r.first; });
    return out;
  };
  using P = std::pair<float, GizmoColor>;
  const GizmoColor white{1, 1, 1, 1}, g{0, 1, 0, 1};
  // `draw_all` is off by default, so only the marked light appears.
  EXPECT_EQ(starts(), (std::vector<P>{{1, g}}));
  group(a).draw_all = true;
  // Three entries, not four: the marked light is not outlined again by the pass over all lights,
  // and it keeps its green.
  EXPECT_EQ(starts(), (std::vector<P>{{1, g}, {2, white}, {3, white}}));
  // `draw_all` is still on here, so the empty result shows that disabling the group overrides it.
  a->world().resource<quorvel_gizmos::GizmoConfigStore>().config_mut<LightGizmoConfigGroup>().first.enabled = false;
  EXPECT_TRUE(starts().empty());
}

// Arcs clamp to one turn, and a collapsed arc is all one point.
TEST(LightGizmoTest, ArcAngles) {
  const Vec3 c{1, 2, 3};
  // 3 pi is cut to 2 pi. Without the cut the last point would lie opposite the first, 4 units away
  // at radius 2.
  const auto full = shapes::arc_points(3 * kPi, 2, Quat::IDENTITY, c, 16);
  ASSERT_EQ(full.size(), 17u);
  EXPECT_NEAR(full.front().distance(full.back()), 0.0f, kTol);
  // The arc starts at c + (2, 0, 0), and 4 of 16 steps is 90 degrees, which about +y turns +x to
  // -z and gives (1, 2, 1).
  EXPECT_NEAR(full[4].distance(c + Vec3{0, 0, -2}), 0.0f, kTol) << "a quarter turn about +y";
  for (Vec3 p : shapes::arc_points(0, 2, Quat::IDENTITY, c, 16)) EXPECT_NEAR(p.distance(c + Vec3{2, 0, 0}), 0.0f, kTol);
  // Zero steps must give an empty list and not a NaN point, since a NaN inside strip data reads as
  // the end of a strip.
  EXPECT_TRUE(shapes::arc_points(1, 2, Quat::IDENTITY, c, 0).empty()) << "no points at a NaN angle";
}

// An arrow whose ends meet has no direction; its head still has finite ends.
TEST(LightGizmoTest, ZeroLengthArrowHeadStaysFinite) {
  // Normalizing a zero direction would divide by zero and spread NaN through the head, so this
  // input needs a fallback direction.
  const auto head = shapes::arrow_head_segments({1, 2, 3}, Vec3{0, 0, 0}, 0.3f);
  // The result is a flat list of point pairs, four segments in all, so `head[1]` is the far end of
  // the first one. Its distance from the tip shows that the head keeps its full length even
  // without a direction.
  ASSERT_EQ(head.size(), 8u);
  for (Vec3 p : head) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  EXPECT_NEAR(head[1].distance({1, 2, 3}), 0.3f, kTol);
}

}  // namespace
}  // namespace gizmo_test
