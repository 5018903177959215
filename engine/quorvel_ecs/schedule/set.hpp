#pragma once
// System sets: the labels that group systems in a schedule. Every system belongs to the set
// of its own type (`SystemTypeSet`); schedules make `AnonymousSet`s for collective run
// conditions; plugins declare named sets of their own:
//
//   struct PhysicsSet final : quorvel_ecs::schedule::set::SystemSetBase<PhysicsSet> {};
//   QUORVEL_TYPE(my_game::PhysicsSet);  // the debug text is the short type path
//
// A set with fields declares `operator==`, `hash_fields(LabelHasher&)` and, when its debug
// text is not its short type path, `debug_text(bool pretty)`.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_ecs/intern.hpp"
#include "quorvel_ecs/label.hpp"

namespace quorvel_ecs::schedule::set {

using label::TypeId;

// The interface every system-set value implements; its virtual table is the set's table
// of operations.
class SystemSetLabel : public label::EquatableLabel {
 public:
  // Debug text; `pretty` is the multi-line form.
  virtual std::string describe(bool pretty = false) const = 0;
  // The identity of the system type the set stands for, or nothing.
  virtual std::optional<TypeId> system_type_id() const = 0;
  virtual bool is_anonymous_set() const = 0;
  // A new heap copy of the value.
  virtual std::unique_ptr<SystemSetLabel> boxed_copy() const = 0;
  virtual const label::EquatableLabel& equality_view() const = 0;
  // The type's identity, then the fields in order.
  virtual void hash_into(label::LabelHasher& hasher) const = 0;
};

using InternedSystemSet = intern::InternedLabel<SystemSetLabel>;

// The handle of the one permanent copy equal to `label`, made on first use. Any thread.
InternedSystemSet intern_system_set(const SystemSetLabel& label);

template <class Self>
class SystemSetBase : public label::detail::LabelImpl<Self, SystemSetLabel> {
 public:
  std::optional<TypeId> system_type_id() const override { return std::nullopt; }
  bool is_anonymous_set() const override { return false; }
  InternedSystemSet intern() const { return intern_system_set(*this); }
};

namespace detail {
// "SystemTypeSet(fn <system type>())", or its multi-line form.
std::string system_type_set_debug_text(std::string_view system_type_name, bool pretty);
}  // namespace detail

// The set of every system of type `S`. It holds no data: all its values are equal.
template <class S>
class SystemTypeSet final : public SystemSetBase<SystemTypeSet<S>> {
 public:
  std::optional<TypeId> system_type_id() const override { return component::type_id_of<S>(); }
  std::string debug_text(bool pretty) const {
    return detail::system_type_set_debug_text(quorvel_utils::type_path<S>(), pretty);
  }
};

// A set made by a schedule for the collective run conditions of a group of systems.
class AnonymousSet final : public SystemSetBase<AnonymousSet> {
 public:
  explicit AnonymousSet(std::size_t id) : id_(id) {}
  std::size_t id() const { return id_; }
  bool is_anonymous_set() const override { return true; }

  bool operator==(const AnonymousSet& other) const { return id_ == other.id_; }
  void hash_fields(label::LabelHasher& hasher) const { hasher.write(id_); }
  // "AnonymousSet(5)"
  std::string debug_text(bool pretty) const;

 private:
  std::size_t id_;
};

// A system's default sets: exactly its own `SystemTypeSet`, interned.
template <class S>
std::vector<InternedSystemSet> default_sets() {
  std::vector<InternedSystemSet> sets;
  sets.reserve(1);
  sets.push_back(intern_system_set(SystemTypeSet<S>()));
  return sets;
}

}  // namespace quorvel_ecs::schedule::set
