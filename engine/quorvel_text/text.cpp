/*
 * Finds the text block above each changed span and sets its needs_rerender flag, which the layout
 * system reads to choose the blocks to shape again. A walk that meets no block ends in one of the
 * warnings and the loop goes on with the next span, so one broken tree does not hold up the
 * others. The root half of the work is a template in the header that calls in here, which keeps
 * this loop independent of the root type.
 */
#include "quorvel_text/text.hpp"

#include <atomic>

#include "quorvel_utils/log.hpp"

namespace quorvel_text::text {

namespace detail {
namespace {
// Consumed at the first occurrence even when the log filter drops the message.
bool first(std::atomic<bool>& flag) { return flag.exchange(false); }
// True means the message has not come up yet. The exchange reads and clears in one atomic step, so
// of two threads that arrive together only one gets true. The flags last as long as the process,
// so a second app in it does not print the same message again.
std::atomic<bool> g_w1{true}, g_w2{true}, g_w3{true}, g_w4{true}, g_w5{true}, g_w6{true}, g_deep{true};
}  // namespace

// Called from the header's template, which is instantiated in other source files, so it can't sit
// in the unnamed namespace.
void warn_root_without_block(Entity root, const std::string& root_path) {
  if (!first(g_w1)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", root.debug_format(), " with a root text component (", root_path,
               ") but no ComputedTextBlock; this warning only prints once");
}
void warn_span_with_layout(Entity span, const std::string& root_path) {
  if (!first(g_w2)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", span.debug_format(),
               " with a TextSpan that has a TextLayout, which should only be on root text entities (that have ",
               root_path, "); this warning only prints once");
}
void warn_span_without_parent(Entity span, const std::string& root_path) {
  if (!first(g_w3)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", span.debug_format(),
               " with a TextSpan that has no parent; it should have an ancestor with a root text component (",
               root_path, "); this warning only prints once");
}
void warn_missing_ancestor(Entity span, Entity missing) {
  if (!first(g_w4)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", span.debug_format(),
               " with a TextSpan that is part of a broken hierarchy with a Parent component that points at "
               "non-existent entity ",
               missing.debug_format(), "; this warning only prints once");
}
void warn_ancestor_not_text(Entity span, Entity ancestor) {
  if (!first(g_w5)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", span.debug_format(), " with a TextSpan that has an ancestor (",
               ancestor.to_string(),
               ") that does not have a text span component or a ComputedTextBlock component; this warning only "
               "prints once");
}
void warn_no_root_ancestor(Entity span, const std::string& root_path) {
  if (!first(g_w6)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", span.debug_format(),
               " with a TextSpan that has no ancestor with the root text component (", root_path,
               "); this warning only prints once");
}
// Names the span where the walk began, because a looping chain has no top to report.
void warn_too_deep(Entity span) {
  if (!first(g_deep)) return;
  QUORVEL_WARN("quorvel_text::text", "found entity ", span.debug_format(), " with a TextSpan more than ",
               kMaxSpanDepth, " levels below any text block; its Parent chain probably loops; this warning only "
               "prints once");
}
}  // namespace detail

// The walk starts at the parent and ends at the nearest ComputedTextBlock. With root R, span A
// below it and span B below A, a change to B looks up A (a span without a block, so go on) and
// then R, which is marked. Several changed spans of one block set the same flag again, which does
// no harm.
void mark_changed_spans(const ChangedSpans& spans, const BlockLookup& blocks, const std::string& root_path) {
  for (auto [span, parent, has_layout] : spans) {
    // Only reported: the span goes on to mark its block like any other.
    if (has_layout) detail::warn_span_with_layout(span, root_path);
    if (!parent) {
      detail::warn_span_without_parent(span, root_path);
      continue;
    }
    Entity ancestor = parent->get();
    for (std::size_t depth = 0;; ++depth) {
      // Tested before the lookup, so at most kMaxSpanDepth ancestors are visited. Without this
      // limit a Parent cycle made of spans would never end.
      if (depth == kMaxSpanDepth) {
        detail::warn_too_deep(span);
        break;
      }
      // Every item of this query is optional, so the lookup fails only when the entity itself is
      // gone.
      auto found = blocks.get(ancestor);
      if (found.is_err()) {
        detail::warn_missing_ancestor(span, ancestor);
        break;
      }
      auto [up, block, is_span] = found.value().get();
      // Comes before the span test, so an entity that has a block ends the walk even if it is also
      // a span.
      if (block) {
        block->get_mut().needs_rerender = true;
        break;
      }
      if (!is_span) {
        detail::warn_ancestor_not_text(span, ancestor);
        break;
      }
      // A span at the top of its tree: there is nothing left to climb to.
      if (!up) {
        detail::warn_no_root_ancestor(span, root_path);
        break;
      }
      ancestor = up->get();
    }
  }
}

}  // namespace quorvel_text::text
