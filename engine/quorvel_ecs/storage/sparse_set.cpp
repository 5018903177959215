/*
 * Keeps one component's values packed in a column, with the owners' entity indices in a parallel
 * list and a sparse array that turns an entity index into a dense position. An insert replaces in
 * place or appends; a removal fills the hole with the last element and repoints that element's
 * slot. SparseSets holds one such set per component id, made on first request.
 */
#include "quorvel_ecs/storage/sparse_set.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::storage::sparse_set {

ComponentSparseSet::ComponentSparseSet(const component::ComponentInfo& info, size_t capacity)
    : dense_(info.layout(), info.drop_fn(), info.relocate_fn(), capacity) {
  entities_.reserve(capacity);
}

void ComponentSparseSet::insert(Entity entity, void* src, Tick tick) {
  uint32_t index = entity.index();
  if (auto p = dense_index(index)) {
    dense_.replace(*p, src, tick);
    return;
  }
  size_t p = dense_.len();
  dense_.push(src, ComponentTicks{tick, tick});
  entities_.push_back(index);
  if (index >= sparse_.size()) {
    size_t needed = size_t(index) + 1;
    // Growth at least doubles: with capacity 8 and index 9, ten slots are needed and 16 are
    // reserved.
    size_t grown = sparse_.capacity() * 2;
    if (grown < 4) grown = 4;
    if (sparse_.capacity() < needed) sparse_.reserve(needed > grown ? needed : grown);
    sparse_.resize(needed);
  }
  sparse_[index] = Slot{1, uint32_t(p)};
}

void ComponentSparseSet::remove_slot(uint32_t index, size_t p) {
  sparse_[index].present = 0;
  size_t last = entities_.size() - 1;
  entities_[p] = entities_[last];
  entities_.pop_back();
  // When the removed element was itself the last, nothing moved and p is now past the end of
  // entities_.
  if (p != last) sparse_[entities_[p]].position = uint32_t(p);
}

bool ComponentSparseSet::remove(Entity entity) {
  auto p = dense_index(entity.index());
  if (!p) return false;
  remove_slot(entity.index(), *p);
  dense_.swap_remove(*p);
  return true;
}

bool ComponentSparseSet::remove_and_forget_into(Entity entity, void* dst) {
  auto p = dense_index(entity.index());
  if (!p) return false;
  remove_slot(entity.index(), *p);
  dense_.swap_remove_and_forget_into(*p, dst);
  return true;
}

ComponentSparseSet& SparseSets::get_or_insert(const component::ComponentInfo& info) {
  if (ComponentSparseSet* set = sets_.get_mut(info.id())) return *set;
  // Adding a set can reallocate the vector of sets, so a reference returned earlier must not be
  // kept across this call.
  return sets_.insert(info.id(), ComponentSparseSet(info, 64));
}

void SparseSets::check_change_ticks(Tick now) {
  for (ComponentSparseSet& set : sets_.values_mut()) set.check_change_ticks(now);
}

}  // namespace quorvel_ecs::storage::sparse_set
