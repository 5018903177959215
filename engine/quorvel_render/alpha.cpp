/*
 * Turns an alpha mode into text: the bare variant name, or the name with its threshold for a mask.
 */
#include "quorvel_render/alpha.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_render::alpha {

std::string_view AlphaMode::variant_name() const {
  // Looked up by variant index, so the order must match the alternatives.
  static constexpr std::string_view kNames[] = {"Opaque",          "Mask", "Blend",   "Premultiplied",
                                                "AlphaToCoverage", "Add",  "Multiply"};
  return kNames[index()];
}

std::string AlphaMode::debug_format() const {
  if (is_mask()) return quorvel_utils::DebugTuple("Mask").field(quorvel_utils::debug_f32(mask_threshold())).finish();
  return std::string(variant_name());
}

}  // namespace quorvel_render::alpha
