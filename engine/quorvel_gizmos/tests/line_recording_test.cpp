// Lines from drawing calls to the group's assets: vertex encoding, disabled groups, fixed-step
// routing and the life of the two assets.
#include <cmath>

#include "gizmo_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/panic.hpp"

namespace gizmo_test {
namespace {

using quorvel_gizmos::DefaultGizmoConfigGroup;
using quorvel_gizmos::GizmoConfigStore;
using quorvel_gizmos::GizmoLineJoint;

// All three coordinates have to be NaN. NaN is unequal even to itself, so a separator cannot be
// checked with EXPECT_EQ against a NaN point and needs this test.
bool is_separator(Vec3 p) { return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z); }
// A null asset gives an empty vector, the same result as an asset without positions. Tests that
// care about the difference check the pointer itself.
std::vector<float> xs(const quorvel_gizmos::LineGizmo* g) {
  std::vector<float> out;
  if (g)
    for (Vec3 p : g->positions) out.push_back(p.x);
  return out;
}
// The reference leads into the store in the world, so a test's write is what the systems see on
// the next update.
quorvel_gizmos::GizmoConfig& default_config(GizmoApp& a) {
  return a->world().resource<GizmoConfigStore>().config_mut<DefaultGizmoConfigGroup>().first;
}

TEST(GizmoConfigStoreTest, RegisteredDefaultsAndMissingGroup) {
  GizmoConfigStore store;
  store.register_group<DefaultGizmoConfigGroup>();
  auto [config, group] = store.config_of<DefaultGizmoConfigGroup>();
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.line_width, 2.0f);
  EXPECT_FALSE(config.line_perspective);
  EXPECT_EQ(config.line_style, quorvel_gizmos::GizmoLineStyle::Solid);
  EXPECT_EQ(config.depth_bias, 0.0f);
  EXPECT_EQ(config.render_layers, quorvel_render::view::visibility::render_layers::RenderLayers{});
  EXPECT_EQ(config.line_joints, GizmoLineJoint::none());

  // The width moves from the default 2 to 5 first, so that the reset can be seen. The store itself
  // overwrites on a second registration; keeping a changed config is up to init_gizmo_group, which
  // has its own test below.
  store.config_mut<DefaultGizmoConfigGroup>().first.line_width = 5.0f;
  store.register_group<DefaultGizmoConfigGroup>();
  EXPECT_EQ(store.config_of<DefaultGizmoConfigGroup>().first.line_width, 2.0f) << "re-registering resets";

  // Lookup by type id reports an unregistered group with null, while the typed lookup below
  // panics.
  EXPECT_EQ(store.config_by_type_id(quorvel_reflect::type_info::type_id<OtherGroup>()), nullptr);
  // Has to be in scope before the call, since it is what makes the panic arrive as a PanicError
  // that the handler can catch.
  quorvel_utils::ScopedPanicThrows throws;
  try {
    (void)store.config_of<OtherGroup>();
    FAIL() << "no panic";
  } catch (const quorvel_utils::PanicError& e) {
    // The whole text is compared, with the group's qualified name in it, because the message tells
    // the user which call is lacking.
    EXPECT_STREQ(e.what(),
                 "Requested config gizmo_test::OtherGroup does not exist in `GizmoConfigStore`! Did you forget to "
                 "add it using `app.init_gizmo_group<T>()`?");
  }
}

