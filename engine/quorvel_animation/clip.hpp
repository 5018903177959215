#pragma once
// The records that bind clips to entities: target ids, targets, timed events and the clip
// asset holding per-target curves and events.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_math/curve.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_animation::animation_curves {
class ClipCurve;
}

namespace quorvel_animation {

using AnimationNodeIndex = std::uint32_t;
using AnimationMask = std::uint64_t;
using quorvel_asset::id::Uuid;
using quorvel_ecs::Entity;

// Names one animated entity independently of its `Entity`, so one clip drives any hierarchy.
struct AnimationTargetId {
  Uuid uuid{};
  bool operator==(const AnimationTargetId&) const = default;
  // "AnimationTargetId(xxxxxxxx-xxxx-...)"
  std::string debug_format() const { return "AnimationTargetId(" + uuid.hyphenated() + ")"; }
};

struct AnimationTargetIdHash {
  std::size_t operator()(const AnimationTargetId& id) const { return quorvel_asset::id::hash_uuid(id.uuid); }
};

// Component of every animated entity; `player` carries the driving `AnimationPlayer`.
struct AnimationTarget {
  AnimationTargetId id;
  Entity player;
};

// Called from worker threads; it acts only by recording commands.
using AnimationEventFn = std::function<void(quorvel_ecs::Commands&, Entity, float time, float weight)>;

struct AnimationEvent {
  std::shared_ptr<const AnimationEventFn> trigger;
  void fire(quorvel_ecs::Commands& commands, Entity entity, float time, float weight) const {
    if (trigger) (*trigger)(commands, entity, time, weight);
  }
};

struct TimedAnimationEvent {
  float time = 0.0f;
  AnimationEvent event;
};

// `Root` fires on the player's entity; `Node` on the entity whose target has `id`.
struct AnimationEventTarget {
  enum class Kind : std::uint8_t { Root = 0, Node = 1 };
  Kind kind = Kind::Root;
  AnimationTargetId id{};

  static AnimationEventTarget root() { return {}; }
  static AnimationEventTarget node(AnimationTargetId id) { return {Kind::Node, id}; }
  bool operator==(const AnimationEventTarget& o) const { return kind == o.kind && (kind == Kind::Root || id == o.id); }
  std::string debug_format() const { return kind == Kind::Root ? "Root" : "Node(" + id.debug_format() + ")"; }
};

struct AnimationEventTargetHash {
  std::size_t operator()(const AnimationEventTarget& t) const {
    return t.kind == AnimationEventTarget::Kind::Root ? 0x5bd1e995u : AnimationTargetIdHash{}(t.id);
  }
};

using ClipCurveList = std::vector<std::unique_ptr<animation_curves::ClipCurve>>;
using EventList = std::vector<TimedAnimationEvent>;

class AnimationClip {
 public:
  AnimationClip();
  AnimationClip(AnimationClip&&) noexcept;
  AnimationClip& operator=(AnimationClip&&) noexcept;
  // Curves are copied through their own clone.
  AnimationClip(const AnimationClip& other);
  AnimationClip& operator=(const AnimationClip& other);
  ~AnimationClip();
  AnimationClip clone() const { return *this; }

  const std::unordered_map<AnimationTargetId, ClipCurveList, AnimationTargetIdHash>& curves() const { return curves_; }
  const ClipCurveList* curves_for_target(const AnimationTargetId& id) const;
  // The target's curves, found through a flat index: one probe of one cache line in the common
  // case, where the map costs a bucket and a node. Empty when the target has none.
  std::span<const std::unique_ptr<animation_curves::ClipCurve>> curve_span(const AnimationTargetId& id) const;
  // Starts loading the index slot that `curve_span(id)` reads first.
  void prefetch_target(const AnimationTargetId& id) const {
    if (!index_.empty()) __builtin_prefetch(&index_[slot_of(id)]);
  }
  const std::unordered_map<AnimationEventTarget, EventList, AnimationEventTargetHash>& events() const {
    return events_;
  }
  const EventList* events_for(const AnimationEventTarget& target) const;

  float duration() const { return duration_; }
  void set_duration(float seconds) { duration_ = seconds; }

  // A finite end of the curve's domain beyond the current duration extends it.
  void add_curve_to_target(const AnimationTargetId& id, std::unique_ptr<animation_curves::ClipCurve> curve);
  // Kept ordered by time; an event goes after those of equal time already there.
  void add_event_to_target(const AnimationEventTarget& target, float time, AnimationEventFn trigger);
  void add_event(float time, AnimationEventFn trigger) {
    add_event_to_target(AnimationEventTarget::root(), time, std::move(trigger));
  }
  void add_event_to_node(const AnimationTargetId& id, float time, AnimationEventFn trigger) {
    add_event_to_target(AnimationEventTarget::node(id), time, std::move(trigger));
  }

 private:
  // Open addressing over `curves_`, a power of two in size, at most half full; a slot with no
  // curves is free. Slots point into the lists, whose nodes the map never moves.
  struct IndexSlot {
    AnimationTargetId id;
    const std::unique_ptr<animation_curves::ClipCurve>* data = nullptr;
    std::size_t size = 0;
  };
  std::size_t slot_of(const AnimationTargetId& id) const { return AnimationTargetIdHash{}(id) & (index_.size() - 1); }
  void index_list(const AnimationTargetId& id, const ClipCurveList& list);
  void rebuild_index();

  std::unordered_map<AnimationTargetId, ClipCurveList, AnimationTargetIdHash> curves_;
  std::unordered_map<AnimationEventTarget, EventList, AnimationEventTargetHash> events_;
  float duration_ = 0.0f;
  std::vector<IndexSlot> index_;
  std::size_t indexed_ = 0;
  template <class>
  friend struct quorvel_utils::TypePathOf;
};

}  // namespace quorvel_animation

QUORVEL_REFLECT_OPAQUE(quorvel_animation::AnimationTargetId);
QUORVEL_REFLECT(quorvel_animation::AnimationTarget, id, player);
// Curves are not reflected: a clip rebuilt from its reflected form has none.
QUORVEL_REFLECT(quorvel_animation::AnimationClip, (events, events_), (duration, duration_));
QUORVEL_REFLECT_OPAQUE(quorvel_animation::AnimationEvent);
QUORVEL_REFLECT(quorvel_animation::TimedAnimationEvent, time, event);
QUORVEL_REFLECT_OPAQUE(quorvel_animation::AnimationEventTarget);

// Reflected maps hash their keys through `std::hash`.
template <>
struct std::hash<quorvel_animation::AnimationEventTarget> {
  std::size_t operator()(const quorvel_animation::AnimationEventTarget& t) const {
    return quorvel_animation::AnimationEventTargetHash{}(t);
  }
};
