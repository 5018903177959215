/*
 * Turns nested groups of systems and sets into graphs, builds a flat run order from them and hands
 * it to an executor. The hierarchy graph points from a set to its members, the dependency graph
 * from earlier to later nodes. Schedule::run initializes queued work, rebuilds the executable if
 * the graph changed, then runs it. A system has one home at a time: rebuild_executable brings it
 * back into the graph for a build and moves it into the executable afterwards. Schedules keeps
 * schedules by label, and schedule_scope takes one out while a callback uses it.
 */
#include "quorvel_ecs/schedule/schedule.hpp"

#include <algorithm>

#include "quorvel_ecs/query/access.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::schedule::schedule {

namespace {

using Kind = ScheduleBuildError::Kind;
// Of a cycle report: the cycles written out, and the most counted.
constexpr std::size_t kCyclesListed = 8;
constexpr std::size_t kCyclesCounted = 1000;

ScheduleBuildError make_error(Kind kind, std::string first = {}, std::string second = {}) {
  return ScheduleBuildError{kind, std::move(first), std::move(second)};
}

// Used while configuring, where an error ends in a panic; errors found during a build travel back
// as a BuildResult instead.
[[noreturn]] void panic_unwrap(const ScheduleBuildError& error) {
  quorvel_utils::panic(quorvel_utils::unwrap_err_text(error.debug_format()));
}

// There is no default label, so a compiler with switch warnings can point at a Kind that was added
// without a name here. The return after the switch covers values outside the enum.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::HierarchyLoop: return "HierarchyLoop";
    case Kind::HierarchyCycle: return "HierarchyCycle";
    case Kind::HierarchyRedundancy: return "HierarchyRedundancy";
    case Kind::DependencyLoop: return "DependencyLoop";
    case Kind::DependencyCycle: return "DependencyCycle";
    case Kind::CrossDependency: return "CrossDependency";
    case Kind::SetsHaveOrderButIntersect: return "SetsHaveOrderButIntersect";
    case Kind::SystemTypeSetAmbiguity: return "SystemTypeSetAmbiguity";
    case Kind::Ambiguity: return "Ambiguity";
    case Kind::Uninitialized: return "Uninitialized";
  }
  return "";
}

// Registered on the world by Schedule::run. It does nothing when the world holds no Schedules
// resource, as with a schedule that was created and kept on its own.
void age_schedules(World& world, component::Tick now) {
  if (Schedules* schedules = world.get_resource_mut<Schedules>()) schedules->age_change_ticks(now);
}
}  // namespace

// ---- errors ------------------------------------------------------------------------------

std::string ScheduleBuildError::display_format() const {
  const std::string& a = first;
  // The meaning of first depends on the kind: a node name for the loop, ordering and type set
  // errors, but a whole prepared report for the cycle, redundancy and ambiguity errors.
  switch (kind) {
    case Kind::HierarchyLoop: return "System set `" + a + "` contains itself.";
    case Kind::HierarchyCycle: return "System set hierarchy contains cycle(s).\n" + a;
    case Kind::HierarchyRedundancy: return "System set hierarchy contains redundant edges.\n" + a;
    case Kind::DependencyLoop: return "System set `" + a + "` depends on itself.";
    case Kind::DependencyCycle: return "System dependencies contain cycle(s).\n" + a;
    case Kind::CrossDependency:
      return "`" + a + "` and `" + second +
             "` have both `in_set` and `before`-`after` relationships (these might be transitive). This "
             "combination is unsolvable as a system cannot run before or after a set it belongs to.";
    case Kind::SetsHaveOrderButIntersect:
      return "`" + a + "` and `" + second +
             "` have a `before`-`after` relationship (which may be transitive) but share systems.";
    case Kind::SystemTypeSetAmbiguity:
      return "Tried to order against `" + a + "` in a schedule that has more than one `" + a + "` instance. `" + a +
             "` is a `SystemTypeSet` and cannot be used for ordering if ambiguous. Use a different set without this "
             "restriction.";
    case Kind::Ambiguity: return "Systems with conflicting access have indeterminate run order.\n" + a;
    case Kind::Uninitialized: return "Systems in schedule have not been initialized.";
  }
  return {};
}

std::string ScheduleBuildError::debug_format() const {
  // This kind carries no text, so its bare name is printed without a field list.
  if (kind == Kind::Uninitialized) return kind_name(kind);
  quorvel_utils::DebugTuple tuple(kind_name(kind));
  tuple.field(quorvel_utils::debug_str(first));
  // These two kinds name a pair of nodes; for the others second stays out of the output.
  if (kind == Kind::CrossDependency || kind == Kind::SetsHaveOrderButIntersect) {
    tuple.field(quorvel_utils::debug_str(second));
  }
  return tuple.finish();
}

// ---- configuration -----------------------------------------------------------------------

std::optional<ScheduleNodeId> ScheduleGraph::set_node_id(InternedSystemSet set) const {
  // A pure lookup: an unknown set gives nullopt and is not added, which lets callers tell a new
  // set from a known one.
  auto it = set_node_ids_.find(set);
  if (it == set_node_ids_.end()) return std::nullopt;
  return it->second;
}

ScheduleGraph::ProcessResult ScheduleGraph::process_configs(SystemConfigs configs, bool collect) {
  return process<BoxedSystem>(std::move(configs), collect);
}

ScheduleGraph::ProcessResult ScheduleGraph::process_configs(SystemSetConfigs configs, bool collect) {
  return process<InternedSystemSet>(std::move(configs), collect);
}

// The id is handed back only on request, because a parent group needs it just for drawing chain
// edges; the node is registered either way.
ScheduleGraph::ProcessResult ScheduleGraph::process_leaf(config::NodeConfig<BoxedSystem> leaf, bool collect) {
  ScheduleNodeId id = add_system(std::move(leaf));
  ProcessResult result;
  if (collect) result.nodes.push_back(id);
  return result;
}

// A set that is configured inside itself or ordered against itself ends in a panic here, whereas
// configure_set returns that error.
ScheduleGraph::ProcessResult ScheduleGraph::process_leaf(config::NodeConfig<InternedSystemSet> leaf, bool collect) {
  BuildResult<ScheduleNodeId> id = configure_set(std::move(leaf));
  if (id.is_err()) panic_unwrap(id.error());
  ProcessResult result;
  if (collect) result.nodes.push_back(*id);
  return result;
}

InternedSystemSet ScheduleGraph::create_anonymous_set() {
  // The counter makes the label unique within this graph. Sets are looked up by their interned
  // label, so a repeated number would merge two unrelated groups and their conditions into one
  // node.
  const std::size_t n = anonymous_set_count_++;
  return set::intern_system_set(set::AnonymousSet(n));
}

