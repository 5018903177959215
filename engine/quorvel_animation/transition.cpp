#include "quorvel_animation/transition.hpp"

#include <cmath>
#include <vector>

namespace quorvel_animation::transition {

ActiveAnimation& AnimationTransitions::play(AnimationPlayer& player, AnimationNodeIndex node,
                                            quorvel_utils::Duration duration) {
  // Replaying the main animation has nothing to fade out: its fading entry would stop it.
  if (main_animation && *main_animation != node) {
    if (const ActiveAnimation* old = player.animation(*main_animation)) {
      const float seconds = static_cast<float>(duration.as_secs_f64());
      // A zero duration cuts at once: the weight reaches 0 in the next advance.
      const float decline = seconds > 0.0f ? 1.0f / seconds : INFINITY;
      if (!old->is_finished()) transitions.push_back({old->weight, decline, *main_animation});
    }
  }
  // A node played back while it still fades out keeps playing: its old fade would stop it.
  std::erase_if(transitions, [&](const AnimationTransition& t) { return t.animation == node; });
  main_animation = node;
  ActiveAnimation& entry = player.active_animation_entry(node);
  entry.replay();
  return entry;
}

void advance_transitions(TransitionQuery query, quorvel_ecs::Res<quorvel_time::Time<>> time) {
  const float d = time->delta_secs();
  for (auto [transitions_mut, player] : query) {
    AnimationTransitions& transitions = transitions_mut.get_mut();
    float remaining = 1.0f;
    for (auto it = transitions.transitions.rbegin(); it != transitions.transitions.rend(); ++it) {
      const float product = it->weight_decline_per_sec * d;
      it->current_weight = std::fmax(it->current_weight - product, 0.0f);
      AnimationPlayer& p = player.get_mut();
      if (ActiveAnimation* active = p.active_mut(it->animation)) {
        active->weight = remaining * it->current_weight;
        remaining -= active->weight;
      }
    }
    if (transitions.main_animation) {
      if (ActiveAnimation* active = player.get_mut().active_mut(*transitions.main_animation)) {
        active->weight = remaining;
      }
    }
  }
}

void expire_completed_transitions(TransitionQuery query) {
  for (auto [transitions_mut, player] : query) {
    auto& list = transitions_mut.get_mut().transitions;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].current_weight <= 0.0f) {
        player.get_mut().stop(list[i].animation);
      } else {
        list[kept++] = list[i];
      }
    }
    list.resize(kept);
  }
}

}  // namespace quorvel_animation::transition
