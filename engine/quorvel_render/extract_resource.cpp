#include "quorvel_render/extract_resource.hpp"

#include <atomic>

#include "quorvel_utils/log.hpp"

namespace quorvel_render::extract_resource::detail {

void log_missing_render_app(const std::string& type_path) {
  static std::atomic<bool> logged{false};
  if (logged.exchange(true)) return;
  QUORVEL_ERROR("quorvel_render::extract_resource",
                "Render app did not exist when trying to add `extract_resource` for <", type_path, ">.");
}

}  // namespace quorvel_render::extract_resource::detail