// Registers a group depth first and returns the nodes its parent needs for chaining. Conditions on
// the group are settled before the members are processed, because that step edits the members'
// leaves and they are moved away afterwards.
template <class Node>
ScheduleGraph::ProcessResult ScheduleGraph::process(config::NodeConfigs<Node> configs, bool collect) {
  if (configs.is_leaf()) return process_leaf(std::move(configs.leaf()), collect);
  auto& group = configs.group();
  if (!group.collective_conditions.empty()) {
    // With a single member no extra set is needed: the conditions move to that member. If it is
    // itself a group, they join its collective conditions and are settled again when the recursion
    // reaches it.
    if (group.members.size() == 1) {
      auto& only = group.members.front();
      auto& target = only.is_leaf() ? only.leaf().conditions : only.group().collective_conditions;
      for (BoxedCondition& c : group.collective_conditions) target.push_back(std::move(c));
    } else {
      InternedSystemSet anonymous = create_anonymous_set();
      // for_each_leaf also reaches leaves of nested groups, so a leaf joins the outer anonymous
      // set directly. When an inner group has conditions and several members too, its leaves end
      // up in both sets.
      for (auto& member : group.members) {
        member.for_each_leaf([&](config::NodeConfig<Node>& leaf) { leaf.graph_info.sets.push_back(anonymous); });
      }
      // The conditions sit on the set rather than on copies in each member, so the group shares
      // one list of conditions.
      config::NodeConfig<InternedSystemSet> set_leaf{anonymous, {}, std::move(group.collective_conditions)};
      BuildResult<ScheduleNodeId> id = configure_set(std::move(set_leaf));
      if (id.is_err()) panic_unwrap(id.error());
    }
    group.collective_conditions.clear();
  }
  const bool chained = group.chain != config::ChainMode::Unchained;
  const bool without_sync = group.chain == config::ChainMode::ChainedWithoutSync;
  ProcessResult result;
  // fully_chained means that nodes.front() runs before the rest and nodes.back() after them. One
  // member is trivially in order; the loop below clears the flag when a nested member is not fully
  // chained.
  result.fully_chained = chained || group.members.size() == 1;
  if (group.members.empty()) return result;
  // A chained group needs its members' ids for the edges even when its own caller did not ask for
  // any.
  const bool member_collect = collect || chained;
  ProcessResult previous = process<Node>(std::move(group.members.front()), member_collect);
  result.fully_chained = result.fully_chained && previous.fully_chained;
  for (std::size_t m = 1; m < group.members.size(); ++m) {
    ProcessResult current = process<Node>(std::move(group.members[m]), member_collect);
    result.fully_chained = result.fully_chained && current.fully_chained;
    // Links neighbours only; the order of distant members follows by transitivity. Members without
    // nodes offer no endpoint for an edge.
    if (chained && !previous.nodes.empty() && !current.nodes.empty()) {
      // A fully chained side is represented by its last node, an unordered one by its whole list.
      // For a chain of (a, b) and c, an unordered (a, b) gives the edges a to c and b to c, while
      // a chained (a, b) gives just b to c.
      std::vector<ScheduleNodeId> ends =
          previous.fully_chained ? std::vector<ScheduleNodeId>{previous.nodes.back()} : previous.nodes;
      std::vector<ScheduleNodeId> starts =
          current.fully_chained ? std::vector<ScheduleNodeId>{current.nodes.front()} : current.nodes;
      for (ScheduleNodeId p : ends) {
        for (ScheduleNodeId c : starts) {
          dependency_.add_edge(p, c);
          // The exemption is stored per edge, and insert_sync_points looks it up before it splits
          // an edge.
          if (without_sync) sync_exempt_edges_.insert({p, c});
        }
      }
    }
    // previous is appended just before it is replaced, so the nodes come out in member order; the
    // last member is appended after the loop. A parent chain relies on that order when it takes
    // front() and back().
    if (collect) result.nodes.insert(result.nodes.end(), previous.nodes.begin(), previous.nodes.end());
    previous = std::move(current);
  }
  if (collect) result.nodes.insert(result.nodes.end(), previous.nodes.begin(), previous.nodes.end());
  return result;
}

ScheduleNodeId ScheduleGraph::add_system(config::NodeConfig<BoxedSystem> leaf) {
  // The id is the index the system will get, so nothing between here and the push_back below may
  // add to systems_. systems_ and system_conditions_ grow together and share that index.
  ScheduleNodeId id = ScheduleNodeId::system(systems_.size());
  BuildResult<void> updated = update_graphs(id, std::move(leaf.graph_info));
  if (updated.is_err()) panic_unwrap(updated.error());
  // The count is of no use for a system: initialize goes through its whole condition list.
  pending_init_.emplace_back(id, 0);
  systems_.push_back(std::move(leaf.node));
  system_conditions_.push_back(std::move(leaf.conditions));
  return id;
}

// May be called repeatedly for one set: a known set keeps its id, and the new edges and conditions
// are added to what it has.
BuildResult<ScheduleNodeId> ScheduleGraph::configure_set(config::NodeConfig<InternedSystemSet> leaf) {
  std::optional<ScheduleNodeId> found = set_node_id(leaf.node);
  ScheduleNodeId id = found ? *found : add_set(leaf.node);
  BuildResult<void> updated = update_graphs(id, std::move(leaf.graph_info));
  if (updated.is_err()) return quorvel_utils::Err(std::move(updated).error());
  auto& conditions = system_set_conditions_[id.index];
  // Stores the number of conditions before the new ones are appended. A set that holds two and
  // receives a third is queued with 2, and initialize starts at index 2 for that entry.
  pending_init_.emplace_back(id, conditions.size());
  for (BoxedCondition& c : leaf.conditions) conditions.push_back(std::move(c));
  return id;
}

// The id is an index into both system_sets_ and system_set_conditions_, so the two must grow
// together. The set does not become a graph node here; update_graphs does that.
ScheduleNodeId ScheduleGraph::add_set(InternedSystemSet set) {
  ScheduleNodeId id = ScheduleNodeId::set(system_sets_.size());
  system_sets_.push_back(set);
  system_set_conditions_.emplace_back();
  set_node_ids_.emplace(set, id);
  return id;
}

// Works in two passes. The first checks for loops and creates missing sets, the second draws the
// edges, so a returned error leaves the hierarchy and dependency graphs as they were and does not
// mark the schedule as changed.
BuildResult<void> ScheduleGraph::update_graphs(ScheduleNodeId id, config::NodeGraphInfo info) {
  auto node_of = [&](InternedSystemSet s) {
    std::optional<ScheduleNodeId> found = set_node_id(s);
    return found ? *found : add_set(s);
  };
  for (InternedSystemSet s : info.sets) {
    std::optional<ScheduleNodeId> found = set_node_id(s);
    // A set given itself as parent is refused here at once; longer loops, such as A in B in A,
    // surface when build sorts the hierarchy.
    if (found && *found == id) return quorvel_utils::Err(make_error(Kind::HierarchyLoop, node_name(id)));
    if (!found) add_set(s);
  }
  for (const config::OrderingDependency& d : info.dependencies) {
    std::optional<ScheduleNodeId> found = set_node_id(d.set);
    if (found && *found == id) return quorvel_utils::Err(make_error(Kind::DependencyLoop, node_name(id)));
    if (!found) add_set(d.set);
  }
  if (info.ambiguity.kind == config::AmbiguityMode::Kind::IgnoreWithSets) {
    for (InternedSystemSet s : info.ambiguity.sets) node_of(s);
  }
  changed_ = true;
  hierarchy_.add_node(id);
  // A node without any ordering must still be in the dependency graph, since the run order is
  // derived from that graph and a system missing there would not run.
  dependency_.add_node(id);
  for (InternedSystemSet s : info.sets) {
    ScheduleNodeId set_id = node_of(s);
    // Edges run from the set to its member. In a topological order sets therefore come before
    // their members, which build relies on when it walks the order backwards.
    hierarchy_.add_edge(set_id, id);
    dependency_.add_node(set_id);
  }
  for (const config::OrderingDependency& d : info.dependencies) {
    ScheduleNodeId set_id = node_of(d.set);
    switch (d.kind) {
      case config::OrderKind::Before: dependency_.add_edge(id, set_id); break;
      case config::OrderKind::After: dependency_.add_edge(set_id, id); break;
      // The WithoutSync kinds order the two nodes just as firmly; they differ only in that the
      // edge gets no automatic sync point.
      case config::OrderKind::BeforeWithoutSync:
        dependency_.add_edge(id, set_id);
        sync_exempt_edges_.insert({id, set_id});
        break;
      case config::OrderKind::AfterWithoutSync:
        dependency_.add_edge(set_id, id);
        sync_exempt_edges_.insert({set_id, id});
        break;
    }
    // A set that is merely ordered against must be in the hierarchy as well. build derives the
    // systems of a set from the hierarchy order and later looks up both ends of ordered set pairs,
    // which would fail for a set missing there.
    hierarchy_.add_node(set_id);
  }
  switch (info.ambiguity.kind) {
    case config::AmbiguityMode::Kind::IgnoreWithSets:
      for (InternedSystemSet s : info.ambiguity.sets) ambiguous_with_.add_edge(id, node_of(s));
      break;
    // Such a node is skipped altogether when conflicts are searched, instead of being exempted
    // pair by pair.
    case config::AmbiguityMode::Kind::IgnoreAll: ambiguous_with_all_.insert(id); break;
    case config::AmbiguityMode::Kind::Check: break;
  }
  return {};
}

