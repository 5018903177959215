#pragma once
// What every label kind (system sets, schedule labels) shares: the hasher labels feed, the
// equality view through which two labels of any types compare, and the pieces the per-kind
// base templates use to derive a label's operations from its type.
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorvel_ecs/component.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::label {

using component::TypeId;

// The engine's default hasher: fixed for the run, seeded once per process from the
// operating system's random source.
class LabelHasher {
 public:
  LabelHasher();
  void write_u64(std::uint64_t word);
  void write_bytes(std::string_view bytes);
  template <std::integral T>
  void write(T value) {
    write_u64(static_cast<std::uint64_t>(value));
  }
  void write(std::string_view text) { write_bytes(text); }
  std::uint64_t finish() const;

 private:
  std::uint64_t state_;
};

// A label seen as a value comparable with a label of any type.
class EquatableLabel {
 public:
  virtual ~EquatableLabel() = default;
  // The identity of the value's own concrete type.
  virtual TypeId type_identity() const = 0;
  // The value's address as its concrete type; meaningful only with `type_identity`.
  virtual const void* as_untyped() const = 0;
  // Same concrete type and an equal value.
  virtual bool equals(const EquatableLabel& other) const = 0;
};

namespace detail {

// The shared parts of a label type `Self` deriving from `Interface`.
//  - Equality: `Self::operator==` when it has one; a label without fields beyond its base
//    needs none (all its values are equal). A label with fields must declare one.
//  - Hash: the type's identity, then `Self::hash_fields(LabelHasher&)` when present.
//  - Debug text: `Self::debug_text(bool pretty)` when present, else the short type path.
template <class Self, class Interface>
class LabelImpl : public Interface {
 public:
  TypeId type_identity() const final { return component::type_id_of<Self>(); }
  const void* as_untyped() const final { return static_cast<const Self*>(this); }
  bool equals(const EquatableLabel& other) const final {
    if (!(other.type_identity() == component::type_id_of<Self>())) return false;
    const Self& theirs = *static_cast<const Self*>(other.as_untyped());
    if constexpr (std::equality_comparable<Self>) {
      return self() == theirs;
    } else {
      static_assert(sizeof(Self) == sizeof(LabelImpl), "a label type with fields must declare operator==");
      return true;
    }
  }
  const EquatableLabel& equality_view() const final { return *this; }
  std::unique_ptr<Interface> boxed_copy() const final { return std::make_unique<Self>(self()); }
  void hash_into(LabelHasher& hasher) const final {
    hasher.write_u64(component::type_id_of<Self>().word1);
    if constexpr (requires { self().hash_fields(hasher); }) self().hash_fields(hasher);
  }
  std::string describe(bool pretty = false) const final {
    if constexpr (requires { self().debug_text(pretty); }) {
      return self().debug_text(pretty);
    } else {
      return quorvel_utils::short_type_path<Self>();
    }
  }

 protected:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace detail

}  // namespace quorvel_ecs::label