TEST(GizmoLinesTest, AppendMoveKeepsOrderAndEmptiesTheSource) {
  using quorvel_gizmos::gizmos::GizmoLines;
  // Each point's x is also its colour's red. One expected list then checks both arrays, and
  // colours that slip out of step with their positions show up as a wrong number.
  auto lines = [](std::vector<float> seg, std::vector<float> strip) {
    GizmoLines l;
    for (float x : seg) {
      l.segment_positions.push_back({x, 0, 0});
      l.segment_colors.push_back({x, 0, 0, 1});
    }
    for (float x : strip) {
      l.strip_positions.push_back({x, 0, 0});
      l.strip_colors.push_back({x, 0, 0, 1});
    }
    return l;
  };
  struct Case {
    const char* name;
    GizmoLines to, from;
    // The x values expected in the destination afterwards, for positions and colours alike.
    std::vector<float> segments, strips;
  };
  // Earlier lines come first: {1} with {2, 3} appended gives {1, 2, 3}. The mixed case has an
  // empty segment array beside a filled strip array, so each array has to be handled by its own
  // state and not by that of the whole object.
  const Case cases[] = {
      {"both empty", lines({}, {}), lines({}, {}), {}, {}},
      {"into empty arrays", lines({}, {}), lines({1, 2}, {3}), {1, 2}, {3}},
      {"after earlier lines", lines({1}, {5, 6}), lines({2, 3}, {7}), {1, 2, 3}, {5, 6, 7}},
      {"one array empty, one not", lines({}, {5}), lines({1, 2}, {6}), {1, 2}, {5, 6}},
      {"nothing to add", lines({1}, {2}), lines({}, {}), {1}, {2}},
  };
  for (const Case& c : cases) {
    // The table is const and append_move changes both sides, so each case works on copies.
    GizmoLines to = c.to, from = c.from;
    to.append_move(from);
    std::vector<float> seg, seg_colors, strip, strip_colors;
    for (Vec3 p : to.segment_positions) seg.push_back(p.x);
    for (auto col : to.segment_colors) seg_colors.push_back(col.r);
    for (Vec3 p : to.strip_positions) strip.push_back(p.x);
    for (auto col : to.strip_colors) strip_colors.push_back(col.r);
    EXPECT_EQ(seg, c.segments) << c.name;
    EXPECT_EQ(seg_colors, c.segments) << c.name;
    EXPECT_EQ(strip, c.strips) << c.name;
    EXPECT_EQ(strip_colors, c.strips) << c.name;
    // All four source arrays must end up empty; any left full would add the same lines again on
    // the next append.
    EXPECT_TRUE(from.segment_positions.empty() && from.segment_colors.empty() && from.strip_positions.empty() &&
                from.strip_colors.empty())
        << c.name;
  }
}

TEST(GizmoRecordingTest, SegmentsAndStripsReachTheAssetsWithSeparators) {
  GizmoApp a;
  a.script().update_segments = {{{1, 2, 3}, {4, 5, 6}}};
  // The empty strip in the middle is there to show that a strip without points still writes its
  // separator.
  a.script().update_strips = {{{{10, 0, 0}, {11, 0, 0}, {12, 0, 0}}}, {}, {{{20, 0, 0}, {21, 0, 0}}}};
  a->update();
  const auto* seg = a.asset(false);
  ASSERT_NE(seg, nullptr);
  // A segment is just its two end points. Only strips need separators, since a list already pairs
  // its vertices.
  ASSERT_EQ(seg->positions.size(), 2u);
  EXPECT_EQ(seg->positions[1].z, 6.0f);
  // Colours are stored per vertex, so one segment has two.
  ASSERT_EQ(seg->colors.size(), 2u);
  EXPECT_EQ(seg->colors[0], (quorvel_gizmos::GizmoColor{1, 1, 1, 1}));
  EXPECT_FALSE(seg->is_strip);

  const auto* strip = a.asset(true);
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(strip->is_strip);
  // three points + separator, the empty strip's lone separator, two points + separator
  ASSERT_EQ(strip->positions.size(), 8u);
  ASSERT_EQ(strip->colors.size(), 8u);
  // The strips take 3 + 1, 0 + 1 and 2 + 1 entries, 8 in all, which puts separators at indices 3,
  // 4 and 7.
  const std::vector<bool> separators = {false, false, false, true, true, false, false, true};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(is_separator(strip->positions[i]), separators[i]) << i;
    // The colour array carries a NaN entry at the same index, which keeps both arrays equally long
    // and index i the same vertex in each.
    EXPECT_EQ(std::isnan(strip->colors[i].a), separators[i]) << i;
    if (separators[i]) {
      // The exact bits of the positive quiet NaN are compared, as isnan would accept any NaN
      // pattern.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(strip->positions[i].y), 0x7fc00000u);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(strip->colors[i].r), 0x7fc00000u);
    }
  }
  EXPECT_EQ(strip->config_type_id, quorvel_reflect::type_info::type_id<DefaultGizmoConfigGroup>());
  // the frame storage was emptied into the assets
  const auto& frame = a->world().resource<quorvel_gizmos::GizmoStorage<DefaultGizmoConfigGroup, void>>();
  // Storage that kept its lines would show them again on the following frame.
  EXPECT_TRUE(frame.segment_positions.empty());
  EXPECT_TRUE(frame.strip_positions.empty());
}