void ScheduleGraph::ignore_ambiguity(InternedSystemSet a, InternedSystemSet b) {
  // Unlike update_graphs, this does not create unknown sets: both must already have an id. Both
  // are resolved before the edge is added, so a panic leaves the graph untouched.
  auto find = [&](InternedSystemSet s) {
    std::optional<ScheduleNodeId> id = set_node_id(s);
    if (!id) {
      quorvel_utils::panic("Could not mark system as ambiguous, `" + s->describe() +
                           "` was not found in the schedule.\n                Did you try to call "
                           "`ambiguous_with` before adding the system to the world?");
    }
    return *id;
  };
  ScheduleNodeId ia = find(a);
  ScheduleNodeId ib = find(b);
  ambiguous_with_.add_edge(ia, ib);
}

// ---- initialisation and rebuild ----------------------------------------------------------

void ScheduleGraph::initialize(World& world) {
  // Takes the queue away from the member first and clears it, since a moved-from vector has no
  // guaranteed content and rebuild_executable insists on an empty queue.
  std::vector<std::pair<ScheduleNodeId, std::size_t>> pending = std::move(pending_init_);
  pending_init_.clear();
  for (const auto& [id, count] : pending) {
    if (id.is_system()) {
      systems_.at(id.index)->initialize(world);
      for (BoxedCondition& c : system_conditions_.at(id.index)) c->initialize(world);
    } else {
      auto& conditions = system_set_conditions_.at(id.index);
      // Starts at the count stored by configure_set, leaving conditions that were there before
      // that call to their own queue entry.
      for (std::size_t k = count; k < conditions.size(); ++k) conditions[k]->initialize(world);
    }
  }
}

BuildResult<void> ScheduleGraph::rebuild_executable(SystemSchedule& executable, const Components& components,
                                                    const std::set<ComponentId>& ignored, InternedScheduleLabel label) {
  // A build asks systems for their access and deferred work, so it refuses to start while some
  // still wait for initialize.
  if (!pending_init_.empty()) return quorvel_utils::Err(make_error(Kind::Uninitialized));
  // Systems return to the slots they were taken from, because build reads them there.
  // system_node_ids names the slot for each position of the executable.
  for (std::size_t i = 0; i < executable.systems.size(); ++i) {
    const std::size_t index = executable.system_node_ids.at(i).index;
    systems_.at(index) = std::move(executable.systems[i]);
    system_conditions_.at(index) = std::move(executable.system_run_conditions.at(i));
  }
  // The lists are emptied before the build, so after a failure the executable is empty and the
  // systems stay in the graph. The next attempt then moves nothing back and starts from the full
  // graph.
  executable.system_node_ids.clear();
  executable.systems.clear();
  executable.system_run_conditions.clear();
  for (std::size_t j = 0; j < executable.set_run_conditions.size(); ++j) {
    system_set_conditions_.at(executable.conditioned_set_ids.at(j).index) = std::move(executable.set_run_conditions[j]);
  }
  executable.conditioned_set_ids.clear();
  executable.set_run_conditions.clear();

  BuildResult<SystemSchedule> built = build(components, label, ignored);
  if (built.is_err()) return quorvel_utils::Err(std::move(built).error());
  executable = std::move(built).value();
  // Follows the run order, so systems[i], system_run_conditions[i] and system_node_ids[i] describe
  // the same system. Sync points left from an earlier build that this order does not use stay
  // behind in systems_.
  for (ScheduleNodeId id : executable.system_node_ids) {
    BoxedSystem& slot = systems_.at(id.index);
    // A null slot here would mean that a system was not brought back before the build or appears
    // twice in the run order.
    if (!slot) quorvel_utils::panic("internal error: a system slot of the schedule graph is empty");
    executable.systems.push_back(std::move(slot));
    executable.system_run_conditions.push_back(std::move(system_conditions_.at(id.index)));
    system_conditions_.at(id.index).clear();
  }
  for (ScheduleNodeId id : executable.conditioned_set_ids) {
    executable.set_run_conditions.push_back(std::move(system_set_conditions_.at(id.index)));
    system_set_conditions_.at(id.index).clear();
  }
  return {};
}

// ---- names and reports -------------------------------------------------------------------

std::string ScheduleGraph::plain_node_name(ScheduleNodeId id) const {
  if (id.is_system()) {
    const BoxedSystem& system = systems_.at(id.index);
    return system ? system->name() : std::string("<system held by the executable schedule>");
  }
  InternedSystemSet s = system_sets_.at(id.index);
  // An anonymous set has no useful label of its own and is shown by its direct members, for
  // example as (a, b).
  if (!s->is_anonymous_set()) return s->describe();
  std::string out = "(";
  bool first = true;
  if (hierarchy_.contains_node(id)) {
    for (ScheduleNodeId member : hierarchy_.successors(id)) {
      if (!first) out += ", ";
      first = false;
      out += plain_node_name(member);
    }
  }
  out += ")";
  return out;
}

std::string ScheduleGraph::node_name(ScheduleNodeId id) const {
  std::string name = plain_node_name(id);
  // With name_sets on, a system's name is followed by the sets that contain it, directly or
  // through other sets, found by walking the hierarchy upwards.
  if (id.is_system() && settings_.name_sets && hierarchy_.contains_node(id)) {
    std::vector<std::string> set_names;
    NodeIdSet seen;
    std::vector<ScheduleNodeId> walk{id};
    while (!walk.empty()) {
      ScheduleNodeId n = walk.back();
      walk.pop_back();
      for (ScheduleNodeId parent : hierarchy_.predecessors(n)) {
        // Sets that stand for a system type are left out, as they would add little to the system's
        // own name; the walk does not continue through them either.
        if (system_sets_.at(parent.index)->system_type_id().has_value()) continue;
        // A parent reachable by two paths is listed once. The check also ends the walk when the
        // hierarchy contains a cycle, which matters because cycle reports use these names.
        if (!seen.insert(parent).second) continue;
        set_names.push_back(plain_node_name(parent));
        walk.push_back(parent);
      }
    }
    // Sorting makes the text independent of the order in which the walk met the sets.
    std::sort(set_names.begin(), set_names.end());
    if (set_names.size() == 1) {
      name += " (in set " + set_names.front() + ")";
    } else if (!set_names.empty()) {
      name += " (in sets ";
      for (std::size_t i = 0; i < set_names.size(); ++i) {
        if (i != 0) name += ", ";
        name += set_names[i];
      }
      name += ")";
    }
  }
  if (settings_.short_names) return quorvel_utils::short_type_name(name);
  return name;
}

