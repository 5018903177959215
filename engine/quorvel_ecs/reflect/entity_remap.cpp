/*
 * Walks a reflected value depth first and replaces the entity references it reaches with what an
 * EntityMapper returns for them. The kind of each value decides how its children are enumerated,
 * and a branch ends where an Entity is found. The scoped entry point supplies a mapper by wrapping
 * a DeadIdMapper in an adapter that exists only while the caller's work runs.
 */
#include "quorvel_ecs/reflect/entity_remap.hpp"

#include <variant>

#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::reflect::entity_remap {

using quorvel_reflect::ReflectedValue;
namespace rv = quorvel_reflect::reflected_value;

namespace {
template <class Fields>
void each_field(Fields* v, std::size_t len, EntityMapper& mapper) {
  for (std::size_t i = 0; i < len; ++i) {
    if (ReflectedValue* f = v->field_at_mut(i)) remap_reflected_entities(*f, mapper);
  }
}
}  // namespace

void remap_reflected_entities(ReflectedValue& value, EntityMapper& mapper) {
  // Tested before the kind: an Entity is replaced whole and not descended into, so an id just
  // mapped is not mapped again.
  if (Entity* e = value.try_as_concrete_mut<Entity>()) {
    *e = mapper.map_entity(*e);
    return;
  }
  std::visit(
      [&](auto* kind) {
        using K = std::remove_pointer_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, rv::Struct> || std::is_same_v<K, rv::Enum>) {
          each_field(kind, kind->field_len(), mapper);
        } else if constexpr (std::is_same_v<K, rv::TupleStruct> || std::is_same_v<K, rv::Tuple>) {
          for (std::size_t i = 0; i < kind->field_len(); ++i) {
            if (ReflectedValue* f = kind->field_mut(i)) remap_reflected_entities(*f, mapper);
          }
        } else if constexpr (std::is_same_v<K, rv::List> || std::is_same_v<K, rv::Array>) {
          for (std::size_t i = 0; i < kind->len(); ++i) {
            if (ReflectedValue* f = kind->get_mut(i)) remap_reflected_entities(*f, mapper);
          }
        } else if constexpr (std::is_same_v<K, rv::Map>) {
          // An Entity used as a key keeps its old id.
          for (auto [key, entry] : kind->iter_mut()) remap_reflected_entities(*entry, mapper);
        }
      },
      value.kind_mut());
}

namespace {
class Forward final : public EntityMapper {
 public:
  explicit Forward(entity::DeadIdMapper& inner) : inner_(inner) {}
  Entity map_entity(Entity entity) override { return inner_.map_entity(entity); }

 private:
  entity::DeadIdMapper& inner_;
};
}  // namespace

void with_entity_reference_remapper(world::World& world, EntityMapping& mapping,
                                    const std::function<void(EntityMapper&)>& work) {
  // Done before the scope takes the world's entities, so the mapper starts from flushed
  // reservations.
  world.flush_reserved_entities();
  entity::DeadIdMapper::scope(world.entities(), mapping, [&](entity::DeadIdMapper& dead) {
    // Lives on this lambda's stack, so the work must not keep the reference.
    Forward mapper(dead);
    work(mapper);
  });
}

}  // namespace quorvel_ecs::reflect::entity_remap
