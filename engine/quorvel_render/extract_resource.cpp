/*
 * Logs the two ways resource extraction can fail: no render app, or a refused value.
 */
#include "quorvel_render/extract_resource.hpp"

#include <atomic>

#include "quorvel_utils/log.hpp"

namespace quorvel_render::extract_resource::detail {

void log_missing_render_app(const std::string& type_path) {
  static std::atomic<bool> logged{false};
  // `exchange` tests and sets in one atomic step, so two threads cannot both log.
  if (logged.exchange(true)) return;
  QUORVEL_ERROR("quorvel_render::extract_resource",
                "Render app did not exist when trying to add `extract_resource` for <", type_path, ">.");
}

// Holds no flag: `extract_resource` limits the repeats through `told`.
void log_refused_resource(const std::string& type_path, const std::string& fault, bool kept) {
  QUORVEL_WARN("quorvel_render::extract_resource", "Resource ", type_path, " is refused: ", fault,
               kept ? "; the render world keeps its last good value." : "; it reaches the render world once it is good.");
}

}  // namespace quorvel_render::extract_resource::detail
