/*
 * Flattens a tree of text spans into one list, walking it with an explicit stack instead of
 * recursion. TextReader looks the root up in one query and every descendant in another, and keeps
 * both the stack and the result in a system-local scratch. The SystemParamTraits specialization at
 * the end lets a system take the reader as a parameter: it treats the reader as a tuple of its
 * three members and forwards to that tuple's traits.
 */
#pragma once
// Reading a text block: the root, then its spans depth first in child order. A child without
// a span is skipped with everything below it.
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_text/text.hpp"

namespace quorvel_text::text_access {

using quorvel_ecs::Entity;
using text::Children;
using text::TextColor;
using text::TextFont;
using text::TextSpan;

// One span of a block as the pipeline reads it.
struct SpanItem {
  Entity entity;
  // 0 for the root, 1 for its direct children, and so on.
  std::size_t depth = 0;
  // A view, not a copy; like `font`, it depends on the component it was read from staying in
  // place.
  std::string_view text;
  const TextFont* font = nullptr;
  quorvel_color::Color color;
};

struct TextIterScratch {
  // Each entry is a child list and the index of the next child to visit in it.
  std::vector<std::pair<const Children*, std::size_t>> stack;
  std::vector<SpanItem> items;
};

template <class Root>
using RootQuery = quorvel_ecs::Query<
    std::tuple<const Root&, const TextFont&, const TextColor&, quorvel_ecs::Option<const Children&>>>;
using SpanQuery = quorvel_ecs::Query<
    std::tuple<const TextSpan&, const TextFont&, const TextColor&, quorvel_ecs::Option<const Children&>>>;

void warn_nesting_too_deep(Entity root);

// Read-only; each system has its own scratch.
template <class Root>
class TextReader {
 public:
  TextReader(quorvel_ecs::Local<TextIterScratch> scratch, RootQuery<Root> roots, SpanQuery spans)
      : scratch_(std::move(scratch)), roots_(std::move(roots)), spans_(std::move(spans)) {}

  // The block's spans in reading order; valid until the next call.
  std::span<const SpanItem> read(Entity root) {
    TextIterScratch& s = *scratch_;
    // Clearing keeps the capacity, so repeated reads stop allocating once the buffers have grown
    // large enough.
    s.items.clear();
    s.stack.clear();
    auto found = roots_.get(root);
    // An entity that does not match the root query gives an empty result, while a matching root
    // without children still gives one item.
    if (found.is_err()) return {};
    auto [r, font, color, children] = found.value().get();
    s.items.push_back({root, 0, r.text, &font, color.color});
    if (children) s.stack.push_back({children, 0});
    while (!s.stack.empty()) {
      // These refer to the top element of the vector. The push_back at the end of the loop may
      // reallocate it, so neither may be used after that point.
      auto& [list, next] = s.stack.back();
      if (next >= list->size()) {
        s.stack.pop_back();
        continue;
      }
      // The index advances before the lookup, so each `continue` below moves on to the next
      // sibling instead of retrying this child.
      const Entity child = (*list)[next++];
      auto span = spans_.get(child);
      if (span.is_err()) continue;
      auto [t, f, c, grand] = span.value().get();
      // The stack holds one list per open level, so its size is the child's depth: with only the
      // root's list on it, the child is at depth 1.
      const std::size_t depth = s.stack.size();
      s.items.push_back({child, depth, t.text, &f, c.color});
      if (grand) {
        // A Children cycle would never end.
        if (depth >= text::kMaxSpanDepth) {
          // The span at the limit is already in the items; only its children are left out, and the
          // walk goes on with its siblings.
          warn_nesting_too_deep(root);
          continue;
        }
        s.stack.push_back({grand, 0});
      }
    }
    return s.items;
  }

  const RootQuery<Root>& roots() const { return roots_; }

 private:
  quorvel_ecs::Local<TextIterScratch> scratch_;
  RootQuery<Root> roots_;
  SpanQuery spans_;
};

}  // namespace quorvel_text::text_access

QUORVEL_TYPE(quorvel_text::text_access::TextIterScratch);
QUORVEL_TYPE_TEMPLATE(quorvel_text::text_access::TextReader);

namespace quorvel_ecs::system::system_param {
template <class Root>
struct SystemParamTraits<quorvel_text::text_access::TextReader<Root>> {
  using Members = std::tuple<Local<quorvel_text::text_access::TextIterScratch>,
                             quorvel_text::text_access::RootQuery<Root>, quorvel_text::text_access::SpanQuery>;
  using Inner = SystemParamTraits<Members>;
  using State = typename Inner::State;
  static constexpr bool kHasCheck = Inner::kHasCheck;
  // The reader leaves no deferred work behind, which is why apply and queue below are empty.
  static constexpr bool kHasDeferred = false;
  static constexpr bool kSeesArchetypes = true;
  static State init(World& world, SystemMetadata& meta) { return Inner::init(world, meta); }
  static void new_archetype(State& s, const Archetype& a, SystemMetadata& meta) { Inner::new_archetype(s, a, meta); }
  static bool check(const State& s, const SystemMetadata& meta, SharedWorldView world) {
    return Inner::check(s, meta, world);
  }
  static quorvel_text::text_access::TextReader<Root> fetch(State& s, const SystemMetadata& meta, SharedWorldView world,
                                                           Tick this_run) {
    auto [scratch, roots, spans] = Inner::fetch(s, meta, world, this_run);
    return quorvel_text::text_access::TextReader<Root>(std::move(scratch), std::move(roots), std::move(spans));
  }
  static void apply(State&, const SystemMetadata&, World&) {}
  static void queue(State&, const SystemMetadata&, DeferredWorldView) {}
};
}  // namespace quorvel_ecs::system::system_param
