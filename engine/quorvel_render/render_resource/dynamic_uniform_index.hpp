#pragma once
// A view's dynamic offset into the uniform buffer of T's per-view records.
#include <cstdint>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::render_resource::dynamic_uniform_index {

template <class T>
struct DynamicUniformIndex {
  std::uint32_t index = 0;
};

}  // namespace quorvel_render::render_resource::dynamic_uniform_index

QUORVEL_TYPE_TEMPLATE(quorvel_render::render_resource::dynamic_uniform_index::DynamicUniformIndex);

namespace quorvel_render::render_resource {
using dynamic_uniform_index::DynamicUniformIndex;
}  // namespace quorvel_render::render_resource
