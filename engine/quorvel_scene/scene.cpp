/*
 * Copies the resources and entities of the scene's own world into `target`. Resources go first.
 * Then each scene entity is tied to a world entity through `mapping`, and only after that are
 * components written, so a reference into a later archetype can already be resolved. Types are
 * resolved to `Column`s once per archetype; for each entity the values are read, built in one
 * reused `RowBuffer` and inserted together. Both walks over the archetypes must keep the same
 * order, because `spawned` is matched by position. An error ends the copy and leaves what was
 * already written.
 */
#include "quorvel_scene/scene.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/world_contents.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_scene::scene {

using quorvel_ecs::ComponentId;
using quorvel_ecs::Entity;
using quorvel_ecs::reflect::EntityRefRemapOps;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectedResourceOps;
using quorvel_hierarchy::components::parent::Parent;
using quorvel_reflect::ReflectFromPtr;
using quorvel_reflect::TypeRegistration;
using quorvel_utils::Err;

namespace {
// Component types are known to the registry by their full type path, which is the world's name for them.
const TypeRegistration* registration_for(const quorvel_ecs::World& world, ComponentId id,
                                         const quorvel_reflect::TypeRegistry& registry, const std::string*& name) {
  const quorvel_ecs::component::ComponentInfo* info = world.components().try_get_info(id);
  if (!info) quorvel_utils::panic("component_ids in archetypes should have ComponentInfo");
  if (!info->type_id()) quorvel_utils::panic("reflected resources must have a type_id");
  // Set before the lookup, so that the caller can name the type in its error when the result is
  // null.
  name = &info->name();
  return registry.get_with_type_path(info->name());
}

// The row buffer's least alignment; a row of more aligned components gets theirs.
constexpr std::size_t kRowAlign = 64;

// How one component type of the current archetype is carried over. `drop`, `offset` and `copy`
// have a meaning only when `target_id` is set.
struct Column {
  ComponentId source_id = 0;
  const ReflectedComponentOps* ops = nullptr;
  const EntityRefRemapOps* remap = nullptr;
  std::optional<ComponentId> target_id = std::nullopt;  // none: written one by one
  quorvel_ecs::storage::DropFn drop = nullptr;
  std::size_t offset = 0;                      // in the row buffer
  void (*copy)(void*, const void*) = nullptr;  // none: built from a reflected clone
};

// One source component: its address when copied as is, else its reflected clone.
struct SourceValue {
  // Points into the `columns` vector, which must not grow or be cleared while values are in use.
  const Column* column;
  const void* raw;
  quorvel_reflect::Box reflected;
};

// One entity's new components, built in place and inserted with one archetype move.
class RowBuffer {
 public:
  RowBuffer() = default;
  // The buffer owns raw storage and the values in it; a copy would drop and free both twice.
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  ~RowBuffer() {
    // Pending values live in `bytes_`, so they are dropped before it is freed.
    drop_pending();
    if (bytes_) ::operator delete(bytes_, std::align_val_t(align_));
  }

  // Keeps the pending values' storage: called only while none are pending.
  void reserve(std::size_t size, std::size_t align) {
    // Size and alignment only ever grow. After 200 bytes at 64, a request for 120 at 128 allocates
    // 200 bytes at 128. The old bytes are freed without being moved, hence the rule above.
    if (size <= capacity_ && align <= align_) return;
    if (bytes_) ::operator delete(bytes_, std::align_val_t(align_));
    align_ = std::max(align, align_);
    capacity_ = std::max(size, capacity_);
    bytes_ = static_cast<std::byte*>(::operator new(capacity_, std::align_val_t(align_)));
  }
  void* slot(std::size_t offset) { return bytes_ + offset; }
  bool holds(ComponentId id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  void push(ComponentId id, void* value, quorvel_ecs::storage::DropFn drop) {
    ids_.push_back(id);
    values_.push_back(value);
    drops_.push_back(drop);
  }
  // The world moves the values out: from here on they are forgotten, not dropped.
  void insert_into(quorvel_ecs::world::EntityWorldMut& entity) {
    if (ids_.empty()) return;
    entity.insert_by_ids(ids_, values_);
    forget();
  }

 private:
  void drop_pending() {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // A null drop function means that the value needs no destruction.
      if (drops_[i]) drops_[i](values_[i]);
    }
    forget();
  }
  // Forgets the values but keeps the storage, which the next entity's row reuses.
  void forget() {
    ids_.clear();
    values_.clear();
    drops_.clear();
  }

  std::byte* bytes_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t align_ = kRowAlign;
  std::vector<ComponentId> ids_;
  std::vector<void*> values_;
  std::vector<quorvel_ecs::storage::DropFn> drops_;
};

}  // namespace

