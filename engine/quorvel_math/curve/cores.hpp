#pragma once
// Keyframe containers: one sample per keyframe time, or one equal-width chunk of values per
// keyframe time, and the one search that places a time among the keyframe times.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_math/curve.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_math::curve::cores {

struct KeyBracket {
  enum class Kind : uint8_t { AtKey, BeforeFirst, AfterLast, Within };
  Kind kind = Kind::AtKey;
  // AtKey: the key; Within: the earlier key (the later one is index + 1).
  std::size_t index = 0;
  float s = 0.0f;

  static KeyBracket at_key(std::size_t i) { return {Kind::AtKey, i, 0.0f}; }
  static KeyBracket before_first() { return {Kind::BeforeFirst, 0, 0.0f}; }
  static KeyBracket after_last() { return {Kind::AfterLast, 0, 0.0f}; }
  static KeyBracket within(std::size_t i, float s) { return {Kind::Within, i, s}; }

  friend bool operator==(const KeyBracket&, const KeyBracket&) = default;
  std::string debug_format() const;
};

struct CurveCoreError {
  enum class Kind : uint8_t { TooFewKeys, LengthMismatch, IndivisibleLengths, EmptyValues };
  Kind kind = Kind::TooFewKeys;
  // TooFewKeys: count; LengthMismatch: expected, actual; IndivisibleLengths: values, times.
  std::size_t a = 0;
  std::size_t b = 0;

  friend bool operator==(const CurveCoreError&, const CurveCoreError&) = default;
  std::string debug_format() const;
};

// A NaN time cannot be ordered; it is answered as the start of the domain.
KeyBracket bracket_times(std::span<const float> times, float t);

// Drops non-finite times, sorts by the IEEE total order (stable) and keeps the first of equal
// times. Returns the kept input positions in their new order.
std::vector<std::size_t> normalized_time_order(std::span<const float> times);

template <class T>
class UnevenCore {
 public:
  static quorvel_utils::Result<UnevenCore, CurveCoreError> create(std::vector<std::pair<float, T>> pairs) {
    std::vector<float> in_times;
    in_times.reserve(pairs.size());
    for (const auto& p : pairs) in_times.push_back(p.first);
    const std::vector<std::size_t> order = normalized_time_order(in_times);
    if (order.size() < 2) return quorvel_utils::Err(CurveCoreError{CurveCoreError::Kind::TooFewKeys, order.size(), 0});
    UnevenCore core;
    core.times_.reserve(order.size());
    core.samples_.reserve(order.size());
    for (std::size_t i : order) {
      core.times_.push_back(pairs[i].first);
      core.samples_.push_back(std::move(pairs[i].second));
    }
    return core;
  }

  const std::vector<float>& times() const { return times_; }
  const std::vector<T>& samples() const { return samples_; }
  Interval domain() const { return Interval::create(times_.front(), times_.back()).unwrap(); }
  KeyBracket bracket(float t) const { return bracket_times(times_, t); }

  // `interpolate(a, b, s)` supplies the value between two keys.
  template <class F>
  T sample_with(float t, F&& interpolate) const {
    const KeyBracket k = bracket(t);
    switch (k.kind) {
      case KeyBracket::Kind::AtKey: return samples_[k.index];
      case KeyBracket::Kind::BeforeFirst: return samples_.front();
      case KeyBracket::Kind::AfterLast: return samples_.back();
      case KeyBracket::Kind::Within: break;
    }
    return interpolate(samples_[k.index], samples_[k.index + 1], k.s);
  }

  std::string debug_format() const {
    return quorvel_utils::DebugStruct("UnevenCore")
        .field("times", quorvel_utils::debug_text(times_))
        .field("samples", quorvel_utils::debug_text(samples_))
        .finish();
  }

 private:
  std::vector<float> times_;
  std::vector<T> samples_;
};

template <class T>
class ChunkedUnevenCore {
 public:
  // `values` hold one chunk per given time, in the order of `times`. The times are normalised as
  // UnevenCore's are, and each chunk goes with its time: moved with it, dropped with it.
  static quorvel_utils::Result<ChunkedUnevenCore, CurveCoreError> create_width3(std::vector<float> times,
                                                                                std::vector<T> values) {
    const std::vector<std::size_t> order = normalized_time_order(times);
    if (order.size() < 2) return quorvel_utils::Err(CurveCoreError{CurveCoreError::Kind::TooFewKeys, order.size(), 0});
    if (values.size() != 3 * times.size()) {
      return quorvel_utils::Err(CurveCoreError{CurveCoreError::Kind::LengthMismatch, 3 * times.size(), values.size()});
    }
    return build(times, values, order, 3);
  }

  static quorvel_utils::Result<ChunkedUnevenCore, CurveCoreError> create(std::vector<float> times,
                                                                         std::vector<T> values) {
    const std::vector<std::size_t> order = normalized_time_order(times);
    if (order.size() < 2) return quorvel_utils::Err(CurveCoreError{CurveCoreError::Kind::TooFewKeys, order.size(), 0});
    if (values.empty()) return quorvel_utils::Err(CurveCoreError{CurveCoreError::Kind::EmptyValues, 0, 0});
    if (values.size() % times.size() != 0) {
      return quorvel_utils::Err(CurveCoreError{CurveCoreError::Kind::IndivisibleLengths, values.size(), times.size()});
    }
    const std::size_t width = values.size() / times.size();
    return build(times, values, order, width);
  }

  const std::vector<float>& times() const { return times_; }
  const std::vector<T>& values() const { return values_; }
  std::size_t width() const { return values_.size() / times_.size(); }
  std::span<const T> chunk(std::size_t i) const { return std::span<const T>(values_).subspan(i * width(), width()); }
  Interval domain() const { return Interval::create(times_.front(), times_.back()).unwrap(); }
  KeyBracket bracket(float t) const { return bracket_times(times_, t); }

  // The one chunk standing for `t` (at a key or outside the domain), or none when `t` lies
  // between keys; then `bracket` tells which two.
  std::span<const T> single_chunk(const KeyBracket& k) const {
    switch (k.kind) {
      case KeyBracket::Kind::AtKey: return chunk(k.index);
      case KeyBracket::Kind::BeforeFirst: return chunk(0);
      case KeyBracket::Kind::AfterLast: return chunk(times_.size() - 1);
      case KeyBracket::Kind::Within: break;
    }
    return {};
  }

  std::string debug_format() const {
    return quorvel_utils::DebugStruct("ChunkedUnevenCore")
        .field("times", quorvel_utils::debug_text(times_))
        .field("values", quorvel_utils::debug_text(values_))
        .finish();
  }

 private:
  static ChunkedUnevenCore build(const std::vector<float>& times, std::vector<T>& values,
                                 const std::vector<std::size_t>& order, std::size_t width) {
    ChunkedUnevenCore core;
    core.times_.reserve(order.size());
    core.values_.reserve(order.size() * width);
    for (std::size_t i : order) {
      core.times_.push_back(times[i]);
      for (std::size_t j = 0; j < width; ++j) core.values_.push_back(std::move(values[i * width + j]));
    }
    return core;
  }

  std::vector<float> times_;
  std::vector<T> values_;
};

}  // namespace quorvel_math::curve::cores