TEST(GizmoRecordingTest, CubeOutlineFollowsTheTransformAndTheEnabledFlag) {
  using quorvel_gizmos::gizmos::Gizmos;
  quorvel_gizmos::gizmos::GizmoDrawBuffer<DefaultGizmoConfigGroup, void> buffer;
  quorvel_gizmos::GizmoConfig config;
  DefaultGizmoConfigGroup group;
  // scale (2, 4, 6) then translate (10, 0, 0): corner (x, y, z) lands at (10 + 2x, 4y, 6z)
  const auto t = quorvel_math::Affine3A::from_scale_rotation_translation({2, 4, 6}, quorvel_math::Quat::IDENTITY,
                                                                         {10, 0, 0});
  const quorvel_color::Color blue{quorvel_color::color::LinearRgba{0, 0, 1, 1}};
  // The Gizmos object is a temporary that ends with this statement, so the buffer is read after it
  // is gone.
  Gizmos<DefaultGizmoConfigGroup, void>(buffer, config, group).cube_outline(t, blue);
  // Corner (-0.5, 0.5, 0.5) becomes (10 - 1, 2, 3) = (9, 2, 3). The strip goes round the z = 3
  // face, closes it by repeating that corner, steps to z = -3 and goes round that face: ten
  // points, nine edges.
  const std::vector<Vec3> strip = {{9, 2, 3},   {11, 2, 3},   {11, -2, 3},  {9, -2, 3},  {9, 2, 3}, {9, 2, -3},
                                   {11, 2, -3}, {11, -2, -3}, {9, -2, -3}, {9, 2, -3}};
  // The three edges along z that the strip did not cover. With the strip's nine they make the
  // cube's twelve, none drawn twice.
  const std::vector<Vec3> segments = {{11, 2, 3}, {11, 2, -3}, {11, -2, 3}, {11, -2, -3}, {9, -2, 3}, {9, -2, -3}};
  ASSERT_EQ(buffer.strip_positions.size(), 11u);
  EXPECT_TRUE(is_separator(buffer.strip_positions[10]));
  // Only the first ten points are compared as a vector, because the NaN separator at the end would
  // make any comparison fail.
  EXPECT_EQ(std::vector<Vec3>(buffer.strip_positions.begin(), buffer.strip_positions.begin() + 10), strip);
  EXPECT_EQ(buffer.segment_positions, segments);
  ASSERT_EQ(buffer.strip_colors.size(), 11u);
  EXPECT_TRUE(std::isnan(buffer.strip_colors[10].a));
  EXPECT_EQ(std::vector<quorvel_gizmos::GizmoColor>(buffer.strip_colors.begin(), buffer.strip_colors.begin() + 10),
            (std::vector<quorvel_gizmos::GizmoColor>(10, {0, 0, 1, 1})));
  EXPECT_EQ(buffer.segment_colors, (std::vector<quorvel_gizmos::GizmoColor>(6, {0, 0, 1, 1})));

  // The flag is changed before a new Gizmos is built, so the test does not depend on when an
  // existing one reads it.
  config.enabled = false;
  // A second buffer, as the first already holds the enabled outline and could not show that
  // nothing was recorded.
  quorvel_gizmos::gizmos::GizmoDrawBuffer<DefaultGizmoConfigGroup, void> off;
  Gizmos<DefaultGizmoConfigGroup, void>(off, config, group).cube_outline(t, blue);
  EXPECT_TRUE(off.strip_positions.empty());
  EXPECT_TRUE(off.segment_positions.empty());
}

