/*
 * Gathers interface roots and `GlobalZIndex` nodes as top-level entries, sorts them, then appends
 * each one's subtree to the list. `ui_stack_system` drives this and leaves the descent to
 * `stack_node_subtree`. Positions go back into `ComputedNode` last, once the list is complete.
 */
#include "quorvel_ui/stack.hpp"

#include <algorithm>

namespace quorvel_ui::stack {

namespace stack_detail {

void stack_node_subtree(Entity node, std::vector<Entity>& out, ChildBufferCache& cache, const UiChildren& children,
                        const StackChildQuery& child_query) {
  struct None {};
  children.walk(node, None{}, [&](Entity node, None, auto&& emit) {
    out.push_back(node);
    std::vector<std::pair<Entity, std::int32_t>> buffer;
    if (!cache.inner.empty()) {
      buffer = std::move(cache.inner.back());
      cache.inner.pop_back();
    }
    children.for_each_child(node, [&](Entity child) {
      auto z = child_query.get(child);
      // A rejected child is not emitted, so its whole subtree is left out here; `global_query`
      // brings in those with a `GlobalZIndex`.
      if (!z) return;
      const ui_node::ZIndex* zi = z.value().get();
      buffer.emplace_back(child, zi ? zi->value : 0);
    });
    // Stable, so equal siblings keep child order: z of 1, 0, 1 for A, B, C gives B, A, C.
    std::stable_sort(buffer.begin(), buffer.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [child, z] : buffer) emit(child, None{});
    buffer.clear();
    cache.inner.push_back(std::move(buffer));
  });
}

}  // namespace stack_detail

void ui_stack_system(quorvel_ecs::Local<ChildBufferCache> cache, quorvel_ecs::Local<StackRootList> root_list,
                     quorvel_ecs::Local<StackVisitedRoots> visited, quorvel_ecs::ResMut<UiStack> ui_stack,
                     UiRootNodes roots, StackRootQuery root_query, StackGlobalQuery global_query, UiChildren children,
                     StackChildQuery child_query, StackUpdateQuery update_query) {
  std::vector<Entity>& out = ui_stack->nodes;
  out.clear();
  visited->set.clear();
  auto& entries = root_list->entries;
  roots.for_each_root([&](Entity root) {
    auto item = root_query.get(root);
    if (!item) return;
    auto [e, global, z] = item.value().get();
    entries.push_back({e, {global ? global->value : 0, z ? z->value : 0}});
    visited->set.insert(e);
  });
  for (auto [e, global, z] : global_query) {
    // A root with a `GlobalZIndex` can match both loops; without this check its subtree would be
    // stacked twice.
    if (visited->set.contains(e)) continue;
    entries.push_back({e, {global.value, z ? z->value : 0}});
  }
  // The global value decides first: (0, 5) goes behind (1, -3).
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [e, keys] : entries) stack_detail::stack_node_subtree(e, out, *cache, children, child_query);
  entries.clear();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (auto computed = update_query.get(out[i])) {
      // Renumbering alone must not mark the `ComputedNode` as changed.
      computed.value().get().bypass_change_detection().stack_index = std::uint32_t(i);
    }
  }
}

}  // namespace quorvel_ui::stack
