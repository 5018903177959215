#pragma once
// Schedules: a graph of systems and sets, built lazily into an executable order and run by
// an executor. `Schedules` is the world resource holding every schedule of one world.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_ecs/bit_set.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/query/access.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/graph_utils.hpp"
#include "quorvel_ecs/schedule/schedule_label.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/schedule/system_view.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_ecs::schedule::executor {
class SystemExecutor;
enum class ExecutorKind : std::uint8_t;
}  // namespace quorvel_ecs::schedule::executor

namespace quorvel_ecs::schedule::schedule {

using bit_set::BitSet;
using component::ComponentId;
using component::Components;
using config::SystemConfigs;
using config::SystemSetConfigs;
using graph_utils::DiGraph;
using graph_utils::NodeIdMap;
using graph_utils::NodeIdSet;
using graph_utils::NodePair;
using graph_utils::ScheduleNodeId;
using graph_utils::UnGraph;
using schedule_label::InternedScheduleLabel;
using schedule_label::ScheduleLabel;
using set::InternedSystemSet;
using system_view::BoxedCondition;
using system_view::BoxedSystem;
using world::World;

enum class ReportLevel : std::uint8_t { Ignore = 0, Warn = 1, Error = 2 };

struct ScheduleBuildSettings {
  bool auto_sync_points = true;
  bool short_names = true;
  bool name_sets = true;
  ReportLevel ambiguity_report = ReportLevel::Ignore;
  ReportLevel redundancy_report = ReportLevel::Warn;
  bool operator==(const ScheduleBuildSettings&) const = default;
};

struct ScheduleBuildError {
  enum class Kind : std::uint8_t {
    HierarchyLoop = 0,
    HierarchyCycle = 1,
    HierarchyRedundancy = 2,
    DependencyLoop = 3,
    DependencyCycle = 4,
    CrossDependency = 5,
    SetsHaveOrderButIntersect = 6,
    SystemTypeSetAmbiguity = 7,
    Ambiguity = 8,
    Uninitialized = 9,
  };
  Kind kind = Kind::Uninitialized;
  std::string first;   // node name or report
  std::string second;  // the second node name of the two-name kinds

  std::string display_format() const;
  // The variant name with its text fields quoted in parentheses.
  std::string debug_format() const;
  bool operator==(const ScheduleBuildError&) const = default;
};

template <class T>
using BuildResult = quorvel_utils::Result<T, ScheduleBuildError>;

// The executable form of a schedule, in run order.
struct SystemSchedule {
  std::vector<ScheduleNodeId> system_node_ids;
  std::vector<BoxedSystem> systems;
  std::vector<std::vector<BoxedCondition>> system_run_conditions;
  std::vector<std::size_t> dependency_counts;
  std::vector<std::vector<std::size_t>> dependents;
  std::vector<BitSet> conditioned_sets_of_system;
  std::vector<ScheduleNodeId> conditioned_set_ids;
  std::vector<std::vector<BoxedCondition>> set_run_conditions;
  std::vector<BitSet> systems_of_conditioned_set;

  std::size_t system_count() const { return system_node_ids.size(); }
  std::size_t set_count() const { return conditioned_set_ids.size(); }
};

// Two unordered systems with conflicting access; no components means a conflict on the
// whole world.
struct Conflict {
  ScheduleNodeId a;
  ScheduleNodeId b;
  std::vector<ComponentId> components;
  bool operator==(const Conflict&) const = default;
};

// The conflicts of one build, kept per id (the systems that write it and those that only read
// it, with the systems whose access is too broad for that) rather than per pair: unordered
// systems sharing one written id conflict pairwise, and a list of the pairs grows with their
// square. The pairs are produced from it, in search order, when asked for.
class ScheduleConflicts {
 public:
  // Calls f for each conflict in search order until it returns false.
  void for_each(const std::function<bool(const Conflict&)>& f) const;
  std::vector<Conflict> to_vector() const;
  bool empty() const;
  std::size_t size() const;
  // Bytes held (for the benchmarks).
  std::size_t memory_bytes() const;

 private:
  friend class ScheduleGraph;
  enum Flag : std::uint8_t { kSkipped = 1, kExclusive = 2, kBroad = 4 };
  struct Users {
    std::vector<std::uint32_t> writers;  // positions, ascending
    std::vector<std::uint32_t> readers;  // positions reading but not writing, ascending
  };
  // Whether the systems at positions i < j conflict; the conflict goes to `out`.
  bool conflict(std::size_t i, std::size_t j, Conflict& out) const;
  void later_candidates(std::size_t i, std::vector<std::uint32_t>& out) const;

