#pragma once
// The text every required resource look-up stops the program with when the resource is absent.
#include <string>
#include <string_view>

namespace quorvel_ecs::world {

// "Requested resource {} does not exist in the `World`." and its three advice lines, each
// indented by sixteen spaces.
std::string missing_resource_text(std::string_view type_path);

}  // namespace quorvel_ecs::world
