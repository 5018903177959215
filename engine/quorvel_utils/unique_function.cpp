/*
 * Keeps the panic for calling an empty UniqueFunction out of line.
 */
#include "quorvel_utils/unique_function.hpp"

namespace quorvel_utils::detail {

void empty_unique_function_called() { panic("called an empty UniqueFunction"); }

}  // namespace quorvel_utils::detail
