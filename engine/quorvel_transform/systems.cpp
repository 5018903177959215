#include "quorvel_transform/systems.hpp"

#include <algorithm>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/entity_cycle.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_transform::systems {

namespace {

// Rows per batch of parallel iteration: flat entities are cheap, a root stands for a tree.
constexpr size_t kSimpleBatch = 1024;
constexpr size_t kRootBatch = 4;

[[noreturn]] void panic_malformed(Entity named, Entity descended_from) {
  quorvel_utils::panic(
      "assertion `left == right` failed: Malformed hierarchy. This probably means that your hierarchy has been "
      "improperly maintained, or contains a cycle\n  left: " +
      named.debug_format() + "\n right: " + descended_from.debug_format());
}

static_assert(std::is_trivially_destructible_v<GlobalTransform>, "built in place over the old value");

// A tree's nodes lie in a few archetypes: one look-up serves both queries, its fetches kept.
using TreeLookup = QueryLookup<ParentLinks, DescendantTransforms>;

struct Frame {
  const Entity* next;
  const Entity* end;
  Entity entity;
  const GlobalTransform* global;
  bool changed;
  // Where the look-up of this node's children starts. Kept per depth across nodes: the next
  // node at this depth starts from the archetype its predecessor's children met.
  TreeLookup::Hint hint;
};

// Walks the trees of one batch depth first, in pre-order, children in list order.
// The stack replaces recursion so that a deep chain cannot overflow a worker's stack; its
// frames live in a per-thread buffer, its top in a local that stays in a register.
class TreeWalker {
 public:
  TreeWalker(const ParentLinks& links, const DescendantTransforms& descendants) : lookup_(links, descendants) {}

  void walk(Entity root, const Children& children, const GlobalTransform* root_global, bool root_changed) {
    thread_local std::vector<Frame> frames(64);
    if (ready_ == 0) {
      frames[0].hint = lookup_.hint();
      ready_ = 1;
    }
    Frame* base = frames.data();
    Frame* limit = base + ready_;
    Frame* top = base;
    set(*top, children, root, root_global, root_changed);
    for (;;) {
      if (top->next == top->end) {
        if (top == base) return;
        --top;
        continue;
      }
      const Entity child = *top->next++;
      const Entity from = top->entity;
      const GlobalTransform* parent_global = top->global;
      const bool parent_changed = top->changed;
      const auto found = lookup_.find(child, top->hint);
      // The link: a live entity with Parent and GlobalTransform, else skipped.
      auto link = found.get<0>();
      if (link.is_err()) continue;
      auto [linked, parent] = link.value().get();
      if (parent->parent != from) panic_malformed(parent->parent, from);
      const bool flag = parent_changed || parent.is_changed();
      // The descent stops at an entity without a Transform.
      auto node = found.get<1>();
      if (node.is_err()) continue;
      auto [transform, global, grandchildren] = node.value().get();
      // The flag first: in a changed tree it holds for every node, sparing the tick tests.
      const bool changed = flag || transform.is_changed() || global.is_added();
      if (changed) {
        // Built in place (the result object is the component), not copied from a temporary.
        // It never aliases the parent's, since the Parent check above keeps a node from
        // being its own parent.
        GlobalTransform& out = *global;
        ::new (static_cast<void*>(&out)) GlobalTransform(GlobalTransform::compose(*parent_global, *transform));
      }
      if (!grandchildren) continue;
      // Past the frames this walker has hinted: hint the next one, growing the buffer if full.
      if (++top == limit) [[unlikely]] {
        const size_t depth = size_t(top - base);
        if (depth == frames.size()) frames.resize(frames.size() * 2);
        base = frames.data();
        base[depth].hint = lookup_.hint();
        ready_ = depth + 1;
        limit = base + ready_;
        top = base + depth;
      }
      set(*top, *grandchildren, child, &global.get(), changed);
    }
  }

 private:
  // Field by field, leaving the hint: a whole-frame assignment goes through a temporary.
  static void set(Frame& f, const Children& children, Entity entity, const GlobalTransform* global, bool changed) {
    f.next = children.begin();
    f.end = children.end();
    f.entity = entity;
    f.global = global;
    f.changed = changed;
  }

  TreeLookup lookup_;
  size_t ready_ = 0;  // frames from the bottom whose hints are this walker's look-up's
};

// A cycle has no root, so the walks never reach it and its transforms stay as they were. It
// is found from the links that changed, among entities with children (only those can close
// one), each ancestor looked at once per run.
void report_cycles(ParentLinks& links, DescendantTransforms& descendants) {
  std::unordered_map<uint64_t, size_t> reached;  // entity -> the walk that reached it first
  std::vector<Entity> path;
  size_t walk = 0;
  for (auto [entity, parent] : links) {
    if (!parent.is_changed() || reached.contains(entity.to_bits())) continue;
    auto node = descendants.get(entity);
    if (node.is_err() || !std::get<2>(node.value().get())) continue;
    ++walk;
    path.clear();
    Entity at = entity;
    for (;;) {
      auto [seen, fresh] = reached.emplace(at.to_bits(), walk);
      if (!fresh) {
        if (seen->second == walk) {
          auto from = std::find(path.begin(), path.end(), at);
          quorvel_ecs::entity_cycle::report_cycle(links.state().world_id(), "Transform propagation",
                                                  std::vector<Entity>(from, path.end()));
        }
        break;
      }
      path.push_back(at);
      auto up = links.get(at);
      if (up.is_err()) break;
      at = std::get<1>(up.value().get())->parent;
    }
  }
}

}  // namespace

void sync_simple_transforms(SimpleTransforms query, RemovedComponents<Parent> removed_parents) {
  query.par_for_each(kSimpleBatch, [](auto item) {
    auto [transform, global] = item;
    if (transform.is_changed() || global.is_added()) *global = GlobalTransform::from_transform(*transform);
  });
  // Entities that just left a hierarchy, unless the first pass already handled them.
  removed_parents.read([&](Entity e) {
    auto found = query.get(e);
    if (found.is_err()) return;
    auto [transform, global] = found.value().get();
    if (transform.is_changed() || global.is_added()) return;
    *global = GlobalTransform::from_transform(*transform);
  });
}

void propagate_transforms(RootTransforms roots, DescendantTransforms descendants, ParentLinks links,
                          RemovedComponents<Parent> removed_parents, Local<std::vector<Entity>> orphans) {
  orphans->clear();
  removed_parents.read([&](Entity e) { orphans->push_back(e); });
  std::sort(orphans->begin(), orphans->end());
  const std::vector<Entity>& sorted_orphans = *orphans;
  roots.par_for_each_batch(kRootBatch, [&](const auto& rows) {
    TreeWalker walker(links, descendants);
    for (size_t i = 0; i < rows.len(); ++i) {
      if (!rows.passes(i)) continue;
      auto [root, children, transform, global] = rows.item(i);
      const bool changed = transform.is_changed() || global.is_added() ||
                           std::binary_search(sorted_orphans.begin(), sorted_orphans.end(), root);
      if (changed) *global = GlobalTransform::from_transform(*transform);
      walker.walk(root, children, &global.get(), changed);
    }
  });
  report_cycles(links, descendants);
}

}  // namespace quorvel_transform::systems
