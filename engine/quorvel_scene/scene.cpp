#include "quorvel_scene/scene.hpp"

#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/reflect/component_batch.hpp"
#include "quorvel_ecs/reflect/world_contents.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_scene::scene {

using quorvel_ecs::ComponentId;
using quorvel_ecs::Entity;
using quorvel_ecs::reflect::EntityRefRemapOps;
using quorvel_ecs::reflect::ReflectedComponentOps;
using quorvel_ecs::reflect::ReflectedResourceOps;
using quorvel_reflect::TypeRegistration;
using quorvel_utils::Err;

namespace {
// Component types are known to the registry by their full type path, which is the world's name for them.
const TypeRegistration* registration_for(const quorvel_ecs::World& world, ComponentId id,
                                         const quorvel_reflect::TypeRegistry& registry, const std::string*& name) {
  const quorvel_ecs::component::ComponentInfo* info = world.components().try_get_info(id);
  if (!info) quorvel_utils::panic("component_ids in archetypes should have ComponentInfo");
  if (!info->type_id()) quorvel_utils::panic("reflected resources must have a type_id");
  name = &info->name();
  return registry.get_with_type_path(info->name());
}
}  // namespace

quorvel_utils::Result<void, SceneWriteError> Scene::copy_into_world(
    quorvel_ecs::World& target, EntityMapping& mapping,
    const quorvel_ecs::reflect::AppTypeRegistry& app_registry) const {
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
    ops->copy_between_worlds(source, target, *registry);
  }

  const quorvel_ecs::archetype::ArchetypeRegistry& archetypes = contents::archetypes(source);
  for (std::size_t a = 0; a < archetypes.len(); ++a) {
    for (const quorvel_ecs::archetype::ArchetypeMember& member :
         archetypes[quorvel_ecs::entity::ArchetypeId(a)].members()) {
      if (!mapping.contains(member.entity)) mapping.emplace(member.entity, target.spawn_empty().id());
    }
  }

  quorvel_ecs::reflect::ReflectedComponentBatch batch(target);
  for (std::size_t a = 0; a < archetypes.len(); ++a) {
    const quorvel_ecs::archetype::Archetype& archetype = archetypes[quorvel_ecs::entity::ArchetypeId(a)];
    if (archetype.members().empty()) continue;
    // Resolved once per archetype rather than per entity.
    struct Column {
      const ReflectedComponentOps* ops;
      const EntityRefRemapOps* remap;
      std::optional<ComponentId> target_id;  // none: written one by one
    };
    std::vector<Column> columns;
    for (ComponentId id : archetype.component_ids()) {
      const std::string* name = nullptr;
      const TypeRegistration* registration = registration_for(source, id, *registry, name);
      if (!registration) return Err(SceneWriteError(scene_write_error::UnregisteredType{*name}));
      const ReflectedComponentOps* ops = registration->data<ReflectedComponentOps>();
      if (!ops) {
        return Err(SceneWriteError(scene_write_error::UnregisteredComponent{registration->type_info().type_path()}));
      }
      std::optional<ComponentId> target_id;
      if (ops->register_component && ops->build_into) target_id = ops->register_component(target);
      columns.push_back({ops, registration->data<EntityRefRemapOps>(), target_id});
    }
    std::vector<std::pair<const Column*, quorvel_reflect::Box>> values;
    bool reserved = false;
    for (const quorvel_ecs::archetype::ArchetypeMember& member : archetype.members()) {
      auto mapped = mapping.find(member.entity);
      if (mapped == mapping.end()) quorvel_utils::panic("should have previously spawned an entity");
      const Entity world_entity = mapped->second;
      values.clear();
      for (const Column& column : columns) {
        quorvel_reflect::Box view = column.ops->reflect_from_entity(source, member.entity);
        if (!view) continue;
        quorvel_reflect::Box value = view->clone_value();
        if (column.remap) {
          quorvel_ecs::reflect::entity_remap::with_entity_reference_remapper(
              target, mapping,
              [&](quorvel_ecs::reflect::EntityMapper& mapper) { column.remap->remap_entities(*value, mapper); });
        }
        values.emplace_back(&column, std::move(value));
      }
      // A mapped entity despawned since an earlier copy is skipped.
      std::optional<quorvel_ecs::world::EntityWorldMut> entity = target.get_entity_mut(world_entity);
      if (!entity) continue;
      // New components go in with one archetype move; those the entity has take the value.
      for (const auto& [column, value] : values) {
        const std::optional<ComponentId>& id = column->target_id;
        if (id && !entity->contains_id(*id) && !batch.contains(*id)) {
          batch.push(*id, *column->ops, *value);
        } else {
          batch.insert_into(*entity);
          column->ops->write_reflected(*entity, *value, *registry);
        }
      }
      batch.insert_into(*entity);
      // The rest of the archetype most likely lands where the first entity did.
      if (!reserved) {
        entity->reserve_alike(archetype.members().size() - 1);
        reserved = true;
      }
    }
  }
  return {};
}

}  // namespace quorvel_scene::scene
