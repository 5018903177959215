#pragma once
// Dense sets keyed by small integer ids, and the per-entity storage of sparse-set components.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/table/column.hpp"

namespace quorvel_ecs::storage::sparse_set {

// Values in insertion order; a sparse entry is 0 (absent) or the complement of the position.
template <class K, class V>
class SparseSet {
 public:
  // Replaces the value in place when the key is present.
  V& insert(K key, V value) {
    if (V* existing = get_mut(key)) {
      *existing = std::move(value);
      return *existing;
    }
    if (size_t(key) >= sparse_.size()) sparse_.resize(size_t(key) + 1, 0);
    sparse_[size_t(key)] = ~size_t(dense_.size());
    indices_.push_back(key);
    dense_.push_back(std::move(value));
    return dense_.back();
  }
  const V* get(K key) const {
    if (size_t(key) >= sparse_.size() || sparse_[size_t(key)] == 0) return nullptr;
    return &dense_[~sparse_[size_t(key)]];
  }
  V* get_mut(K key) {
    if (size_t(key) >= sparse_.size() || sparse_[size_t(key)] == 0) return nullptr;
    return &dense_[~sparse_[size_t(key)]];
  }
  template <class F>
  V& get_or_insert_with(K key, F&& make) {
    if (V* v = get_mut(key)) return *v;
    return insert(key, make());
  }
  bool contains(K key) const { return get(key) != nullptr; }
  size_t len() const { return dense_.size(); }
  bool is_empty() const { return dense_.empty(); }
  const std::vector<V>& values() const { return dense_; }
  std::vector<V>& values_mut() { return dense_; }
  const std::vector<K>& indices() const { return indices_; }
  // Position of a key in dense order.
  std::optional<size_t> position(K key) const {
    if (size_t(key) >= sparse_.size() || sparse_[size_t(key)] == 0) return std::nullopt;
    return ~sparse_[size_t(key)];
  }

 private:
  std::vector<V> dense_;
  std::vector<K> indices_;
  std::vector<size_t> sparse_;
};

// The values of one sparse-set component, keyed by entity index.
class ComponentSparseSet {
 public:
  ComponentSparseSet(const component::ComponentInfo& info, size_t capacity);

  // Takes ownership of the value at `src`; replaces (dropping the old value) when present.
  void insert(Entity entity, void* src, Tick tick);
  bool remove(Entity entity);
  // Moves the removed value into `dst`; false when the entity had none.
  bool remove_and_forget_into(Entity entity, void* dst);
  void* get(Entity entity) const {
    auto p = dense_index(entity.index());
    return p ? dense_.get(*p) : nullptr;
  }
  std::optional<ComponentTicks> get_ticks(Entity entity) {
    auto p = dense_index(entity.index());
    if (!p) return std::nullopt;
    return ComponentTicks{dense_.added_tick(*p), dense_.changed_tick(*p)};
  }
  Tick* get_changed_tick(Entity entity) {
    auto p = dense_index(entity.index());
    return p ? &dense_.changed_tick(*p) : nullptr;
  }
  Tick* get_added_tick(Entity entity) {
    auto p = dense_index(entity.index());
    return p ? &dense_.added_tick(*p) : nullptr;
  }
  bool contains(Entity entity) const { return dense_index(entity.index()).has_value(); }
  void check_change_ticks(Tick now) { dense_.clamp_ticks(now); }
  size_t len() const { return dense_.len(); }
  bool is_empty() const { return len() == 0; }
  size_t sparse_len() const { return sparse_.size(); }
  const std::vector<uint32_t>& entities() const { return entities_; }
  const table::Column& column() const { return dense_; }
  size_t value_capacity() const { return dense_.data().capacity(); }

 private:
  struct Slot {
    uint32_t present = 0;
    uint32_t position = 0;
  };
  std::optional<size_t> dense_index(uint32_t index) const {
    if (index >= sparse_.size() || !sparse_[index].present) return std::nullopt;
    return sparse_[index].position;
  }
  void remove_slot(uint32_t index, size_t p);

  table::Column dense_;
  std::vector<uint32_t> entities_;
  std::vector<Slot> sparse_;
};

class SparseSets {
 public:
  ComponentSparseSet& get_or_insert(const component::ComponentInfo& info);
  ComponentSparseSet* get_mut(ComponentId id) { return sets_.get_mut(id); }
  const ComponentSparseSet* get(ComponentId id) const { return sets_.get(id); }
  size_t len() const { return sets_.len(); }
  void check_change_ticks(Tick now);

 private:
  SparseSet<ComponentId, ComponentSparseSet> sets_;
};

}  // namespace quorvel_ecs::storage::sparse_set
