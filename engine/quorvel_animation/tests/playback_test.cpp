/*
 * Follows animations through time, first on single records and then through the systems of a small
 * world. An update moves the seek time and notes where it started and whether a pass ended; the
 * event tests turn exactly that record into the stretch whose events fire. Transitions then share
 * out weight between the main animation and those fading out, and drop the latter once they reach
 * zero. The world tests spawn a player with the components needed, set the frame time and run
 * whole frames, so the order of the systems is tested as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support.hpp"

namespace playback_test_local {
namespace {

using namespace anim_test;

// The state before one update, its arguments, and the state expected after it. `delta` is real
// time, before `speed` is applied.
struct Tick {
  float seek, speed, delta, duration;
  RepeatAnimation repeat;
  std::uint32_t completions_before;
  // after
  float seek_after;
  std::uint32_t completions_after;
  bool just_completed;
  float elapsed_after;
};

// Forward steps wrap by remainder, 1.9 + 0.25 = 2.15 giving 0.15 in a clip of length 2. Backward
// steps add the length once, so 0.1 - 2.5 = -2.4 becomes -0.4 and stays negative. The final
// permitted pass does not wrap at all, and its position stays past the end.
TEST(AnimationPlayback, TickTable) {
  using R = RepeatAnimation;
  const std::vector<std::pair<const char*, Tick>> cases = {
      {"forward wraps by remainder", {1.9f, 1, 0.25f, 2, R::forever(), 0, 0.15f, 1, true, 0.25f}},
      {"backward wraps by one addition", {0.1f, -1, 0.25f, 2, R::forever(), 0, 1.85f, 1, true, 0.25f}},
      {"last pass stays past the end", {0.9f, 1, 0.25f, 1, R::never(), 0, 1.15f, 1, true, 0.25f}},
      {"count 2: first completion wraps", {0.9f, 1, 0.25f, 1, R::times(2), 0, 0.15f, 1, true, 0.25f}},
      {"count 2: second stays past the end", {0.9f, 1, 0.25f, 1, R::times(2), 1, 1.15f, 2, true, 0.25f}},
      {"count 0 never moves", {0.3f, 1, 0.25f, 1, R::times(0), 0, 0.3f, 0, false, 0.0f}},
      {"speed 0 wraps without completing", {2.5f, 0, 0.25f, 2, R::forever(), 0, 0.5f, 0, false, 0.25f}},
      {"many lengths in one step count once", {0.0f, 3.5f, 1.0f, 1, R::forever(), 0, 0.5f, 1, true, 1.0f}},
      {"long backward step stays negative", {0.1f, -1, 2.5f, 2, R::forever(), 0, -0.4f, 1, true, 2.5f}},
      // A clip without length is one instant: its position stays 0 and nothing divides by 0.
      {"zero length, once", {0.0f, 1, 0.25f, 0, R::never(), 0, 0.0f, 1, true, 0.25f}},
      {"zero length, forever", {0.0f, 1, 0.25f, 0, R::forever(), 0, 0.0f, 1, true, 0.25f}},
      {"zero length, backward", {0.0f, -1, 0.25f, 0, R::forever(), 0, 0.0f, 1, true, 0.25f}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    ActiveAnimation a;
    a.seek_time = c.seek;
    a.speed = c.speed;
    a.repeat = c.repeat;
    a.completions = c.completions_before;
    a.update(c.delta, c.duration);
    EXPECT_NEAR(a.seek_time, c.seek_after, 1e-5f);
    EXPECT_FALSE(std::isnan(a.seek_time));
    // At most one completion is counted per update, however many lengths the step covers: 3.5
    // lengths in one step still add 1.
    EXPECT_EQ(a.completions, c.completions_after);
    EXPECT_EQ(a.just_completed, c.just_completed);
    // Elapsed time grows by the real frame time whatever the speed, so speed 0 still adds 0.25 and
    // speed 3.5 adds only 1.0. With a repeat count of 0 it does not grow.
    EXPECT_EQ(a.elapsed, c.elapsed_after);
    // Holds for every row, including the one that does not move: the position before the step is
    // recorded even when nothing else changes.
    EXPECT_EQ(a.last_seek_time, std::optional<float>(c.seek));
  }
}

TEST(AnimationPlayback, FinishedAnimationFreezesAndNextFrameClearsCompletion) {
  ActiveAnimation a;
  a.seek_time = 0.9f;
  // 0.9 + 0.25 passes the end of the only pass, so the animation finishes at 1.15.
  a.update(0.25f, 1.0f);
  ASSERT_TRUE(a.is_finished());
  // An update after the end still has work to do: it clears `just_completed` and moves the last
  // seek time up to the current one. Without that, the final stretch would be seen again and its
  // events would fire a second time.
  a.update(0.25f, 1.0f);
  EXPECT_FALSE(a.just_completed);
  EXPECT_EQ(a.last_seek_time, std::optional<float>(a.seek_time));
  EXPECT_EQ(a.elapsed, 0.25f);
  // The repeating case: the frame after the wrap is an ordinary one.
  ActiveAnimation b;
  b.repeat = RepeatAnimation::forever();
  b.seek_time = 1.9f;
  b.update(0.25f, 2.0f);
  // The first update wraps 1.9 to 0.15 and the second goes on to 0.4. The completion flag marks
  // only the frame of the wrap.
  b.update(0.25f, 2.0f);
  EXPECT_NEAR(b.seek_time, 0.4f, 1e-5f);
  EXPECT_FALSE(b.just_completed);
}

// The system: paused nodes, missing graphs and non-clip nodes are left alone.
TEST(AnimationPlayback, AdvanceSkipsWhatItCannotPlay) {
  AnimWorld w;
  AnimationClip clip;
  clip.set_duration(2.0f);
  auto clip_h = w.add_clip(std::move(clip));
  AnimationGraph g;
  const AnimationNodeIndex node = g.add_clip(clip_h, 0);
  auto graph_h = w.add_graph(std::move(g));
  AnimationPlayer player;
  player.active_animation_entry(node);
  player.active_animation_entry(0);  // the blend root
  player.active_animation_entry(9);  // past the graph
  ActiveAnimation& paused = player.active_animation_entry(node);
  (void)paused;
  AnimationPlayer paused_player = player;
  paused_player.active_mut(node)->paused = true;
  // Set by hand to show that a paused animation is not touched at all: not even a completion flag
  // left from before is cleared.
  paused_player.active_mut(node)->just_completed = true;
  const Entity playing = w.world.spawn(std::tuple{player, AnimationGraphHandle{graph_h}}).id();
  const Entity held = w.world.spawn(std::tuple{paused_player, AnimationGraphHandle{graph_h}}).id();
  const Entity unloaded = w.world.spawn(std::tuple{player, AnimationGraphHandle{}}).id();
  w.set_delta(0.5f);
  w.frame();
  const auto& p = *w.world.get<AnimationPlayer>(playing);
  EXPECT_EQ(p.animation(node)->seek_time, 0.5f);
  EXPECT_EQ(p.animation(0)->seek_time, 0.0f);
  // A last seek time that is still unset shows that the node was skipped entirely, not advanced by
  // zero.
  EXPECT_FALSE(p.animation(0)->last_seek_time);
  EXPECT_FALSE(p.animation(9)->last_seek_time);
  // Compares the whole component, so a change to any of the fields it compares would show, not
  // just a moved seek time.
  EXPECT_EQ(*w.world.get<AnimationPlayer>(held), paused_player);
  EXPECT_EQ(*w.world.get<AnimationPlayer>(unloaded), player);
}

// Which events of a 2-second clip fire for one advance from `last` to `now`.
struct WindowCase {
  const char* name;
  std::vector<float> events;
  // Seek positions before and after the step. For a backward step without a wrap, `last` is the
  // larger one.
  float last, now, speed;
  bool just_completed;
  RepeatAnimation repeat;
  std::uint32_t completions;
  // In the order of firing, which for backward playback is descending in time.
  std::vector<float> fired;
};

// A stretch includes its start and excludes its end in either direction, so neighbouring frames
// meet without skipping or repeating an event. A wrap gives two stretches: from 1.9 to the end,
// then from 0 to 0.1, which fires 1.95 before 0.05. The last pass also includes the clip's end,
// since no later stretch would start there.
TEST(AnimationEvents, WindowTable) {
  using R = RepeatAnimation;
  const std::vector<WindowCase> cases = {
      {"forward across", {0.5f, 1.0f}, 0.4f, 0.6f, 1, false, R::forever(), 0, {0.5f}},
      {"forward includes last", {0.5f, 1.0f}, 0.5f, 0.9f, 1, false, R::forever(), 0, {0.5f}},
      {"forward excludes now", {0.5f, 1.0f}, 0.6f, 1.0f, 1, false, R::forever(), 0, {}},
      {"forward to the second", {0.5f, 1.0f}, 0.9f, 1.2f, 1, false, R::forever(), 0, {1.0f}},
      {"wrap forward: end first", {0.05f, 1.95f}, 1.9f, 0.1f, 1, true, R::forever(), 1, {1.95f, 0.05f}},
      {"last pass fires to the end", {0.5f, 1.0f, 2.0f}, 0.9f, 2.1f, 1, true, R::never(), 1, {1.0f, 2.0f}},
      {"finished earlier fires nothing", {0.5f, 1.0f, 2.0f}, 2.1f, 2.1f, 1, false, R::never(), 1, {}},
      {"backward across", {0.5f, 1.0f}, 0.6f, 0.4f, -1, false, R::forever(), 0, {0.5f}},
      {"backward includes last", {0.5f, 1.0f}, 0.5f, 0.4f, -1, false, R::forever(), 0, {0.5f}},
      {"backward excludes now", {0.5f, 1.0f}, 0.6f, 0.5f, -1, false, R::forever(), 0, {}},
      {"backward descending", {0.5f, 1.0f}, 1.5f, 0.2f, -1, false, R::forever(), 0, {1.0f, 0.5f}},
      {"wrap backward: start first", {0.05f, 1.95f}, 0.1f, 1.9f, -1, true, R::forever(), 1, {0.05f, 1.95f}},
      {"seek against the direction", {0.5f}, 0.9f, 0.1f, 1, false, R::forever(), 0, {}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnimationClip clip;
    clip.set_duration(2.0f);
    // The callbacks do nothing because the window is only listed here, not fired. The times are
    // taken from the events themselves.
    for (float t : c.events) clip.add_event(t, [](quorvel_ecs::Commands&, Entity, float, float) {});
    ActiveAnimation a;
    a.last_seek_time = c.last;
    a.seek_time = c.now;
    a.speed = c.speed;
    a.just_completed = c.just_completed;
    a.repeat = c.repeat;
    a.completions = c.completions;
    std::vector<float> fired;
    // No window and a window without events both leave `fired` empty, so rows expecting nothing
    // accept either.
    if (auto w = event_window(AnimationEventTarget::root(), clip, a))
      w->for_each([&](const TimedAnimationEvent& e) { fired.push_back(e.time); });
    EXPECT_EQ(fired, c.fired);
  }
  // Never advanced: nothing.
  AnimationClip clip;
  clip.add_event(0.0f, [](quorvel_ecs::Commands&, Entity, float, float) {});
  // A default animation has no last seek time, so there is no stretch to search, although an event
  // sits exactly at its position 0.
  EXPECT_FALSE(event_window(AnimationEventTarget::root(), clip, ActiveAnimation{}));
}

// Untargeted events across a loop boundary, through the systems, in order and once per pass.
TEST(AnimationEvents, RootEventsFireOncePerPassInOrder) {
  AnimWorld w;
  // The log is shared because the callbacks live on in the clip and the queued commands keep their
  // own reference to it.
  auto log = std::make_shared<std::vector<std::string>>();
  AnimationClip clip;
  clip.set_duration(1.0f);
  for (float t : {0.1f, 0.6f, 0.9f}) {
    clip.add_event(t, [log](quorvel_ecs::Commands& commands, Entity e, float time, float weight) {
      // The line is written when the queued command is applied and not when the event fires, so
      // the log also shows that commands from events run within the same frame and in order.
      commands.queue([log, e, time, weight](quorvel_ecs::World&) {
        log->push_back(std::to_string(e.index()) + "@" + std::to_string(time) + "w" + std::to_string(weight));
      });
    });
  }
  auto clip_h = w.add_clip(std::move(clip));
  AnimationGraph g;
  const AnimationNodeIndex node = g.add_clip(clip_h, 0);
  auto graph_h = w.add_graph(std::move(g));
  AnimationPlayer player;
  ActiveAnimation& a = player.active_animation_entry(node);
  a.repeat = RepeatAnimation::forever();
  a.weight = 0.5f;
  const Entity e = w.world.spawn(std::tuple{player, AnimationGraphHandle{graph_h}}).id();
  const std::string id = std::to_string(e.index());
  // 0.25 is exact in binary, so four frames add up to exactly 1.0 and the wrap falls on a known
  // frame. That frame covers 0.75 to the end and then an empty stretch at 0, so 0.9 fires there
  // and 0.1 waits for the next one.
  w.set_delta(0.25f);
  std::vector<std::vector<std::string>> frames;
  for (int i = 0; i < 5; ++i) {
    // Cleared before each frame, so that each entry of `frames` holds the events of one frame
    // only.
    log->clear();
    w.frame();
    frames.push_back(*log);
  }
  // Builds the expected line from the event's own time, not the player's seek time, and the
  // animation's weight of 0.5. `std::to_string` prints floats with six decimals.
  const auto at = [&](const char* t) { return id + "@" + t + "w0.500000"; };
  // Seek times: 0.25, 0.5, 0.75, 0 (wrapped), 0.25.
  EXPECT_EQ(frames[0], (std::vector<std::string>{at("0.100000")}));
  EXPECT_EQ(frames[1], (std::vector<std::string>{}));
  EXPECT_EQ(frames[2], (std::vector<std::string>{at("0.600000")}));
  EXPECT_EQ(frames[3], (std::vector<std::string>{at("0.900000")}));
  EXPECT_EQ(frames[4], (std::vector<std::string>{at("0.100000")}));

  // Paused: nothing, even with a stretch still recorded.
  w.world.get_mut<AnimationPlayer>(e)->active_mut(node)->paused = true;
  log->clear();
  w.frame();
  EXPECT_TRUE(log->empty());
}

// A player whose graph is not loaded yet holds back only itself, not the players after it.
TEST(AnimationEvents, AnUnloadedGraphSkipsOnlyItsPlayer) {
  AnimWorld w;
  auto fired = std::make_shared<std::vector<Entity>>();
  AnimationClip clip;
  clip.set_duration(1.0f);
  clip.add_event(0.1f, [fired](quorvel_ecs::Commands&, Entity e, float, float) { fired->push_back(e); });
  auto clip_h = w.add_clip(std::move(clip));
  AnimationGraph g;
  const AnimationNodeIndex node = g.add_clip(clip_h, 0);
  auto graph_h = w.add_graph(std::move(g));
  AnimationPlayer player;
  player.active_animation_entry(node);
  // Same components, so one table, iterated in spawn order: the unloaded one comes first.
  const Entity waiting = w.world.spawn(std::tuple{player, AnimationGraphHandle{}}).id();
  const Entity playing = w.world.spawn(std::tuple{player, AnimationGraphHandle{graph_h}}).id();
  // The step from 0 to 0.3 covers the event at 0.1, so a player that is processed must fire
  // exactly once.
  w.set_delta(0.3f);
  w.frame();
  EXPECT_EQ(*fired, (std::vector<Entity>{playing}));
  EXPECT_FLOAT_EQ(w.world.get<AnimationPlayer>(playing)->animation(node)->seek_time, 0.3f);
  EXPECT_EQ(*w.world.get<AnimationPlayer>(waiting), player);
}

TEST(AnimationTransitions, LayerWeightsAndExpiry) {
  AnimWorld w;
  AnimationPlayer player;
  for (AnimationNodeIndex n : {1u, 2u, 3u}) player.active_animation_entry(n);
  AnimationTransitions t;
  t.main_animation = 3;
  // Each entry holds the current weight, its decline per second, and the node. Later entries take
  // their share first: node 2 gets 0.5 of 1, node 1 gets 0.25 of the remaining 0.5, and the main
  // node gets the 0.375 left over.
  t.transitions = {{0.25f, 0.0f, 1}, {0.5f, 0.0f, 2}, {0.5f, 1.0f, 9}};
  const Entity e = w.world.spawn(std::tuple{player, t}).id();
  AnimationTransitions single;
  single.main_animation = 3;
  // A second player whose shares must start again from a full 1. If the remainder carried over
  // from the first player, its weights would not be 0.5 each.
  single.transitions = {{0.5f, 0.0f, 1}};
  const Entity other = w.world.spawn(std::tuple{player, single}).id();
  w.set_delta(0.25f);
  w.frame();
  const auto& p = *w.world.get<AnimationPlayer>(e);
  // Node 9 is not playing: it declines to 0.25 and takes nothing.
  EXPECT_FLOAT_EQ(p.animation(2)->weight, 0.5f);
  EXPECT_FLOAT_EQ(p.animation(1)->weight, 0.125f);
  EXPECT_FLOAT_EQ(p.animation(3)->weight, 0.375f);
  EXPECT_FLOAT_EQ(w.world.get<AnimationPlayer>(other)->animation(1)->weight, 0.5f);
  EXPECT_FLOAT_EQ(w.world.get<AnimationPlayer>(other)->animation(3)->weight, 0.5f);
  EXPECT_FLOAT_EQ(w.world.get<AnimationTransitions>(e)->transitions[2].current_weight, 0.25f);
  w.frame();
  // The fading entry reached 0 this frame and is gone, with its node.
  EXPECT_EQ(w.world.get<AnimationTransitions>(e)->transitions.size(), 2u);
  EXPECT_EQ(w.world.get<AnimationPlayer>(e)->animation(9), nullptr);
}

TEST(AnimationTransitions, PlayFadesTheOldMainAnimationOut) {
  AnimWorld w;
  AnimationPlayer player;
  AnimationTransitions t;
  // With no earlier main animation there is nothing to fade, so the first play records no
  // transition.
  t.play(player, 1, quorvel_utils::Duration::from_secs(0));
  EXPECT_TRUE(t.transitions.empty());
  // The old main animation starts fading from its weight of 1 and loses 1 / 1 s = 1 per second.
  // The new one becomes main at once, and its weight is whatever the fading one leaves.
  t.play(player, 2, quorvel_utils::Duration::from_secs(1));
  ASSERT_EQ(t.transitions.size(), 1u);
  EXPECT_EQ(t.transitions[0], (AnimationTransition{1.0f, 1.0f, 1}));
  EXPECT_EQ(t.main_animation, std::optional<AnimationNodeIndex>(2));
  const Entity e = w.world.spawn(std::tuple{player, t}).id();
  w.set_delta(0.25f);
  w.frame();
  EXPECT_FLOAT_EQ(w.world.get<AnimationPlayer>(e)->animation(1)->weight, 0.75f);
  EXPECT_FLOAT_EQ(w.world.get<AnimationPlayer>(e)->animation(2)->weight, 0.25f);
  // Three more frames bring the fading weight from 0.75 to 0. The finished fade also removes its
  // node from the player, so node 1 no longer counts as playing.
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(w.world.get<AnimationPlayer>(e)->animation(1), nullptr);
  EXPECT_FLOAT_EQ(w.world.get<AnimationPlayer>(e)->animation(2)->weight, 1.0f);
}

// Clip A holds its target at x = 1, clip B at x = 2. After A plays alone, each case plays nodes
// with fades, the frames between given in seconds; a second on, the node played last is the only
// one playing, at full weight, and its pose is the target's.
TEST(AnimationTransitions, TheNodePlayedLastKeepsPlaying) {
  using quorvel_utils::Duration;
  struct Play {
    float after;  // seconds of frames before this play
    char node;
    float fade;
  };
  struct Case {
    const char* name;
    std::vector<Play> plays;
  };
  // The risky rows play a node that is already main or still fading out. A fade left on that node
  // would reach zero and take the node away, although it was the one asked for last. In the fourth
  // row 0.5 s exceeds the fade of 0.25 s, so A has been removed and starts anew.
  const std::vector<Case> cases = {
      {"back to A within the fade", {{0.0f, 'B', 0.25f}, {0.1f, 'A', 0.25f}}},
      {"A replayed with a fade", {{0.0f, 'A', 0.25f}}},
      {"B then A in one frame", {{0.0f, 'B', 0.25f}, {0.0f, 'A', 0.25f}}},
      {"back to A after B's fade", {{0.0f, 'B', 0.25f}, {0.5f, 'A', 0.25f}}},
      {"A, B and A again within the fades", {{0.0f, 'B', 0.25f}, {0.1f, 'A', 0.25f}, {0.05f, 'B', 0.25f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnimWorld w;
    AnimationGraph g;
    AnimationNodeIndex nodes[2];
    for (int i = 0; i < 2; ++i) {
      AnimationClip clip;
      clip.add_curve_to_target(target_id(1), constant_translation({float(i + 1), 0, 0}));
      // A constant curve has no bounded end and leaves the duration at 0, so it is set by hand.
      // Ten seconds is longer than any row runs, so no clip finishes during the test.
      clip.set_duration(10.0f);
      nodes[i] = g.add_clip(w.add_clip(std::move(clip)), 0);
    }
    const Handle<AnimationGraph> graph = w.add_graph(std::move(g));
    AnimationPlayer player;
    AnimationTransitions t;
    t.play(player, nodes[0], Duration::from_secs(0));
    const Entity e = w.world.spawn(std::tuple{player, t, AnimationGraphHandle{graph}}).id();
    // The target names its player by entity, and its id matches the curves of both clips, so its
    // translation shows which clip drives it.
    const Entity target = w.world.spawn(std::tuple{AnimationTarget{target_id(1), e}, Transform{}}).id();
    const auto frames = [&](float seconds) {
      // Rounds because the quotient of two floats may fall just below a whole number, and cutting
      // it off would lose a frame. 0.1 s gives 2 frames and 1 s gives 20.
      for (int i = 0; i < int(std::lround(seconds / 0.05f)); ++i) {
        w.set_delta(0.05f);
        w.frame();
      }
    };
    frames(0.1f);
    for (const Play& play : c.plays) {
      frames(play.after);
      auto* transitions = w.world.get_mut<AnimationTransitions>(e);
      // Calls `play` on the live components between frames, as a game would. The letters A and B
      // map to entries 0 and 1 of `nodes`.
      transitions->play(*w.world.get_mut<AnimationPlayer>(e), nodes[play.node - 'A'],
                        Duration::from_secs_f32(play.fade));
    }
    // Four times the longest fade, so each transition has ended before the checks.
    frames(1.0f);
    const AnimationNodeIndex last = nodes[c.plays.back().node - 'A'];
    const AnimationPlayer& p = *w.world.get<AnimationPlayer>(e);
    EXPECT_EQ(p.playing_nodes(), std::vector<AnimationNodeIndex>{last});
    const ActiveAnimation* active = p.animation(last);
    EXPECT_NE(active, nullptr);
    if (active) {
      EXPECT_FLOAT_EQ(active->weight, 1.0f);
      // Twenty frames of 0.05 s add up to about 1, and the margin allows for rounding. A node that
      // had been stopped and no longer advanced would fall short of it.
      EXPECT_GT(active->seek_time, 0.9f);
    }
    EXPECT_TRUE(w.world.get<AnimationTransitions>(e)->transitions.empty());
    EXPECT_EQ(w.world.get<AnimationTransitions>(e)->main_animation, std::optional<AnimationNodeIndex>(last));
    // The two clip nodes have consecutive indices, so this gives x = 1 for A and x = 2 for B. The
    // comparison is exact, so no remainder of the other clip may be blended in.
    EXPECT_EQ(w.world.get<Transform>(target)->translation, (Vec3{float(last - nodes[0] + 1), 0, 0}));
  }
}

}  // namespace
}  // namespace playback_test_local