  std::shared_ptr<const graph_utils::Reachability> reach_;
  std::vector<std::uint8_t> flags_;         // per position
  std::vector<std::int32_t> access_index_;  // per position: into accesses_, or -1 for no access
  std::vector<query::access::Access> accesses_;
  std::vector<std::uint32_t> broad_;  // positions of exclusive and broad systems, ascending
  std::unordered_map<std::size_t, Users> component_users_;
  std::unordered_map<std::size_t, Users> resource_users_;
  std::shared_ptr<const UnGraph> exemptions_;
  std::set<ComponentId> ignored_;
};

enum class CycleReportKind : std::uint8_t { Hierarchy, Dependency };

class ScheduleGraph {
 public:
  ScheduleGraph() = default;
  ScheduleGraph(ScheduleGraph&&) noexcept = default;
  ScheduleGraph& operator=(ScheduleGraph&&) noexcept = default;

  struct ProcessResult {
    std::vector<ScheduleNodeId> nodes;
    bool fully_chained = true;
  };

  // Configuration.
  ProcessResult process_configs(SystemConfigs configs, bool collect);
  ProcessResult process_configs(SystemSetConfigs configs, bool collect);
  ScheduleNodeId add_system(config::NodeConfig<BoxedSystem> leaf);
  BuildResult<ScheduleNodeId> configure_set(config::NodeConfig<InternedSystemSet> leaf);
  ScheduleNodeId add_set(InternedSystemSet set);
  BuildResult<void> update_graphs(ScheduleNodeId id, config::NodeGraphInfo info);

  // Run-time set-up.
  void initialize(World& world);
  BuildResult<void> rebuild_executable(SystemSchedule& executable, const Components& components,
                                       const std::set<ComponentId>& ignored, InternedScheduleLabel label);
  BuildResult<SystemSchedule> build(const Components& components, InternedScheduleLabel label,
                                    const std::set<ComponentId>& ignored);

  // Build steps, each usable alone.
  BuildResult<std::vector<ScheduleNodeId>> sort_topologically(const DiGraph& graph, CycleReportKind kind) const;
  BuildResult<DiGraph> insert_sync_points(const DiGraph& flattened);
  UnGraph flatten_ambiguous_with(const NodeIdMap<std::vector<ScheduleNodeId>>& set_systems) const;
  ScheduleConflicts find_conflicts(std::shared_ptr<const graph_utils::Reachability> reach, UnGraph exemptions,
                                   const std::set<ComponentId>& ignored) const;
  BuildResult<void> report_conflicts(const ScheduleConflicts& conflicts, const Components& components,
                                     InternedScheduleLabel label) const;

  // Names in build reports, with the graph's settings.
  std::string node_name(ScheduleNodeId id) const;
  static const char* node_kind_name(ScheduleNodeId id) { return id.is_system() ? "system" : "system set"; }

  // The system (or its slot) of a system node; null while the executable schedule holds it.
  const BoxedSystem& system_at(std::size_t index) const { return systems_.at(index); }
  std::size_t system_count() const { return systems_.size(); }
  std::size_t set_count() const { return system_sets_.size(); }
  InternedSystemSet set_at(std::size_t index) const { return system_sets_.at(index); }
  const std::vector<BoxedCondition>& set_conditions(std::size_t index) const {
    return system_set_conditions_.at(index);
  }
  std::optional<ScheduleNodeId> set_node_id(InternedSystemSet set) const;
  const DiGraph& hierarchy() const { return hierarchy_; }
  const DiGraph& dependency() const { return dependency_; }
  const UnGraph& ambiguous_with() const { return ambiguous_with_; }
  const NodeIdSet& ambiguous_with_all() const { return ambiguous_with_all_; }
  const std::set<NodePair>& sync_exempt_edges() const { return sync_exempt_edges_; }
  const std::unordered_map<std::uint32_t, ScheduleNodeId>& sync_points_by_distance() const {
    return sync_points_by_distance_;
  }
  // The last build's conflicts, listed pair by pair.
  std::vector<Conflict> conflicting_systems() const { return conflicting_systems_.to_vector(); }
  const ScheduleConflicts& conflicts() const { return conflicting_systems_; }
  const std::vector<std::pair<ScheduleNodeId, std::size_t>>& pending_init() const { return pending_init_; }
  std::size_t anonymous_set_count() const { return anonymous_set_count_; }
  bool changed() const { return changed_; }
  void set_changed(bool changed) { changed_ = changed; }
  ScheduleBuildSettings& settings() { return settings_; }
  const ScheduleBuildSettings& settings() const { return settings_; }

  // Adds an exemption between two set nodes (a system stands for its system-type set).
  void ignore_ambiguity(InternedSystemSet a, InternedSystemSet b);

