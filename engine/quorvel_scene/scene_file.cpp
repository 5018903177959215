/*
 * Reads the text of a scene file into a `DynamicScene` and gives up at the first error.
 * `read_scene_file` walks the two top-level fields: resources go straight to `read_type_path_map`,
 * entities reach it through `read_entities` and `read_entity`. Each value is built by the
 * reflection deserializer from the registry, so `register_file_readers` has to run before a file
 * with entity references is read. Reading also collects one position per entity, in step with the
 * entity list, and `check_links` uses both once the whole scene is known.
 */
#include "quorvel_scene/scene_file.hpp"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_reflect/type_info_stack.hpp"
#include "quorvel_scene/scene_write_error.hpp"
#include "quorvel_utils/format.hpp"

// Leaves the function with the error when `expr` failed, else binds its value.
#define QS_TRY(var, expr)                                      \
  auto var##_result = (expr);                                  \
  if (var##_result.is_err()) return Err(var##_result.error()); \
  auto var = std::move(var##_result).value()
// For calls that return no value. The `do`/`while (0)` makes it one statement with its own scope,
// so it can be used repeatedly in a block, whereas `QS_TRY` leaves its variable behind for the
// lines after it.
#define QS_TRY_VOID(expr)                                                 \
  do {                                                                    \
    auto try_result_ = (expr);                                            \
    if (try_result_.is_err()) return Err(std::move(try_result_.error())); \
  } while (0)

namespace quorvel_scene::scene_file {
namespace {

using notation::Err;
using notation::Reader;
using notation::Result;
using quorvel_reflect::Box;
using quorvel_reflect::TypeInfoStack;
using quorvel_reflect::TypeRegistration;
using quorvel_reflect::TypeRegistry;

const char* const kInvalidEntity = "The given id is not a valid entity.";

notation::Error field_error(const Reader& reader, const char* what, std::string_view field) {
  return reader.custom_error(quorvel_utils::concat(what, " `", field, "`"));
}

// `{ "type::Path": value, ... }`, each type at most once.
// Fills `values` (out-parameters: a list of boxes has no debug form for a result).
// Components are built through their registration's constructors, so one that does not convert
// still makes a component from its default or from the world; resources only convert.
Result<void> read_type_path_map(Reader& reader, const TypeRegistry& registry, std::vector<Box>& values,
                                bool components) {
  QS_TRY(map, reader.begin_map());
  // Local to one map: a type may come once per entity, and again on the next entity.
  std::unordered_set<quorvel_reflect::TypeId, quorvel_reflect::TypeIdHash> seen;
  while (true) {
    QS_TRY(more, reader.next_element(map));
    if (!more) break;
    QS_TRY(path, reader.read_string());
    const TypeRegistration* registration = registry.get_with_type_path(path);
    if (!registration) {
      return Err(quorvel_reflect::serde::de::error_with_stack(
          reader, quorvel_utils::concat("no registration found for `", path, "`")));
    }
    if (!seen.insert(registration->type_id()).second) {
      return Err(reader.custom_error(
          quorvel_utils::concat("duplicate reflect type: `", registration->type_info().type_path(), "`")));
    }
    // A copy cannot write a type without the operations of its place, so the file is refused here
    // with the text the copy would give.
    const std::string& type_path = registration->type_info().type_path();
    if (components && !registration->contains<quorvel_ecs::reflect::ReflectedComponentOps>()) {
      return Err(
          reader.custom_error(SceneWriteError(scene_write_error::UnregisteredComponent{type_path}).display_format()));
    }
    if (!components && !registration->contains<quorvel_ecs::reflect::ReflectedResourceOps>()) {
      return Err(
          reader.custom_error(SceneWriteError(scene_write_error::UnregisteredResource{type_path}).display_format()));
    }
    QS_TRY_VOID(reader.entry_value(map));
    // The stack is shared state that outlives a single value, so it is emptied before each one;
    // otherwise types left from earlier reading could show up in this value's errors.
    TypeInfoStack::current().clear();
    QS_TRY(value, quorvel_reflect::TypedValueDeserializer(*registration, registry).deserialize(reader));
    // Types without this data keep the value just as the deserializer gave it.
    if (const auto* convert = registration->data<quorvel_reflect::ReflectFromReflect>()) {
      Box concrete = convert->from_reflect(*value);
      // Writing a value that nothing builds into a world stops the program, so the load fails instead.
      const bool constructed = components && (registration->contains<quorvel_reflect::ReflectDefault>() ||
                                              registration->contains<quorvel_ecs::reflect::ReflectFromWorld>());
      if (!concrete && !constructed) {
        return Err(reader.custom_error(quorvel_utils::concat(
            "the value read does not make a `", registration->type_info().type_path(), "`: fields may be missing")));
      }
      // With a null `concrete` the value stays as read, holding only what the file gave. For
      // `"my::Spin": ()` with `speed` missing, a `Spin` that has a default is kept in that form,
      // and one without a default or world constructor was refused above.
      if (concrete) value = std::move(concrete);
    }
    values.push_back(std::move(value));
  }
  return {};
}

// `Entity(components: { ... })`, the name optional.
Result<void> read_entity(Reader& reader, const TypeRegistry& registry, std::vector<Box>& components) {
  QS_TRY(fields, reader.begin_struct("Entity"));
  bool seen = false;
  while (true) {
    QS_TRY(key, reader.next_key(fields));
    if (!key) break;
    if (*key != "components") {
      return Err(reader.custom_error(quorvel_utils::concat("unknown field `", *key, "`, expected `components`")));
    }
    // Tested before the value is read, so a second map never adds to the components of the first.
    if (seen) return Err(field_error(reader, "duplicate field", "components"));
    seen = true;
    QS_TRY_VOID(read_type_path_map(reader, registry, components, true));
  }
  // `Entity()` is refused, while `Entity(components: {})` gives an entity without components.
  if (!seen) return Err(field_error(reader, "missing field", "components"));
  return {};
}

// On success `positions[i]` belongs to `entities[i]`, which `check_links` depends on. A repeated
// id is not refused: each occurrence becomes its own element, and the link check merges them.
Result<void> read_entities(Reader& reader, const TypeRegistry& registry, std::vector<DynamicSceneEntity>& entities,
                           std::vector<notation::Position>& positions) {
  QS_TRY(map, reader.begin_map());
  while (true) {
    QS_TRY(more, reader.next_element(map));
    if (!more) break;
    QS_TRY(bits, reader.read_u64());
    std::optional<quorvel_ecs::Entity> id = quorvel_ecs::Entity::try_from_bits(bits);
    if (!id) return Err(reader.custom_error(kInvalidEntity));
    // The error is made only to learn where the reader stands. It must happen before `entry_value`
    // moves on, so that link errors point at the id.
    positions.push_back(reader.custom_error("").position);
    QS_TRY_VOID(reader.entry_value(map));
    DynamicSceneEntity entity{*id, {}};
    QS_TRY_VOID(read_entity(reader, registry, entity.components));
    entities.push_back(std::move(entity));
  }
  return {};
}

using quorvel_ecs::Entity;
using quorvel_hierarchy::components::children::Children;
using quorvel_hierarchy::components::parent::Parent;

// One scene entity's links as the copy leaves them: a repeated id's later entries win.
struct Links {
  // Where errors about this entity point: its first entry, or the latest one that carried a link.
  notation::Position at;
  // Kept apart from `parent` so that a message can tell a missing `Parent` from one that names no
  // entity.
  bool has_parent = false;
  std::optional<Entity> parent = std::nullopt;  // none for a `Parent` that does not convert
  std::optional<Children> children = std::nullopt;
  bool listed = false;  // by its parent's child list
  // 0 until a walk up the parents reaches this entity, then the number of that walk.
  std::uint32_t walk = 0;
};

// Uses the stored position, because the reader has already passed all entities when links are
// checked.
notation::Error link_error(const Links& links, const std::string& message) {
  return notation::Error{notation::ErrorKind::Custom, message, links.at};
}
std::string id_text(Entity e) { return std::to_string(e.to_bits()); }

// The hierarchy a scene brings must be one the link operations can make: a child that the
// scene holds names the entity that lists it, once, and is listed by the entity it names; no
// entity is its own ancestor. Propagation and despawning rely on that. References to entities
// outside the scene land on ids that are never alive, so they are left alone.
Result<void> check_links(const DynamicScene& scene, const std::vector<notation::Position>& positions) {
  const quorvel_reflect::TypeId parent_type = quorvel_reflect::type_info::type_id<Parent>();
  const quorvel_reflect::TypeId children_type = quorvel_reflect::type_info::type_id<Children>();
  auto is_link = [&](const Box& value) {
    const quorvel_reflect::TypeInfo* info = value->represented_type_info();
    return info && (info->type_id() == parent_type || info->type_id() == children_type);
  };
  // Scenes without any link component skip the tables and the three passes below.
  bool any = false;
  for (const DynamicSceneEntity& e : scene.entities) {
    for (const Box& value : e.components) any = any || is_link(value);
  }
  if (!any) return {};

  quorvel_ecs::entity::EntityHashMap<std::size_t> slot_of;
  slot_of.reserve(scene.entities.size());
  std::vector<Links> slots;
  std::vector<Entity> ids;
  for (std::size_t i = 0; i < scene.entities.size(); ++i) {
    const DynamicSceneEntity& e = scene.entities[i];
    // A new id gets the index of the slot pushed next. For ids A, B, A the slots are 0 and 1, and
    // the third entry lands in slot 0 again.
    auto [it, fresh] = slot_of.try_emplace(e.entity_id, slots.size());
    if (fresh) {
      slots.push_back(Links{.at = positions[i]});
      ids.push_back(e.entity_id);
    }
    Links& links = slots[it->second];
    for (const Box& value : e.components) {
      const quorvel_reflect::TypeInfo* info = value->represented_type_info();
      if (!info) continue;
      if (info->type_id() == parent_type) {
        // A `Parent` that fails to convert still replaces the one from an earlier entry of the
        // same id, leaving no parent.
        std::optional<Parent> parent = quorvel_reflect::from_reflect<Parent>(*value);
        links.has_parent = true;
        links.parent = parent ? std::optional<Entity>(parent->get()) : std::nullopt;
        links.at = positions[i];
      } else if (info->type_id() == children_type) {
        links.children = quorvel_reflect::from_reflect<Children>(*value);
        links.at = positions[i];
      }
    }
  }
  // Null for no entity as well as for one outside the scene, which is how foreign references get
  // skipped and walks end. The pointers stay valid because `slots` no longer grows.
  auto in_scene = [&](std::optional<Entity> e) -> Links* {
    if (!e) return nullptr;
    auto it = slot_of.find(*e);
    return it == slot_of.end() ? nullptr : &slots[it->second];
  };

  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (!slots[s].children) continue;
    const Entity owner = ids[s];
    for (Entity child : *slots[s].children) {
      // Comes before the comparison with `Parent`, so an entity listing itself gets this message
      // whatever its `Parent` says.
      if (child == owner) {
        return Err(link_error(slots[s], "entity " + id_text(owner) + " lists itself among its children"));
      }
      Links* links = in_scene(child);
      if (!links) continue;
      // An empty optional differs from every entity, so this one test covers no `Parent`, an
      // unconverted one and one naming somebody else.
      if (links->parent != owner) {
        const std::string names = !links->has_parent ? "it has no `Parent`"
                                  : links->parent     ? "its `Parent` names " + id_text(*links->parent)
                                                      : "its `Parent` names no entity";
        return Err(link_error(*links, "entity " + id_text(child) + " is among the children of " + id_text(owner) +
                                          " but " + names));
      }
      // The child names this owner, and any other owner listing it fails the test above, so a flag
      // already set means a repeat within this same list.
      if (links->listed) {
        return Err(link_error(*links, "entity " + id_text(child) + " is listed twice among the children of " +
                                          id_text(owner)));
      }
      links->listed = true;
    }
  }
  // The opposite direction: `listed` is set only by the parent an entity names, so an unset flag
  // with a parent in the scene means that parent leaves it out.
  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (!slots[s].listed && in_scene(slots[s].parent)) {
      return Err(link_error(slots[s], "entity " + id_text(ids[s]) + " names " + id_text(*slots[s].parent) +
                                          " as its `Parent`, which does not list it among its children"));
    }
  }
  // Every entity now has at most one parent in the scene; a walk up that meets itself is a cycle.
  for (std::size_t s = 0; s < slots.size(); ++s) {
    // Counted from 1, since 0 means not yet visited.
    const std::uint32_t walk = std::uint32_t(s + 1);
    // Stopping at slots marked by earlier walks visits each slot once, so long chains stay linear.
    // If A and B name each other, walk 1 marks A, then B, and finds A above B already marked 1: a
    // cycle. Meeting a lower number only joins a chain already found to end.
    for (Links* at = &slots[s]; at && at->walk == 0; at = in_scene(at->parent)) {
      at->walk = walk;
      Links* up = in_scene(at->parent);
      if (up && up->walk == walk) {
        // The distance from the start of `slots` is the slot index, which `ids` shares.
        return Err(link_error(*up, "entity " + id_text(ids[std::size_t(up - slots.data())]) + " is its own ancestor"));
      }
    }
  }
  return {};
}

// Checks only that the bits form an entity id, not that the scene holds such an entity.
Result<Box> read_entity_bits(Reader& reader) {
  QS_TRY(bits, reader.read_u64());
  std::optional<quorvel_ecs::Entity> entity = quorvel_ecs::Entity::try_from_bits(bits);
  if (!entity) return Err(reader.custom_error(kInvalidEntity));
  return quorvel_reflect::reflect_box(*entity);
}

// A child list is a list of entities, each in its 64-bit form.
Result<Box> read_child_list(Reader& reader) {
  // Order and repeats are kept as written; `check_links` refuses a repeated child if the scene
  // holds it.
  QS_TRY(seq, reader.begin_seq());
  std::vector<quorvel_ecs::Entity> ids;
  while (true) {
    QS_TRY(more, reader.next_element(seq));
    if (!more) break;
    QS_TRY(bits, reader.read_u64());
    std::optional<quorvel_ecs::Entity> entity = quorvel_ecs::Entity::try_from_bits(bits);
    if (!entity) return Err(reader.custom_error(kInvalidEntity));
    ids.push_back(*entity);
  }
  return quorvel_reflect::reflect_box(quorvel_hierarchy::components::children::ChildList(ids));
}

}  // namespace

// The list reader is attached to `ChildList`, the type inside `Children`, not to the component
// itself.
void register_file_readers(TypeRegistry& registry) {
  registry.register_type_data<quorvel_ecs::Entity>(quorvel_reflect::ReflectDeserialize{&read_entity_bits});
  registry.register_type_data<quorvel_hierarchy::components::children::ChildList>(
      quorvel_reflect::ReflectDeserialize{&read_child_list});
}

notation::Result<DynamicScene> read_scene_file(std::string_view text, const TypeRegistry& registry) {
  notation::Options options;
  options.recursion_limit = kRecursionLimit;
  QS_TRY(reader, Reader::open(text, options));
  // An unregistered type as the very first key reports the stack before any value has cleared it,
  // so remains of an earlier load must go here.
  TypeInfoStack::current().clear();
  QS_TRY(fields, reader.begin_struct("Scene"));
  DynamicScene scene;
  std::vector<notation::Position> positions;  // of each entity's id
  bool resources = false, entities = false;
  while (true) {
    QS_TRY(key, reader.next_key(fields));
    if (!key) break;
    if (*key == "resources") {
      if (resources) return Err(field_error(reader, "duplicate field", "resources"));
      resources = true;
      QS_TRY_VOID(read_type_path_map(reader, registry, scene.resources, false));
    } else if (*key == "entities") {
      if (entities) return Err(field_error(reader, "duplicate field", "entities"));
      entities = true;
      QS_TRY_VOID(read_entities(reader, registry, scene.entities, positions));
    } else {
      return Err(
          reader.custom_error(quorvel_utils::concat("unknown field `", *key, "`, expected `resources` or `entities`")));
    }
  }
  // Both fields are required even when empty: `(resources: {}, entities: {})` is the smallest
  // scene accepted.
  if (!resources) return Err(field_error(reader, "missing field", "resources"));
  if (!entities) return Err(field_error(reader, "missing field", "entities"));
  // Has to wait for all entities, since a link may name one that comes later in the file.
  QS_TRY_VOID(check_links(scene, positions));
  return scene;
}

}  // namespace quorvel_scene::scene_file