// Every colour space reaches the buffer as its linear value, and lines keep their order while
// the arrays grow, whatever room each array had to start with.
TEST(GizmoRecordingTest, LinesKeepColourAndOrderWhileTheArraysGrow) {
  using quorvel_gizmos::gizmos::Gizmos;
  namespace c = quorvel_color::color;
  const quorvel_color::Color colours[] = {c::LinearRgba{0.25f, 0.5f, 1, 0.75f}, c::Srgba{0.5f, 0.2f, 0.9f, 0.4f},
                                          c::Hsla{200, 0.5f, 0.4f, 1}, c::Oklaba{0.6f, 0.1f, -0.1f, 0.3f}};
  struct Case {
    const char* name;
    // Room reserved in each array before drawing, counted in entries and not in lines.
    std::size_t position_room, color_room;
  };
  // The arrays start with different room, so one has to grow while the other still has space. The
  // 600 entries per array outgrow even the largest reservation, 64.
  const Case cases[] = {{"empty", 0, 0}, {"positions roomier", 64, 3}, {"colours roomier", 1, 64}, {"odd", 5, 5}};
  for (const Case& k : cases) {
    quorvel_gizmos::gizmos::GizmoDrawBuffer<DefaultGizmoConfigGroup, void> buffer;
    buffer.segment_positions.reserve(k.position_room);
    buffer.segment_colors.reserve(k.color_room);
    quorvel_gizmos::GizmoConfig config;
    DefaultGizmoConfigGroup group;
    // Still alive when the buffer is checked below, so the lines must have reached the buffer by
    // the time draw_line returns, without waiting for a destructor.
    Gizmos<DefaultGizmoConfigGroup, void> gizmos(buffer, config, group);
    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) gizmos.draw_line({float(i), 0, 0}, {float(i), 1, 0}, colours[i % 4]);
    ASSERT_EQ(buffer.segment_positions.size(), 2u * kLines) << k.name;
    ASSERT_EQ(buffer.segment_colors.size(), 2u * kLines) << k.name;
    for (int i = 0; i < kLines; ++i) {
      // The expected value comes from the colour's own conversion and is compared exactly, so the
      // recording path may not round differently from to_linear.
      const c::LinearRgba l = colours[i % 4].to_linear();
      const quorvel_gizmos::GizmoColor want{l.red, l.green, l.blue, l.alpha};
      EXPECT_EQ(buffer.segment_positions[2 * i], (Vec3{float(i), 0, 0})) << k.name << " line " << i;
      EXPECT_EQ(buffer.segment_positions[2 * i + 1], (Vec3{float(i), 1, 0})) << k.name << " line " << i;
      EXPECT_EQ(buffer.segment_colors[2 * i], want) << k.name << " line " << i;
      EXPECT_EQ(buffer.segment_colors[2 * i + 1], want) << k.name << " line " << i;
    }
  }
}

