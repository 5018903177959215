/*
 * Logs the nesting-depth warning for text blocks, at most once per process, whichever block or
 * thread reaches the limit first.
 */
#include "quorvel_text/text_access.hpp"

#include <atomic>

#include "quorvel_utils/log.hpp"

namespace quorvel_text::text_access {

void warn_nesting_too_deep(Entity root) {
  static std::atomic<bool> unwarned{true};
  // exchange returns the old `true` to exactly one caller, so concurrent readers cannot both log.
  if (!unwarned.exchange(false)) return;
  QUORVEL_WARN("quorvel_text::text", "text block ", root.debug_format(), " nests spans more than ",
               text::kMaxSpanDepth, " levels deep; its Children probably loop; the deeper spans are left out; this "
               "warning only prints once");
}

}  // namespace quorvel_text::text_access
