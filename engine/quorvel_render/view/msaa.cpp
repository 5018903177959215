/*
 * Turns a requested sample count into one the adapter can render with. supported_sample_counts
 * intersects the counts of the given formats into a bit mask; clamp_to_adapter returns the request
 * when its bit is set, and otherwise lets clamped_to pick the nearest count in that mask and logs
 * the substitution. The record of warnings already given is static, so its callers share it under
 * a mutex.
 */
#include "quorvel_render/view/msaa.hpp"

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "quorvel_utils/log.hpp"

namespace quorvel_render::view::msaa {

std::optional<Msaa> Msaa::from_samples(std::uint32_t samples) {
  switch (samples) {
    case 1:
    case 2:
    case 4:
    case 8: return Msaa{std::uint8_t(samples)};
    default: return std::nullopt;
  }
}

namespace {
// The mask holds one bit a count, so only a single one of its counts is supported: 3 or 6 share
// bits with it without being a count.
bool is_supported(std::uint32_t mask, std::uint32_t samples) {
  return (samples == 1 || samples == 2 || samples == 4 || samples == 8) && (mask & samples) != 0;
}
}  // namespace

Msaa Msaa::clamped_to(std::uint32_t supported_mask) const {
  if (is_supported(supported_mask, value)) return *this;
  Msaa best = *this;
  // A negative distance means no candidate yet. Counts are tried in ascending order and replaced
  // only by a strictly nearer one, which settles ties downwards. For a value of 8 and a mask of 5,
  // count 1 is 7 away and count 4 is 4 away, so 4 wins.
  long best_distance = -1;
  for (std::uint32_t count : {1u, 2u, 4u, 8u}) {
    if (!(supported_mask & count)) continue;
    const long distance = std::labs(long(count) - long(value));
    if (best_distance < 0 || distance < best_distance) {
      best = Msaa{std::uint8_t(count)};
      best_distance = distance;
    }
  }
  return best;
}

std::string_view Msaa::variant_name() const {
  switch (value) {
    case 1: return "Off";
    case 2: return "Sample2";
    case 8: return "Sample8";
    default: return "Sample4";
  }
}

std::uint32_t supported_sample_counts(const gpu::Adapter& adapter, std::span<const gpu::TextureFormat> formats) {
  std::uint32_t mask = 1 | 2 | 4 | 8;
  for (gpu::TextureFormat format : formats) {
    const gpu::TextureFormatFeatures features = adapter.get_texture_format_features(format);
    // One sample is assumed without asking the adapter, so bit 1 survives the intersection and
    // clamped_to has a candidate. Masks 15 and 5 leave 5; an empty format list leaves 15.
    std::uint32_t supported = 1;
    for (std::uint32_t count : {2u, 4u, 8u}) {
      if (features.sample_count_supported(count)) supported |= count;
    }
    mask &= supported;
  }
  return mask;
}

Msaa clamp_to_adapter(Msaa requested, const gpu::Adapter& adapter, std::span<const gpu::TextureFormat> formats) {
  const std::uint32_t supported = supported_sample_counts(adapter, formats);
  if (is_supported(supported, requested.value)) return requested;
  const Msaa clamped = requested.clamped_to(supported);
  static std::mutex mutex;
  static std::set<std::vector<std::uint32_t>> warned;
  std::vector<std::uint32_t> key{requested.value};
  std::string names;
  for (gpu::TextureFormat format : formats) {
    key.push_back(std::uint32_t(format));
    if (!names.empty()) names += ", ";
    names += gpu::format_name(format);
  }
  std::lock_guard lock(mutex);
  if (warned.insert(key).second) {
    QUORVEL_WARN("quorvel_render::view", "MSAA sample count ", requested.samples(),
                 " is not supported by the adapter for ", names, "; using ", clamped.samples(), " instead");
  }
  return clamped;
}

}  // namespace quorvel_render::view::msaa
