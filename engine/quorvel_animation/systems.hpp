#pragma once
// The per-frame animation systems at the package root: the playback advance, the evaluation
// of targets with its per-thread state, and the events of the stretch of clip time played.
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvel_animation/animation_curves.hpp"
#include "quorvel_animation/clip.hpp"
#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/player.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core/name.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/parallel_commands.hpp"
#include "quorvel_ecs/system/per_thread.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_time/time.hpp"

namespace quorvel_animation {

using animation_curves::AnimationEntityMut;
using animation_curves::CurveEvaluator;
using animation_curves::EvaluatorKey;
using animation_curves::EvaluatorKeyHash;
using quorvel_asset::Assets;
using quorvel_ecs::ParallelCommands;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::query::fetch::Option;

// The events of one target that one node's playback passed this frame, in firing order.
struct EventWindow {
  enum class Direction : std::uint8_t { Forward = 0, Backward = 1, ForwardWrapped = 2, BackwardWrapped = 3 };
  Direction direction = Direction::Forward;
  std::span<const TimedAnimationEvent> lower;
  std::span<const TimedAnimationEvent> upper;

  bool is_empty() const { return lower.empty() && upper.empty(); }
  template <class F>
  void for_each(F&& f) const {
    auto ascending = [&](std::span<const TimedAnimationEvent> s) {
      for (const auto& e : s) f(e);
    };
    auto descending = [&](std::span<const TimedAnimationEvent> s) {
      for (auto it = s.rbegin(); it != s.rend(); ++it) f(*it);
    };
    switch (direction) {
      case Direction::Forward: ascending(lower); break;
      case Direction::Backward: descending(lower); break;
      case Direction::ForwardWrapped:
        ascending(upper);
        ascending(lower);
        break;
      case Direction::BackwardWrapped:
        descending(lower);
        descending(upper);
        break;
    }
  }
};

std::optional<EventWindow> event_window(const AnimationEventTarget& target, const AnimationClip& clip,
                                        const ActiveAnimation& active);

// One worker thread's evaluators, kept for the life of the evaluating system.
class AnimationEvaluationState {
 public:
  CurveEvaluator* evaluator_mut(const EvaluatorKey& key);
  // The curve's evaluator, made on first use, marked touched for this target.
  CurveEvaluator& touch(const animation_curves::ClipCurve& curve);
  animation_curves::EvalResult blend_touched(AnimationNodeIndex node);
  animation_curves::EvalResult add_touched(AnimationNodeIndex node);
  animation_curves::EvalResult push_touched(float weight, AnimationNodeIndex node);
  // Writes every touched evaluator back, stopping at the first failure; afterwards no key is
  // touched and every touched evaluator is empty, whatever happened.
  animation_curves::EvalResult write_back_touched(AnimationEntityMut& target);
  bool nothing_touched() const { return touched_properties_.empty() && touched_types_.empty(); }

 private:
  template <class F>
  animation_curves::EvalResult each_touched(F&& f);
  using Map = std::unordered_map<EvaluatorKey, std::unique_ptr<CurveEvaluator>, EvaluatorKeyHash>;
  Map by_property_;
  Map by_type_;
  // Touched evaluators in touching order: few per target, so a list beats a set.
  std::vector<CurveEvaluator*> touched_properties_;
  std::vector<CurveEvaluator*> touched_types_;
};

using AnimationEvaluationStates = quorvel_ecs::PerThread<AnimationEvaluationState>;

using AdvancePlayers = Query<std::tuple<quorvel_ecs::Mut<AnimationPlayer>, const AnimationGraphHandle&>>;
using EvaluationPlayers = Query<std::tuple<const AnimationPlayer&, const AnimationGraphHandle&>>;
using EvaluationTargetData = std::tuple<Entity, const AnimationTarget&, AnimationEntityMut>;
using EvaluationTargets = Query<EvaluationTargetData>;
using UntargetedPlayers = Query<std::tuple<Entity, const AnimationPlayer&, const AnimationGraphHandle&>>;

// Rows per evaluation task: the largest table of targets shared out among the worker
// threads, rounded up, at least 1.
std::size_t target_batch_size(std::size_t largest_table, std::size_t threads);

void advance_animations(Res<quorvel_time::Time<>> time, Res<Assets<AnimationClip>> clips,
                        Res<Assets<AnimationGraph>> graphs, AdvancePlayers players);

void animate_targets(ParallelCommands par_commands, Res<Assets<AnimationClip>> clips,
                     Res<Assets<AnimationGraph>> graphs, Res<ThreadedAnimationGraphs> threaded_graphs,
                     EvaluationPlayers players, EvaluationTargets targets,
                     quorvel_ecs::system::system_param::Local<AnimationEvaluationStates> states);

void trigger_untargeted_animation_events(quorvel_ecs::Commands commands, Res<Assets<AnimationClip>> clips,
                                         Res<Assets<AnimationGraph>> graphs, UntargetedPlayers players);

}  // namespace quorvel_animation

QUORVEL_TYPE(quorvel_animation::AnimationEvaluationState);
QUORVEL_SYSTEM(quorvel_animation::advance_animations);
QUORVEL_SYSTEM(quorvel_animation::animate_targets);
QUORVEL_SYSTEM(quorvel_animation::trigger_untargeted_animation_events);
