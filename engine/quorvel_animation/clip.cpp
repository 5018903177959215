/*
 * Keeps a clip's curves by target and its events by event target. Next to the curve map stands an
 * open-addressed index whose slots point straight at each list's elements, so that a lookup does
 * not go through the map. A change to a list can move its elements, so its slot has to be
 * refreshed afterwards, and a copied clip needs an index of its own.
 */
#include "quorvel_animation/clip.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_animation/animation_curves.hpp"

namespace quorvel_animation {

// Defined here, where ClipCurve is complete: animation_curves.hpp includes the clip header, and
// unique_ptr needs the full type to delete a curve.
AnimationClip::AnimationClip() = default;
AnimationClip::AnimationClip(AnimationClip&&) noexcept = default;
AnimationClip& AnimationClip::operator=(AnimationClip&&) noexcept = default;
AnimationClip::~AnimationClip() = default;

AnimationClip::AnimationClip(const AnimationClip& other) : events_(other.events_), duration_(other.duration_) {
  for (const auto& [id, list] : other.curves_) {
    ClipCurveList& copy = curves_[id];
    copy.reserve(list.size());
    for (const auto& curve : list) copy.push_back(curve->clone_curve());
  }
  rebuild_index();
}

AnimationClip& AnimationClip::operator=(const AnimationClip& other) {
  // The copy is finished before anything is replaced, so a throw while cloning leaves this clip
  // unchanged.
  if (this != &other) *this = AnimationClip(other);
  return *this;
}

const ClipCurveList* AnimationClip::curves_for_target(const AnimationTargetId& id) const {
  if (curves_.empty()) return nullptr;
  auto it = curves_.find(id);
  return it == curves_.end() ? nullptr : &it->second;
}

std::span<const std::unique_ptr<animation_curves::ClipCurve>> AnimationClip::curve_span(
    const AnimationTargetId& id) const {
  if (index_.empty()) return {};
  const std::size_t mask = index_.size() - 1;
  // The search ends at a free slot, and there is always one because the index is at most half
  // full.
  for (std::size_t i = slot_of(id);; i = (i + 1) & mask) {
    const IndexSlot& slot = index_[i];
    if (slot.size == 0) return {};
    if (slot.id == id) return {slot.data, slot.size};
  }
}

void AnimationClip::index_list(const AnimationTargetId& id, const ClipCurveList& list) {
  // With 16 slots the ninth target gives 18 > 16 and triggers a rebuild, which reads the map; the
  // list must already be in it.
  if (2 * (indexed_ + 1) > index_.size()) {
    rebuild_index();
    return;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = slot_of(id);; i = (i + 1) & mask) {
    IndexSlot& slot = index_[i];
    if (slot.size == 0) ++indexed_;
    if (slot.size == 0 || slot.id == id) {
      slot = {id, list.data(), list.size()};
      return;
    }
  }
}

void AnimationClip::rebuild_index() {
  std::size_t size = 16;
  while (size < 2 * curves_.size()) size *= 2;
  index_.assign(size, IndexSlot{});
  indexed_ = 0;
  for (const auto& [id, list] : curves_) {
    // A size of 0 marks a free slot, so an empty list cannot be entered.
    if (list.empty()) continue;
    const std::size_t mask = size - 1;
    std::size_t i = slot_of(id);
    while (index_[i].size != 0) i = (i + 1) & mask;
    index_[i] = {id, list.data(), list.size()};
    ++indexed_;
  }
}

const EventList* AnimationClip::events_for(const AnimationEventTarget& target) const {
  if (events_.empty()) return nullptr;
  auto it = events_.find(target);
  return it == events_.end() ? nullptr : &it->second;
}

void AnimationClip::add_curve_to_target(const AnimationTargetId& id,
                                        std::unique_ptr<animation_curves::ClipCurve> curve) {
  const float end = curve->domain().end;
  // An endless curve leaves the duration alone.
  if (std::isfinite(end) && end > duration_) duration_ = end;
  ClipCurveList& list = curves_[id];
  list.push_back(std::move(curve));
  // Comes after push_back, which may have moved the elements.
  index_list(id, list);
}

void AnimationClip::add_event_to_target(const AnimationEventTarget& target, float time, AnimationEventFn trigger) {
  EventList& list = events_[target];
  // Keeps events sorted by time; one with an equal time goes after those already there.
  auto at = std::upper_bound(list.begin(), list.end(), time,
                             [](float t, const TimedAnimationEvent& e) { return t < e.time; });
  list.insert(at,
              TimedAnimationEvent{time, AnimationEvent{std::make_shared<const AnimationEventFn>(std::move(trigger))}});
}

}  // namespace quorvel_animation
