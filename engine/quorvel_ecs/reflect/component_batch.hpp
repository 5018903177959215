#pragma once
// Components built from reflected values and inserted into one entity together, with one
// archetype move, instead of one insertion per component.
#include <cstddef>
#include <vector>

#include "quorvel_ecs/reflect/component.hpp"

namespace quorvel_ecs::reflect::component_batch {

class ReflectedComponentBatch {
 public:
  explicit ReflectedComponentBatch(world::World& world) : world_(&world) {}
  ReflectedComponentBatch(const ReflectedComponentBatch&) = delete;
  ReflectedComponentBatch& operator=(const ReflectedComponentBatch&) = delete;
  // Drops the values that were never inserted.
  ~ReflectedComponentBatch();

  // Builds component `id` (what `ops.register_component` gives in the world) from the value
  // at once, as `ops.insert` would; a value it cannot build stops the program as there. An id
  // already pushed stops the program when inserted: check `contains` first.
  void push(ComponentId id, const ReflectedComponentOps& ops, const quorvel_reflect::ReflectedValue& value,
            const quorvel_reflect::TypeRegistry& registry);
  bool empty() const { return ids_.empty(); }
  bool contains(ComponentId id) const;
  // Inserts every value pushed since the last insertion into the entity of the same world.
  void insert_into(world::EntityWorldMut& entity);
  // Drops the values pushed since the last insertion.
  void clear();

 private:
  void grow(std::size_t at_least, std::size_t align);

  world::World* world_;
  std::vector<ComponentId> ids_;
  std::vector<std::size_t> offsets_;
  std::vector<void*> values_;
  std::byte* buffer_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::size_t align_ = 64;  // at least every pushed value's
};

}  // namespace quorvel_ecs::reflect::component_batch

namespace quorvel_ecs::reflect {
using component_batch::ReflectedComponentBatch;
}
