/*
 * Keeps a name's text and its hash in step: construction, setting and reflected writes rehash the
 * text they leave behind, so equality can compare hashes first and the text after.
 */
#include "quorvel_core/name.hpp"

#include "quorvel_ecs/label.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_core::name {

std::uint64_t hash_name_text(std::string_view text) {
  // The label hasher is seeded once per process from the OS's random source.
  quorvel_ecs::label::LabelHasher hasher;
  hasher.write_bytes(text);
  hasher.write_bytes(std::string_view("\xFF", 1));
  return hasher.finish();
}

Name::Name() : hash_(hash_name_text("")), name_(std::string_view()) {}

Name Name::from_static(std::string_view text) {
  Name n;
  // Stores a view and no copy, so the text must outlive this name and its copies.
  n.name_ = text;
  n.hash_ = hash_name_text(text);
  return n;
}

// hash_ is declared before name_ and so initialised first; the text is hashed before it is moved
// from.
Name::Name(std::string text) : hash_(hash_name_text(text)), name_(std::move(text)) {}

std::string_view Name::as_str() const {
  if (const auto* s = std::get_if<std::string_view>(&name_)) return *s;
  return std::get<std::string>(name_);
}

void Name::set(std::string text) {
  // Must come before the move, which leaves the text unspecified.
  hash_ = hash_name_text(text);
  name_ = std::move(text);
}

std::string Name::debug_format() const { return quorvel_utils::debug_str(as_str()); }

std::optional<Name> Name::from_reflect(bool is_struct, std::span<const ReflectedField> fields) {
  if (!is_struct) return std::nullopt;
  Name out;
  out.apply_reflect(true, fields);
  return out;
}

bool Name::apply_reflect(bool is_struct, std::span<const ReflectedField> fields) {
  if (!is_struct) return false;
  for (const ReflectedField& f : fields) {
    if (f.name != "name") continue;
    if (const auto* s = std::get_if<std::string_view>(&f.value)) name_ = *s;
    if (const auto* s = std::get_if<std::string>(&f.value)) name_ = *s;
  }
  // Runs after the loop, so the hash matches even if the name field was absent or held another
  // type and the old text stayed.
  hash_ = hash_name_text(as_str());
  return true;
}

}  // namespace quorvel_core::name
