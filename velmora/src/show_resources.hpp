#pragma once
// velmora: the show's settings resources with their initial values, inserted in the show's
// order, the wireframe configuration first.
#include "quorvel_ecs/world.hpp"

namespace velmora {

void insert_show_resources(quorvel_ecs::World& world);

}  // namespace velmora
