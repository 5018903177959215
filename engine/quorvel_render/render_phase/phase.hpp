#pragma once
// Per-view phase storage: binned phases group items by bin key (order free), sorted phases keep
// items in draw order. Both are filled by queue systems and turned into draws by batching.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_render/render_phase/unbatchable.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_phase::phase {

using quorvel_ecs::entity::Entity;
using quorvel_render::sync_world::MainEntity;

using DrawExtraIndex = PhaseItemExtraIndex;

struct EntityPair {
  Entity entity;
  MainEntity main_entity;
  bool operator==(const EntityPair&) const = default;
};

struct InstanceRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const InstanceRange&) const = default;
};

enum class BinnedEntityKind : std::uint8_t { Batchable, Unbatchable };

struct BinnedBatch {
  EntityPair lead_entity;
  InstanceRange instance_range;
  DrawExtraIndex extra_index;
  bool operator==(const BinnedBatch&) const = default;
};

struct UnbatchableBin {
  std::vector<EntityPair> entities;
  UnbatchableIndexSet indices;
};

[[noreturn]] inline void missing_bin() { quorvel_utils::panic("no entry found for key"); }

// Key needs ==, < and a std::hash specialisation.
template <typename Key>
class BinnedRenderPhase {
 public:
  using BinKey = Key;
  // Most bins are one draw, so the common case holds a single batch.
  using BatchSet = std::vector<BinnedBatch>;

  std::vector<Key> batchable_keys;
  std::vector<Key> unbatchable_keys;
  std::unordered_map<Key, std::vector<EntityPair>> batchable_bins;
  std::unordered_map<Key, UnbatchableBin> unbatchable_bins;
  std::vector<std::pair<Key, EntityPair>> non_mesh_entries;
  std::vector<BatchSet> bin_batches;

  void add(const Key& key, EntityPair entity, BinnedEntityKind kind) {
    if (kind == BinnedEntityKind::Batchable) {
      auto [it, inserted] = batchable_bins.try_emplace(key);
      if (inserted) batchable_keys.push_back(key);
      it->second.push_back(entity);
    } else {
      auto [it, inserted] = unbatchable_bins.try_emplace(key);
      if (inserted) unbatchable_keys.push_back(key);
      it->second.entities.push_back(entity);
    }
  }

  // Each key stands once per list, so an unstable sort is exact.
  void sort() {
    std::sort(batchable_keys.begin(), batchable_keys.end());
    std::sort(unbatchable_keys.begin(), unbatchable_keys.end());
  }

  bool is_empty() const { return batchable_keys.empty() && unbatchable_keys.empty() && non_mesh_entries.empty(); }

  void clear() {
    batchable_keys.clear();
    unbatchable_keys.clear();
    batchable_bins.clear();
    unbatchable_bins.clear();
    non_mesh_entries.clear();
    bin_batches.clear();
  }

  std::vector<EntityPair>& batchable_bin(const Key& key) {
    auto it = batchable_bins.find(key);
    if (it == batchable_bins.end()) missing_bin();
    return it->second;
  }
  UnbatchableBin& unbatchable_bin(const Key& key) {
    auto it = unbatchable_bins.find(key);
    if (it == unbatchable_bins.end()) missing_bin();
    return it->second;
  }
  const UnbatchableBin& unbatchable_bin(const Key& key) const {
    auto it = unbatchable_bins.find(key);
    if (it == unbatchable_bins.end()) missing_bin();
    return it->second;
  }
};

// The one form of every binned phase item (3D, prepass, deferred, 2D): built on the fly from its
// bin and batch, it never lives in a list. Self is the item kind, a thin instantiation, so each
// kind has its own draw functions and phases; Key carries `pipeline` and `draw_function`.
template <class Self, class Key>
struct BinnedPhaseItem {
  using BinKey = Key;
  Key key;
  EntityPair entity;
  InstanceRange instance_range;
  DrawExtraIndex extra_index = DrawExtraIndex::none();

  static Self from_binned(const Key& key, EntityPair entity, InstanceRange range, DrawExtraIndex extra) {
    Self item;
    item.key = key;
    item.entity = entity;
    item.instance_range = range;
    item.extra_index = extra;
    return item;
  }
  MainEntity main_entity() const { return entity.main_entity; }
  auto cached_pipeline() const { return key.pipeline; }
  auto draw_function() const { return key.draw_function; }
};

// Item needs fields `entity` (EntityPair), `instance_range`, `extra_index`.
template <typename Item>
struct SortedRenderPhase {
  std::vector<Item> items;
  void add(Item item) { items.push_back(std::move(item)); }
  void clear() { items.clear(); }
};

struct EntityKeyHash {
  std::size_t operator()(Entity e) const { return quorvel_ecs::entity::EntityHash{}(e); }
};

// The phases of every view, by the view's render-world entity.
template <typename Phase>
struct ViewPhaseMap {
  std::unordered_map<Entity, Phase, EntityKeyHash> phases;
  Phase* get(Entity view) {
    auto it = phases.find(view);
    return it == phases.end() ? nullptr : &it->second;
  }
  // Empties the view's phase in place, keeping its storage, or starts an empty one.
  void insert_or_clear(Entity view) {
    auto [it, inserted] = phases.try_emplace(view);
    if (!inserted) it->second.clear();
  }
  template <typename Keep>
  void retain(const Keep& keep) {
    std::erase_if(phases, [&](const auto& entry) { return !keep(entry.first); });
  }
};

// P::BinKey is the phase's bin key type.
template <typename P>
struct ViewBinnedRenderPhases : ViewPhaseMap<BinnedRenderPhase<typename P::BinKey>> {};

template <typename P>
struct ViewSortedRenderPhases : ViewPhaseMap<SortedRenderPhase<P>> {};

template <typename P>
void sort_binned_phases(ViewBinnedRenderPhases<P>& phases) {
  for (auto& [view, phase] : phases.phases) phase.sort();
}

}  // namespace quorvel_render::render_phase::phase

namespace quorvel_render::render_phase {
using phase::BinnedBatch;
using phase::BinnedEntityKind;
using phase::BinnedPhaseItem;
using phase::BinnedRenderPhase;
using phase::DrawExtraIndex;
using phase::EntityPair;
using phase::InstanceRange;
using phase::SortedRenderPhase;
using phase::UnbatchableBin;
using phase::ViewBinnedRenderPhases;
using phase::ViewSortedRenderPhases;
}  // namespace quorvel_render::render_phase

QUORVEL_TYPE_TEMPLATE(quorvel_render::render_phase::ViewBinnedRenderPhases);
QUORVEL_TYPE_TEMPLATE(quorvel_render::render_phase::ViewSortedRenderPhases);
