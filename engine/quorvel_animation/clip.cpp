#include "quorvel_animation/clip.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel_animation/animation_curves.hpp"

namespace quorvel_animation {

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
}

AnimationClip& AnimationClip::operator=(const AnimationClip& other) {
  if (this != &other) *this = AnimationClip(other);
  return *this;
}

const ClipCurveList* AnimationClip::curves_for_target(const AnimationTargetId& id) const {
  if (curves_.empty()) return nullptr;
  auto it = curves_.find(id);
  return it == curves_.end() ? nullptr : &it->second;
}

const EventList* AnimationClip::events_for(const AnimationEventTarget& target) const {
  if (events_.empty()) return nullptr;
  auto it = events_.find(target);
  return it == events_.end() ? nullptr : &it->second;
}

void AnimationClip::add_curve_to_target(const AnimationTargetId& id,
                                        std::unique_ptr<animation_curves::ClipCurve> curve) {
  const float end = curve->domain().end;
  if (std::isfinite(end) && end > duration_) duration_ = end;
  curves_[id].push_back(std::move(curve));
}

void AnimationClip::add_event_to_target(const AnimationEventTarget& target, float time, AnimationEventFn trigger) {
  EventList& list = events_[target];
  auto at = std::upper_bound(list.begin(), list.end(), time,
                             [](float t, const TimedAnimationEvent& e) { return t < e.time; });
  list.insert(at,
              TimedAnimationEvent{time, AnimationEvent{std::make_shared<const AnimationEventFn>(std::move(trigger))}});
}

}  // namespace quorvel_animation