std::string ScheduleGraph::cycle_report(CycleReportKind kind, const std::vector<std::vector<ScheduleNodeId>>& cycles,
                                        std::size_t count, bool counted_all) const {
  using quorvel_utils::concat;
  const std::string how_many = counted_all ? concat(count) : concat("more than ", count);
  std::string out;
  if (kind == CycleReportKind::Hierarchy) {
    out = concat("schedule has ", how_many, " in_set cycle(s):\n");
    for (std::size_t i = 0; i < cycles.size(); ++i) {
      const auto& cycle = cycles[i];
      // Every listed cycle must hold at least one node. The first node is printed again at the end
      // to show how the cycle closes.
      const std::string first = node_name(cycle.front());
      out += concat("cycle ", i + 1, ": set `", first, "` contains itself\n");
      out += concat("set `", first, "`\n");
      for (std::size_t k = 1; k < cycle.size(); ++k)
        out += concat(" ... which contains set `", node_name(cycle[k]), "`\n");
      out += concat(" ... which contains set `", first, "`\n");
      out += "\n";
    }
  } else {
    out = concat("schedule has ", how_many, " before/after cycle(s):\n");
    for (std::size_t i = 0; i < cycles.size(); ++i) {
      const auto& cycle = cycles[i];
      const std::string first = node_name(cycle.front());
      const char* first_kind = node_kind_name(cycle.front());
      out += concat("cycle ", i + 1, ": ", first_kind, " `", first, "` must run before itself\n");
      out += concat(first_kind, " `", first, "`\n");
      for (std::size_t k = 1; k < cycle.size(); ++k) {
        out += concat(" ... which must run before ", node_kind_name(cycle[k]), " `", node_name(cycle[k]), "`\n");
      }
      out += concat(" ... which must run before ", first_kind, " `", first, "`\n");
      out += "\n";
    }
  }
  // Twelve cycles with eight listed give "and 4 more"; when counting stopped at the limit, the
  // remainder is worded as a lower bound.
  if (count > cycles.size())
    out += concat("and ", counted_all ? "" : "more than ", count - cycles.size(), " more cycle(s) not listed\n");
  return out;
}

BuildResult<std::vector<ScheduleNodeId>> ScheduleGraph::sort_topologically(const DiGraph& graph,
                                                                           CycleReportKind kind) const {
  graph_utils::SortResult sorted = graph_utils::topological_sort(graph);
  // With no cyclic component the order is complete and is returned; otherwise the order is dropped
  // and the components are searched for cycles to report.
  if (sorted.cyclic_components.empty()) return std::move(sorted.order);
  // A dense component holds exponentially many cycles (ten systems each ordered before every
  // other, over a million): the first few are listed and the rest counted up to a bound.
  std::vector<std::vector<ScheduleNodeId>> listed;
  std::size_t count = 0;
  bool counted_all = true;
  for (const auto& component : sorted.cyclic_components) {
    graph_utils::for_each_simple_cycle(graph, component, [&](const std::vector<ScheduleNodeId>& cycle) {
      // The limit is checked before counting, so exactly 1000 cycles are reported as "1000", and
      // the arrival of one more turns the wording into "more than 1000".
      if (count == kCyclesCounted) {
        counted_all = false;
        return false;
      }
      if (listed.size() < kCyclesListed) listed.push_back(cycle);
      ++count;
      return true;
    });
    // The callback's false stops the search in one component; this stops the remaining components
    // too.
    if (!counted_all) break;
  }
  Kind error = kind == CycleReportKind::Hierarchy ? Kind::HierarchyCycle : Kind::DependencyCycle;
  return quorvel_utils::Err(make_error(error, cycle_report(kind, listed, count, counted_all)));
}

// ---- sync points -------------------------------------------------------------------------

BuildResult<DiGraph> ScheduleGraph::insert_sync_points(const DiGraph& flattened) {
  // Edits a copy while the loops read the unchanged input, so successors are not disturbed by
  // edges being replaced. The systems must be in the graph's slots at this point.
  DiGraph result = flattened;
  BuildResult<std::vector<ScheduleNodeId>> order = sort_topologically(flattened, CycleReportKind::Dependency);
  if (order.is_err()) return quorvel_utils::Err(std::move(order).error());
  // Maps a system to the number of sync levels that lie before it, zero if absent. The index alone
  // is a sufficient key because sets have already been flattened away.
  std::unordered_map<std::size_t, std::uint32_t> distances;
  auto distance = [&](ScheduleNodeId n) -> std::uint32_t {
    auto it = distances.find(n.index);
    return it == distances.end() ? 0 : it->second;
  };
  // Topological order guarantees that a system's distance is final before it is passed on to its
  // successors.
  for (ScheduleNodeId n : *order) {
    const bool adds_sync = systems_.at(n.index)->has_deferred_work();
    for (ScheduleNodeId t : flattened.successors(n)) {
      // An edge needs a sync point if its source leaves deferred work, its target is not a sync
      // point itself and the edge is not exempt.
      const bool needs =
          adds_sync && !executor::is_sync_point(*systems_.at(t.index)) && sync_exempt_edges_.count({n, t}) == 0;
      // With a before b before c, where a and b defer work, b gets distance 1 and c distance 2, so
      // two sync points are used. If a and b both simply run before c, both edges get distance 1
      // and share one. As the source's distance is below d and the target's final distance is at
      // least d, the new edges cannot close a cycle.
      const std::uint32_t d = std::max(distance(t), distance(n) + (needs ? 1u : 0u));
      distances[t.index] = d;
      if (!needs) continue;
      ScheduleNodeId sync;
      // Sync points are kept across builds by distance, so a rebuild reuses them instead of adding
      // a new system to the graph each time.
      auto found = sync_points_by_distance_.find(d);
      if (found != sync_points_by_distance_.end()) {
        sync = found->second;
      } else {
        sync = ScheduleNodeId::system(systems_.size());
        // The sync point becomes an ordinary slot with an empty condition list, keeping systems_
        // and system_conditions_ the same length. It is not queued for initialize.
        systems_.push_back(executor::apply_deferred());
        system_conditions_.emplace_back();
        // Without this, sync points would take part in the conflict search alongside the
        // configured systems.
        ambiguous_with_all_.insert(sync);
        sync_points_by_distance_.emplace(d, sync);
      }
      result.add_edge(n, sync);
      result.add_edge(sync, t);
      // The direct edge is redundant now that the path leads through the sync point.
      result.remove_edge(n, t);
    }
  }
  return result;
}

// ---- conflicts ---------------------------------------------------------------------------

UnGraph ScheduleGraph::flatten_ambiguous_with(const NodeIdMap<std::vector<ScheduleNodeId>>& set_systems) const {
  UnGraph out;
  auto systems_of = [&](ScheduleNodeId set) -> const std::vector<ScheduleNodeId>& {
    // A set that was named only in an ambiguity rule has no hierarchy node and thus no entry here;
    // it counts as empty. The fallback is static because a reference to it is returned.
    static const std::vector<ScheduleNodeId> kNone;
    auto it = set_systems.find(set);
    return it == set_systems.end() ? kNone : it->second;
  };
  for (const auto& [a, b] : ambiguous_with_.edges()) {
    if (a.is_system() && b.is_system()) {
      out.add_edge(a, b);
    } else if (a.is_set() && b.is_system()) {
      for (ScheduleNodeId s : systems_of(a)) out.add_edge(s, b);
    } else if (a.is_system() && b.is_set()) {
      for (ScheduleNodeId s : systems_of(b)) out.add_edge(a, s);
    } else {
      // Two sets exempt each pair across them: sets of two and three systems give six edges.
      for (ScheduleNodeId sa : systems_of(a)) {
        for (ScheduleNodeId sb : systems_of(b)) out.add_edge(sa, sb);
      }
    }
  }
  return out;
}


namespace {
// Access of this kind cannot be captured by listing the ids in its sets, so systems with it are
// compared with all later ones instead of through the per-id index.
bool broad_access(const query::access::Access& access) {
  return access.component_read_set_inverted || access.component_write_set_inverted || access.all_resources_read ||
         access.all_resources_written;
}
bool any_access(const query::access::Access& access) {
  return broad_access(access) || !access.component_read_set.is_clear() || !access.resource_read_set.is_clear() ||
         !access.component_write_set.is_clear() || !access.resource_write_set.is_clear();
}
}  // namespace

