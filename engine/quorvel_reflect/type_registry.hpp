#pragma once
// The registry of reflected types: registrations by type identity, type identities by full
// and by unambiguous short type path, and the type data attached to each registration.
// Registering a C++ type (`register_type<T>`) needs quorvel_reflect/reflect.hpp; looking
// types up needs only this header.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "quorvel_reflect/reflected_value.hpp"
#include "quorvel_reflect/type_info.hpp"

namespace quorvel_reflect::type_registry {

// Views the value at a raw address (of the registered type) as a reflected value.
struct ReflectFromPtr {
  TypeId type;
  Box (*as_reflect)(void* address) = nullptr;
  // Copy-constructs the value at `source` into uninitialised storage of the type at `out`;
  // null for types that cannot be copied. Saves a reflected clone where the type is all that matters.
  void (*copy_construct)(void* out, const void* source) = nullptr;
};
// An owned concrete copy when the value converts to the type, else null.
struct ReflectFromReflect {
  Box (*from_reflect)(const ReflectedValue& value) = nullptr;
};
// The value itself when it is an instance of the type, else a converted copy; stops the
// program when it does not convert.
struct ReflectSerialize {
  Serializable (*get_serializable)(const ReflectedValue& value) = nullptr;
};
// A new value holding the type's default.
struct ReflectDefault {
  Box (*make_default)() = nullptr;
};

class TypeRegistration {
 public:
  explicit TypeRegistration(const TypeInfo& info) : info_(&info) {}
  TypeRegistration(TypeRegistration&&) noexcept = default;
  TypeRegistration& operator=(TypeRegistration&&) noexcept = default;

  const TypeInfo& type_info() const { return *info_; }
  TypeId type_id() const { return info_->type_id(); }

  // Replaces (and drops) type data of the same kind.
  template <class D>
  void insert(D data) {
    Data owned(new D(std::move(data)), [](void* p) { delete static_cast<D*>(p); });
    const TypeId id = type_info::type_id<D>();
    for (auto& [kind, value] : data_) {
      if (kind == id) {
        value = std::move(owned);
        return;
      }
    }
    data_.emplace_back(id, std::move(owned));
  }
  template <class D>
  const D* data() const {
    return static_cast<const D*>(find(type_info::type_id<D>()));
  }
  template <class D>
  D* data_mut() {
    return const_cast<D*>(std::as_const(*this).data<D>());
  }
  template <class D>
  bool contains() const {
    return data<D>() != nullptr;
  }
  const void* find(TypeId kind) const {
    for (const auto& [k, value] : data_) {
      if (k == kind) return value.get();
    }
    return nullptr;
  }
  std::size_t data_len() const { return data_.size(); }

 private:
  using Data = std::unique_ptr<void, void (*)(void*)>;
  const TypeInfo* info_;
  // A handful of kinds per type: a flat table is the quickest to search.
  std::vector<std::pair<TypeId, Data>> data_;
};

class TypeRegistry {
 public:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using PathIndex = std::unordered_map<std::string, TypeId, TextHash, std::equal_to<>>;
  using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  TypeRegistry() = default;
  TypeRegistry(TypeRegistry&&) noexcept = default;
  TypeRegistry& operator=(TypeRegistry&&) noexcept = default;

  // Registers T with its type information and default type data; nothing when present.
  // Defined in quorvel_reflect/reflect.hpp.
  template <class T>
  void register_type();
  // Registers T if needed and attaches `data` to it.
  template <class T, class D>
  void register_type_data(D data);

  // Stores a registration built elsewhere; false (and nothing changes) when its type is
  // already registered.
  bool add_registration(TypeRegistration registration);

  // Updates the three path tables for a newly stored registration.
  static void index_registration_paths(const TypeInfo& info, PathIndex& short_path_to_id, PathIndex& type_path_to_id,
                                       PathSet& ambiguous_names);

  bool contains(TypeId id) const { return registrations_.contains(id); }
  const TypeRegistration* get(TypeId id) const;
  TypeRegistration* get_mut(TypeId id);
  std::optional<TypeId> id_with_path(std::string_view full_path) const;
  std::optional<TypeId> id_with_short_path(std::string_view short_path) const;
  const TypeRegistration* get_with_type_path(std::string_view full_path) const;
  const TypeRegistration* get_with_short_type_path(std::string_view short_path) const;
  bool is_ambiguous(std::string_view short_path) const { return ambiguous_names_.contains(short_path); }
  template <class D>
  const D* get_type_data(TypeId id) const {
    const TypeRegistration* r = get(id);
    return r ? r->data<D>() : nullptr;
  }
  std::size_t len() const { return registrations_.size(); }
  // Every registration, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [id, r] : registrations_) f(r);
  }

 private:
  std::unordered_map<TypeId, TypeRegistration, TypeIdHash> registrations_;
  PathIndex short_path_to_id_;
  PathIndex type_path_to_id_;
  PathSet ambiguous_names_;
};

// Registers the boolean, character, integer and float types (the default set-up).
void register_primitive_types(TypeRegistry& registry);

}  // namespace quorvel_reflect::type_registry

namespace quorvel_reflect {
using type_registry::ReflectDefault;
using type_registry::ReflectFromPtr;
using type_registry::ReflectFromReflect;
using type_registry::ReflectSerialize;
using type_registry::register_primitive_types;
using type_registry::TypeRegistration;
using type_registry::TypeRegistry;
}  // namespace quorvel_reflect
