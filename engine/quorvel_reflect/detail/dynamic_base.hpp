#pragma once
// What every dynamic value shares: an optional represented type and the refusals of the
// concrete views.
#include "quorvel_reflect/reflected_value.hpp"

namespace quorvel_reflect::detail {

template <class Kind>
class DynamicBase : public Kind {
 public:
  const TypeInfo* represented_type_info() const final { return represented_; }
  std::optional<TypeId> concrete_type_id() const final { return std::nullopt; }
  const void* concrete_address(TypeId) const final { return nullptr; }
  bool is_dynamic() const final { return true; }

 protected:
  const TypeInfo* represented_ = nullptr;
};

// Paths of the dynamic types: "quorvel_reflect::<name>", short path and identifier <name>.
const TypePaths& dynamic_paths(std::string_view name);

}  // namespace quorvel_reflect::detail
