/*
 * Panics with the missing group's type path when `config_of` or `config_mut` finds no entry for
 * that group.
 */
#include "quorvel_gizmos/config.hpp"

namespace quorvel_gizmos::config {

void GizmoConfigStore::panic_missing(const std::string& group_path) {
  quorvel_utils::panic("Requested config " + group_path +
                              " does not exist in `GizmoConfigStore`! Did you forget to add it using "
                              "`app.init_gizmo_group<T>()`?");
}

}  // namespace quorvel_gizmos::config
