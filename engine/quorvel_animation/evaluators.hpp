#pragma once
// The stack machines that collect the samples of one animated property per graph node and
// fold them as blend and add nodes ask; one per property, reused from target to target.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quorvel_math/quat.hpp"
#include "quorvel_math/vec.hpp"

namespace quorvel_animation::evaluators {

using AnimationNodeIndex = std::uint32_t;

// Per value kind: interpolate(a, v, t), scaled(v, w) and a (+) s of the blending arithmetic.
struct VectorArithmetic {
  using Value = quorvel_math::Vec3;
  static Value interpolate(const Value& a, const Value& v, float t) { return v * t + a * (1.0f - t); }
  static Value scaled(const Value& v, float w) { return v * w; }
  static Value combine(const Value& a, const Value& s) { return a + s; }
};

struct RotationArithmetic {
  using Value = quorvel_math::Quat;
  static Value interpolate(const Value& a, const Value& v, float t) { return a.slerp(v, t); }
  static Value scaled(const Value& v, float w) { return Value::IDENTITY.slerp(v, w); }
  // The new rotation goes on the left.
  static Value combine(const Value& a, const Value& s) { return s * a; }
};

template <class Arithmetic>
class PropertyStack {
 public:
  using Value = typename Arithmetic::Value;
  struct Entry {
    Value value;
    float weight;
    AnimationNodeIndex node;
  };

  void push(const Value& value, float weight, AnimationNodeIndex node) { stack_.push_back({value, weight, node}); }

  void blend(AnimationNodeIndex node) {
    auto top = pop_for(node);
    if (!top) return;
    if (!accumulator_) {
      accumulator_ = Accumulated{top->value, top->weight};
      return;
    }
    const float total = accumulator_->weight + top->weight;
    // Children of zero total weight keep the value already accumulated instead of 0 / 0.
    if (total != 0.0f)
      accumulator_->value = Arithmetic::interpolate(accumulator_->value, top->value, top->weight / total);
    accumulator_->weight = total;
  }

  void add(AnimationNodeIndex node) {
    auto top = pop_for(node);
    if (!top) return;
    const Value s = Arithmetic::scaled(top->value, top->weight);
    if (!accumulator_) {
      accumulator_ = Accumulated{s, top->weight};
      return;
    }
    accumulator_->value = Arithmetic::combine(accumulator_->value, s);
    accumulator_->weight += top->weight;
  }

  void push_accumulator(float weight, AnimationNodeIndex node) {
    if (!accumulator_) return;
    stack_.push_back({accumulator_->value, weight, node});
    accumulator_.reset();
  }

  // The value to write back, or none when nothing was stacked.
  std::optional<Value> pop_result() {
    if (stack_.empty()) return std::nullopt;
    const Value v = stack_.back().value;
    stack_.pop_back();
    return v;
  }

  // Storage is kept; called before each target so leftovers of a failed target never leak.
  void reset() {
    stack_.clear();
    accumulator_.reset();
  }

  const std::vector<Entry>& stack() const { return stack_; }
  std::optional<std::pair<Value, float>> accumulator() const {
    if (!accumulator_) return std::nullopt;
    return std::pair{accumulator_->value, accumulator_->weight};
  }

 private:
  struct Accumulated {
    Value value;
    float weight;
  };

  std::optional<Entry> pop_for(AnimationNodeIndex node) {
    if (stack_.empty() || stack_.back().node != node) return std::nullopt;
    Entry e = stack_.back();
    stack_.pop_back();
    return e;
  }

  std::vector<Entry> stack_;
  std::optional<Accumulated> accumulator_;
};

using VectorStack = PropertyStack<VectorArithmetic>;
using RotationStack = PropertyStack<RotationArithmetic>;

// Morph weights: entries of `count` values each, concatenated.
class MorphWeightsStack {
 public:
  // Appends one entry; `values` must hold the entry's weights (its size becomes the count).
  void push(std::span<const float> values, float weight, AnimationNodeIndex node);
  void blend(AnimationNodeIndex node);
  void add(AnimationNodeIndex node);
  void push_accumulator(float weight, AnimationNodeIndex node);
  // Copies the top entry into the first elements of `weights` (as many as the shorter holds)
  // and clears the stack; false when nothing was stacked.
  bool write_into(std::span<float> weights);
  void reset();

  std::optional<std::uint32_t> count() const { return count_; }
  const std::vector<float>& values() const { return values_; }
  const std::vector<float>& accumulated_values() const { return accumulated_; }
  std::optional<float> accumulated_weight() const { return accumulated_weight_; }

 private:
  // Pops the top entry of `node` into `popped_`; false when the top belongs to another node.
  bool pop_for(AnimationNodeIndex node, float& weight);

  struct EntryInfo {
    float weight;
    AnimationNodeIndex node;
  };
  std::vector<float> values_;
  std::vector<EntryInfo> entries_;
  std::vector<float> accumulated_;
  std::optional<float> accumulated_weight_;
  std::optional<std::uint32_t> count_;
  std::vector<float> popped_;
};

}  // namespace quorvel_animation::evaluators
