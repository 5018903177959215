#pragma once
// Configuration trees: what is added to a schedule. A leaf is one system (or one set label)
// with the sets it joins, its orderings, its ambiguity exemptions and its run conditions; a
// group holds trees with collective conditions and a chain mode.
//
//   schedule.add_systems(SystemConfigs::group(a, b, c).chain().run_if(std::move(cond)));
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/schedule/system_view.hpp"

namespace quorvel_ecs::schedule::config {

using set::InternedSystemSet;
using set::SystemSetLabel;
using system_view::BoxedCondition;
using system_view::BoxedSystem;

enum class OrderKind : std::uint8_t { Before = 0, After = 1, BeforeWithoutSync = 2, AfterWithoutSync = 3 };

struct OrderingDependency {
  OrderKind kind;
  InternedSystemSet set;
};

// Check (default), IgnoreWithSets (the listed sets), IgnoreAll.
struct AmbiguityMode {
  enum class Kind : std::uint8_t { Check, IgnoreWithSets, IgnoreAll };
  Kind kind = Kind::Check;
  std::vector<InternedSystemSet> sets;
};

struct NodeGraphInfo {
  std::vector<InternedSystemSet> sets;
  std::vector<OrderingDependency> dependencies;
  AmbiguityMode ambiguity;

  void add_ambiguous_with(InternedSystemSet set);
};

enum class ChainMode : std::uint8_t { Chained = 0, ChainedWithoutSync = 1, Unchained = 2 };

template <class Node>
struct NodeConfig {
  Node node;
  NodeGraphInfo graph_info;
  std::vector<BoxedCondition> conditions;
};

// A leaf or a group; the operations consume the tree and hand it back.
template <class Node>
class NodeConfigs {
 public:
  struct Group {
    std::vector<NodeConfigs> members;
    std::vector<BoxedCondition> collective_conditions;
    ChainMode chain = ChainMode::Unchained;
  };

  explicit NodeConfigs(NodeConfig<Node> leaf) : value_(std::move(leaf)) {}
  explicit NodeConfigs(Group group) : value_(std::move(group)) {}

  bool is_leaf() const { return std::holds_alternative<NodeConfig<Node>>(value_); }
  NodeConfig<Node>& leaf() { return std::get<NodeConfig<Node>>(value_); }
  Group& group() { return std::get<Group>(value_); }

  NodeConfigs in_set(InternedSystemSet s) && {
    for_each_leaf([&](NodeConfig<Node>& l) { l.graph_info.sets.push_back(s); });
    return std::move(*this);
  }
  NodeConfigs before(InternedSystemSet s) && { return std::move(*this).order(OrderKind::Before, s); }
  NodeConfigs after(InternedSystemSet s) && { return std::move(*this).order(OrderKind::After, s); }
  NodeConfigs before_without_sync(InternedSystemSet s) && {
    return std::move(*this).order(OrderKind::BeforeWithoutSync, s);
  }
  NodeConfigs after_without_sync(InternedSystemSet s) && {
    return std::move(*this).order(OrderKind::AfterWithoutSync, s);
  }
  NodeConfigs ambiguous_with(InternedSystemSet s) && {
    for_each_leaf([&](NodeConfig<Node>& l) { l.graph_info.add_ambiguous_with(s); });
    return std::move(*this);
  }
  NodeConfigs ambiguous_with_all() && {
    for_each_leaf([](NodeConfig<Node>& l) {
      l.graph_info.ambiguity.kind = AmbiguityMode::Kind::IgnoreAll;
      l.graph_info.ambiguity.sets.clear();
    });
    return std::move(*this);
  }
  // Label forms: interned when recorded.
  NodeConfigs in_set(const SystemSetLabel& s) && { return std::move(*this).in_set(set::intern_system_set(s)); }
  NodeConfigs before(const SystemSetLabel& s) && { return std::move(*this).before(set::intern_system_set(s)); }
  NodeConfigs after(const SystemSetLabel& s) && { return std::move(*this).after(set::intern_system_set(s)); }
  NodeConfigs ambiguous_with(const SystemSetLabel& s) && {
    return std::move(*this).ambiguous_with(set::intern_system_set(s));
  }

  // Top of the tree only: a leaf's own condition or a group's collective one.
  NodeConfigs run_if(BoxedCondition condition) && {
    if (is_leaf()) {
      leaf().conditions.push_back(std::move(condition));
    } else {
      group().collective_conditions.push_back(std::move(condition));
    }
    return std::move(*this);
  }
  NodeConfigs chain() && { return std::move(*this).with_chain(ChainMode::Chained); }
  NodeConfigs chain_without_sync() && { return std::move(*this).with_chain(ChainMode::ChainedWithoutSync); }

  template <class F>
  void for_each_leaf(F&& f) {
    if (is_leaf()) {
      f(leaf());
    } else {
      for (NodeConfigs& m : group().members) m.for_each_leaf(f);
    }
  }

 private:
  NodeConfigs order(OrderKind kind, InternedSystemSet s) && {
    for_each_leaf([&](NodeConfig<Node>& l) { l.graph_info.dependencies.push_back({kind, s}); });
    return std::move(*this);
  }
  NodeConfigs with_chain(ChainMode mode) && {
    if (!is_leaf()) group().chain = mode;
    return std::move(*this);
  }

  std::variant<NodeConfig<Node>, Group> value_;
};

// Trees of systems. A system's leaf starts with its default sets (its own system-type set).
class SystemConfigs : public NodeConfigs<BoxedSystem> {
 public:
  using Base = NodeConfigs<BoxedSystem>;
  SystemConfigs(Base base) : Base(std::move(base)) {}  // NOLINT: operations return the base
  SystemConfigs(BoxedSystem system);                   // NOLINT: a system is a tree
  template <class S>
  requires(std::is_base_of_v<system_view::System, S> && !std::is_same_v<S, system_view::System>)
      SystemConfigs(std::unique_ptr<S> system)
      : SystemConfigs(BoxedSystem(std::move(system))) {}  // NOLINT
  // An unchained group with no collective condition.
  static SystemConfigs group(std::vector<SystemConfigs> members);
  template <class... T>
  static SystemConfigs group(T&&... members) {
    std::vector<SystemConfigs> list;
    list.reserve(sizeof...(T));
    (list.emplace_back(std::forward<T>(members)), ...);
    return group(std::move(list));
  }
};

// Trees of set labels. A system-type set cannot be configured.
class SystemSetConfigs : public NodeConfigs<InternedSystemSet> {
 public:
  using Base = NodeConfigs<InternedSystemSet>;
  SystemSetConfigs(Base base) : Base(std::move(base)) {}  // NOLINT
  SystemSetConfigs(InternedSystemSet set);                // NOLINT
  SystemSetConfigs(const SystemSetLabel& set);            // NOLINT
  static SystemSetConfigs group(std::vector<SystemSetConfigs> members);
  template <class... T>
  static SystemSetConfigs group(T&&... members) {
    std::vector<SystemSetConfigs> list;
    list.reserve(sizeof...(T));
    (list.emplace_back(std::forward<T>(members)), ...);
    return group(std::move(list));
  }
};

}  // namespace quorvel_ecs::schedule::config
