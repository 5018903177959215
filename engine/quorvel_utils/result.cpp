/*
 * Panics with the held value's debug text when a success is asked for its error.
 */
#include "quorvel_utils/result.hpp"

namespace quorvel_utils::detail {

void unwrap_err_on_ok(const std::string& value_debug) {
  panic("called `Result::unwrap_err()` on an `Ok` value: " + value_debug);
}

}  // namespace quorvel_utils::detail
