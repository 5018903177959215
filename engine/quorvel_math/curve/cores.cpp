/*
 * Places a time among sorted keyframe times, and prepares raw times so that this search can work.
 * The ordering step returns input positions instead of times, so that a caller can carry samples
 * or chunks along with them. The formatters print the resulting bracket or error.
 */
#include "quorvel_math/curve/cores.hpp"

#include <bit>
#include <numeric>

namespace quorvel_math::curve::cores {

namespace {

// IEEE total order key of an f32 (so -0.0 sorts before +0.0).
int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<int32_t>(f);
  // For a negative float the mask is 0x7FFFFFFF, which reverses the order of magnitudes; for
  // others it is 0. So -0.0 becomes -1 and +0.0 stays 0.
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

}  // namespace

// Needs ascending times with at least one entry, since times[base] is read even when the loop does
// not run.
KeyBracket bracket_times(std::span<const float> times, float t) {
  if (std::isnan(t)) return KeyBracket::before_first();
  std::size_t base = 0;
  std::size_t size = times.size();
  // Halves the range, keeping base at the last time <= t, or at 0 if there is none. For times {0,
  // 1, 4} and t = 2, base ends at 1, p is 2, and the result is within(1, 1/3).
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t probe = base + half;
    if (times[probe] <= t) base = probe;
    size -= half;
  }
  if (times[base] == t) return KeyBracket::at_key(base);
  const std::size_t p = times[base] < t ? base + 1 : base;
  if (p == 0) return KeyBracket::before_first();
  if (p >= times.size()) return KeyBracket::after_last();
  return KeyBracket::within(p - 1, (t - times[p - 1]) / (times[p] - times[p - 1]));
}

std::vector<std::size_t> normalized_time_order(std::span<const float> times) {
  std::vector<std::size_t> order;
  order.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (std::isfinite(times[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return total_order_key(times[a]) < total_order_key(times[b]); });
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  for (std::size_t i : order) {
    // Compares by value, so the two zeros count as duplicates and -0.0, sorted first, wins. Times
    // {0.0, 2.0, NaN, -0.0} give positions {3, 1}.
    if (!kept.empty() && times[kept.back()] == times[i]) continue;
    kept.push_back(i);
  }
  return kept;
}

std::string KeyBracket::debug_format() const {
  using quorvel_utils::DebugTuple;
  switch (kind) {
    case Kind::AtKey: return DebugTuple("AtKey").field(std::to_string(index)).finish();
    case Kind::BeforeFirst: return "BeforeFirst";
    case Kind::AfterLast: return "AfterLast";
    case Kind::Within: break;
  }
  return DebugTuple("Within")
      .field(std::to_string(index))
      .field(std::to_string(index + 1))
      .field(quorvel_utils::debug_f32(s))
      .finish();
}

std::string CurveCoreError::debug_format() const {
  using quorvel_utils::DebugStruct;
  switch (kind) {
    case Kind::TooFewKeys: return DebugStruct("TooFewKeys").field("count", std::to_string(a)).finish();
    case Kind::LengthMismatch:
      return DebugStruct("LengthMismatch")
          .field("expected", std::to_string(a))
          .field("actual", std::to_string(b))
          .finish();
    case Kind::IndivisibleLengths:
      return DebugStruct("IndivisibleLengths")
          .field("values_len", std::to_string(a))
          .field("times_len", std::to_string(b))
          .finish();
    case Kind::EmptyValues: break;
  }
  return "EmptyValues";
}

}  // namespace quorvel_math::curve::cores
