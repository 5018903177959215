/*
 * Folds lists of morph weights as graph nodes ask. The lists lie end to end in `values_` while
 * `entries_` holds the weight and node of each; push stacks one, blend or add pops it into the
 * accumulator, push_accumulator stacks the result for a parent, and write_into hands out the top
 * list. A single `count_` describes the stacked lists, so they must all have the same length.
 */
#include "quorvel_animation/evaluators.hpp"

#include <algorithm>

namespace quorvel_animation::evaluators {

void MorphWeightsStack::push(std::span<const float> values, float weight, AnimationNodeIndex node) {
  values_.insert(values_.end(), values.begin(), values.end());
  entries_.push_back({weight, node});
  count_ = static_cast<std::uint32_t>(values.size());
}

// A failed check leaves the stack untouched, so blend and add do nothing for a node that has no
// entry on top.
bool MorphWeightsStack::pop_for(AnimationNodeIndex node, float& weight) {
  if (entries_.empty() || entries_.back().node != node || !count_ || *count_ > values_.size()) return false;
  weight = entries_.back().weight;
  entries_.pop_back();
  const auto first = values_.end() - static_cast<std::ptrdiff_t>(*count_);
  popped_.assign(first, values_.end());
  values_.erase(first, values_.end());
  return true;
}

void MorphWeightsStack::blend(AnimationNodeIndex node) {
  float w = 0.0f;
  if (!pop_for(node, w)) return;
  if (!accumulated_weight_) {
    accumulated_ = popped_;
    accumulated_weight_ = w;
    return;
  }
  const float total = *accumulated_weight_ + w;
  if (total != 0.0f) {
    // Running weighted mean: 0.2 at weight 1 blended with 0.6 at weight 3 gives t = 0.75 and 0.6 *
    // 0.75 + 0.2 * 0.25 = 0.5, kept with weight 4.
    const float t = w / total;
    const std::size_t n = std::min(accumulated_.size(), popped_.size());
    for (std::size_t i = 0; i < n; ++i) accumulated_[i] = popped_[i] * t + accumulated_[i] * (1.0f - t);
  }
  accumulated_weight_ = total;
}

void MorphWeightsStack::add(AnimationNodeIndex node) {
  float w = 0.0f;
  if (!pop_for(node, w)) return;
  // Scaled before the accumulator check, so the first list added is weighted too.
  for (float& v : popped_) v *= w;
  if (!accumulated_weight_) {
    accumulated_ = popped_;
    accumulated_weight_ = w;
    return;
  }
  const std::size_t n = std::min(accumulated_.size(), popped_.size());
  for (std::size_t i = 0; i < n; ++i) accumulated_[i] += popped_[i];
  *accumulated_weight_ += w;
}

void MorphWeightsStack::push_accumulator(float weight, AnimationNodeIndex node) {
  if (!accumulated_weight_) return;
  values_.insert(values_.end(), accumulated_.begin(), accumulated_.end());
  entries_.push_back({weight, node});
  count_ = static_cast<std::uint32_t>(accumulated_.size());
  accumulated_.clear();
  accumulated_weight_.reset();
}

bool MorphWeightsStack::write_into(std::span<float> weights) {
  if (values_.empty()) return false;
  const std::size_t count = std::min<std::size_t>(count_.value_or(0), values_.size());
  const std::size_t n = std::min(count, weights.size());
  std::copy_n(values_.end() - static_cast<std::ptrdiff_t>(count), n, weights.begin());
  values_.clear();
  entries_.clear();
  return true;
}

void MorphWeightsStack::reset() {
  values_.clear();
  entries_.clear();
  accumulated_.clear();
  accumulated_weight_.reset();
}

}  // namespace quorvel_animation::evaluators
