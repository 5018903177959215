/*
 * Logs pipeline specialisation errors for the header's templates, so that header needs no logging
 * include.
 */
#include "quorvel_sprite/mesh2d/material.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_sprite::mesh2d::material::detail {

void log_specialize_error(const std::string& text) { QUORVEL_ERROR("quorvel_sprite::mesh2d::material", text); }

}  // namespace quorvel_sprite::mesh2d::material::detail
