#include "quorvel_pbr/quorvel_pbr.hpp"

namespace quorvel_pbr {

void PbrPlugin::build(quorvel_app::App&) {}

}  // namespace quorvel_pbr
