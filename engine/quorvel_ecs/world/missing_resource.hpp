#pragma once
// The text every required resource look-up stops the program with when the resource is absent.
#include <string>
#include <string_view>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::world {

// "Requested resource {} does not exist in the `World`." and its three advice lines, each
// indented by sixteen spaces.
std::string missing_resource_text(std::string_view type_path);

// A resource whose text the missing-resource panic of its world adds as a last line: a world
// emptied on purpose says why its resources are gone.
struct MissingResourceNote {
  std::string text;
};

}  // namespace quorvel_ecs::world

QUORVEL_TYPE(quorvel_ecs::world::MissingResourceNote);