quorvel_utils::Result<void, SceneWriteError> Scene::copy_into_world(
    quorvel_ecs::World& target, EntityMapping& mapping, const quorvel_ecs::reflect::AppTypeRegistry& app_registry,
    RootLinks* links) const {
  auto registry = app_registry.read();
  const quorvel_ecs::World& source = *world;
  namespace contents = quorvel_ecs::reflect::world_contents;

  for (ComponentId id : contents::present_resources(source)) {
    const std::string* name = nullptr;
    const TypeRegistration* registration = registration_for(source, id, *registry, name);
    if (!registration) return Err(SceneWriteError(scene_write_error::UnregisteredType{*name}));
    const ReflectedResourceOps* ops = registration->data<ReflectedResourceOps>();
    if (!ops) {
      return Err(SceneWriteError(scene_write_error::UnregisteredResource{registration->type_info().type_path()}));
    }
    // Copied from world to world without `mapping`, so entity references inside resources are not
    // rewritten here.
    ops->copy_between_worlds(source, target, *registry);
  }

  const quorvel_ecs::archetype::ArchetypeRegistry& archetypes = contents::archetypes(source);
  // The world entity of each scene entity, in the order the components are written below.
  std::vector<Entity> spawned;
  std::size_t total = 0;
  for (std::size_t a = 0; a < archetypes.len(); ++a)
    total += archetypes[quorvel_ecs::entity::ArchetypeId(a)].members().size();
  spawned.reserve(total);
  mapping.reserve(mapping.size() + total);
  for (std::size_t a = 0; a < archetypes.len(); ++a) {
    for (const quorvel_ecs::archetype::ArchetypeMember& member :
         archetypes[quorvel_ecs::entity::ArchetypeId(a)].members()) {
      // The placeholder makes one lookup do for both cases and is replaced at once when the entry
      // is new. A known entry is kept even if its entity is gone; the component pass skips that
      // one.
      auto [it, fresh] = mapping.try_emplace(member.entity, quorvel_ecs::PLACEHOLDER);
      if (fresh) it->second = target.spawn_empty().id();
      // Known entities are pushed too, so that there is exactly one entry for each scene entity.
      spawned.push_back(it->second);
    }
  }

  std::vector<Column> columns;
  std::vector<SourceValue> values;
  RowBuffer row;
  std::optional<ComponentId> parent_id;
  // A set `parent_id` also serves as the sign that links were asked for.
  if (links) parent_id = target.register_component<Parent>();
  const std::string_view parent_path = quorvel_utils::type_path<Parent>();

  // `k` counts entities across all archetypes and is not reset. With archetypes of 2, 0 and 3
  // members, the third starts at `spawned[2]`.
  for (std::size_t a = 0, k = 0; a < archetypes.len(); ++a) {
    const quorvel_ecs::archetype::Archetype& archetype = archetypes[quorvel_ecs::entity::ArchetypeId(a)];
    const quorvel_ecs::archetype::ArchetypeMembers members = archetype.members();
    // `members[0]` is read below, so an empty archetype has to be left here. Its component types
    // are then not looked up and cannot cause an error.
    if (members.empty()) continue;
    // Resolved once per archetype rather than per entity.
    columns.clear();
    std::size_t row_size = 0;
    std::size_t row_align = kRowAlign;
    bool links_roots = parent_id.has_value();
    for (ComponentId id : archetype.component_ids()) {
      const std::string* name = nullptr;
      const TypeRegistration* registration = registration_for(source, id, *registry, name);
      if (!registration) return Err(SceneWriteError(scene_write_error::UnregisteredType{*name}));
      const ReflectedComponentOps* ops = registration->data<ReflectedComponentOps>();
      if (!ops) {
        return Err(SceneWriteError(scene_write_error::UnregisteredComponent{registration->type_info().type_path()}));
      }
      // Entities that have a `Parent` inside the scene keep it; only the others are scene roots.
      // One check covers the archetype, since its entities share the same component types.
      if (*name == parent_path) links_roots = false;
      Column column{.source_id = id, .ops = ops, .remap = registration->data<EntityRefRemapOps>()};
      if (ops->register_component && ops->construct_into) {
        column.target_id = ops->register_component(target);
        const quorvel_ecs::component::ComponentInfo& info = target.components().get_info(*column.target_id);
        row_align = std::max(row_align, info.layout().align);
        column.drop = info.drop_fn();
        // Rounds up to the component's alignment. With 13 bytes used and an alignment of 8, the
        // offset is (13 + 7) / 8 * 8 = 16; a size of 12 then makes the row 28 bytes long. The
        // buffer must have the largest alignment of the row for such offsets to hold.
        column.offset = (row_size + info.layout().align - 1) / info.layout().align * info.layout().align;
        row_size = column.offset + info.layout().size;
        // A plain copy stands in for the reflected clone when the source column really holds the registered type.
        const ReflectFromPtr* from_ptr = registration->data<ReflectFromPtr>();
        // A component with entity references needs a clone that can be rewritten, so it is never
        // copied raw.
        if (!column.remap && from_ptr && from_ptr->copy_construct) {
          const Entity first = members[0].entity;
          quorvel_reflect::Box view = quorvel_ecs::reflect::component::reflect_component(*ops, source, first);
          // The first entity answers for the whole column. Equal addresses show that the view is
          // the stored object itself and not a value made from it; otherwise the clone path is
          // used.
          if (view && view->concrete_address(registration->type_id()) == source.get_by_id(first, id)) {
            column.copy = from_ptr->copy_construct;
          }
        }
      }
      columns.push_back(column);
    }
    std::size_t parent_offset = 0;
    if (links_roots) {
      // The added `Parent` takes the end of the row, after all columns.
      parent_offset = (row_size + alignof(Parent) - 1) / alignof(Parent) * alignof(Parent);
      row_size = parent_offset + sizeof(Parent);
    }
    // Nothing is pending here, because each entity's row is inserted before the loop moves on.
    row.reserve(row_size, row_align);
    for (std::size_t m = 0; m < members.size(); ++m, ++k) {
      const Entity scene_entity = members[m].entity;
      const Entity world_entity = spawned[k];
      // Everything is read (and remapped) before the entity is looked up, as a reflected copy would be.
      values.clear();
      for (const Column& column : columns) {
        if (column.copy) {
          const void* value = source.get_by_id(scene_entity, column.source_id);
          if (value) values.push_back({&column, value, nullptr});
          continue;
        }
        quorvel_reflect::Box view =
            quorvel_ecs::reflect::component::reflect_component(*column.ops, source, scene_entity);
        if (!view) continue;
        quorvel_reflect::Box value = view->clone_value();
        // Only the clone is rewritten; the scene keeps its own ids for the next copy.
        if (column.remap) {
          quorvel_ecs::reflect::entity_remap::with_entity_reference_remapper(
              target, mapping,
              [&](quorvel_ecs::reflect::EntityMapper& mapper) { column.remap->remap_entities(*value, mapper); });
        }
        values.push_back({&column, nullptr, std::move(value)});
      }
      // A mapped entity despawned since an earlier copy is skipped.
      std::optional<quorvel_ecs::world::EntityWorldMut> entity = target.get_entity_mut(world_entity);
      // `k` still advances, so the following entities keep their places in `spawned`.
      if (!entity) continue;
      // New components go in with one archetype move; those the entity has take the value.
      for (SourceValue& value : values) {
        const Column& column = *value.column;
        // On a first copy most values take this branch. On a repeat with the same mapping the
        // entity already has the component, and the value is applied over it below.
        if (column.target_id && !entity->contains_id(*column.target_id) && !row.holds(*column.target_id)) {
          void* slot = row.slot(column.offset);
          if (value.raw) {
            column.copy(slot, value.raw);
          } else {
            column.ops->construct_into(slot, *value.reflected, target, *registry);
          }
          // Pushed only once the value is built, so the buffer never drops a slot that holds no
          // object.
          row.push(*column.target_id, slot, column.drop);
        } else {
          // Earlier values go in first, so that the direct write finds them on the entity and no
          // pending value can replace it afterwards.
          row.insert_into(*entity);
          if (value.raw) {
            // A raw value has no reflected form yet, and the direct write needs one.
            quorvel_reflect::Box view =
                quorvel_ecs::reflect::component::reflect_component(*column.ops, source, scene_entity);
            column.ops->apply_or_insert(*entity, *view, *registry);
          } else {
            column.ops->apply_or_insert(*entity, *value.reflected, *registry);
          }
        }
      }
      // An entity that already has a `Parent` keeps it and is not reported, so a repeated copy
      // does not list the same root again.
      if (links_roots && !entity->contains_id(*parent_id) && !row.holds(*parent_id)) {
        void* slot = row.slot(parent_offset);
        static_assert(std::is_trivially_destructible_v<Parent>);
        ::new (slot) Parent{links->parent};
        // The assertion above is what allows the null drop function.
        row.push(*parent_id, slot, nullptr);
        // Only the child's side of the link is written here; the list tells the caller which
        // entities now name `links->parent`.
        links->roots.push_back(world_entity);
      }
      // Must happen before the next entity, which builds its values in the same slots.
      row.insert_into(*entity);
      // The rest of the archetype most likely lands where the first entity did.
      if (m == 0) entity->reserve_alike(members.size() - 1);
    }
  }
  return {};
}

}  // namespace quorvel_scene::scene
