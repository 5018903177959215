/*
 * Represents an enum value as a variant name, a position and an owned payload. The payload
 * alternative fixes the variant type, and the field methods look through it to the struct or tuple
 * inside. `set_variant` swaps all three parts together, while `try_apply` works from another enum
 * value. Hashing, comparing and printing go through helpers shared by enum values.
 */
#pragma once
// An enum as a variant name and position with its payload.
#include "quorvel_reflect/struct_trait.hpp"
#include "quorvel_reflect/tuple.hpp"

namespace quorvel_reflect::enums {

// The payload of a dynamic enum: none (unit), positional fields or named fields.
using DynamicVariant = std::variant<std::monostate, DynamicTuple, DynamicStruct>;

class DynamicEnum final : public detail::DynamicBase<Enum> {
 public:
  // Leaving out the payload makes a unit variant, because the default holds `std::monostate`.
  DynamicEnum(std::string variant_name, std::size_t variant_index, DynamicVariant payload = {});
  DynamicEnum(DynamicEnum&&) = default;
  DynamicEnum& operator=(DynamicEnum&&) = default;

  void set_represented_type(const TypeInfo* info);
  // Replaces name, position and payload.
  void set_variant(std::string name, std::size_t index, DynamicVariant payload);
  // Read-only access to the payload; single fields are changed through `field_mut` and
  // `field_at_mut`.
  const DynamicVariant& payload() const { return payload_; }

  const ReflectedValue* field(std::string_view name) const override;
  const ReflectedValue* field_at(std::size_t index) const override;
  ReflectedValue* field_mut(std::string_view name) override;
  ReflectedValue* field_at_mut(std::size_t index) override;
  std::optional<std::size_t> index_of(std::string_view name) const override;
  std::optional<std::string_view> name_at(std::size_t index) const override;
  std::size_t field_len() const override;
  // The view points into `name_`, so it must not be kept across a call that changes the variant.
  std::string_view variant_name() const override { return name_; }
  std::size_t variant_index() const override { return index_; }
  VariantType variant_type() const override;

  const TypePaths& reflect_type_paths() const override;
  ApplyResult try_apply(const ReflectedValue& other) override;
  ValueKind kind() const override { return ValueKind::Enum; }
  Box clone_value() const override;
  std::optional<std::uint64_t> hash_value() const override { return enum_hash(*this); }
  Equality equals_value(const ReflectedValue& other) const override;
  void write_debug(std::string& out) const override;

 private:
  std::string name_;
  // Supplied by the caller and not checked against the name.
  std::size_t index_ = 0;
  DynamicVariant payload_;
};

}  // namespace quorvel_reflect::enums

namespace quorvel_reflect {
using enums::DynamicEnum;
using enums::DynamicVariant;
}  // namespace quorvel_reflect
