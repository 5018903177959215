#pragma once
// Records keyed by render-world entity: dense lists in insertion order and an index array by
// entity index, so a look-up is two array reads and clearing keeps every list's storage.
#include <cstdint>
#include <utility>
#include <vector>

#include "quorvel_ecs/entity.hpp"

namespace quorvel_ui::render::sparse_set {

using quorvel_ecs::Entity;

template <class T>
class EntitySparseSet {
 public:
  // Under an index already present the record is overwritten in place.
  void insert(Entity key, T value) {
    const std::uint32_t index = key.index();
    if (index >= sparse_.size()) sparse_.resize(std::size_t(index) + 1, kNone);
    std::uint32_t& at = sparse_[index];
    if (at != kNone) {
      keys_[at] = key;
      values_[at] = std::move(value);
      return;
    }
    at = std::uint32_t(values_.size());
    keys_.push_back(key);
    values_.push_back(std::move(value));
  }
  // By the entity's index; the generation is not compared.
  const T* get(Entity key) const {
    const std::uint32_t index = key.index();
    if (index >= sparse_.size() || sparse_[index] == kNone) return nullptr;
    return &values_[sparse_[index]];
  }
  void clear() {
    for (const Entity& k : keys_) sparse_[k.index()] = kNone;
    keys_.clear();
    values_.clear();
  }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  const std::vector<Entity>& keys() const { return keys_; }
  const std::vector<T>& values() const { return values_; }

 private:
  static constexpr std::uint32_t kNone = ~0u;
  std::vector<std::uint32_t> sparse_;
  std::vector<Entity> keys_;
  std::vector<T> values_;
};

}  // namespace quorvel_ui::render::sparse_set
