#pragma once
// `Name`: the optional component giving an entity a human-readable name, carried with a
// 64-bit hash of its text so that names are told apart without comparing texts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_core::name {

// The keyed hash of a name's text: its bytes then one 0xFF byte, keys drawn once per process.
std::uint64_t hash_name_text(std::string_view text);

class Name {
 public:
  // The empty name, with the hash of the empty text.
  Name();
  // A borrowed static text.
  static Name from_static(std::string_view text);
  explicit Name(std::string text);

  std::string_view as_str() const;
  std::uint64_t hash() const { return hash_; }
  bool is_borrowed() const { return std::holds_alternative<std::string_view>(name_); }
  void set(std::string text);
  // The text as a quoted, escaped string literal; the hash is not shown.
  std::string debug_format() const;

  // One reflected field value: a u64, a static or owned text, or anything else.
  using FieldValue = std::variant<std::monostate, std::uint64_t, std::string_view, std::string>;
  struct ReflectedField {
    std::string_view name;
    FieldValue value;
  };
  // Builds a name from a reflected struct (nothing for another kind). The hash always
  // follows the text: a stored hash that disagrees with the text would make equal names
  // compare unequal, so a reflected "hash" field is not trusted.
  static std::optional<Name> from_reflect(bool is_struct, std::span<const ReflectedField> fields);
  // Applies a reflected struct's "name" field; false for another kind. The hash is
  // recomputed from the resulting text.
  bool apply_reflect(bool is_struct, std::span<const ReflectedField> fields);

  friend bool operator==(const Name& a, const Name& b) { return a.hash_ == b.hash_ && a.as_str() == b.as_str(); }

  // Reflected writes may set the text alone (or a stale hash): the hash follows the text.
  void after_reflect_write() { hash_ = hash_name_text(as_str()); }

 private:
  template <class>
  friend struct quorvel_utils::TypePathOf;
  std::uint64_t hash_;
  std::variant<std::string_view, std::string> name_;
};

}  // namespace quorvel_core::name

// Reflected as a struct of "hash" and "name"; reflected construction starts from the empty name.
QUORVEL_REFLECT(quorvel_core::name::Name, (hash, hash_), (name, name_));
QUORVEL_REFLECT_DEFAULT(quorvel_core::name::Name);

namespace quorvel_core {
using name::Name;
}
