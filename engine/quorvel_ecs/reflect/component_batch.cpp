/*
 * Collects component values of different types in one raw, aligned buffer and hands them to an
 * entity in a single insert_by_ids call. ids_ and offsets_ run in parallel, one entry per
 * constructed value, and the batch owns those values until insert_into gives them away. The world
 * must outlive the batch, since even the destructor asks it how to drop what is left.
 */
#include "quorvel_ecs/reflect/component_batch.hpp"

#include <algorithm>
#include <new>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::reflect::component_batch {

ReflectedComponentBatch::~ReflectedComponentBatch() {
  clear();
  if (buffer_) ::operator delete(buffer_, std::align_val_t(align_));
}

void ReflectedComponentBatch::clear() {
  const quorvel_ecs::component::Components& components = world_->components();
  for (std::size_t k = 0; k < ids_.size(); ++k) {
    if (storage::DropFn drop = components.get_info(ids_[k]).drop_fn()) drop(buffer_ + offsets_[k]);
  }
  ids_.clear();
  offsets_.clear();
  used_ = 0;
}

// Values are moved over one by one, as a table column moves them. Their offsets keep their
// alignment, since the new buffer is at least as aligned as the old.
void ReflectedComponentBatch::grow(std::size_t at_least, std::size_t align) {
  // Doubles until the request fits: with a capacity of 256 and 700 bytes needed, it tries 512 and
  // settles on 1024.
  std::size_t capacity = capacity_ ? capacity_ * 2 : 256;
  while (capacity < at_least) capacity *= 2;
  align = std::max(align, align_);
  auto* fresh = static_cast<std::byte*>(::operator new(capacity, std::align_val_t(align)));
  const quorvel_ecs::component::Components& components = world_->components();
  for (std::size_t k = 0; k < ids_.size(); ++k) {
    const quorvel_ecs::component::ComponentInfo& info = components.get_info(ids_[k]);
    storage::relocate_bytes(info.relocate_fn(), info.layout().size, fresh + offsets_[k], buffer_ + offsets_[k]);
  }
  // Relocation has emptied the old buffer, so it is freed without drops. It must be freed with the
  // alignment it was allocated with, which is why align_ is updated only afterwards.
  if (buffer_) ::operator delete(buffer_, std::align_val_t(align_));
  buffer_ = fresh;
  capacity_ = capacity;
  align_ = align;
}

bool ReflectedComponentBatch::contains(ComponentId id) const {
  for (ComponentId c : ids_) {
    if (c == id) return true;
  }
  return false;
}

void ReflectedComponentBatch::push(ComponentId id, const ReflectedComponentOps& ops,
                                   const quorvel_reflect::ReflectedValue& value,
                                   const quorvel_reflect::TypeRegistry& registry) {
  const storage::ItemLayout& layout = world_->components().get_info(id).layout();
  // Rounds the end of the used bytes up to the component's alignment: with 20 bytes used and an
  // alignment of 16, the value goes at 32.
  std::size_t at = (used_ + layout.align - 1) / layout.align * layout.align;
  if (at + layout.size > capacity_ || layout.align > align_) grow(at + layout.size, layout.align);
  ops.construct_into(buffer_ + at, value, *world_, registry);
  // Recorded only after construction, so clear and grow never meet an entry whose value does not
  // exist yet.
  ids_.push_back(id);
  offsets_.push_back(at);
  used_ = at + layout.size;
}

void ReflectedComponentBatch::insert_into(world::EntityWorldMut& entity) {
  if (ids_.empty()) return;
  values_.clear();
  // Addresses are worked out only now because grow may have moved the buffer since a value was
  // pushed; the offsets stay true.
  for (std::size_t offset : offsets_) values_.push_back(buffer_ + offset);
  // The insertion moves the values out: from here on they are forgotten, not dropped.
  std::vector<ComponentId> ids;
  ids.swap(ids_);
  offsets_.clear();
  used_ = 0;
  entity.insert_by_ids(ids, values_);
  // Hands the vector's allocation back for the next round of pushes.
  ids.clear();
  ids_.swap(ids);
}

}  // namespace quorvel_ecs::reflect::component_batch
