#pragma once
// Cross-fades between graph nodes: fading nodes lose weight over time and the main animation
// takes what they leave.
#include <optional>
#include <tuple>
#include <vector>

#include "quorvel_animation/player.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_utils/duration.hpp"

namespace quorvel_animation::transition {

struct AnimationTransition {
  float current_weight = 1.0f;
  float weight_decline_per_sec = 0.0f;
  AnimationNodeIndex animation = 0;
  bool operator==(const AnimationTransition&) const = default;
};

struct AnimationTransitions {
  std::optional<AnimationNodeIndex> main_animation;
  std::vector<AnimationTransition> transitions;

  // Starts `node` (restarting it when it was playing) as the new main animation; the previous
  // main animation, when another node, fades out over `duration` from the weight it had. A fade
  // of `node` itself still under way is dropped, so the node played last keeps playing.
  ActiveAnimation& play(AnimationPlayer& player, AnimationNodeIndex node, quorvel_utils::Duration duration);
};

using TransitionQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<AnimationTransitions>, quorvel_ecs::Mut<AnimationPlayer>>>;

void advance_transitions(TransitionQuery query, quorvel_ecs::Res<quorvel_time::Time<>> time);
void expire_completed_transitions(TransitionQuery query);

}  // namespace quorvel_animation::transition

namespace quorvel_animation {
using transition::AnimationTransition;
using transition::AnimationTransitions;
}  // namespace quorvel_animation

QUORVEL_REFLECT(quorvel_animation::transition::AnimationTransition, current_weight, weight_decline_per_sec, animation);
QUORVEL_REFLECT(quorvel_animation::transition::AnimationTransitions, main_animation, transitions);
QUORVEL_REFLECT_DEFAULT(quorvel_animation::transition::AnimationTransitions);
QUORVEL_SYSTEM(quorvel_animation::transition::advance_transitions);
QUORVEL_SYSTEM(quorvel_animation::transition::expire_completed_transitions);
