/*
 * Supplies the types with which the phase and batching templates are instantiated in tests. A
 * phase groups entities by bin key, batching asks the provider for each main entity's data in a
 * plain map, and the finished batch becomes an item again through its key. Entities must therefore
 * be numbered alike in the map and in the phase; an entity absent from the map yields nothing.
 */
#pragma once
// A small phase item, bin key and batch-data provider for the phase and batching tests.
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/render_phase/phase.hpp"

namespace phase_test {

using quorvel_ecs::entity::Entity;
using quorvel_render::render_phase::DrawExtraIndex;
using quorvel_render::render_phase::EntityPair;
using quorvel_render::render_phase::InstanceRange;
using quorvel_render::sync_world::MainEntity;

// The defaulted ordering compares members in declaration order: pipeline, then draw function, then
// mesh. Reordering them changes how bins sort.
struct TestBinKey {
  std::uint64_t pipeline = 0;
  std::uint32_t draw_function = 0;
  std::uint32_t mesh = 0;
  bool operator==(const TestBinKey&) const = default;
  auto operator<=>(const TestBinKey&) const = default;
};

struct TestItem {
  using BinKey = TestBinKey;
  static constexpr bool ALLOWS_AUTO_BATCHING = true;
  EntityPair entity;
  std::uint64_t pipeline = 0;
  std::uint32_t draw_function = 0;
  std::uint32_t mesh = 0;
  float distance = 0.0f;
  InstanceRange instance_range{0, 1};
  DrawExtraIndex extra_index = DrawExtraIndex::none();
  // Fills the aggregate by position, so it must follow the member order of TestItem. Binned items
  // have no distance and get 0.
  static TestItem from_binned(const TestBinKey& key, EntityPair e, InstanceRange r, DrawExtraIndex x) {
    return TestItem{e, key.pipeline, key.draw_function, key.mesh, 0.0f, r, x};
  }
};

// Its constant hides the inherited one, so templates that read the flag from the item type see
// false.
struct TestNoAutoItem : TestItem {
  static constexpr bool ALLOWS_AUTO_BATCHING = false;
};

// SIZE must equal what `encode` writes, two 4-byte values; `out` needs room for 8 bytes.
struct TestInstance {
  static constexpr std::size_t SIZE = 8;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  void encode(std::byte* out) const {
    std::memcpy(out, &a, 4);
    std::memcpy(out + 4, &b, 4);
  }
};

// Per main entity: input index, instance data, optional compare data (a mesh id) and the
// vertex count of its mesh (for the indirect record). Missing entities have no data.
struct TestParam {
  struct Entry {
    std::uint32_t input = 0;
    std::optional<std::uint32_t> compare;
    bool has_mesh = true;
  };
  std::unordered_map<std::uint64_t, Entry> entries;
};

struct TestProvider {
  using Param = TestParam;
  using BatchData = TestInstance;
  using BatchInput = TestInstance;
  using CompareData = std::uint32_t;
  static const TestParam::Entry* find(const Param& p, MainEntity e) {
    auto it = p.entries.find(e.entity.to_bits());
    return it == p.entries.end() ? nullptr : &it->second;
  }
  static std::optional<std::uint32_t> get_binned_index(const Param& p, MainEntity e) {
    const auto* entry = find(p, e);
    if (!entry) return std::nullopt;
    return entry->input;
  }
  // The outer optional is empty when the entity is unknown, the inner one when it is known but has
  // no compare data.
  static std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> get_index_and_compare_data(
      const Param& p, MainEntity e) {
    const auto* entry = find(p, e);
    if (!entry) return std::nullopt;
    return std::pair{entry->input, entry->compare};
  }
  static std::optional<TestInstance> get_binned_batch_data(const Param& p, MainEntity e) {
    const auto* entry = find(p, e);
    if (!entry) return std::nullopt;
    return TestInstance{entry->input, 0};
  }
  static std::optional<std::pair<TestInstance, std::optional<std::uint32_t>>> get_batch_data(const Param& p,
                                                                                             MainEntity e) {
    const auto* entry = find(p, e);
    if (!entry) return std::nullopt;
    return std::pair{TestInstance{entry->input, 0}, entry->compare};
  }
  static std::optional<std::uint32_t> get_batch_indirect_parameters_index(
      const Param& p, quorvel_render::batching::gpu_preprocessing::IndirectParametersBuffer& buffer, MainEntity e,
      std::uint32_t first_slot) {
    const auto* entry = find(p, e);
    if (!entry || !entry->has_mesh) return std::nullopt;
    // The slot is written twice because the first instance is the fourth value of a non-indexed
    // record and the fifth of an indexed one. Slot 7 gives {3, 0, 0, 7, 7}, with the instance
    // count starting at 0.
    return buffer.push({3, 0, 0, first_slot, first_slot});
  }
};

inline Entity entity(std::uint32_t index) { return Entity::from_raw_parts(index, 1); }
// pair(4) has render entity 1004 and main entity 4, so confusing the two misses in TestParam.
inline EntityPair pair(std::uint32_t index) { return EntityPair{entity(index + 1000), MainEntity{entity(index)}}; }

}  // namespace phase_test

QUORVEL_TYPE(phase_test::TestItem);
QUORVEL_TYPE(phase_test::TestNoAutoItem);
QUORVEL_TYPE(phase_test::TestInstance);
QUORVEL_TYPE(phase_test::TestParam);
QUORVEL_TYPE(phase_test::TestProvider);

template <>
struct std::hash<phase_test::TestBinKey> {
  std::size_t operator()(const phase_test::TestBinKey& k) const {
    // Different keys may collide, as {0, 1, 0} and {0, 0, 7} both give 7; equality then separates
    // them.
    return std::hash<std::uint64_t>{}(k.pipeline * 31 + k.draw_function * 7 + k.mesh);
  }
};
