/*
 * Stores registrations by type id and keeps two path tables that lead back to those ids, so a
 * lookup by path goes from path to id to registration. Adding a type updates all of these
 * together.
 */
#include "quorvel_reflect/type_registry.hpp"

namespace quorvel_reflect::type_registry {

bool TypeRegistry::add_registration(TypeRegistration registration) {
  const TypeId id = registration.type_id();
  if (registrations_.contains(id)) return false;
  // The duplicate check has to come first: indexing a type twice would find its own short path and
  // mark it ambiguous.
  index_registration_paths(registration.type_info(), short_path_to_id_, type_path_to_id_, ambiguous_names_);
  registrations_.emplace(id, std::move(registration));
  return true;
}

void TypeRegistry::index_registration_paths(const TypeInfo& info, PathIndex& short_path_to_id,
                                            PathIndex& type_path_to_id, PathSet& ambiguous_names) {
  const std::string& short_path = info.type_paths().short_path();
  const TypeId id = info.type_id();
  // With a::Foo and b::Foo, the first stores Foo and the second erases it and marks it ambiguous.
  // A third Foo finds no entry, but the ambiguous set keeps it from being stored again.
  if (auto it = short_path_to_id.find(short_path); it != short_path_to_id.end()) {
    short_path_to_id.erase(it);
    ambiguous_names.insert(short_path);
  } else if (!ambiguous_names.contains(short_path)) {
    short_path_to_id.emplace(short_path, id);
  }
  type_path_to_id.insert_or_assign(info.type_path(), id);
}

const TypeRegistration* TypeRegistry::get(TypeId id) const {
  auto it = registrations_.find(id);
  return it == registrations_.end() ? nullptr : &it->second;
}

TypeRegistration* TypeRegistry::get_mut(TypeId id) {
  auto it = registrations_.find(id);
  return it == registrations_.end() ? nullptr : &it->second;
}

std::optional<TypeId> TypeRegistry::id_with_path(std::string_view full_path) const {
  auto it = type_path_to_id_.find(full_path);
  if (it == type_path_to_id_.end()) return std::nullopt;
  return it->second;
}

std::optional<TypeId> TypeRegistry::id_with_short_path(std::string_view short_path) const {
  auto it = short_path_to_id_.find(short_path);
  if (it == short_path_to_id_.end()) return std::nullopt;
  return it->second;
}

const TypeRegistration* TypeRegistry::get_with_type_path(std::string_view full_path) const {
  std::optional<TypeId> id = id_with_path(full_path);
  return id ? get(*id) : nullptr;
}

// Returns null for an ambiguous short path just as for an unknown one; `is_ambiguous` tells the
// two apart.
const TypeRegistration* TypeRegistry::get_with_short_type_path(std::string_view short_path) const {
  std::optional<TypeId> id = id_with_short_path(short_path);
  return id ? get(*id) : nullptr;
}

}  // namespace quorvel_reflect::type_registry
