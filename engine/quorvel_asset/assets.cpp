/*
 * Builds the messages for the two ways a dense insert can stop the program, kept out of the
 * templates that call them.
 */
#include "quorvel_asset/assets.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_asset::assets::detail {

void panic_free_slot() {
  quorvel_utils::panic("internal error: entered unreachable code: entries should always be valid after a flush");
}

// Shows the caller's index beside the generation its slot holds now.
void panic_invalid_generation(AssetIndex index, std::uint32_t current_generation) {
  quorvel_utils::panic(quorvel_utils::DebugStruct("InvalidGenerationError")
                           .field("index", index.debug_format())
                           .field("current_generation", std::to_string(current_generation))
                           .finish());
}

}  // namespace quorvel_asset::assets::detail
