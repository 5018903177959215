/*
 * Holds how far each animation node of an entity has played and when it counts as finished.
 * AnimationPlayer maps a node index to an ActiveAnimation, whose repeat rule is checked against
 * its completions counter. An update records the position it started from and whether a pass
 * ended, and these together describe the stretch of clip time just played.
 */
#pragma once
// The playback state of the nodes an entity plays.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvel_animation/clip.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_animation {

struct RepeatAnimation {
  enum class Kind : std::uint8_t { Never = 0, Count = 1, Forever = 2 };
  Kind kind = Kind::Never;
  // Read only for Kind::Count; never() and forever() leave it 0.
  std::uint32_t count = 0;

  static RepeatAnimation never() { return {}; }
  static RepeatAnimation times(std::uint32_t n) { return {Kind::Count, n}; }
  static RepeatAnimation forever() { return {Kind::Forever, 0}; }
  bool operator==(const RepeatAnimation&) const = default;
};

struct ActiveAnimation {
  float weight = 1.0f;
  RepeatAnimation repeat{};
  float speed = 1.0f;
  float elapsed = 0.0f;
  float seek_time = 0.0f;
  // Position before the latest update. Empty until the first update and again after replay, when
  // no stretch of clip time has been played yet.
  std::optional<float> last_seek_time;
  std::uint32_t completions = 0;
  // Holds until the next update, which clears it first, even for a finished animation.
  bool just_completed = false;
  bool paused = false;

  bool is_finished() const {
    switch (repeat.kind) {
      case RepeatAnimation::Kind::Never: return completions != 0;
      // With count 3 the third completion finishes it; with count 0 it is finished before it ever
      // moves.
      case RepeatAnimation::Kind::Count: return completions >= repeat.count;
      case RepeatAnimation::Kind::Forever: return false;
    }
    return false;
  }
  // Moves by `delta` seconds against a clip of `duration` seconds.
  void update(float delta, float duration);
  // Back to the start; speed, weight and repeat stay.
  void replay() {
    completions = 0;
    elapsed = 0.0f;
    just_completed = false;
    seek_time = 0.0f;
    last_seek_time.reset();
  }
  bool operator==(const ActiveAnimation&) const = default;
};

class AnimationPlayer {
 public:
  // The node's entry, inserted as a fresh default one when the node is not playing.
  ActiveAnimation& active_animation_entry(AnimationNodeIndex node) { return active_animations[node]; }
  // Null when the node is not playing; unlike active_animation_entry this inserts nothing. The
  // pointer stays valid until that entry is erased, as std::map does not move its elements.
  ActiveAnimation* active_mut(AnimationNodeIndex node) {
    auto it = active_animations.find(node);
    return it == active_animations.end() ? nullptr : &it->second;
  }
  const ActiveAnimation* animation(AnimationNodeIndex node) const {
    auto it = active_animations.find(node);
    return it == active_animations.end() ? nullptr : &it->second;
  }
  std::vector<AnimationNodeIndex> playing_nodes() const {
    std::vector<AnimationNodeIndex> out;
    out.reserve(active_animations.size());
    for (const auto& [node, _] : active_animations) out.push_back(node);
    return out;
  }
  void stop(AnimationNodeIndex node) { active_animations.erase(node); }
  void stop_all() { active_animations.clear(); }
  // Also true for a player without entries, since the loop finds nothing unfinished.
  bool all_finished() const {
    for (const auto& [_, a] : active_animations)
      if (!a.is_finished()) return false;
    return true;
  }

  std::map<AnimationNodeIndex, ActiveAnimation> active_animations;
  std::map<AnimationNodeIndex, float> blend_weights;
  bool operator==(const AnimationPlayer&) const = default;
};

}  // namespace quorvel_animation

QUORVEL_REFLECT_OPAQUE(quorvel_animation::RepeatAnimation);
QUORVEL_REFLECT(quorvel_animation::ActiveAnimation, weight, repeat, speed, elapsed, seek_time, last_seek_time,
                completions, just_completed, paused);
QUORVEL_REFLECT_DEFAULT(quorvel_animation::ActiveAnimation);
QUORVEL_REFLECT(quorvel_animation::AnimationPlayer, active_animations, blend_weights);
QUORVEL_REFLECT_DEFAULT(quorvel_animation::AnimationPlayer);