// The flag is read when lines are drawn. Disabling a group stops new lines but does not take away
// those an earlier fixed step has already recorded.
TEST(GizmoRecordingTest, DisabledGroupRecordsNothingButFixedLinesStay) {
  GizmoApp a;
  a.script().fixed_steps = 1;
  a->update();
  // The fixed step draws a line whose x is the step's number, hence 1 at both ends.
  EXPECT_EQ(xs(a.asset(false)), (std::vector<float>{1, 1}));
  default_config(a).enabled = false;
  a.script().fixed_steps = 0;
  // Drawn at x = 9, so a line recorded in spite of the flag would stand out from the fixed step's
  // 1s.
  a.script().update_segments = {{{9, 0, 0}, {9, 1, 0}}};
  a->update();
  EXPECT_EQ(xs(a.asset(false)), (std::vector<float>{1, 1})) << "only the earlier fixed step's line";
  // This step runs with the group disabled. It clears the previous step's line and records none,
  // so no segments remain and the asset goes away.
  a.script().fixed_steps = 1;
  a->update();
  EXPECT_EQ(a.asset(false), nullptr) << "the next fixed step replaced them with nothing";
}

TEST(GizmoRecordingTest, FixedStepsPerFrame) {
  struct Case {
    const char* name;
    std::vector<int> steps_per_frame;
    std::vector<float> last_frame_xs;
  };
  // Step numbers count on across frames. With {2, 0, 0} both steps run in the first frame, step 2
  // replaces step 1, and its line is still there two frames later. With {1, 1} the second frame's
  // step is number 2.
  const std::vector<Case> cases = {
      {"three steps: only the third's line", {3}, {3, 3, 0, 0}},
      {"no step: the last earlier step again", {2, 0, 0}, {2, 2, 0, 0}},
      {"one then one", {1, 1}, {2, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    // A new app for each case starts the step numbers at 1 again.
    GizmoApp a;
    a.script().update_segments = {{{0, 0, 0}, {0, 1, 0}}};
    for (int n : c.steps_per_frame) {
      a.script().fixed_steps = n;
      a->update();
    }
    // frame lines first (restored from the swap storage), then the fixed step's
    std::vector<float> got = xs(a.asset(false));
    // The line drawn in Update has x = 0, which tells it from the fixed steps, numbered from 1.
    std::vector<float> want = {0, 0};
    want.insert(want.end(), c.last_frame_xs.begin(), c.last_frame_xs.begin() + 2);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(LineGizmoAssetTest, HandlesFollowFramesWithAndWithoutLines) {
  GizmoApp a;
  EXPECT_EQ(a.id(false), std::nullopt);
  EXPECT_EQ(a.id(true), std::nullopt);
  a->update();
  // An update without lines creates no asset at all, not an empty one.
  EXPECT_EQ(a->world().resource<quorvel_asset::Assets<quorvel_gizmos::LineGizmo>>().len(), 0u);

  a.script().update_segments = {{{0, 0, 0}, {1, 0, 0}}};
  a.script().update_strips = {{{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}}};
  a->update();
  auto first = a.id(false);
  auto strip_first = a.id(true);
  ASSERT_TRUE(first && strip_first);
  // The script is unchanged, so the same lines are drawn again; the ids must stay the same, or
  // everything that refers to them would have to follow each frame.
  a->update();
  EXPECT_EQ(a.id(false), first) << "updated in place";
  EXPECT_EQ(a.id(true), strip_first);

  // Two changes meet in one update: the strips go on and must take the new joints, while the
  // segments stop and lose their handle.
  default_config(a).line_joints = GizmoLineJoint::round(4);
  a.script().update_segments.clear();
  a->update();
  EXPECT_EQ(a.id(false), std::nullopt) << "a frame without segments drops the handle";
  EXPECT_EQ(a.asset(true)->joints, GizmoLineJoint::round(4));
  // Dropping the handle only releases the asset. It is looked for after one more update, when the
  // asset upkeep has run.
  a->update();
  EXPECT_FALSE(a->world().resource<quorvel_asset::Assets<quorvel_gizmos::LineGizmo>>().contains(*first))
      << "freed by the upkeep";

  a.script().update_segments = {{{0, 0, 0}, {1, 0, 0}}};
  a->update();
  ASSERT_TRUE(a.id(false));
  // The old asset is gone, so the lines that come back get a new id; an id kept from before must
  // not find them.
  EXPECT_NE(a.id(false), first);
  // The config still says round(4), but separate segments do not meet, so their asset is given no
  // joints.
  EXPECT_EQ(a.asset(false)->joints, GizmoLineJoint::none());
}

TEST(GizmoGroupTest, SecondRegistrationKeepsTheChangedConfig) {
  GizmoApp a;
  // A plain second register_group would put this back to 2, so init_gizmo_group has to notice that
  // the group is already there.
  default_config(a).line_width = 9.0f;
  quorvel_gizmos::init_gizmo_group<DefaultGizmoConfigGroup>(a.app);
  EXPECT_EQ(default_config(a).line_width, 9.0f);
  quorvel_gizmos::init_gizmo_group<OtherGroup>(a.app);
  auto [config, group] = a->world().resource<GizmoConfigStore>().config_of<OtherGroup>();
  EXPECT_EQ(group.setting, 7);
  // Registering the default group again added no entry, or there would be five.
  EXPECT_EQ(a.handles().segment_handles.size(), 4u);  // default, bounding-box, light and this group
  a.script().update_segments = {{{0, 0, 0}, {1, 0, 0}}};
  a->update();  // both groups' systems run together without an ambiguity failure
  EXPECT_TRUE(a.id(false));
}

}  // namespace
}  // namespace gizmo_test

namespace gizmo_test {
namespace {

TEST(GizmoPluginTest, WithoutARenderAppKeepsTheMainWorldParts) {
  GizmoApp a;
  using quorvel_render::render_resource::shader::Shader;
  using quorvel_render::render_resource::shader::internal_shader_id;
  const auto& shaders = a->world().resource<quorvel_asset::Assets<Shader>>();
  EXPECT_TRUE(shaders.contains(internal_shader_id(quorvel_gizmos::LINE_SHADER_LOW)));
  EXPECT_TRUE(shaders.contains(internal_shader_id(quorvel_gizmos::LINE_JOINT_SHADER_LOW)));
  EXPECT_TRUE(a->world().contains_resource<quorvel_asset::Assets<quorvel_gizmos::LineGizmo>>());
  // Nothing has been drawn here, so this counts registered groups: each has an entry before it has
  // any line.
  EXPECT_EQ(a.handles().strip_handles.size(), 3u);  // the default, bounding-box and light groups
}

// Start and end of a context share one signature; each instance still gets its own name.
TEST(GizmoPluginTest, GenericSystemsAreNamedWithGroupAndContext) {
  using quorvel_ecs::system::function_system::SystemNameOf;
  namespace g = quorvel_gizmos::gizmos;
  using G = DefaultGizmoConfigGroup;
  using F = g::Fixed;
  // Names spell out the namespace that defines a type, not the shorter alias used to reach it: G
  // is named through quorvel_gizmos but defined in quorvel_gizmos::config.
  const std::string args = "<quorvel_gizmos::config::DefaultGizmoConfigGroup, quorvel_time::fixed::Fixed>";
  const std::pair<std::string, std::string> cases[] = {
      {SystemNameOf<&g::start_gizmo_context<G, F>>::value, "quorvel_gizmos::gizmos::start_gizmo_context" + args},
      {SystemNameOf<&g::end_gizmo_context<G, F>>::value, "quorvel_gizmos::gizmos::end_gizmo_context" + args},
      {SystemNameOf<&g::clear_gizmo_context<G, F>>::value, "quorvel_gizmos::gizmos::clear_gizmo_context" + args},
      {SystemNameOf<&g::collect_requested_gizmos<G, F>>::value,
       "quorvel_gizmos::gizmos::collect_requested_gizmos" + args},
      {SystemNameOf<&g::propagate_gizmos<G, F>>::value, "quorvel_gizmos::gizmos::propagate_gizmos" + args},
      {SystemNameOf<&quorvel_gizmos::update_gizmo_meshes<G>>::value,
       "quorvel_gizmos::update_gizmo_meshes<quorvel_gizmos::config::DefaultGizmoConfigGroup>"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace gizmo_test
