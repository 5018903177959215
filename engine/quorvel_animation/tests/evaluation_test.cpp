/*
 * Runs the animation system over small worlds and compares the components it writes with values
 * worked out by hand. Scene builds the common setup: clips under the graph's root, a player with
 * each clip active, and targets that name the player and a target id. A test then sets seek times
 * or weights, calls evaluate and reads the entity back. Scene's targets start at 9, 9, 9 by
 * default, so a missing write shows. The last tests work below that level, on the evaluation
 * state, the evaluator keys and the batch size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "quorvel_animation/animated_field.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace any_component_test {
// Components the animation package knows nothing of, reached by their reflected fields.
struct Drift {
  quorvel_math::Vec3 offset;
  quorvel_math::Quat spin;
};
// Has the same fields as Drift but sparse-set storage, so one shared test covers both ways of
// storing a component.
struct SparseDrift {
  static constexpr quorvel_ecs::StorageKind STORAGE = quorvel_ecs::StorageKind::SparseSet;
  quorvel_math::Vec3 offset;
  quorvel_math::Quat spin;
};
}  // namespace any_component_test
// The order of the names sets the field indices found in evaluator keys: offset is 0 and spin is
// 1.
QUORVEL_REFLECT(any_component_test::Drift, offset, spin);
QUORVEL_REFLECT(any_component_test::SparseDrift, offset, spin);

namespace evaluation_test_local {
namespace {

using namespace anim_test;
using quorvel_mesh::morph::MorphWeights;

// Compares component by component, so q and -q count as different although they are the same
// rotation.
void expect_near(const Quat& a, const Quat& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
  EXPECT_NEAR(a.w, b.w, 1e-5f);
}

const Transform kUntouched = Transform::from_xyz(9, 9, 9);

// A graph whose root (Blend or Add) has one clip child per entry, with the given node weights.
struct Scene {
  AnimWorld w;
  Handle<AnimationGraph> graph;
  std::vector<AnimationNodeIndex> nodes;
  Entity player;

  Scene(std::vector<std::pair<AnimationClip, float>> clips, bool additive = false) {
    AnimationGraph g;
    // Node 0 is the root that the clips below are attached to; without this line it stays a blend
    // node.
    if (additive) g.get_mut(0)->node_type = AnimationNodeType::add();
    for (auto& [clip, weight] : clips) nodes.push_back(g.add_clip(w.add_clip(std::move(clip)), weight, 0));
    graph = w.add_graph(std::move(g));
    AnimationPlayer p;
    // Each clip node needs an active animation in the player. This comes before the spawn because
    // the tuple takes a copy of `p`, which later changes to `p` would not reach.
    for (AnimationNodeIndex n : nodes) p.active_animation_entry(n);
    player = w.world.spawn(std::tuple{p, AnimationGraphHandle{graph}}).id();
  }
  Entity target(std::uint64_t id, Transform t = kUntouched) {
    return w.world.spawn(std::tuple{AnimationTarget{target_id(id), player}, t}).id();
  }
  // `i` is a position in the constructor's clip list; `nodes` turns it into the graph's own index,
  // where 0 is the root.
  ActiveAnimation& active(std::size_t i) { return *w.world.get_mut<AnimationPlayer>(player)->active_mut(nodes[i]); }
  Transform transform(Entity e) { return *w.world.get<Transform>(e); }
};

AnimationClip clip_with(std::uint64_t id, std::unique_ptr<animation_curves::ClipCurve> curve) {
  AnimationClip c;
  c.add_curve_to_target(target_id(id), std::move(curve));
  return c;
}

TEST(AnimationEvaluation, OneClipWritesItsSampleWhateverItsWeights) {
  // A single contribution has nothing to be averaged with, so neither 0.3 on the node nor 0.7 on
  // the animation scales it: the ramp at 1.5 gives 1.5.
  Scene s({{clip_with(1, ramp_translation(2.0f)), 0.3f}});
  const Entity t = s.target(1);
  s.active(0).seek_time = 1.5f;
  s.active(0).weight = 0.7f;
  s.w.evaluate();
  EXPECT_EQ(s.transform(t).translation, (Vec3{1.5f, 0, 0}));
  EXPECT_EQ(s.transform(t).scale, kUntouched.scale);  // not animated, not written

  // With an active weight of zero the clip contributes no sample. The translation is first moved
  // to 7 so that a repeated write of 1.5 would be seen.
  s.active(0).weight = 0.0f;
  s.w.world.get_mut<Transform>(t)->translation = Vec3{7, 7, 7};
  s.w.evaluate();
  EXPECT_EQ(s.transform(t).translation, (Vec3{7, 7, 7}));
}

TEST(AnimationEvaluation, BlendGivesTheWeightedMeanAndAddTheWeightedSum) {
  struct Case {
    bool additive;
    float w0, w1;
    Vec3 expected;
  };
  // Blend gives (0 * 1 + 4 * 3) / (1 + 3) = 3 and add gives 0 * 1 + 4 * 3 = 12. The zero weights
  // of the third case sit on the graph nodes and, unlike a zero weight on the active animation,
  // still lead to a write: the result is 0, not the untouched 9.
  for (const Case& c : {Case{false, 1.0f, 3.0f, {3, 0, 0}}, Case{true, 1.0f, 3.0f, {12, 0, 0}},
                        // Weights that sum to zero keep the first value instead of 0 / 0.
                        Case{false, 0.0f, 0.0f, {0, 0, 0}}}) {
    SCOPED_TRACE(c.additive ? "add" : "blend");
    Scene s(
        {{clip_with(1, constant_translation({0, 0, 0})), c.w0}, {clip_with(1, constant_translation({4, 0, 0})), c.w1}},
        c.additive);
    const Entity t = s.target(1);
    s.w.evaluate();
    const Vec3 got = s.transform(t).translation;
    EXPECT_FALSE(std::isnan(got.x));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(AnimationEvaluation, AddScalesRotationsAlongTheArcAndVectorsLinearly) {
  const float h = std::numbers::pi_v<float> / 2;
  AnimationClip clip;
  // A quarter turn at weight 0.5 becomes an eighth turn of unit length; halving the four
  // components would not give a unit rotation. The translation is plain arithmetic, 2 * 0.5 = 1.
  clip.add_curve_to_target(target_id(1), constant_rotation(Quat::from_rotation_z(h)));
  clip.add_curve_to_target(target_id(1), constant_translation({2, 0, 0}));
  Scene s({{std::move(clip), 0.5f}}, true);
  const Entity t = s.target(1);
  s.w.evaluate();
  expect_near(s.transform(t).rotation, Quat::from_rotation_z(h / 2));
  EXPECT_EQ(s.transform(t).translation, (Vec3{1, 0, 0}));
}

TEST(AnimationEvaluation, AChildWithoutThePropertyLeavesItsSiblingsAlone) {
  AnimationClip rotation_only = clip_with(1, constant_rotation(Quat::IDENTITY));
  // If the second clip counted towards the translation, its weight of 3 would pull the result down
  // to 4 * 1 / (1 + 3) = 1.
  Scene s({{clip_with(1, constant_translation({4, 0, 0})), 1.0f}, {std::move(rotation_only), 3.0f}});
  const Entity t = s.target(1);
  s.w.evaluate();
  EXPECT_EQ(s.transform(t).translation, (Vec3{4, 0, 0}));
}

TEST(AnimationEvaluation, MaskGroupsExcludeOnlyTheirTargets) {
  AnimationClip clip;
  clip.add_curve_to_target(target_id(1), constant_translation({1, 0, 0}));
  clip.add_curve_to_target(target_id(2), constant_translation({2, 0, 0}));
  Scene s({{std::move(clip), 1.0f}});
  AnimationGraph* g = s.w.graphs().get_mut(s.graph.id());
  // Bit n of a node's mask shuts out mask group n. Target 1 is in group 2 and is skipped; target 2
  // is in group 3, whose bit is clear.
  g->get_mut(s.nodes[0])->mask = 1u << 2;
  g->add_target_to_mask_group(target_id(1), 2);
  g->add_target_to_mask_group(target_id(2), 3);
  // The graph was edited in place after the scene added it, so the threaded form derived from it
  // is rebuilt by hand to take in the mask and the groups.
  s.w.world.resource<ThreadedAnimationGraphs>().graphs[s.graph.id()].rebuild(*g);
  const Entity masked = s.target(1);
  const Entity other = s.target(2);
  s.w.evaluate();
  EXPECT_EQ(s.transform(masked).translation, kUntouched.translation);
  EXPECT_EQ(s.transform(other).translation, (Vec3{2, 0, 0}));
}

TEST(AnimationEvaluation, PlayerEntityCanBeItsOwnTarget) {
  Scene s({{clip_with(1, constant_translation({5, 0, 0})), 1.0f}});
  // The target names its own entity as the player, so the player is read and the transform written
  // on one and the same entity.
  s.w.world.entity_mut(s.player).insert(std::tuple{AnimationTarget{target_id(1), s.player}, kUntouched});
  s.w.evaluate();
  EXPECT_EQ(s.transform(s.player).translation, (Vec3{5, 0, 0}));
}

template <class C>
void expect_any_component_animated() {
  using Offset = animation_curves::AnimatedField<C, Vec3>;
  using Spin = animation_curves::AnimatedField<C, Quat>;
  // The name is looked up among the reflected fields and gives the key, while the lambda gives the
  // reference to write through. Both must mean the same field.
  const Offset offset = Offset::new_unchecked("offset", [](C& c) -> Vec3& { return c.offset; });
  const Spin spin = Spin::new_unchecked("spin", [](C& c) -> Quat& { return c.spin; });
  EXPECT_EQ(offset.evaluator_key().field_index, 0u);
  EXPECT_EQ(spin.evaluator_key().field_index, 1u);
  const Quat quarter = Quat::from_rotation_y(std::numbers::pi_v<float> / 2);
  AnimationClip clip;
  clip.add_curve_to_target(target_id(1),
                           animation_curves::animatable_curve(
                               offset, quorvel_math::curve::ConstantCurve<Vec3>{Interval::UNBOUNDED, Vec3{1, 2, 3}}));
  clip.add_curve_to_target(
      target_id(1),
      animation_curves::animatable_curve(spin, quorvel_math::curve::ConstantCurve<Quat>{Interval::UNBOUNDED, quarter}));
  // The same field of a second clip blends with the first: one evaluator per field.
  clip.add_curve_to_target(target_id(2),
                           animation_curves::animatable_curve(
                               offset, quorvel_math::curve::ConstantCurve<Vec3>{Interval::UNBOUNDED, Vec3{4, 0, 0}}));
  AnimationClip other;
  other.add_curve_to_target(target_id(2),
                            animation_curves::animatable_curve(
                                offset, quorvel_math::curve::ConstantCurve<Vec3>{Interval::UNBOUNDED, Vec3{0, 0, 0}}));
  // Target 2 gets an offset from both clips: (4 * 3 + 0 * 1) / 4 = 3. Target 1 has curves in the
  // first clip alone, so it takes {1, 2, 3} as it is, despite the weight of 3.
  Scene s({{std::move(clip), 3.0f}, {std::move(other), 1.0f}});
  const Entity one = s.w.world.spawn(std::tuple{AnimationTarget{target_id(1), s.player}, C{}, kUntouched}).id();
  const Entity two = s.w.world.spawn(std::tuple{AnimationTarget{target_id(2), s.player}, C{}}).id();
  const quorvel_ecs::ComponentId drift = *s.w.world.component_id<C>();
  const quorvel_ecs::ComponentId transform = *s.w.world.component_id<Transform>();
  // Read before evaluation, as the last check needs the earlier tick. `one` carries a Transform
  // that no curve drives, to show that being visited is not enough to mark it changed.
  const auto transform_changed = s.w.world.get_ticks_by_id(one, transform)->changed;
  s.w.evaluate(8);
  EXPECT_EQ(s.w.world.get<C>(one)->offset, (Vec3{1, 2, 3}));
  expect_near(s.w.world.get<C>(one)->spin, quarter);
  EXPECT_EQ(s.w.world.get<C>(two)->offset, (Vec3{3, 0, 0}));
  EXPECT_EQ(s.w.world.get<C>(two)->spin, Quat::IDENTITY);  // not animated for this target
  // Written components are marked changed at the system's run; the untouched Transform is not.
  EXPECT_EQ(s.w.world.get_ticks_by_id(one, drift)->changed, s.w.animate.metadata().last_run);
  EXPECT_EQ(s.w.world.get_ticks_by_id(one, transform)->changed, transform_changed);
}

TEST(AnimationEvaluation, AnyComponentIsReachedThroughItsReflectedField) {
  expect_any_component_animated<any_component_test::Drift>();
  expect_any_component_animated<any_component_test::SparseDrift>();
}

TEST(AnimationEvaluation, NodeEventsFireOnTheTargetUnlessPausedOrWeightless) {
  // The callback queues a command instead of writing at once, so the list fills when the commands
  // are applied. Shared ownership keeps the list alive for the closure stored in the clip.
  auto fired = std::make_shared<std::vector<std::pair<std::uint32_t, float>>>();
  AnimationClip clip;
  clip.set_duration(1.0f);
  // Events for a target without curves still fire.
  clip.add_event_to_node(target_id(1), 0.5f, [fired](quorvel_ecs::Commands& commands, Entity e, float, float w) {
    commands.queue([fired, e, w](quorvel_ecs::World&) { fired->push_back({e.index(), w}); });
  });
  Scene s({{std::move(clip), 1.0f}});
  const Entity t = s.target(1);
  // A second target of the same player under another id. It must not receive the event, so the
  // list below has one entry, for `t`.
  s.target(2);
  auto window = [&](float last, float now) {
    s.active(0).last_seek_time = last;
    s.active(0).seek_time = now;
  };
  // The step from 0.4 to 0.6 passes the event at 0.5.
  window(0.4f, 0.6f);
  s.active(0).weight = 0.25f;
  s.w.evaluate();
  EXPECT_EQ(*fired, (std::vector<std::pair<std::uint32_t, float>>{{t.index(), 0.25f}}));
  fired->clear();
  s.active(0).paused = true;
  s.w.evaluate();
  EXPECT_TRUE(fired->empty());
  // The pause is lifted before the weight goes to zero, so each of the two checks has a single
  // cause for silence.
  s.active(0).paused = false;
  s.active(0).weight = 0.0f;
  s.w.evaluate();
  EXPECT_TRUE(fired->empty());
}

TEST(AnimationEvaluation, AMissingComponentWarnsAndLeavesNothingForTheNextTarget) {
  quorvel_utils::testing::ScopedLogCapture capture;
  capture->set_level(quorvel_utils::log::LevelFilter::Warn);
  Scene s(
      {{clip_with(1, constant_translation({4, 0, 0})), 1.0f}, {clip_with(2, constant_translation({1, 0, 0})), 1.0f}});
  // This entity has no Transform, so its sampled value has nowhere to go and must be dropped. Left
  // on the evaluator, the 4 could mix into the 1 expected for `fine`, which is animated through
  // the same translation key.
  const Entity bare = s.w.world.spawn(std::tuple{AnimationTarget{target_id(1), s.player}}).id();
  const Entity fine = s.target(2);
  for (int frame = 0; frame < 3; ++frame) s.w.evaluate();
  EXPECT_EQ(s.transform(fine).translation, (Vec3{1, 0, 0}));
  EXPECT_FALSE(s.w.world.get<Transform>(bare));
  const std::string expected =
      "Animation application failed: ComponentNotPresent(quorvel_transform::components::transform::Transform)";
  // The warning comes once in every frame and not just the first time, so three frames give three
  // equal messages.
  EXPECT_EQ(capture->messages(), (std::vector<std::string>(3, expected)));
}

TEST(AnimationEvaluation, MissingPlayerOrGraphWritesNothing) {
  quorvel_utils::testing::ScopedLogCapture capture;
  capture->set_level(quorvel_utils::log::LevelFilter::Trace);
  Scene s({{clip_with(1, constant_translation({4, 0, 0})), 1.0f}});
  const Entity lonely = s.w.world.spawn(std::tuple{}).id();
  // There are two ways to have nothing to play: `orphan` names an entity without an
  // AnimationPlayer, while `t` names a player whose handle leads to no graph.
  const Entity orphan = s.w.world.spawn(std::tuple{AnimationTarget{target_id(1), lonely}, kUntouched}).id();
  s.w.world.entity_mut(s.player).insert(AnimationGraphHandle{});  // the default handle: no graph
  const Entity t = s.target(1);
  s.w.evaluate();
  EXPECT_EQ(s.transform(orphan).translation, kUntouched.translation);
  EXPECT_EQ(s.transform(t).translation, kUntouched.translation);
  bool traced = false;
  // Looks for one exact line instead of comparing the whole list, since other messages may be
  // captured at this level.
  for (const auto& m : capture->messages()) {
    traced |= m == "Either an animation player " + lonely.debug_format() +
                       " or a graph was missing for the target entity " + orphan.debug_format() +
                       " (None); no animations will play this frame";
  }
  EXPECT_TRUE(traced);
}

TEST(AnimationEvaluation, MorphWeightsWriteTheShorterLength) {
  using namespace gltf_curves;
  AnimationClip clip;
  // Two keys of four values each, {1, 2, 3, 4} and {3, 4, 5, 6}. Halfway gives {2, 3, 4, 5}; the
  // component has room for three, so the 5 is dropped.
  clip.add_curve_to_target(target_id(1),
                           animation_curves::weights_curve(WideLinearKeyframeCurve{
                               ChunkedUnevenCore<float>::create({0.0f, 1.0f}, {1, 2, 3, 4, 3, 4, 5, 6}).unwrap()}));
  Scene s({{std::move(clip), 1.0f}});
  const Entity e =
      s.w.world.spawn(std::tuple{AnimationTarget{target_id(1), s.player}, MorphWeights::create({0, 0, 0}).unwrap()})
          .id();
  s.active(0).seek_time = 0.5f;
  s.w.evaluate();
  const auto weights = s.w.world.get<MorphWeights>(e)->weights();
  EXPECT_EQ(std::vector<float>(weights.begin(), weights.end()), (std::vector<float>{2, 3, 4}));
}

// Many targets, each with its own seek time, give the same values on one thread and on eight.
// Targets of different players (and of none) interleaved in one table: each gets its own
// player's clip, whichever others share its group of evaluation.
TEST(AnimationEvaluation, InterleavedPlayersEachDriveTheirOwnTargets) {
  AnimWorld w;
  std::vector<Entity> players;
  for (int p = 0; p < 3; ++p) {
    AnimationGraph g;
    const AnimationNodeIndex node = g.add_clip(w.add_clip(clip_with(1, constant_translation({float(p + 1), 0, 0}))), 0);
    AnimationPlayer player;
    player.active_animation_entry(node);
    players.push_back(w.world.spawn(std::tuple{player, AnimationGraphHandle{w.add_graph(std::move(g))}}).id());
  }
  const Entity nobody = w.world.spawn(std::tuple{}).id();
  std::vector<std::pair<Entity, float>> expected;
  // Every fifth target names an entity without a player and keeps its 9; the others take a player
  // by i % 3. So i = 4 is an orphan, and i = 5 follows players[2], whose clip gives x = 3.
  for (int i = 0; i < 37; ++i) {
    const bool orphan = i % 5 == 4;
    const Entity player = orphan ? nobody : players[std::size_t(i % 3)];
    const Entity t = w.world.spawn(std::tuple{AnimationTarget{target_id(1), player}, kUntouched}).id();
    expected.push_back({t, orphan ? kUntouched.translation.x : float(i % 3 + 1)});
  }
  for (std::size_t threads : {1u, 8u}) {
    w.evaluate(threads);
    for (const auto& [t, x] : expected) EXPECT_EQ(w.world.get<Transform>(t)->translation.x, x) << threads;
  }
}

TEST(AnimationEvaluation, ParallelEvaluationMatchesSerial) {
  auto run = [](std::size_t threads) {
    AnimWorld w;
    AnimationGraph g = AnimationGraph();
    // Clips 0 and 1 sit under this inner node and clip 2 hangs from the root beside it, so an
    // inner result has to be passed up and blended again.
    const AnimationNodeIndex blend = g.add_blend(0.5f, 0);
    std::vector<AnimationNodeIndex> nodes;
    for (int i = 0; i < 3; ++i) {
      AnimationClip clip;
      for (std::uint64_t id = 0; id < 64; ++id) {
        clip.add_curve_to_target(target_id(id), ramp_translation(2.0f + float(i)));
        clip.add_curve_to_target(target_id(id), constant_rotation(Quat::from_rotation_y(0.1f * float(id) + float(i))));
      }
      nodes.push_back(g.add_clip(w.add_clip(std::move(clip)), 1.0f + float(i), i == 2 ? 0 : blend));
    }
    auto graph = w.add_graph(std::move(g));
    std::vector<Entity> targets;
    for (int p = 0; p < 40; ++p) {
      AnimationPlayer player;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        ActiveAnimation& a = player.active_animation_entry(nodes[i]);
        // Players start at different times, up to 0.05 * 39 + 0.3 * 2 = 2.55, and repeat forever
        // so that a late start does not end a clip during the frames.
        a.seek_time = 0.05f * float(p) + 0.3f * float(i);
        a.repeat = RepeatAnimation::forever();
      }
      const Entity pe = w.world.spawn(std::tuple{player, AnimationGraphHandle{graph}}).id();
      for (std::uint64_t id = 0; id < 64; ++id) {
        targets.push_back(w.world.spawn(std::tuple{AnimationTarget{target_id(id), pe}, Transform{}}).id());
      }
    }
    w.set_delta(0.1f);
    for (int f = 0; f < 3; ++f) w.frame(threads);
    std::vector<Transform> out;
    for (Entity e : targets) out.push_back(*w.world.get<Transform>(e));
    return out;
  };
  const auto serial = run(1);
  const auto parallel = run(8);
  ASSERT_EQ(serial.size(), parallel.size());
  // This is exact equality, without a tolerance: sharing targets out among threads must not change
  // the float operations done for one target.
  EXPECT_TRUE(serial == parallel);
  // Rules out a match in which nothing was animated and all transforms kept their default. The
  // first and last targets belong to players 0 and 39, which have different seek times.
  EXPECT_NE(serial.front().translation, serial.back().translation);
}

}  // namespace

namespace {

// A failed write-back must not leave entries behind to pile up from target to target.
TEST(AnimationEvaluation, FailedWriteBackEmptiesTheEvaluators) {
  AnimationEvaluationState state;
  const auto curve = constant_translation({4, 0, 0});
  World world;
  const quorvel_ecs::Entity bare = world.spawn(std::tuple{}).id();
  const quorvel_ecs::Entity with_transform = world.spawn(std::tuple{Transform{}}).id();
  for (int target = 0; target < 3; ++target) {
    // touch hands out the evaluator for the curve's key and notes it for write_back_touched. The
    // state outlives the loop, so leftovers of one round would be met in the next.
    auto& evaluator = state.touch(*curve);
    ASSERT_TRUE(curve->sample_into(evaluator, 0.0f, 1.0f, 1).is_ok());
    with_access(world, bare, [&](animation_curves::AnimationEntityMut& no_transform) {
      auto r = state.write_back_touched(no_transform);
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(r.error().kind, animation_curves::AnimationEvaluationError::Kind::ComponentNotPresent);
    });
    EXPECT_TRUE(state.nothing_touched());
  }
  // The evaluator itself is still there under its key after the failures; its entries are what
  // must be gone.
  auto* evaluator =
      dynamic_cast<animation_curves::PropertyEvaluator<Vec3>*>(state.evaluator_mut(curve->evaluator_key()));
  ASSERT_NE(evaluator, nullptr);
  EXPECT_TRUE(evaluator->stack().stack().empty());

  // An empty stack is the evaluator's own inconsistency, named by its type.
  with_access(world, with_transform, [&](animation_curves::AnimationEntityMut& access) {
    // This entity has a Transform, so a missing component cannot be the cause of the error.
    auto r = evaluator->write_back(access);
    ASSERT_TRUE(r.is_err());
    EXPECT_EQ(
        r.error().debug_format(),
        "InconsistentEvaluatorImplementation(quorvel_animation::animation_curves::PropertyEvaluator<quorvel_math::"
        "Vec3>)");
  });
}

TEST(AnimationEvaluation, KeysNameOneFieldOfOneComponent) {
  using animation_curves::EvaluatorKey;
  using Field = animation_curves::AnimatedField<Transform, Vec3>;
  const Field again = Field::new_unchecked("translation", [](Transform& t) -> Vec3& { return t.translation; });
  // Keys go by component and field, not by accessor: `again` has its own lambda and is still
  // equal. Curves built from separate field objects can therefore share one evaluator and blend.
  EXPECT_TRUE(animation_curves::translation_field().evaluator_key() == again.evaluator_key());
  EXPECT_FALSE(animation_curves::translation_field().evaluator_key() ==
               animation_curves::scale_field().evaluator_key());
  EXPECT_EQ(animation_curves::rotation_field().evaluator_key().field_index, 1u);
  EXPECT_EQ(animation_curves::scale_field().evaluator_key().field_index, 2u);
  auto misnamed = [] { (void)Field::new_unchecked("position", [](Transform& t) -> Vec3& { return t.translation; }); };
  EXPECT_PANIC(misnamed(), "Field name should exist");
  const EvaluatorKey morph =
      animation_curves::weights_curve(quorvel_math::curve::ConstantCurve<std::vector<float>>{})->evaluator_key();
  // Morph weights are keyed by type instead of by a reflected field, and the hash is the first
  // word of the type id as it stands.
  EXPECT_EQ(morph.kind, EvaluatorKey::Kind::Type);
  EXPECT_EQ(morph.hash, morph.type.word0);
}

TEST(AnimationBatches, RowsPerTaskShareTheLargestTableAmongTheThreads) {
  struct Case {
    std::size_t largest, threads, batch;
  };
  // The rows are divided by the threads, rounded up, with at least 1 as the result: 10001 / 8 =
  // 1250.125 gives 1251 and 3 / 8 gives 1. Zero threads count as one, so 7 rows stay 7.
  for (const Case& c : {Case{0, 8, 1}, Case{1, 8, 1}, Case{10000, 8, 1250}, Case{10001, 8, 1251}, Case{7, 0, 7},
                        Case{7, 1, 7}, Case{3, 8, 1}}) {
    EXPECT_EQ(target_batch_size(c.largest, c.threads), c.batch) << c.largest << " rows, " << c.threads << " threads";
  }
}

TEST(AnimationBatches, TheLargestTableCountsOnlyTargets) {
  World world;
  const Entity player = world.spawn(std::tuple{}).id();
  auto spawn = [&](std::size_t n, auto make) {
    for (std::size_t i = 0; i < n; ++i) world.spawn(make(i));
  };
  auto target = [&](std::size_t i) { return AnimationTarget{target_id(i), player}; };
  // Three sets of components make three tables of targets with 30, 5 and 12 rows. The answer is
  // the largest one, 30, and not the 47 targets in all.
  spawn(30, [&](std::size_t i) { return std::tuple{target(i), Transform{}}; });
  spawn(5, [&](std::size_t i) { return std::tuple{target(i), Transform{}, MorphWeights{}}; });
  spawn(12, [&](std::size_t i) { return std::tuple{target(i)}; });
  // More entities than any target table, none of them a target.
  spawn(50, [](std::size_t) { return std::tuple{Transform{}}; });
  auto state = quorvel_ecs::system::query::make_query_state<EvaluationTargetData>(world);
  EXPECT_EQ(quorvel_ecs::system::query::query_view<EvaluationTargetData>(state, world).largest_match_len(), 30u);
  // These rows join the table that had 5, making 45. The state was made before they were spawned,
  // so the length has to be read from the tables for each view.
  spawn(40, [&](std::size_t i) { return std::tuple{target(i), Transform{}, MorphWeights{}}; });
  EXPECT_EQ(quorvel_ecs::system::query::query_view<EvaluationTargetData>(state, world).largest_match_len(), 45u);
}

}  // namespace
}  // namespace evaluation_test_local