// Prepares the conflict search without listing a single conflict: it flags each position of the
// run order, copies the accesses and indexes which positions read or write an id.
// ScheduleConflicts::for_each then finds the pairs on demand.
ScheduleConflicts ScheduleGraph::find_conflicts(std::shared_ptr<const graph_utils::Reachability> reach,
                                                UnGraph exemptions, const std::set<ComponentId>& ignored) const {
  ScheduleConflicts out;
  const std::vector<ScheduleNodeId>& order = reach->order();
  const std::size_t n = order.size();
  out.flags_.assign(n, 0);
  // -1 marks a system without indexed access. It can conflict only with an exclusive system or by
  // being exclusive itself.
  out.access_index_.assign(n, -1);
  std::size_t live = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ambiguous_with_all_.count(order[i]) != 0) {
      out.flags_[i] = ScheduleConflicts::kSkipped;
      continue;
    }
    ++live;
    const auto& system = systems_.at(order[i].index);
    const query::access::Access& access = system->declared_access();
    if (system->is_exclusive()) out.flags_[i] |= ScheduleConflicts::kExclusive;
    if (broad_access(access)) out.flags_[i] |= ScheduleConflicts::kBroad;
    // broad_ collects exclusive systems as well, since both kinds must be tried against the others
    // regardless of shared ids.
    if (out.flags_[i] != 0) out.broad_.push_back(static_cast<std::uint32_t>(i));
    if (!any_access(access)) continue;
    out.access_index_[i] = static_cast<std::int32_t>(out.accesses_.size());
    // Copied, because the result is kept after the build, when the systems have moved from the
    // graph into the executable.
    out.accesses_.push_back(access);
    const auto pos = static_cast<std::uint32_t>(i);
    // Positions are appended in rising order, so each list is sorted; the binary search in
    // later_candidates depends on that. A system that both reads and writes an id is entered just
    // as a writer.
    for (std::size_t id : access.component_write_set.ones()) out.component_users_[id].writers.push_back(pos);
    for (std::size_t id : access.component_read_set.ones())
      if (!access.component_write_set.contains(id)) out.component_users_[id].readers.push_back(pos);
    for (std::size_t id : access.resource_write_set.ones()) out.resource_users_[id].writers.push_back(pos);
    for (std::size_t id : access.resource_read_set.ones())
      if (!access.resource_write_set.contains(id)) out.resource_users_[id].readers.push_back(pos);
  }
  // Nothing can conflict: keep nothing, in particular not the reachability rows.
  bool possible = !out.broad_.empty() && live >= 2;
  for (const auto* users : {&out.component_users_, &out.resource_users_}) {
    for (const auto& [id, u] : *users) {
      if (!u.writers.empty() && u.writers.size() + u.readers.size() >= 2) possible = true;
    }
  }
  if (!possible) return ScheduleConflicts{};
  out.reach_ = std::move(reach);
  // An empty exemption graph is not stored, and conflict treats the null pointer as "no
  // exemptions".
  if (!exemptions.edges().empty()) out.exemptions_ = std::make_shared<const UnGraph>(std::move(exemptions));
  out.ignored_ = ignored;
  return out;
}

bool ScheduleConflicts::conflict(std::size_t i, std::size_t j, Conflict& out) const {
  const std::vector<ScheduleNodeId>& order = reach_->order();
  const ScheduleNodeId a = order[i];
  const ScheduleNodeId b = order[j];
  // Exemptions come first, so they silence even a pair with an exclusive system.
  if (exemptions_ && exemptions_->contains_edge(a, b)) return false;
  if (((flags_[i] | flags_[j]) & kExclusive) != 0) {
    // An empty id list stands for a conflict over the whole world; report_conflicts prints it that
    // way.
    out = {a, b, {}};
    return true;
  }
  if (access_index_[i] < 0 || access_index_[j] < 0) return false;
  const query::access::Access& access_a = accesses_[static_cast<std::size_t>(access_index_[i])];
  const query::access::Access& access_b = accesses_[static_cast<std::size_t>(access_index_[j])];
  if (access_a.is_compatible(access_b)) return false;
  query::access::ConflictSet set = access_a.conflicts_with(access_b);
  if (set.is_everything()) {
    out = {a, b, {}};
    return true;
  }
  std::vector<ComponentId> ids;
  for (std::size_t id : set.ids().ones()) {
    if (ignored_.count(id) == 0) ids.push_back(id);
  }
  // If the ignored ids covered the whole overlap, the pair must be dropped here: passed on with an
  // empty list, it would read as a conflict over the whole world.
  if (ids.empty()) return false;
  out = {a, b, std::move(ids)};
  return true;
}