 private:
  template <class Node>
  ProcessResult process(config::NodeConfigs<Node> configs, bool collect);
  ProcessResult process_leaf(config::NodeConfig<BoxedSystem> leaf, bool collect);
  ProcessResult process_leaf(config::NodeConfig<InternedSystemSet> leaf, bool collect);
  InternedSystemSet create_anonymous_set();
  // `cycles` are the ones listed of `count` found; `counted_all` is false when counting stopped.
  std::string cycle_report(CycleReportKind kind, const std::vector<std::vector<ScheduleNodeId>>& cycles,
                           std::size_t count, bool counted_all) const;
  std::string plain_node_name(ScheduleNodeId id) const;

  std::vector<BoxedSystem> systems_;
  std::vector<std::vector<BoxedCondition>> system_conditions_;
  std::vector<InternedSystemSet> system_sets_;
  std::vector<std::vector<BoxedCondition>> system_set_conditions_;
  std::unordered_map<InternedSystemSet, ScheduleNodeId> set_node_ids_;
  std::vector<std::pair<ScheduleNodeId, std::size_t>> pending_init_;
  DiGraph hierarchy_;
  std::vector<ScheduleNodeId> hierarchy_topsort_;
  DiGraph dependency_;
  std::vector<ScheduleNodeId> dependency_topsort_;
  UnGraph ambiguous_with_;
  ScheduleConflicts conflicting_systems_;
  NodeIdSet ambiguous_with_all_;
  std::unordered_map<std::uint32_t, ScheduleNodeId> sync_points_by_distance_;
  std::size_t anonymous_set_count_ = 0;
  std::set<NodePair> sync_exempt_edges_;
  bool changed_ = false;
  ScheduleBuildSettings settings_;
};

class Schedule {
 public:
  explicit Schedule(const ScheduleLabel& label);
  explicit Schedule(InternedScheduleLabel label);
  Schedule(Schedule&&) noexcept;
  Schedule& operator=(Schedule&&) noexcept;
  ~Schedule();

  InternedScheduleLabel label() const { return label_; }
  Schedule& add_systems(SystemConfigs configs);
  Schedule& configure_sets(SystemSetConfigs configs);
  Schedule& ignore_ambiguity(const set::SystemSetLabel& a, const set::SystemSetLabel& b);
  Schedule& set_build_settings(ScheduleBuildSettings settings);
  executor::ExecutorKind get_executor_kind() const;
  Schedule& set_executor_kind(executor::ExecutorKind kind);
  Schedule& set_apply_final_deferred(bool apply);

  void run(World& world);
  BuildResult<void> initialize(World& world);
  void age_change_ticks(component::Tick change_tick);

  ScheduleGraph& graph() { return graph_; }
  const ScheduleGraph& graph() const { return graph_; }
  SystemSchedule& executable() { return executable_; }
  const SystemSchedule& executable() const { return executable_; }
  bool executor_initialized() const { return executor_initialized_; }
  executor::SystemExecutor& executor() { return *executor_; }

 private:
  InternedScheduleLabel label_;
  ScheduleGraph graph_;
  SystemSchedule executable_;
  std::unique_ptr<executor::SystemExecutor> executor_;
  bool executor_initialized_ = false;
};

// The world resource holding every schedule of the world.
class Schedules {
 public:
  Schedules() = default;
  Schedules(Schedules&&) noexcept = default;
  Schedules& operator=(Schedules&&) noexcept = default;

  std::optional<Schedule> insert(Schedule schedule);
  std::optional<Schedule> remove(const ScheduleLabel& label);
  std::optional<Schedule> remove(InternedScheduleLabel label);
  Schedule& entry(const ScheduleLabel& label);
  Schedule* get(const ScheduleLabel& label);
  bool contains(const ScheduleLabel& label) const;
  std::size_t size() const { return schedules_.size(); }
  void ignore_component_conflicts(ComponentId id) { ignored_conflicts_.insert(id); }
  const std::set<ComponentId>& ignored_scheduling_ambiguities() const { return ignored_conflicts_; }
  void age_change_ticks(component::Tick change_tick);

 private:
  std::unordered_map<InternedScheduleLabel, Schedule> schedules_;
  std::set<ComponentId> ignored_conflicts_;
};

// Takes the schedule stored under `label` out of the world's `Schedules`, calls `op` with the
// world and the schedule, then stores it back. Stops the program when there is no such
// schedule; a schedule stored under the label meanwhile is overwritten, with a warning.
void schedule_scope(World& world, const ScheduleLabel& label, const std::function<void(World&, Schedule&)>& op);
// Runs the schedule stored under `label` once (through `schedule_scope`).
void run_schedule(World& world, const ScheduleLabel& label);

}  // namespace quorvel_ecs::schedule::schedule

QUORVEL_TYPE(quorvel_ecs::schedule::schedule::Schedules);
