#include "quorvel_render/extract_param.hpp"

#include <string>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::extract_param::detail {
void panic_main_world_missing(std::string_view system_name) {
  quorvel_utils::panic(std::string(system_name) +
                       " could not access system parameter quorvel_render::render_app::MainWorld: extraction systems "
                       "run only in the extract step");
}
void panic_other_main_world() {
  quorvel_utils::panic("Encountered a mismatched World. This SystemState was created from a different World.");
}
}  // namespace quorvel_render::extract_param::detail
