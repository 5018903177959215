#pragma once
// Puts every view's sorted phase in draw order: a stable radix sort on each item's float sort
// key, ascending, negative zero before positive zero.
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_phase/phase.hpp"

namespace quorvel_render::render_phase::sort {

// The key's order-preserving image: negative keys have all bits inverted, others the sign bit.
inline std::uint32_t radix_key(float key) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(key);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// P: `float sort_key() const`. Least significant byte first, so each pass keeps the order of
// the previous one and equal keys keep their queue order.
template <typename P>
void radix_sort_items(std::vector<P>& items, std::vector<P>& scratch, std::vector<std::uint32_t>& keys,
                      std::vector<std::uint32_t>& scratch_keys) {
  const std::size_t n = items.size();
  keys.resize(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = radix_key(items[i].sort_key());
  scratch.resize(n);
  scratch_keys.resize(n);
  for (int shift = 0; shift < 32; shift += 8) {
    std::array<std::size_t, 257> offsets{};
    for (std::uint32_t k : keys) ++offsets[((k >> shift) & 0xFF) + 1];
    // A byte the same in every key moves nothing.
    if (offsets[((keys[0] >> shift) & 0xFF) + 1] == n) continue;
    for (std::size_t b = 1; b < offsets.size(); ++b) offsets[b] += offsets[b - 1];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = offsets[(keys[i] >> shift) & 0xFF]++;
      scratch[at] = std::move(items[i]);
      scratch_keys[at] = keys[i];
    }
    items.swap(scratch);
    keys.swap(scratch_keys);
  }
  scratch.clear();
}

template <typename P>
void sort_phase(SortedRenderPhase<P>& phase) {
  if (phase.items.size() < 2) return;
  std::vector<P> scratch;
  std::vector<std::uint32_t> keys, scratch_keys;
  radix_sort_items(phase.items, scratch, keys, scratch_keys);
}

template <typename P>
void sort_phase_system(quorvel_ecs::ResMut<ViewSortedRenderPhases<P>> phases) {
  for (auto& [view, phase] : phases->phases) sort_phase(phase);
}

}  // namespace quorvel_render::render_phase::sort

namespace quorvel_render::render_phase::sort::detail {
template <class Fn>
struct SortPhaseSystemOf {};
template <class P>
struct SortPhaseSystemOf<void (*)(quorvel_ecs::ResMut<ViewSortedRenderPhases<P>>)> {
  using Item = P;
};
}  // namespace quorvel_render::render_phase::sort::detail

// Every phase item's instance is named from the item's path, with no declaration per item.
template <auto F>
requires requires {
  typename quorvel_render::render_phase::sort::detail::SortPhaseSystemOf<decltype(F)>::Item;
} &&(F ==
     &quorvel_render::render_phase::sort::sort_phase_system<
         typename quorvel_render::render_phase::sort::detail::SortPhaseSystemOf<decltype(F)>::Item>)struct quorvel_ecs::
    system::function_system::SystemNameOf<F> {
  static inline const std::string value = quorvel_utils::generic_type_path(
      "quorvel_render::render_phase::sort::sort_phase_system",
      {quorvel_utils::type_path<
          typename quorvel_render::render_phase::sort::detail::SortPhaseSystemOf<decltype(F)>::Item>()});
};

namespace quorvel_render::render_phase {
using sort::sort_phase;
using sort::sort_phase_system;
}  // namespace quorvel_render::render_phase
