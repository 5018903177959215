/*
 * Hooks the parent and child components into the app: `build` hands both types over before the
 * callback that attaches their component operations and entity remapping, then asks for the event
 * queue. `entity_name` stands apart from this and supplies the valid-parent check with the names
 * for its messages.
 */
#include "quorvel_hierarchy/plugins.hpp"

#include "quorvel_core/name.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/events.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_hierarchy {

namespace {
using components::children::Children;
using components::parent::Parent;
using quorvel_ecs::Entity;

// The child list is opaque to reflection, so its entities are reached through the concrete type.
void remap_children(quorvel_reflect::ReflectedValue& value, quorvel_ecs::reflect::EntityMapper& mapper) {
  auto remapped = [&](const Children& children) {
    // Rebuilds the list entry by entry, so the order and number of children stay the same and only
    // the ids change.
    std::vector<Entity> ids;
    ids.reserve(children.size());
    for (Entity e : children) ids.push_back(mapper.map_entity(e));
    return Children{components::children::ChildList(std::span<const Entity>(ids))};
  };
  // A value that really is a `Children` is replaced in place. From another value a `Children` is
  // built, remapped and applied back; if none can be built, the value stays as it was.
  if (Children* concrete = value.try_as_concrete_mut<Children>()) {
    *concrete = remapped(*concrete);
  } else if (std::optional<Children> built = quorvel_reflect::from_reflect<Children>(value)) {
    Children mapped = remapped(*built);
    value.apply(*quorvel_reflect::reflect_view(&mapped));
  }
}

void register_component_ops(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::component_ops;
  registry.register_type_data<Children>(component_ops<Children>());
  registry.register_type_data<Children>(quorvel_ecs::reflect::EntityRefRemapOps{&remap_children});
  registry.register_type_data<Parent>(component_ops<Parent>());
  registry.register_type_data<Parent>(quorvel_ecs::reflect::component::entity_ref_remap_ops());
}
}  // namespace

void HierarchyPlugin::build(quorvel_app::App& app) {
  app.register_type<Children>().register_type<Parent>().register_type_with(&register_component_ops);
  // Leaves an existing queue, and its registry entry, alone.
  app.add_event<events::HierarchyEvent>();
}

}  // namespace quorvel_hierarchy

namespace quorvel_hierarchy::valid_parent_check_plugin {

const std::string* entity_name(const World& world, Entity entity) {
  const quorvel_core::Name* name = world.get<quorvel_core::Name>(entity);
  if (!name) return nullptr;
  // The text is copied into one buffer per thread, so the result does not point into the
  // component, but a caller that needs two names must copy the first.
  thread_local std::string text;
  text.assign(name->as_str());
  return &text;
}

}  // namespace quorvel_hierarchy::valid_parent_check_plugin