// The later positions that may conflict with position i (a plain system): those sharing an id
// one of the two writes, and the exclusive and broad ones.
void ScheduleConflicts::later_candidates(std::size_t i, std::vector<std::uint32_t>& out) const {
  out.clear();
  auto later = [&](const std::vector<std::uint32_t>& positions) {
    // Skips position i itself and everything before it, as those pairs belong to earlier rows.
    auto it = std::upper_bound(positions.begin(), positions.end(), static_cast<std::uint32_t>(i));
    out.insert(out.end(), it, positions.end());
  };
  later(broad_);
  if (access_index_[i] >= 0) {
    const query::access::Access& access = accesses_[static_cast<std::size_t>(access_index_[i])];
    auto visit = [&](const std::unordered_map<std::size_t, Users>& index, const BitSet& reads, const BitSet& writes) {
      // Walks the read set alone, so it relies on written ids being in the read set too. For an id
      // that system i merely reads, later writers matter; for one it writes, later readers matter
      // as well.
      for (std::size_t id : reads.ones()) {
        auto it = index.find(id);
        if (it == index.end()) continue;
        later(it->second.writers);
        if (writes.contains(id)) later(it->second.readers);
      }
    };
    visit(component_users_, access.component_read_set, access.component_write_set);
    visit(resource_users_, access.resource_read_set, access.resource_write_set);
  }
  // The same position can arrive through several ids or through broad_. Sorting and removing
  // repeats gives one visit per pair, in rising order. The list may hold pairs that do not
  // conflict; conflict has the last word.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Row-major over the unconnected pairs, as the search always went; a row of a plain system
// visits only the systems it may conflict with.
void ScheduleConflicts::for_each(const std::function<bool(const Conflict&)>& f) const {
  // A search that was found to be pointless keeps no reachability, and this makes it report
  // nothing.
  if (!reach_) return;
  const std::size_t n = flags_.size();
  std::vector<std::uint32_t> candidates;
  Conflict found;
  // Returns false only when the callback asked to stop, so skipped and harmless pairs let the
  // loops go on. found is reused, so a callback that wants to keep a conflict must copy it.
  auto pair = [&](std::size_t i, std::size_t j) {
    // Testing one direction is enough: i comes before j in a topological order, so a path could
    // only lead from i to j. Connected pairs have a fixed order and hence no ambiguity.
    if ((flags_[j] & kSkipped) != 0 || reach_->reaches(i, j)) return true;
    if (!conflict(i, j, found)) return true;
    return f(found);
  };
  for (std::size_t i = 0; i < n; ++i) {
    if ((flags_[i] & kSkipped) != 0) continue;
    // Such a row is not covered by the id index and is compared with each later position.
    if ((flags_[i] & (kExclusive | kBroad)) != 0) {
      for (std::size_t j = i + 1; j < n; ++j)
        if (!pair(i, j)) return;
      continue;
    }
    later_candidates(i, candidates);
    for (std::uint32_t j : candidates)
      if (!pair(i, j)) return;
  }
}

// Copies each conflict out, which costs memory that for_each avoids on large schedules.
std::vector<Conflict> ScheduleConflicts::to_vector() const {
  std::vector<Conflict> out;
  for_each([&](const Conflict& c) {
    out.push_back(c);
    return true;
  });
  return out;
}

bool ScheduleConflicts::empty() const {
  bool none = true;
  // The assignment yields false, so the search ends at the first conflict.
  for_each([&](const Conflict&) { return none = false; });
  return none;
}

// Nothing is cached: each call runs the whole search again.
std::size_t ScheduleConflicts::size() const {
  std::size_t count = 0;
  for_each([&](const Conflict&) {
    ++count;
    return true;
  });
  return count;
}

// An estimate rather than an exact figure: exemptions_, ignored_ and the overhead of the hash
// tables are not counted.
std::size_t ScheduleConflicts::memory_bytes() const {
  std::size_t bytes = flags_.capacity() + access_index_.capacity() * sizeof(std::int32_t) +
                      broad_.capacity() * sizeof(std::uint32_t) + accesses_.capacity() * sizeof(query::access::Access);
  for (const query::access::Access& a : accesses_) {
    for (const BitSet* set : {&a.component_read_set, &a.component_write_set, &a.resource_read_set,
                              &a.resource_write_set, &a.presence_set})
      bytes += set->words().capacity() * sizeof(BitSet::Word);
  }
  for (const auto* users : {&component_users_, &resource_users_}) {
    for (const auto& [id, u] : *users)
      bytes += sizeof(Users) + (u.writers.capacity() + u.readers.capacity()) * sizeof(std::uint32_t);
  }
  if (reach_) bytes += reach_->row_bytes();
  return bytes;
}

BuildResult<void> ScheduleGraph::report_conflicts(const ScheduleConflicts& conflicts, const Components& components,
                                                  InternedScheduleLabel label) const {
  // Returning early also saves the search itself, since the conflicts are not listed until
  // for_each runs.
  if (settings_.ambiguity_report == ReportLevel::Ignore) return {};
  using quorvel_utils::concat;
  query::access::ComponentNameLookup names = query::access::component_names(components);
  std::size_t count = 0;
  // The lines are gathered first because the message opens with the count, which is known only
  // after the search. Names are read from the systems, so this must run while they are still in
  // the graph.
  std::string lines;
  conflicts.for_each([&](const Conflict& c) {
    ++count;
    lines += concat(" -- ", node_name(c.a), " and ", node_name(c.b), "\n");
    if (c.components.empty()) {
      lines += "    conflict on: quorvel_ecs::world::World\n";
      return true;
    }
    quorvel_utils::DebugList list;
    for (ComponentId id : c.components) {
      std::optional<std::string_view> name = names(id);
      if (!name) quorvel_utils::panic("internal error: a conflicting component is not registered");
      list.entry(quorvel_utils::debug_str(*name));
    }
    lines += concat("    conflict on: ", list.finish(), "\n");
    return true;
  });
  if (count == 0) return {};
  std::string message =
      concat(count,
             " pairs of systems with conflicting data access have indeterminate execution order. Consider adding "
             "`before`, `after`, or `ambiguous_with` relationships between these:\n") +
      lines;
  // Warn logs and lets the build go on; with Ignore handled above, the remaining level turns the
  // same message into an error.
  if (settings_.ambiguity_report == ReportLevel::Warn) {
    QUORVEL_WARN("quorvel_ecs::schedule::schedule", "Schedule ", label->describe(), " has ambiguities.\n", message);
    return {};
  }
  return quorvel_utils::Err(make_error(Kind::Ambiguity, std::move(message)));
}

// ---- build -------------------------------------------------------------------------------

BuildResult<SystemSchedule> ScheduleGraph::build(const Components& components, InternedScheduleLabel label,
                                                 const std::set<ComponentId>& ignored) {
  using quorvel_utils::Err;
  // Hierarchy: order, reachability, redundancy.
  BuildResult<std::vector<ScheduleNodeId>> hier_order = sort_topologically(hierarchy_, CycleReportKind::Hierarchy);
  if (hier_order.is_err()) return Err(std::move(hier_order).error());
  hierarchy_topsort_ = std::move(hier_order).value();
  // The analysis expects the order just computed and yields reachability, redundant edges and the
  // reduced graph. Reachability refers to positions in that order.
  graph_utils::GraphAnalysis hier = graph_utils::analyse_graph(hierarchy_, hierarchy_topsort_);
  // An edge is redundant if a longer path says the same: when A contains B, B contains s and A
  // also lists s directly, the edge from A to s adds nothing.
  if (settings_.redundancy_report != ReportLevel::Ignore && !hier.redundant_edges.empty()) {
    std::string report = "hierarchy contains redundant edge(s)";
    for (const auto& [parent, member] : hier.redundant_edges) {
      report += quorvel_utils::concat(" -- ", node_kind_name(member), " `", node_name(member),
                                      "` cannot be child of set `", node_name(parent), "`, longer path exists\n");
    }
    if (settings_.redundancy_report == ReportLevel::Error) {
      return Err(make_error(Kind::HierarchyRedundancy, std::move(report)));
    }
    QUORVEL_ERROR("quorvel_ecs::schedule::schedule", "Schedule ", label->describe(), " has redundant edges:\n ",
                  report);
  }
  // From here on the hierarchy holds the reduced edges. Reduction keeps what reaches what, so the
  // order and the reachability computed above stay valid.
  hierarchy_ = std::move(hier.reduction);

  // Dependencies: order and cross checks against the hierarchy.
  BuildResult<std::vector<ScheduleNodeId>> dep_order = sort_topologically(dependency_, CycleReportKind::Dependency);
  if (dep_order.is_err()) return Err(std::move(dep_order).error());
  dependency_topsort_ = std::move(dep_order).value();
  graph_utils::GraphAnalysis dep = graph_utils::analyse_graph(dependency_, dependency_topsort_);
  // Only a set reaches anything in the hierarchy, so its pairs are few next to the dependency's.
  std::optional<NodePair> cross;
  {
    const graph_utils::Reachability& in_hier = *hier.reachable;
    const graph_utils::Reachability& in_dep = *dep.reachable;
    // position returns the node count for a node that is not in the graph, so that value serves as
    // the "absent" mark.
    const std::size_t absent = in_dep.node_count();
    std::vector<std::size_t> dep_position(in_hier.node_count());
    for (std::size_t i = 0; i < dep_position.size(); ++i) dep_position[i] = in_dep.position(in_hier.order()[i]);
    for (std::size_t i = 0; i < in_hier.node_count() && !cross; ++i) {
      const std::size_t di = dep_position[i];
      if (di == absent) continue;
      in_hier.for_each_reached(i, [&](std::size_t j) {
        const std::size_t dj = dep_position[j];
        // The walk over reached nodes cannot be broken off, so once a pair is found the remaining
        // calls return at once.
        if (cross || dj == absent) return;
        // Being in a set and ordered against it has no solution: with s in A and s before A,
        // flattening would demand s before s. The pair is stored with the earlier node first.
        if (in_dep.reaches(di, dj)) {
          cross = NodePair{in_hier.order()[i], in_hier.order()[j]};
        } else if (in_dep.reaches(dj, di)) {
          cross = NodePair{in_hier.order()[j], in_hier.order()[i]};
        }
      });
    }
  }
  if (cross) return Err(make_error(Kind::CrossDependency, node_name(cross->first), node_name(cross->second)));

  // Sets to systems, members before their sets.
  NodeIdMap<std::vector<ScheduleNodeId>> set_systems;
  NodeIdMap<BitSet> set_system_bits;
  // Backwards, the order yields members before the sets that hold them, so a nested set's systems
  // are already known when its parent collects them.
  for (auto it = hierarchy_topsort_.rbegin(); it != hierarchy_topsort_.rend(); ++it) {
    ScheduleNodeId id = *it;
    if (!id.is_set()) continue;
    std::vector<ScheduleNodeId> list;
    // The bits mirror the list and make the overlap test between two sets cheap.
    BitSet bits(systems_.size());
    for (ScheduleNodeId member : hierarchy_.successors(id)) {
      if (member.is_system()) {
        list.push_back(member);
        bits.insert(member.index);
      } else {
        auto found = set_systems.find(member);
        if (found == set_systems.end()) quorvel_utils::panic("internal error: a member set was not mapped");
        list.insert(list.end(), found->second.begin(), found->second.end());
        bits.union_with(set_system_bits.at(member));
      }
    }
    set_systems.emplace(id, std::move(list));
    set_system_bits.emplace(id, std::move(bits));
  }
  // This reference ends its life when dep is reset below, so the pass over ordered sets must be
  // finished by then.
  const graph_utils::Reachability& dep_reach = *dep.reachable;
  for (std::size_t i = 0; i < dep_reach.node_count(); ++i) {
    const ScheduleNodeId a = dep_reach.order()[i];
    if (!a.is_set()) continue;
    std::optional<ScheduleNodeId> shares;
    dep_reach.for_each_reached(i, [&](std::size_t j) {
      const ScheduleNodeId b = dep_reach.order()[j];
      // If A runs before B and both contain s, then s would have to run before itself.
      // Reachability catches this through intermediate nodes as well.
      if (!shares && b.is_set() && !set_system_bits.at(a).is_disjoint(set_system_bits.at(b))) shares = b;
    });
    if (shares) return Err(make_error(Kind::SetsHaveOrderButIntersect, node_name(a), node_name(*shares)));
  }
  dep = graph_utils::GraphAnalysis{};  // a long chain's rows are half a matrix: one at a time
  // A system type set is unclear as a reference when two or more systems belong to it, so one
  // dependency or ambiguity edge is enough to fail. Unreferenced type sets may have several
  // members.
  for (const auto& [id, systems] : set_systems) {
    if (!system_sets_.at(id.index)->system_type_id().has_value()) continue;
    const std::size_t relations =
        (dependency_.contains_node(id) ? dependency_.entries(id).size() : 0) + ambiguous_with_.degree(id);
    if (systems.size() >= 2 && relations != 0) {
      return Err(make_error(Kind::SystemTypeSetAmbiguity, node_name(id)));
    }
  }

  // Flatten: sets give way to their systems.
  DiGraph flat = dependency_;
  for (const auto& [set_id, members] : set_systems) {
    if (!flat.contains_node(set_id)) continue;
    // The new edges are collected first and added once the set node is gone. An edge may still end
    // at another set; it is expanded when that set's turn comes. With S = {s} before T = {t},
    // removing S gives s before T, and removing T gives s before t.
    std::vector<NodePair> pending;
    const std::vector<ScheduleNodeId> preds = flat.predecessors(set_id);
    const std::vector<ScheduleNodeId> succs = flat.successors(set_id);
    auto exempt = [&](ScheduleNodeId a, ScheduleNodeId b) { return sync_exempt_edges_.count({a, b}) != 0; };
    // An empty set must still pass its ordering on: a before the set and the set before b becomes
    // a before b. That edge is exempt from sync points only if both halves were.
    if (members.empty()) {
      for (ScheduleNodeId a : preds) {
        for (ScheduleNodeId b : succs) {
          pending.emplace_back(a, b);
          if (exempt(a, set_id) && exempt(set_id, b)) sync_exempt_edges_.insert({a, b});
        }
      }
    } else {
      // Each neighbour is linked to each member, and an exempt edge hands its exemption to the
      // edges made from it.
      for (ScheduleNodeId a : preds) {
        for (ScheduleNodeId s : members) {
          pending.emplace_back(a, s);
          if (exempt(a, set_id)) sync_exempt_edges_.insert({a, s});
        }
      }
      for (ScheduleNodeId b : succs) {
        for (ScheduleNodeId s : members) {
          pending.emplace_back(s, b);
          if (exempt(set_id, b)) sync_exempt_edges_.insert({s, b});
        }
      }
    }
    flat.remove_node(set_id);
    for (const auto& [a, b] : pending) flat.add_edge(a, b);
  }
  if (settings_.auto_sync_points) {
    BuildResult<DiGraph> with_sync = insert_sync_points(flat);
    if (with_sync.is_err()) return Err(std::move(with_sync).error());
    flat = std::move(with_sync).value();
  }
  // Flattening can reveal cycles that the graph with sets did not have: with A before B, a in A, b
  // in B and b before a, the systems a and b wait for each other. Inserted sync points need a
  // place in the order too.
  BuildResult<std::vector<ScheduleNodeId>> run_order_result = sort_topologically(flat, CycleReportKind::Dependency);
  if (run_order_result.is_err()) return Err(std::move(run_order_result).error());
  std::vector<ScheduleNodeId> run_order = std::move(run_order_result).value();
  graph_utils::GraphAnalysis flat_analysis = graph_utils::analyse_graph(flat, run_order);
  DiGraph reduced = std::move(flat_analysis.reduction);

  // Conflicts.
  UnGraph exemptions = flatten_ambiguous_with(set_systems);
  // Shares ownership of the reachability rows, which may therefore outlive this build inside
  // conflicting_systems_.
  ScheduleConflicts conflicts = find_conflicts(flat_analysis.reachable, std::move(exemptions), ignored);
  BuildResult<void> reported = report_conflicts(conflicts, components, label);
  if (reported.is_err()) return Err(std::move(reported).error());
  conflicting_systems_ = std::move(conflicts);

  // The executable form.
  SystemSchedule out;
  const std::size_t count = run_order.size();
  // Positions in the run order are the indices used throughout the executable form. Systems and
  // conditions are filled in by rebuild_executable once the build has succeeded.
  out.system_node_ids = run_order;
  NodeIdMap<std::size_t> run_position;
  for (std::size_t i = 0; i < count; ++i) run_position[run_order[i]] = i;
  std::vector<std::pair<std::size_t, ScheduleNodeId>> hier_systems;  // (hierarchy position, id)
  std::vector<std::size_t> conditioned_rows;
  for (std::size_t r = 0; r < hierarchy_topsort_.size(); ++r) {
    ScheduleNodeId id = hierarchy_topsort_[r];
    if (id.is_system()) {
      hier_systems.emplace_back(r, id);
    } else if (!system_set_conditions_.at(id.index).empty()) {
      // Both lists grow together, so index j means the same set in each. Following the hierarchy
      // order puts an outer set before the sets inside it.
      out.conditioned_set_ids.push_back(id);
      conditioned_rows.push_back(r);
    }
  }
  for (ScheduleNodeId id : run_order) {
    // The count and the dependents must come from the same reduced graph: the number of
    // predecessors has to match how often a system appears in the dependents lists. With a before
    // b before c plus a direct a before c, c counts one predecessor.
    out.dependency_counts.push_back(reduced.predecessors(id).size());
    std::vector<std::size_t> dependents;
    for (ScheduleNodeId s : reduced.successors(id)) dependents.push_back(run_position.at(s));
    out.dependents.push_back(std::move(dependents));
  }
  const std::size_t set_count = conditioned_rows.size();
  for (std::size_t j = 0; j < set_count; ++j) {
    BitSet bits(count);
    for (const auto& [c, id] : hier_systems) {
      // Membership includes systems that are in the set through nested sets, as reachability
      // covers whole paths.
      if (hier.reachable->reaches(conditioned_rows[j], c)) {
        bits.insert(run_position.at(id));
      }
    }
    out.systems_of_conditioned_set.push_back(std::move(bits));
  }
  // The same relation seen from the system's side: if system 3 belongs to conditioned set 1, bit 3
  // is set in the set's row above and bit 1 in the system's row here.
  out.conditioned_sets_of_system.assign(count, BitSet(set_count));
  for (const auto& [c, id] : hier_systems) {
    BitSet& bits = out.conditioned_sets_of_system[run_position.at(id)];
    // Rows are in rising order and a set precedes its members, so the loop can end at the first
    // row that does not lie before the system.
    for (std::size_t j = 0; j < set_count && conditioned_rows[j] < c; ++j) {
      if (hier.reachable->reaches(conditioned_rows[j], c)) bits.insert(j);
    }
  }
  out.systems.reserve(count);
  out.system_run_conditions.reserve(count);
  out.set_run_conditions.reserve(set_count);
  return out;
}

// ---- Schedule ----------------------------------------------------------------------------

Schedule::Schedule(const ScheduleLabel& label) : Schedule(schedule_label::intern_schedule_label(label)) {}

// A new schedule starts with the task pool executor, which stays uninitialized until initialize
// has an executable for it.
Schedule::Schedule(InternedScheduleLabel label)
    : label_(label), executor_(executor::make_executor(executor::ExecutorKind::TaskPool)) {}

Schedule::Schedule(Schedule&&) noexcept = default;
Schedule& Schedule::operator=(Schedule&&) noexcept = default;
Schedule::~Schedule() = default;

Schedule& Schedule::add_systems(SystemConfigs configs) {
  (void)graph_.process_configs(std::move(configs), false);
  return *this;
}

Schedule& Schedule::configure_sets(SystemSetConfigs configs) {
  (void)graph_.process_configs(std::move(configs), false);
  return *this;
}

Schedule& Schedule::ignore_ambiguity(const set::SystemSetLabel& a, const set::SystemSetLabel& b) {
  graph_.ignore_ambiguity(set::intern_system_set(a), set::intern_system_set(b));
  return *this;
}

Schedule& Schedule::set_build_settings(ScheduleBuildSettings settings) {
  graph_.settings() = settings;
  return *this;
}

executor::ExecutorKind Schedule::get_executor_kind() const { return executor_->kind(); }

// A different kind gets a fresh executor that has not seen the executable, so the flag is cleared
// and the next initialize prepares it without a rebuild. Asking for the current kind changes
// nothing.
Schedule& Schedule::set_executor_kind(executor::ExecutorKind kind) {
  if (kind != executor_->kind()) {
    executor_ = executor::make_executor(kind);
    executor_initialized_ = false;
  }
  return *this;
}

Schedule& Schedule::set_apply_final_deferred(bool apply) {
  executor_->set_apply_final_deferred(apply);
  return *this;
}

// Build errors become a panic with the readable message. A caller that wants to handle them can
// call initialize first.
void Schedule::run(World& world) {
  world.set_schedule_tick_clamp(&age_schedules);
  world.check_change_ticks();
  BuildResult<void> initialized = initialize(world);
  if (initialized.is_err()) {
    quorvel_utils::panic("Error when initializing schedule " + label_->describe() + ": " +
                         initialized.error().display_format());
  }
  executor_->run(executable_, world);
}

// Cheap to repeat: with an unchanged graph and a prepared executor it does nothing.
BuildResult<void> Schedule::initialize(World& world) {
  if (graph_.changed()) {
    // Must come before the rebuild, which rejects a graph with pending initialization.
    graph_.initialize(world);
    // The ignored ambiguities live in Schedules, so the resource is created on demand for a
    // schedule that is used without it.
    if (!world.contains_resource<Schedules>()) world.init_resource<Schedules>();
    std::set<ComponentId> ignored = world.get_resource<Schedules>()->ignored_scheduling_ambiguities();
    BuildResult<void> rebuilt = graph_.rebuild_executable(executable_, world.components(), ignored, label_);
    // The graph stays marked as changed, so the next call tries the build again.
    if (rebuilt.is_err()) return rebuilt;
    graph_.set_changed(false);
    // A new executable makes the executor's earlier preparation out of date.
    executor_initialized_ = false;
  }
  if (!executor_initialized_) {
    executor_->init(executable_);
    executor_initialized_ = true;
  }
  return {};
}

// Goes through the systems and conditions the executable owns, passing over sync points. Before
// the first build it finds nothing to do.
void Schedule::age_change_ticks(component::Tick change_tick) {
  for (BoxedSystem& system : executable_.systems) {
    if (!executor::is_sync_point(*system)) system->age_last_run(change_tick);
  }
  for (auto& conditions : executable_.system_run_conditions) {
    for (BoxedCondition& c : conditions) c->age_last_run(change_tick);
  }
  for (auto& conditions : executable_.set_run_conditions) {
    for (BoxedCondition& c : conditions) c->age_last_run(change_tick);
  }
}

// ---- Schedules ---------------------------------------------------------------------------

std::optional<Schedule> Schedules::insert(Schedule schedule) {
  // The label is read before the schedule is moved into the map.
  InternedScheduleLabel label = schedule.label();
  auto it = schedules_.find(label);
  if (it != schedules_.end()) {
    // The old schedule is moved out before its place is overwritten, so the caller receives it
    // intact.
    std::optional<Schedule> previous(std::move(it->second));
    it->second = std::move(schedule);
    return previous;
  }
  schedules_.emplace(label, std::move(schedule));
  return std::nullopt;
}

std::optional<Schedule> Schedules::remove(InternedScheduleLabel label) {
  auto it = schedules_.find(label);
  if (it == schedules_.end()) return std::nullopt;
  // Moved out first, since erase destroys what is left in the map.
  std::optional<Schedule> out(std::move(it->second));
  schedules_.erase(it);
  return out;
}

std::optional<Schedule> Schedules::remove(const ScheduleLabel& label) {
  return remove(schedule_label::intern_schedule_label(label));
}

Schedule& Schedules::entry(const ScheduleLabel& label) {
  InternedScheduleLabel interned = schedule_label::intern_schedule_label(label);
  auto it = schedules_.find(interned);
  // An empty schedule is created just when the label is missing; an existing one is returned as it
  // is.
  if (it == schedules_.end()) it = schedules_.emplace(interned, Schedule(interned)).first;
  return it->second;
}

Schedule* Schedules::get(const ScheduleLabel& label) {
  auto it = schedules_.find(schedule_label::intern_schedule_label(label));
  return it == schedules_.end() ? nullptr : &it->second;
}

bool Schedules::contains(const ScheduleLabel& label) const {
  return schedules_.count(schedule_label::intern_schedule_label(label)) != 0;
}

void Schedules::age_change_ticks(component::Tick change_tick) {
  for (auto& [label, schedule] : schedules_) schedule.age_change_ticks(change_tick);
}

void schedule_scope(World& world, const ScheduleLabel& label, const std::function<void(World&, Schedule&)>& op) {
  Schedules* schedules = world.get_resource_mut<Schedules>();
  // The schedule leaves the map while op runs, so op can change the world and the schedule without
  // one being stored in the other. Meanwhile a lookup of this label finds nothing, and running the
  // same label from inside op panics unless op inserted another one.
  std::optional<Schedule> taken = schedules ? schedules->remove(label) : std::nullopt;
  // Reached both for an unknown label and for a world without a Schedules resource.
  if (!taken) quorvel_utils::panic("The schedule with the label " + label.describe() + " was not found.");
  op(world, *taken);
  // Puts the schedule back after op returns. If op stored another schedule under the label, the
  // one taken out wins and the other is discarded with a warning.
  std::optional<Schedule> replaced = world.resource<Schedules>().insert(std::move(*taken));
  if (replaced) {
    QUORVEL_WARN("quorvel_ecs::world", "Schedule `", label.describe(),
                 "` was inserted during a call to `World::schedule_scope`: its value has been overwritten");
  }
}

// The schedule is out of Schedules for the whole run, so its systems can reach other schedules in
// the world but not this one.
void run_schedule(World& world, const ScheduleLabel& label) {
  schedule_scope(world, label, [](World& w, Schedule& schedule) { schedule.run(w); });
}

}  // namespace quorvel_ecs::schedule::schedule
