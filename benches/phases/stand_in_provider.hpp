#pragma once
// The stand-in for the mesh pipeline's instance data that the phase benches batch with: a
// 160-byte record per entity, found through a hash map as the mesh instance table does, for
// kItems entities.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/render_phase/phase.hpp"

namespace phase_bench {

using quorvel_ecs::entity::Entity;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::sync_world::MainEntity;
namespace gp = quorvel_render::batching::gpu_preprocessing;

inline constexpr std::uint32_t kItems = 10'000;

// A 160-byte record, as the mesh uniform is.
struct Instance {
  static constexpr std::size_t SIZE = 160;
  std::array<float, 40> data{};
  void encode(std::byte* out) const { std::memcpy(out, data.data(), SIZE); }
};

// Per-entity lookups through a hash map, as the mesh pipeline's instance table does.
struct Param {
  std::unordered_map<std::uint64_t, std::uint32_t> inputs;
};
struct Provider {
  using Param = phase_bench::Param;
  using CompareData = std::uint32_t;
  static std::optional<std::uint32_t> get_binned_index(const Param& p, MainEntity e) {
    auto it = p.inputs.find(e.entity.to_bits());
    if (it == p.inputs.end()) return std::nullopt;
    return it->second;
  }
  static std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> get_index_and_compare_data(
      const Param& p, MainEntity e) {
    auto i = get_binned_index(p, e);
    if (!i) return std::nullopt;
    return std::pair{*i, std::optional<std::uint32_t>(*i % 100)};
  }
  static std::optional<Instance> get_binned_batch_data(const Param& p, MainEntity e) {
    auto i = get_binned_index(p, e);
    if (!i) return std::nullopt;
    Instance out;
    out.data[0] = float(*i);
    return out;
  }
  static std::optional<std::pair<Instance, std::optional<std::uint32_t>>> get_batch_data(const Param& p, MainEntity e) {
    auto i = get_binned_batch_data(p, e);
    if (!i) return std::nullopt;
    return std::pair{*i, std::optional<std::uint32_t>(std::uint32_t(i->data[0]) % 100)};
  }
  static std::optional<std::uint32_t> get_batch_indirect_parameters_index(const Param&,
                                                                          gp::IndirectParametersBuffer& buffer,
                                                                          MainEntity, std::uint32_t first) {
    return buffer.push({36, 0, 0, 0, first});
  }
};

inline EntityPair pair_of(std::uint32_t i) {
  return {Entity::from_raw_parts(i + kItems, 1), MainEntity{Entity::from_raw_parts(i, 1)}};
}

inline const Param& param() {
  static Param p = [] {
    Param p;
    for (std::uint32_t i = 0; i < kItems; ++i) p.inputs[pair_of(i).main_entity.entity.to_bits()] = i;
    return p;
  }();
  return p;
}

}  // namespace phase_bench
