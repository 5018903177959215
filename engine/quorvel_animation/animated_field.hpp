#pragma once
// The field index of `AnimatedField::new_unchecked`, read from the component's reflected
// struct. Include where accessors for fields other than `Transform`'s are made.
#include <cstddef>
#include <string_view>

#include "quorvel_animation/animation_curves.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_animation::animation_curves {

template <class C>
std::size_t reflected_field_index(std::string_view field_name) {
  const quorvel_reflect::TypeInfo& info = quorvel_reflect::type_info_of<C>();
  const auto* as_struct = info.as_struct();
  if (!as_struct) quorvel_utils::panic("Only structs are supported in `AnimatedField::new_unchecked`");
  std::optional<std::size_t> index = as_struct->index_of(field_name);
  if (!index) quorvel_utils::panic("Field name should exist");
  return *index;
}

}  // namespace quorvel_animation::animation_curves
