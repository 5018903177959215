/*
 * Checks how a schedule is turned from configured systems and sets into a run order, starting with
 * the graph operations it rests on. The graph tests compare sorting, reachability and cycle search
 * with small known answers or with a plain walk over the graph. The build tests add systems and
 * sets, call `initialize` and then read the executable order, the error text or the list of
 * conflicting pairs. Later tests cover settings, sync points, rebuilds and the ageing of change
 * ticks. Configuration must come before `initialize` or `run`, because the executable plan is
 * filled by the build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "quorvel_ecs/schedule/graph_utils.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_utils/testing.hpp"
#include "schedule_test_systems.hpp"
#include "test_components.hpp"

namespace {

using namespace schedule_test;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::schedule::graph_utils::analyse_graph;
using quorvel_ecs::schedule::graph_utils::DiGraph;
using quorvel_ecs::schedule::graph_utils::NodePair;
using quorvel_ecs::schedule::graph_utils::ScheduleNodeId;
using quorvel_ecs::schedule::graph_utils::simple_cycles;
using quorvel_ecs::schedule::graph_utils::topological_sort;
using quorvel_ecs::ComponentId;
using quorvel_ecs::schedule::schedule::Conflict;
using quorvel_ecs::schedule::schedule::ReportLevel;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::ScheduleBuildSettings;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::schedule::schedule_label::ScheduleLabelBase;
using quorvel_ecs::schedule::system_view::BoxedSystem;

struct TestSchedule final : ScheduleLabelBase<TestSchedule> {};
struct OtherSchedule final : ScheduleLabelBase<OtherSchedule> {};

}  // namespace

QUORVEL_TYPE(TestSchedule);
QUORVEL_TYPE(OtherSchedule);

namespace {

// In a schedule, systems are numbered in the order they are added, so `sys(0)` is the first one.
// The bare graph tests use the ids as plain labels.
ScheduleNodeId sys(std::size_t i) { return ScheduleNodeId::system(i); }

// ---- graph operations --------------------------------------------------------------------

TEST(ScheduleGraphUtils, SortAndAnalysis) {
  DiGraph empty;
  EXPECT_TRUE(topological_sort(empty).order.empty());
  EXPECT_TRUE(analyse_graph(empty, {}).unconnected.empty());

  // a -> b -> c plus a -> c: the shortcut is redundant.
  DiGraph chain;
  chain.add_edge(sys(0), sys(1));
  chain.add_edge(sys(1), sys(2));
  chain.add_edge(sys(0), sys(2));
  // The chain allows one valid order, so the exact vector can be compared.
  auto sorted = topological_sort(chain);
  ASSERT_TRUE(sorted.cyclic_components.empty());
  EXPECT_EQ(sorted.order, (std::vector<ScheduleNodeId>{sys(0), sys(1), sys(2)}));
  auto analysis = analyse_graph(chain, sorted.order);
  EXPECT_EQ(analysis.redundant_edges, (std::vector<NodePair>{{sys(0), sys(2)}}));
  EXPECT_TRUE(analysis.reduction.contains_edge(sys(0), sys(1)));
  EXPECT_TRUE(analysis.reduction.contains_edge(sys(1), sys(2)));
  EXPECT_FALSE(analysis.reduction.contains_edge(sys(0), sys(2)));
  // The pairs are (0,1), (0,2) and (1,2). The redundant edge leaves the reduction, but its pair
  // still counts as connected.
  EXPECT_EQ(analysis.connected.size(), 3u);
  EXPECT_TRUE(analysis.unconnected.empty());

  // Unrelated x then y sort as y, x.
  DiGraph pair;
  pair.add_node(sys(7));
  pair.add_node(sys(8));
  auto pair_order = topological_sort(pair).order;
  EXPECT_EQ(pair_order, (std::vector<ScheduleNodeId>{sys(8), sys(7)}));
  // The pair is given in sorted order, (8, 7), and not in the order the nodes were added.
  EXPECT_EQ(analyse_graph(pair, pair_order).unconnected, (std::vector<NodePair>{{sys(8), sys(7)}}));

  DiGraph back;
  back.add_node(sys(0));
  back.add_node(sys(1));
  // The edge runs against the order of insertion and must win over it.
  back.add_edge(sys(1), sys(0));
  EXPECT_EQ(topological_sort(back).order, (std::vector<ScheduleNodeId>{sys(1), sys(0)}));
}

// Reachability by walking the graph, to check the rows against.
bool walks_to(const DiGraph& g, ScheduleNodeId from, ScheduleNodeId to) {
  // The walk starts at the successors and not at `from` itself, so a node does not reach itself in
  // an acyclic graph. The diagonal of the comparison below depends on this.
  std::vector<ScheduleNodeId> stack = g.successors(from);
  std::vector<ScheduleNodeId> seen;
  while (!stack.empty()) {
    ScheduleNodeId n = stack.back();
    stack.pop_back();
    if (n == to) return true;
    // Skipping visited nodes keeps the walk finite on a cycle and avoids repeating the shared tail
    // of a diamond.
    if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
    seen.push_back(n);
    for (ScheduleNodeId s : g.successors(n)) stack.push_back(s);
  }
  return false;
}

TEST(ScheduleGraphUtils, ReachabilityMatchesEveryPath) {
  // A diamond with a tail and a loose node; then a graph of 300 nodes whose rows and edges
  // cross word boundaries, with shortcuts, so rows start and end mid-matrix.
  DiGraph diamond;
  // Two branches, 1 and 2, run from 0 and meet in 3, which leads to 5. The edge 0 -> 5 is a
  // shortcut and node 4 has no edges.
  diamond.add_edge(sys(0), sys(1));
  diamond.add_edge(sys(0), sys(2));
  diamond.add_edge(sys(1), sys(3));
  diamond.add_edge(sys(2), sys(3));
  diamond.add_edge(sys(3), sys(5));
  diamond.add_edge(sys(0), sys(5));
  diamond.add_node(sys(4));
  DiGraph wide;
  // Nodes are added before the edges, so their insertion order is plain 0 to 299 whatever the
  // edges do.
  for (std::size_t i = 0; i < 300; ++i) wide.add_node(sys(i));
  for (std::size_t i = 0; i + 1 < 300; ++i) {
    // Every edge goes to a higher number, so the graph cannot have a cycle. For i = 4 the target
    // is 4 + 1 + 148 % 97 = 56, and the min keeps late nodes from pointing past 299.
    if (i % 3 != 0) wide.add_edge(sys(i), sys(std::min<std::size_t>(299, i + 1 + (i * 37) % 97)));
    if (i % 5 == 0) wide.add_edge(sys(i), sys(i + 1));
    // Long jumps add shortcuts over many nodes, for example 7 -> 137.
    if (i % 7 == 0 && i + 130 < 300) wide.add_edge(sys(i), sys(i + 130));
  }
  for (const DiGraph* g : {&diamond, &wide}) {
    auto sorted = topological_sort(*g);
    ASSERT_TRUE(sorted.cyclic_components.empty());
    const std::vector<ScheduleNodeId>& order = sorted.order;
    auto analysis = analyse_graph(*g, order);
    std::vector<NodePair> connected;
    std::vector<NodePair> unconnected;
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = 0; j < order.size(); ++j) {
        const bool path = walks_to(*g, order[i], order[j]);
        // All ordered pairs are compared, including i == j and i > j, so a bit set where no path
        // exists is found as well as a missing one.
        EXPECT_EQ(analysis.reachable->reaches(order[i], order[j]), path) << i << " -> " << j;
        // In a topological order a path can only lead forward, so the lists hold pairs with i < j.
        // They are filled row by row, which is the order the analysis must give too.
        if (i < j) (path ? connected : unconnected).emplace_back(order[i], order[j]);
      }
    }
    EXPECT_EQ(analysis.connected.to_vector(), connected);
    // The size is checked apart from the contents because `connected` is turned into a vector for
    // the comparison above, while `size()` is its own answer.
    EXPECT_EQ(analysis.connected.size(), connected.size());
    EXPECT_EQ(analysis.unconnected, unconnected);
    EXPECT_EQ(analysis.unconnected.size(), unconnected.size());
    // An edge is redundant exactly when another successor leads to its target.
    std::vector<NodePair> redundant;
    for (ScheduleNodeId a : order) {
      for (ScheduleNodeId b : g->successors(a)) {
        bool longer = false;
        // Edge a -> b is redundant if some other successor c of a reaches b. In the diamond, 0 ->
        // 5 is redundant because 1 reaches 5 through 3.
        for (ScheduleNodeId c : g->successors(a)) longer = longer || (c != b && walks_to(*g, c, b));
        if (longer) redundant.emplace_back(a, b);
        EXPECT_EQ(analysis.reduction.contains_edge(a, b), !longer);
      }
    }
    std::vector<NodePair> found = analysis.redundant_edges;
    // Both lists are sorted first, so this test does not fix the order in which redundant edges
    // are reported.
    std::sort(found.begin(), found.end());
    std::sort(redundant.begin(), redundant.end());
    EXPECT_EQ(found, redundant);
  }
  DiGraph d = diamond;
  auto analysis = analyse_graph(d, topological_sort(d).order);
  EXPECT_EQ(analysis.redundant_edges, (std::vector<NodePair>{{sys(0), sys(5)}}));
  EXPECT_TRUE(analysis.reachable->reaches(sys(0), sys(3)));
  // Nodes 1 and 2 are the two arms of the diamond. They share a start and an end, but neither
  // leads to the other.
  EXPECT_FALSE(analysis.reachable->reaches(sys(1), sys(2)));
  EXPECT_FALSE(analysis.reachable->reaches(sys(4), sys(5)));
}

TEST(ScheduleGraphUtils, ReachabilityHoldsOnlyTheWordsItsRowsSpan) {
  // A full matrix of 10,000 nodes is 12.5 MB; unrelated nodes and small sets need none of it,
  // and a chain needs half of it.
  constexpr std::size_t kNodes = 10000;
  // Allows 32 bytes a node, which is 320,000 bytes here.
  const std::size_t row_bound = kNodes * 32;
  DiGraph loose;
  for (std::size_t i = 0; i < kNodes; ++i) loose.add_node(sys(i));
  EXPECT_LE(analyse_graph(loose, topological_sort(loose).order).reachable->row_bytes(), row_bound);

  DiGraph sets = loose;
  for (std::size_t s = 0; s < 100; ++s) {
    // Gives 100 sets three systems each: set 0 holds systems 0 to 2 and set 99 holds 297 to 299.
    // The bound below grows by 8 bytes for each of these 300 edges.
    for (std::size_t m = 0; m < 3; ++m) sets.add_edge(ScheduleNodeId::set(s), sys(s * 3 + m));
  }
  EXPECT_LE(analyse_graph(sets, topological_sort(sets).order).reachable->row_bytes(), row_bound + 100 * 3 * 8);

  DiGraph chain;
  for (std::size_t i = 0; i + 1 < kNodes; ++i) chain.add_edge(sys(i), sys(i + 1));
  // Half of the n * n bits, in bytes: 10,000 * 10,000 / 16 = 6,250,000. In a chain a node reaches
  // just the nodes after it, so half the matrix is enough.
  const std::size_t half_matrix = kNodes * kNodes / 16;
  auto analysis = analyse_graph(chain, topological_sort(chain).order);
  EXPECT_LE(analysis.reachable->row_bytes(), half_matrix + row_bound + kNodes * 8);
  // Each node is connected to all later ones, which gives 10,000 * 9,999 / 2 = 49,995,000 pairs.
  // The count is compared without building a list that long.
  EXPECT_EQ(analysis.connected.size(), kNodes * (kNodes - 1) / 2);
  EXPECT_TRUE(analysis.unconnected.empty());
}

TEST(ScheduleGraphUtils, CyclesOfAComponent) {
  DiGraph two;
  two.add_edge(sys(0), sys(1));
  two.add_edge(sys(1), sys(0));
  auto sorted = topological_sort(two);
  ASSERT_EQ(sorted.cyclic_components.size(), 1u);
  // The loop can be entered at either node but must be reported once.
  EXPECT_EQ(simple_cycles(two, sorted.cyclic_components[0]).size(), 1u);

  // a -> b -> a and a -> c -> a, with c added last.
  DiGraph both;
  both.add_edge(sys(0), sys(1));
  both.add_edge(sys(1), sys(0));
  both.add_edge(sys(0), sys(2));
  both.add_edge(sys(2), sys(0));
  auto s = topological_sort(both);
  ASSERT_EQ(s.cyclic_components.size(), 1u);
  // Both cycles pass through node 0, so all three nodes form one component while the search still
  // has to separate two cycles.
  auto cycles = simple_cycles(both, s.cyclic_components[0]);
  ASSERT_EQ(cycles.size(), 2u);
  std::vector<ScheduleNodeId> covered;
  for (auto& c : cycles) {
    EXPECT_EQ(c.size(), 2u);
    covered.insert(covered.end(), c.begin(), c.end());
  }
  // The order of the cycles and their starting nodes are left open. It is enough that each node
  // occurs in one of them.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(std::find(covered.begin(), covered.end(), sys(i)), covered.end());
}

TEST(ScheduleGraphUtils, RemovingANodeMovesTheLastIntoItsPlace) {
  DiGraph g;
  g.add_node(sys(0));
  g.add_node(sys(1));
  g.add_node(sys(2));
  g.add_node(sys(3));
  g.add_edge(sys(0), sys(1));
  g.remove_node(sys(1));
  // Node 3 takes the free place of node 1, so {0, 1, 2, 3} becomes {0, 3, 2}. Code that relies on
  // insertion order must expect this after a removal.
  EXPECT_EQ(g.nodes(), (std::vector<ScheduleNodeId>{sys(0), sys(3), sys(2)}));
  // The edge 0 -> 1 has to go with its target, or node 0 would keep a successor that no longer
  // exists.
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_TRUE(g.successors(sys(0)).empty());
}

// ---- builds: a table of graphs -----------------------------------------------------------

BoxedSystem named_system(const std::string& name, bool deferred = false) {
  auto s = std::make_unique<TestSystem>(name);
  // A deferred system makes the build put a sync point between it and the systems ordered after
  // it, unless the edge or the settings exclude that.
  s->deferred = deferred;
  return s;
}

std::vector<std::string> run_order(const Schedule& schedule) {
  std::vector<std::string> names;
  for (const auto& s : schedule.executable().systems) {
    // Sync points are all shown as "sync", so inserted and hand-made ones look alike in the
    // expected orders. The schedule must have been built, since its system list is empty before
    // that.
    names.push_back(quorvel_ecs::schedule::executor::is_sync_point(*s) ? "sync" : s->name());
  }
  return names;
}

// One row of the table. `panic` is looked at first, then `error`, and `order` is compared just
// when both are empty, so a failing case can leave its order blank.
struct BuildCase {
  const char* title;
  std::function<void(Schedule&)> configure;
  std::vector<std::string> order;  // when the build succeeds
  std::string error;               // the display text when it fails
  std::string panic;               // when configuring stops the program
};

std::vector<BuildCase> build_cases() {
  // The cases that use this helper capture it by copy because they run after this function has
  // returned.
  const auto set_cfg = [](const char* n) { return SystemSetConfigs(named(n)); };
  return {
      {"chain",
       [](Schedule& s) {
         s.add_systems(SystemConfigs::group(named_system("a"), named_system("b"), named_system("c")).chain());
       },
       {"a", "b", "c"},
       "",
       ""},
      {"after a system type",
       [](Schedule& s) {
         // The order names b's type set before a system b exists, so it has to be resolved at
         // build time and not when the system is added.
         s.add_systems(SystemConfigs(named_system("a")).after(type_set("b")));
         s.add_systems(named_system("b"));
       },
       {"b", "a"},
       "",
       ""},
      {"empty set between",
       [](Schedule& s) {
         // Mid has no members, yet the order must pass through it: a before Mid and Mid before b
         // gives a before b.
         s.add_systems(SystemConfigs(named_system("b")).after(named("Mid")));
         s.add_systems(SystemConfigs(named_system("a")).before(named("Mid")));
       },
       {"a", "b"},
       "",
       ""},
      {"nested chains",
       [](Schedule& s) {
         // The inner chain counts as one link of the outer chain: a runs before b, b before c, and
         // c before d.
         s.add_systems(SystemConfigs::group(named_system("a"),
                                            SystemConfigs::group(named_system("b"), named_system("c")).chain(),
                                            named_system("d"))
                           .chain());
       },
       {"a", "b", "c", "d"},
       "",
       ""},
      {"set order",
       [=](Schedule& s) {
         // The systems have no order of their own and get it from their sets. The later one is
         // added first, so following the order of adding would give the wrong result.
         s.configure_sets(set_cfg("First").before(named("Second")));
         s.add_systems(SystemConfigs(named_system("late")).in_set(named("Second")));
         s.add_systems(SystemConfigs(named_system("early")).in_set(named("First")));
       },
       {"early", "late"},
       "",
       ""},
      {"deferred work gets a sync point",
       [](Schedule& s) { s.add_systems(SystemConfigs::group(named_system("a", true), named_system("b")).chain()); },
       {"a", "sync", "b"},
       "",
       ""},
      {"two sync points by distance",
       [](Schedule& s) {
         // b waits for a's deferred work and c for b's, so one sync point cannot serve both and
         // two are needed.
         s.add_systems(
             SystemConfigs::group(named_system("a", true), named_system("b", true), named_system("c")).chain());
       },
       {"a", "sync", "b", "sync", "c"},
       "",
       ""},
      {"chain without sync",
       [](Schedule& s) {
         // The order a, b stays although a has deferred work. Just the sync point between them is
         // dropped.
         s.add_systems(SystemConfigs::group(named_system("a", true), named_system("b")).chain_without_sync());
       },
       {"a", "b"},
       "",
       ""},
      {"before without sync through a set",
       [](Schedule& s) {
         // The exemption is stated against the set Later, and it has to carry over to b, which is
         // a member of it.
         s.add_systems(SystemConfigs(named_system("a", true)).before_without_sync(named("Later")));
         s.add_systems(SystemConfigs(named_system("b")).in_set(named("Later")));
       },
       {"a", "b"},
       "",
       ""},
      {"hand-made sync point",
       [](Schedule& s) {
         // The chain already has a sync point after a, so the build must not add a second one next
         // to it.
         s.add_systems(SystemConfigs::group(named_system("a", true), quorvel_ecs::schedule::executor::apply_deferred(),
                                            named_system("b"))
                           .chain());
       },
       {"a", "sync", "b"},
       "",
       ""},
      {"no automatic sync points",
       [](Schedule& s) {
         ScheduleBuildSettings settings;
         // The same chain gave "a, sync, b" under the default settings above, so this flag alone
         // removes the sync point.
         settings.auto_sync_points = false;
         s.set_build_settings(settings);
         s.add_systems(SystemConfigs::group(named_system("a", true), named_system("b")).chain());
       },
       {"a", "b"},
       "",
       ""},
      {"dependency cycle of sets",
       [=](Schedule& s) {
         // The sets have no systems at all, but a cycle between them must still fail the build.
         s.configure_sets(set_cfg("S1").before(named("S2")));
         s.configure_sets(set_cfg("S2").before(named("S1")));
       },
       {},
       "System dependencies contain cycle(s).\nschedule has 1 before/after cycle(s):\ncycle 1: system set `S1` must "
       "run before itself\nsystem set `S1`\n ... which must run before system set `S2`\n ... which must run before "
       "system set `S1`\n\n",
       ""},
      {"dependency cycle of systems",
       [](Schedule& s) {
         // The orders are given through type sets, while the report names the systems themselves.
         s.add_systems(SystemConfigs(named_system("a")).before(type_set("b")));
         s.add_systems(SystemConfigs(named_system("b")).before(type_set("c")));
         s.add_systems(SystemConfigs(named_system("c")).before(type_set("a")));
       },
       {},
       "System dependencies contain cycle(s).\nschedule has 1 before/after cycle(s):\ncycle 1: system `a` must run "
       "before itself\nsystem `a`\n ... which must run before system `b`\n ... which must run before system `c`\n ... "
       "which must run before system `a`\n\n",
       ""},
      {"hierarchy cycle",
       [=](Schedule& s) {
         // A cycle of membership has its own error and wording, apart from cycles of before and
         // after.
         s.configure_sets(set_cfg("S1").in_set(named("S2")));
         s.configure_sets(set_cfg("S2").in_set(named("S1")));
       },
       {},
       "System set hierarchy contains cycle(s).\nschedule has 1 in_set cycle(s):\ncycle 1: set `S1` contains "
       "itself\nset `S1`\n ... which contains set `S2`\n ... which contains set `S1`\n\n",
       ""},
      {"cross dependency",
       [](Schedule& s) {
         // a would have to wait for a set that includes a itself, so no order can satisfy this.
         s.add_systems(SystemConfigs(named_system("a")).in_set(named("Outer")).after(named("Outer")));
       },
       {},
       "`Outer` and `a (in set Outer)` have both `in_set` and `before`-`after` relationships (these might be "
       "transitive). This combination is unsolvable as a system cannot run before or after a set it belongs to.",
       ""},
      {"ordered sets that share a system",
       [=](Schedule& s) {
         // a is in S1 directly and in S2 through Inner. With S1 before S2 it would have to run
         // before itself, so indirect membership has to count too.
         s.configure_sets(set_cfg("S1").before(named("S2")));
         s.configure_sets(set_cfg("Inner").in_set(named("S2")));
         s.add_systems(SystemConfigs(named_system("a")).in_set(named("S1")).in_set(named("Inner")));
       },
       {},
       "`S1` and `S2` have a `before`-`after` relationship (which may be transitive) but share systems.",
       ""},
      {"ordering against a system type with two instances",
       [](Schedule& s) {
         // Two systems of the same type make "after a" unclear, because the type set now stands
         // for both.
         s.add_systems(named_system("a"));
         s.add_systems(named_system("a"));
         s.add_systems(SystemConfigs(named_system("b")).after(type_set("a")));
       },
       {},
       "Tried to order against `SystemTypeSet(fn a())` in a schedule that has more than one `SystemTypeSet(fn a())` "
       "instance. `SystemTypeSet(fn a())` is a `SystemTypeSet` and cannot be used for ordering if ambiguous. Use a "
       "different set without this restriction.",
       ""},
      {"redundant membership at error level",
       [=](Schedule& s) {
         ScheduleBuildSettings settings;
         settings.redundancy_report = ReportLevel::Error;
         s.set_build_settings(settings);
         // S1 is inside S2, so a is already in S2 through S1 and its direct membership adds
         // nothing. At error level that fails the build.
         s.configure_sets(set_cfg("S1").in_set(named("S2")));
         s.add_systems(SystemConfigs(named_system("a")).in_set(named("S1")).in_set(named("S2")));
       },
       {},
       "System set hierarchy contains redundant edges.\nhierarchy contains redundant edge(s) -- system `a (in sets S1, "
       "S2)` cannot be child of set `S2`, longer path exists\n",
       ""},
      {"set in itself",
       [=](Schedule& s) { s.configure_sets(set_cfg("Loop").in_set(named("Loop"))); },
       {},
       "",
       "called `Result::unwrap()` on an `Err` value: HierarchyLoop(\"Loop\")"},
      {"set before itself",
       [=](Schedule& s) { s.configure_sets(set_cfg("Loop").before(named("Loop"))); },
       {},
       "",
       "called `Result::unwrap()` on an `Err` value: DependencyLoop(\"Loop\")"},
      {"configuring a system type set",
       [](Schedule& s) { s.configure_sets(SystemSetConfigs(type_set("a"))); },
       {},
       "",
       "configuring system type sets is not allowed"},
  };
}

TEST(ScheduleBuild, TableOfGraphs) {
  for (BuildCase& c : build_cases()) {
    SCOPED_TRACE(c.title);
    World world;
    Schedule schedule{TestSchedule()};
    // These cases stop inside the configuring call, so there is nothing to build and the rest of
    // the loop body is skipped.
    if (!c.panic.empty()) {
      EXPECT_PANIC(c.configure(schedule), c.panic);
      continue;
    }
    c.configure(schedule);
    // Builds the plan without running a system, which is enough to read the order and the error
    // text.
    auto result = schedule.initialize(world);
    if (c.error.empty()) {
      ASSERT_TRUE(result.is_ok()) << result.error().display_format();
      EXPECT_EQ(run_order(schedule), c.order);
    } else {
      ASSERT_TRUE(result.is_err());
      EXPECT_EQ(result.error().display_format(), c.error);
    }
  }
}

TEST(ScheduleBuild, FailedBuildEndsTheRun) {
  World world;
  Schedule schedule{TestSchedule()};
  schedule.configure_sets(SystemSetConfigs(named("S1")).before(named("S2")));
  schedule.configure_sets(SystemSetConfigs(named("S2")).before(named("S1")));
  // `run` builds first and has no result to return, so a failed build ends in a panic that names
  // the schedule.
  auto text = quorvel_utils::testing::panic_text([&] { schedule.run(world); });
  ASSERT_TRUE(text.has_value());
  // `rfind` from position 0 tests for a prefix. The list of cycles after the first line is left to
  // the table above.
  EXPECT_EQ(text->rfind("Error when initializing schedule TestSchedule: System dependencies contain cycle(s).\n", 0),
            0u)
      << *text;
}

// Sets each ordered before every other: n of them close sum over k of C(n, k) (k - 1)! cycles.
std::string dense_cycle_error(int n) {
  World world;
  Schedule schedule{TestSchedule()};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i != j)
        schedule.configure_sets(
            SystemSetConfigs(named("D" + std::to_string(i))).before(named("D" + std::to_string(j))));
    }
  }
  // The time limit matters for large n: with 14 sets there are 13! = 6,227,020,800 cycles through
  // all of them alone, so the search has to stop early and cannot list everything.
  auto result = quorvel_utils::testing::within_seconds(60, [&] { return schedule.initialize(world); });
  // An empty text for a build that succeeds makes the caller's first comparison fail instead of
  // reading an error that is not there.
  if (result.is_ok()) return "";
  return result.error().display_format();
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches are counted as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ScheduleBuild, ADenseCycleListsTheFirstCyclesAndCountsTheRest) {
  struct Case {
    int sets;
    const char* header;
    const char* rest;
  };
  // Four sets close 6 cycles of two, 8 of three and 6 of four, 20 in all, and with 8 listed 12
  // remain. Above 1000 the count is cut off, and 1000 - 8 gives the 992.
  const Case cases[] = {
      {4, "schedule has 20 before/after cycle(s):\n", "and 12 more cycle(s) not listed\n"},
      {11, "schedule has more than 1000 before/after cycle(s):\n", "and more than 992 more cycle(s) not listed\n"},
      {14, "schedule has more than 1000 before/after cycle(s):\n", "and more than 992 more cycle(s) not listed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sets);
    std::string error = dense_cycle_error(c.sets);
    EXPECT_EQ(error.rfind(std::string("System dependencies contain cycle(s).\n") + c.header, 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(c.rest)) << error;
    // The phrase stands once in the heading of each listed cycle, so it counts the listed ones.
    EXPECT_EQ(count_of(error, " must run before itself\n"), 8u);
    EXPECT_NE(error.find("\ncycle 8: system set `D"), std::string::npos);
    // Each listed cycle in the report's own words: the first set, then back to it.
    size_t first = error.find("cycle 1: system set `");
    ASSERT_NE(first, std::string::npos);
    // 21 is the length of "cycle 1: system set `", so the text from there to the next backtick is
    // the set name, such as D3. Which set comes first is not fixed by the test.
    std::string name = error.substr(first + 21, error.find('`', first + 21) - first - 21);
    EXPECT_NE(error.find("system set `" + name + "`\n ... which must run before system set `"), std::string::npos);
    // The blank line after the name shows that the cycle ends where it began.
    EXPECT_NE(error.find(" ... which must run before system set `" + name + "`\n\n"), std::string::npos);
  }
}

TEST(ScheduleBuild, ALongSingleCycleIsReportedWhole) {
  // Far longer than the eight entries that limit the list of cycles: that limit applies to the
  // number of cycles and not to the length of one.
  constexpr int kLength = 1000;
  World world;
  Schedule schedule{TestSchedule()};
  for (int i = 0; i < kLength; ++i)
    schedule.configure_sets(
        SystemSetConfigs(named("L" + std::to_string(i))).before(named("L" + std::to_string((i + 1) % kLength))));
  // The modulo above closes the ring, L999 before L0, so there is exactly one cycle through all
  // the sets.
  auto result = schedule.initialize(world);
  ASSERT_TRUE(result.is_err());
  std::string error = result.error().display_format();
  size_t first = error.find("cycle 1: system set `L");
  ASSERT_NE(first, std::string::npos);
  // 22 skips the heading and the letter L, and `stoi` stops at the closing backtick. The starting
  // set is read from the report because the search may begin at another one.
  int start = std::stoi(error.substr(first + 22));
  std::string expected =
      "System dependencies contain cycle(s).\nschedule has 1 before/after cycle(s):\ncycle 1: system set `L" +
      std::to_string(start) + "` must run before itself\nsystem set `L" + std::to_string(start) + "`\n";
  // Runs up to and including `kLength`, so the last line names the start again. From start 997, k
  // = 3 wraps round to L0.
  for (int k = 1; k <= kLength; ++k)
    expected += " ... which must run before system set `L" + std::to_string((start + k) % kLength) + "`\n";
  expected += "\n";
  EXPECT_EQ(error, expected);
}

TEST(ScheduleBuild, RedundancyIsLoggedAtWarnAndSilentAtIgnore) {
  for (ReportLevel level : {ReportLevel::Warn, ReportLevel::Ignore}) {
    // Made before the build so that it catches the build's log, and made anew for each level so
    // that records do not carry over.
    quorvel_utils::testing::ScopedLogCapture capture;
    World world;
    Schedule schedule{TestSchedule()};
    ScheduleBuildSettings settings;
    settings.redundancy_report = level;
    schedule.set_build_settings(settings);
    schedule.configure_sets(SystemSetConfigs(named("S1")).in_set(named("S2")));
    schedule.add_systems(SystemConfigs(named_system("a")).in_set(named("S1")).in_set(named("S2")));
    // At both levels the redundant membership leaves the build successful. Just the log differs.
    ASSERT_TRUE(schedule.initialize(world).is_ok());
    auto records = capture->records();
    if (level == ReportLevel::Ignore) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    // The report level is Warn, but the record itself is logged as an error.
    EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Error);
    EXPECT_EQ(records[0].target, "quorvel_ecs::schedule::schedule");
    EXPECT_EQ(records[0].message,
              "Schedule TestSchedule has redundant edges:\n hierarchy contains redundant edge(s) -- system `a (in sets "
              "S1, S2)` cannot be child of set `S2`, longer path exists\n");
  }
}

TEST(ScheduleBuild, NodeNamesFollowTheSettings) {
  World world;
  Schedule schedule{TestSchedule()};
  ScheduleBuildSettings settings;
  settings.redundancy_report = ReportLevel::Error;
  // With both flags off, names keep their `my::` path and the "(in sets ...)" part is left out.
  settings.short_names = false;
  settings.name_sets = false;
  schedule.set_build_settings(settings);
  schedule.configure_sets(SystemSetConfigs(named("my::S1")).in_set(named("my::S2")));
  schedule.add_systems(SystemConfigs(named_system("my::a")).in_set(named("my::S1")).in_set(named("my::S2")));
  auto result = schedule.initialize(world);
  ASSERT_TRUE(result.is_err());
  // `first` holds the report alone, without the heading line that `display_format` puts before it.
  EXPECT_EQ(
      result.error().first,
      "hierarchy contains redundant edge(s) -- system `my::a` cannot be child of set `my::S2`, longer path exists\n");

  settings.short_names = true;
  settings.name_sets = true;
  // The graph is not touched between the two builds, so the new names come from the settings
  // alone. It also shows that a schedule can be built again after a failure.
  schedule.set_build_settings(settings);
  result = schedule.initialize(world);
  ASSERT_TRUE(result.is_err());
  EXPECT_EQ(result.error().first,
            "hierarchy contains redundant edge(s) -- system `a (in sets S1, S2)` cannot be child of set `S2`, longer "
            "path exists\n");
}

// ---- configuration -----------------------------------------------------------------------

TEST(ScheduleConfig, CollectiveConditions) {
  Schedule schedule{TestSchedule()};
  // The reference stays bound to the schedule's graph, so it shows the effect of each later
  // `add_systems`.
  auto& graph = schedule.graph();
  // One member: the condition becomes its own.
  schedule.add_systems(SystemConfigs::group(named_system("solo")).run_if(condition("c1", true)));
  EXPECT_EQ(graph.anonymous_set_count(), 0u);
  EXPECT_EQ(graph.set_count(), 1u);  // solo's own type set
  // Three members, one nested: one anonymous set holding the condition, all three in it.
  schedule.add_systems(
      SystemConfigs::group(named_system("x"), SystemConfigs::group(named_system("y"), named_system("z")))
          .run_if(condition("c2", true)));
  EXPECT_EQ(graph.anonymous_set_count(), 1u);
  // The single-member group made no anonymous set, so this group's set is the first and has number
  // 0.
  auto anon = graph.set_node_id(quorvel_ecs::schedule::set::AnonymousSet(0).intern());
  ASSERT_TRUE(anon.has_value());
  EXPECT_EQ(graph.set_conditions(anon->index).size(), 1u);
  // The nested members y and z hang directly under the set next to x. The inner group has no
  // condition and leaves no set of its own.
  EXPECT_EQ(graph.hierarchy().successors(*anon).size(), 3u);
  // An empty group with a condition still makes a set.
  schedule.add_systems(SystemConfigs::group(std::vector<SystemConfigs>{}).run_if(condition("c3", true)));
  EXPECT_EQ(graph.anonymous_set_count(), 2u);
}

TEST(ScheduleConfig, ChainEdges) {
  struct Case {
    const char* title;
    bool inner_chained;
    bool without_sync;
    std::size_t edges;
  };
  // All three cases give three edges, but from different sources. A chained inner group has b ->
  // c, c -> d and a -> b, while an unchained one has a -> b, a -> c and a -> d. That is why the
  // successors of a are checked too.
  for (const Case& c : {Case{"fully chained inner group", true, false, 3},
                        Case{"unchained inner group", false, false, 3}, Case{"without sync", true, true, 3}}) {
    SCOPED_TRACE(c.title);
    Schedule schedule{TestSchedule()};
    SystemConfigs inner = SystemConfigs::group(named_system("b"), named_system("c"), named_system("d"));
    // The chain call works on a moved value and gives the configs back, so the result has to be
    // assigned.
    if (c.inner_chained) inner = std::move(inner).chain();
    SystemConfigs outer = SystemConfigs::group(named_system("a"), std::move(inner));
    outer = c.without_sync ? std::move(outer).chain_without_sync() : std::move(outer).chain();
    schedule.add_systems(std::move(outer));
    const auto& dep = schedule.graph().dependency();
    EXPECT_EQ(dep.edge_count(), c.edges);
    // From a: one edge to the first of a chained group, one to each of an unchained one.
    EXPECT_EQ(dep.successors(sys(0)).size(), c.inner_chained ? 1u : 3u);
    // Just the outer link a -> b is exempt. The edges of the inner chain were made by a plain
    // `chain` and still allow sync points.
    EXPECT_EQ(schedule.graph().sync_exempt_edges().size(), c.without_sync ? 1u : 0u);
  }
}

TEST(ScheduleConfig, AmbiguityModes) {
  quorvel_ecs::schedule::config::NodeGraphInfo info;
  info.add_ambiguous_with(named("P"));
  info.add_ambiguous_with(named("Q"));
  // Repeated calls add to the list, in the order they were made.
  EXPECT_EQ(info.ambiguity.sets, (std::vector<InternedSystemSet>{named("P"), named("Q")}));
  // Once a system ignores all ambiguities, naming a single set adds nothing, so the list stays
  // empty and the mode does not fall back.
  SystemConfigs all = SystemConfigs(named_system("a")).ambiguous_with_all().ambiguous_with(named("P"));
  EXPECT_EQ(all.leaf().graph_info.ambiguity.kind, quorvel_ecs::schedule::config::AmbiguityMode::Kind::IgnoreAll);
  EXPECT_TRUE(all.leaf().graph_info.ambiguity.sets.empty());
}

TEST(ScheduleConfig, SameFunctionTwiceSharesItsTypeSet) {
  Schedule schedule{TestSchedule()};
  schedule.add_systems(named_system("twice"));
  schedule.add_systems(named_system("twice"));
  auto type = schedule.graph().set_node_id(type_set("twice"));
  ASSERT_TRUE(type.has_value());
  // The two systems stay separate nodes under one shared type set, listed in the order they were
  // added.
  EXPECT_EQ(schedule.graph().hierarchy().successors(*type), (std::vector<ScheduleNodeId>{sys(0), sys(1)}));
}

// ---- sync points -------------------------------------------------------------------------

TEST(ScheduleSyncPoints, DiamondAndReuse) {
  World world;
  Schedule schedule{TestSchedule()};
  // a (deferred) before b (deferred) and c; b and c before d.
  schedule.add_systems(SystemConfigs(named_system("a", true)).before(type_set("b")).before(type_set("c")));
  schedule.add_systems(SystemConfigs(named_system("b", true)).before(type_set("d")));
  schedule.add_systems(SystemConfigs(named_system("c")).before(type_set("d")));
  schedule.add_systems(named_system("d"));
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  const auto& graph = schedule.graph();
  // Sync points are kept by distance, which is how many of them lie on the way: 1 after a, and 2
  // after b, which itself runs behind the first.
  ASSERT_EQ(graph.sync_points_by_distance().size(), 2u);
  const ScheduleNodeId one = graph.sync_points_by_distance().at(1);
  const ScheduleNodeId two = graph.sync_points_by_distance().at(2);
  const auto& exe = schedule.executable();
  // Turns a node id into its place in the plan, because `dependents` is indexed by place and holds
  // places. The id must be in the plan, or the result is one past the end.
  auto pos = [&](ScheduleNodeId id) {
    return std::size_t(std::find(exe.system_node_ids.begin(), exe.system_node_ids.end(), id) -
                       exe.system_node_ids.begin());
  };
  auto has_dependent = [&](ScheduleNodeId from, ScheduleNodeId to) {
    const auto& d = exe.dependents[pos(from)];
    return std::find(d.begin(), d.end(), pos(to)) != d.end();
  };
  EXPECT_TRUE(has_dependent(sys(0), one));
  EXPECT_TRUE(has_dependent(one, sys(1)));
  EXPECT_TRUE(has_dependent(one, sys(2)));
  EXPECT_TRUE(has_dependent(sys(1), two));
  EXPECT_TRUE(has_dependent(two, sys(3)));
  EXPECT_TRUE(has_dependent(sys(2), sys(3)));  // c has no deferred work: the edge stays direct
  // The edge through the sync point replaces the direct one, so a and b are now ordered by way of
  // `one`.
  EXPECT_FALSE(has_dependent(sys(0), sys(1)));

  // A rebuild that again needs distance 1 reuses the same node.
  schedule.add_systems(named_system("e"));
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  EXPECT_EQ(schedule.graph().sync_points_by_distance().at(1), one);
  EXPECT_EQ(schedule.graph().system_count(), 7u);  // five systems and two sync points
}

TEST(ScheduleSyncPoints, UnrelatedPairsShareOne) {
  World world;
  Schedule schedule{TestSchedule()};
  schedule.add_systems(SystemConfigs::group(named_system("a", true), named_system("b")).chain());
  schedule.add_systems(SystemConfigs::group(named_system("c", true), named_system("d")).chain());
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  auto order = run_order(schedule);
  // Both deferred systems need a sync point at distance 1, and a single one serves the two chains.
  EXPECT_EQ(std::count(order.begin(), order.end(), "sync"), 1);
}

// ---- conflicts ---------------------------------------------------------------------------

struct ConflictEnv {
  // The world must stay the first member. Members are initialized in order of declaration, and the
  // two ids below come from registering components in it.
  World world;
  std::size_t a_id = world.register_component<ecs_test::A>();
  std::size_t b_id = world.register_component<ecs_test::B>();
  Schedule schedule{TestSchedule()};

  BoxedSystem reader(const std::string& name, std::size_t id) {
    auto s = std::make_unique<TestSystem>(name);
    s->reads(id);
    return s;
  }
  BoxedSystem writer(const std::string& name, std::initializer_list<std::size_t> ids) {
    auto s = std::make_unique<TestSystem>(name);
    for (std::size_t id : ids) s->writes(id);
    return s;
  }
  void set_level(ReportLevel level) {
    // Starts from default settings, so a call also resets anything else that was set on the
    // schedule before.
    ScheduleBuildSettings settings;
    settings.ambiguity_report = level;
    schedule.set_build_settings(settings);
  }
};
// The environment is a separate struct so that table tests can make a fresh one for each case,
// which a test fixture would not allow as easily.
struct ConflictFixture : ConflictEnv, ::testing::Test {};

TEST_F(ConflictFixture, FoundAtIgnoreAndNothingLogged) {
  quorvel_utils::testing::ScopedLogCapture capture;
  schedule.add_systems(writer("w", {a_id}));
  schedule.add_systems(reader("r", a_id));
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  // No report level was set, so conflicts are collected even when nothing is to be reported about
  // them.
  const auto& conflicts = schedule.graph().conflicting_systems();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].components, (std::vector<std::size_t>{a_id}));
  EXPECT_TRUE(capture->records().empty());
}

TEST_F(ConflictFixture, WarnLogsTheReport) {
  quorvel_utils::testing::ScopedLogCapture capture;
  set_level(ReportLevel::Warn);
  schedule.add_systems(writer("w", {a_id}));
  schedule.add_systems(reader("r", a_id));
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Warn);
  const std::string head =
      "Schedule TestSchedule has ambiguities.\n1 pairs of systems with conflicting data access have indeterminate "
      "execution order. Consider adding `before`, `after`, or `ambiguous_with` relationships between these:\n";
  const std::string tail = "    conflict on: [\"ecs_test::A\"]\n";
  // The two systems have no order between them, so either name may come first.
  EXPECT_TRUE(records[0].message == head + " -- w and r\n" + tail ||
              records[0].message == head + " -- r and w\n" + tail)
      << records[0].message;
}

TEST_F(ConflictFixture, ErrorFailsAndKeepsThePreviousList) {
  schedule.add_systems(writer("w", {a_id}));
  schedule.add_systems(reader("r", a_id));
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  ASSERT_EQ(schedule.graph().conflicting_systems().size(), 1u);
  set_level(ReportLevel::Error);
  // An exclusive system conflicts with both others, so the pairs are w and r, w and excl, r and
  // excl: the three the error counts.
  auto exclusive = std::make_unique<TestSystem>("excl");
  exclusive->exclusive = true;
  schedule.add_systems(std::move(exclusive));
  auto result = schedule.initialize(world);
  ASSERT_TRUE(result.is_err());
  EXPECT_EQ(result.error().kind, quorvel_ecs::schedule::schedule::ScheduleBuildError::Kind::Ambiguity);
  // A conflict with an exclusive system covers the whole world and is printed as the World type in
  // place of a list of components.
  EXPECT_NE(result.error().first.find("    conflict on: quorvel_ecs::world::World\n"), std::string::npos);
  EXPECT_EQ(result.error().first.rfind("3 pairs of systems", 0), 0u);
  // The list still holds the one pair of the last good build. The failed build found three but
  // must not store them.
  EXPECT_EQ(schedule.graph().conflicting_systems().size(), 1u);
}

TEST_F(ConflictFixture, EveryUnorderedConflictingPairInRunOrder) {
  // Readers, writers, an exclusive system, one exempt from everything and an ordered pair:
  // the list holds exactly the conflicting unordered pairs, row-major in the run order.
  auto r2 = std::make_unique<TestSystem>("r2");
  // Reads both components, so it can clash with writers of either one.
  r2->reads(a_id).reads(b_id);
  auto x = std::make_unique<TestSystem>("x");
  x->exclusive = true;
  schedule.add_systems(reader("r1", a_id));                                                      // 0
  schedule.add_systems(writer("w", {a_id}));                                                     // 1
  schedule.add_systems(std::move(r2));                                                           // 2
  schedule.add_systems(std::move(x));                                                            // 3
  schedule.add_systems(writer("wb", {b_id}));                                                    // 4
  schedule.add_systems(SystemConfigs(writer("quiet", {a_id})).ambiguous_with_all());             // 5
  schedule.add_systems(SystemConfigs::group(writer("w2", {a_id}), reader("r3", a_id)).chain());  // 6, 7
  ASSERT_TRUE(schedule.initialize(world).is_ok());
  const std::vector<ScheduleNodeId>& order = schedule.executable().system_node_ids;
  auto position = [&](ScheduleNodeId id) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin());
  };
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  for (const auto& c : schedule.graph().conflicting_systems()) {
    // The smaller index goes first because the two sides of a conflict follow the run order and
    // not the order of adding.
    found.emplace_back(std::min(c.a.index, c.b.index), std::max(c.a.index, c.b.index));
    rows.emplace_back(position(c.a), position(c.b));
  }
  // The places in the run order must rise row by row. Sorting `found` below loses that order, so
  // it is checked here on its own.
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  for (const auto& [pa, pb] : rows) EXPECT_LT(pa, pb);
  std::sort(found.begin(), found.end());
  // Missing on purpose are pairs of readers such as {0, 2}, pairs on different components such as
  // {1, 4}, anything with the exempt system 5, and {6, 7}, which the chain orders.
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {
      {0, 1}, {0, 3}, {0, 6}, {1, 2}, {1, 3}, {1, 6}, {1, 7}, {2, 3}, {2, 4}, {2, 6}, {3, 4}, {3, 6}, {3, 7}};
  EXPECT_EQ(found, expected);
}

TEST_F(ConflictFixture, ExemptionsAndIgnoredComponents) {
  struct Case {
    const char* title;
    std::function<void(ConflictEnv&)> configure;
    // One entry per conflict, each listing component ids. An empty outer list means no conflict,
    // and an empty inner list means a conflict over the whole world.
    std::vector<std::vector<std::size_t>> expected;
  };
  std::vector<Case> cases = {
      {"two readers",
       [](ConflictEnv& f) {
         f.schedule.add_systems(f.reader("r1", f.a_id));
         f.schedule.add_systems(f.reader("r2", f.a_id));
       },
       {}},
      {"ambiguous_with a system",
       [](ConflictEnv& f) {
         f.schedule.add_systems(SystemConfigs(f.writer("w", {f.a_id})).ambiguous_with(type_set("r")));
         f.schedule.add_systems(f.reader("r", f.a_id));
       },
       {}},
      {"ambiguous_with a set holding it",
       [](ConflictEnv& f) {
         // The exemption names a set and has to cover the reader inside it, not just systems named
         // by type.
         f.schedule.add_systems(SystemConfigs(f.writer("w", {f.a_id})).ambiguous_with(named("Readers")));
         f.schedule.add_systems(SystemConfigs(f.reader("r", f.a_id)).in_set(named("Readers")));
       },
       {}},
      {"ignore_ambiguity on two sets",
       [](ConflictEnv& f) {
         f.schedule.add_systems(f.writer("w", {f.a_id}));
         f.schedule.add_systems(f.reader("r", f.a_id));
         // Called after both systems are added, because the sets it names must already be in the
         // schedule.
         f.schedule.ignore_ambiguity(TestTypeSet("w"), TestTypeSet("r"));
       },
       {}},
      {"ordered through a sync point",
       [](ConflictEnv& f) {
         // The deferred writer gets a sync point after it, so w and r are ordered through a third
         // node. That path has to count as an order as well.
         auto w = std::make_unique<TestSystem>("w");
         w->writes(f.a_id);
         w->deferred = true;
         f.schedule.add_systems(SystemConfigs::group(std::move(w), f.reader("r", f.a_id)).chain());
       },
       {}},
      {"only an ignored component",
       [](ConflictEnv& f) {
         f.world.init_resource<Schedules>();
         // The ignored components are kept in a resource of the world and not in the schedule, so
         // it must exist before the build reads it.
         f.world.get_resource_mut<Schedules>()->ignore_component_conflicts(f.a_id);
         f.schedule.add_systems(f.writer("w", {f.a_id}));
         f.schedule.add_systems(f.reader("r", f.a_id));
       },
       {}},
      {"an ignored component and another",
       [](ConflictEnv& f) {
         f.world.init_resource<Schedules>();
         f.world.get_resource_mut<Schedules>()->ignore_component_conflicts(f.a_id);
         f.schedule.add_systems(f.writer("w", {f.a_id, f.b_id}));
         auto r = std::make_unique<TestSystem>("r");
         // Both components clash, but a is ignored, so the pair stays in the list with b alone.
         r->reads(f.a_id).reads(f.b_id);
         f.schedule.add_systems(std::move(r));
       },
       {{1}}},  // b's id, checked below
      {"exclusive against anything",
       [](ConflictEnv& f) {
         auto e = std::make_unique<TestSystem>("e");
         e->exclusive = true;
         f.schedule.add_systems(std::move(e));
         f.schedule.add_systems(f.reader("r", f.a_id));
       },
       {{}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.title);
    ConflictEnv f;
    c.configure(f);
    ASSERT_TRUE(f.schedule.initialize(f.world).is_ok());
    const auto& conflicts = f.schedule.graph().conflicting_systems();
    ASSERT_EQ(conflicts.size(), c.expected.size());
    for (std::size_t i = 0; i < conflicts.size(); ++i) {
      std::vector<std::size_t> expected = c.expected[i];
      // The table is written before any environment exists, so a 1 in it stands for b and is
      // replaced by the real id here.
      for (std::size_t& id : expected) id = id == 1 ? f.b_id : id;
      EXPECT_EQ(conflicts[i].components, expected);
    }
  }
}

// Seeded schedules of plain, broad, exclusive and deferred systems with orderings, exemptions
// and an ignored component: the conflicts are exactly those a walk over every pair of the run
// order finds, in that order.
TEST(ConflictModel, EveryPairOfSeededSchedulesAsAWalkOverAllPairsFindsThem) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // The engine gives the same numbers for a seed on every platform, and `%` is used in place of
    // the library distributions, whose results may differ. An added or moved `random()` call
    // changes the schedules of all seeds from that point on.
    std::mt19937 random(seed);
    auto chance = [&](unsigned percent) { return random() % 100 < percent; };
    ConflictEnv f;
    const std::size_t ids[] = {f.a_id, f.b_id, f.world.register_component<ecs_test::C>(),
                               f.world.register_component<ecs_test::D>()};
    // Seeds without this resource also cover the case where there is no list of ignored components
    // to consult.
    if (chance(50)) {
      f.world.init_resource<Schedules>();
      f.world.get_resource_mut<Schedules>()->ignore_component_conflicts(ids[random() % 4]);
    }
    std::set<std::pair<std::string, std::string>> exempt;
    // Between 20 and 59 systems.
    const int count = 20 + static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) {
      const std::string name = "s" + std::to_string(k);
      auto system = std::make_unique<TestSystem>(name);
      if (chance(5)) {
        system->exclusive = true;
      } else if (chance(5)) {
        system->access.component_read_set_inverted = true;  // reads every component
        // Inverting the write set as well makes the system write every component, so it clashes
        // with any system that touches one.
        if (chance(50)) system->access.component_write_set_inverted = true;
      } else if (chance(5)) {
        system->access.all_resources_read = true;
      } else {
        // Components and resources are drawn separately for the same ids, so a system may write an
        // id as a component and read it as a resource.
        for (std::size_t id : ids) {
          if (chance(15)) system->writes(id);
          else if (chance(25)) system->reads(id);
          if (chance(8)) system->writes_resource(id);
          else if (chance(8)) system->reads_resource(id);
        }
      }
      // Deferred systems bring sync points into the plan, so the walk below also meets nodes that
      // were not added here.
      system->deferred = chance(15);
      SystemConfigs config(std::move(system));
      // Orders point just to systems added earlier, so the seeded schedules cannot contain a
      // cycle.
      if (k > 0 && chance(25)) config = std::move(config).after(TestTypeSet("s" + std::to_string(random() % k)));
      if (k > 0 && chance(10)) {
        const std::string other = "s" + std::to_string(random() % k);
        config = std::move(config).ambiguous_with(TestTypeSet(other));
        // Stored in both directions because the walk meets a pair in run order, which may be the
        // reverse of the order of adding.
        exempt.insert({name, other});
        exempt.insert({other, name});
      }
      if (chance(5)) config = std::move(config).ambiguous_with_all();
      f.schedule.add_systems(std::move(config));
    }
    ASSERT_TRUE(f.schedule.initialize(f.world).is_ok());

    const auto& plan = f.schedule.executable();
    const std::size_t n = plan.system_node_ids.size();
    std::vector<std::vector<bool>> reaches(n, std::vector<bool>(n));
    // Goes from the last system to the first. Dependents stand later in the run order, so their
    // rows are complete when they are merged: with 2 -> 5 and 5 -> 9, row 5 already holds 9 when
    // row 2 takes it over.
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t d : plan.dependents[i]) {
        reaches[i][d] = true;
        for (std::size_t e = 0; e < n; ++e)
          if (reaches[d][e]) reaches[i][e] = true;
      }
    }
    const std::set<ComponentId>* ignored_ids = nullptr;
    // Stays null when the world has no such resource, and then no component is left out.
    if (const Schedules* schedules = f.world.get_resource<Schedules>()) ignored_ids = &schedules->ignored_scheduling_ambiguities();
    std::vector<Conflict> expected;
    for (std::size_t i = 0; i < n; ++i) {
      // j starts after i, so a pair is met once and in run order. That is also the order of the
      // list it is compared with.
      for (std::size_t j = i + 1; j < n; ++j) {
        const ScheduleNodeId a = plan.system_node_ids[i], b = plan.system_node_ids[j];
        if (reaches[i][j] || f.schedule.graph().ambiguous_with_all().count(a) || f.schedule.graph().ambiguous_with_all().count(b))
          continue;
        const auto& sa = plan.systems[i];
        const auto& sb = plan.systems[j];
        if (exempt.count({sa->name(), sb->name()})) continue;
        // Exclusive systems come before the access check, and the pair gets an empty list of
        // components whatever the two declare.
        if (sa->is_exclusive() || sb->is_exclusive()) {
          expected.push_back({a, b, {}});
          continue;
        }
        if (sa->declared_access().is_compatible(sb->declared_access())) continue;
        auto set = sa->declared_access().conflicts_with(sb->declared_access());
        // A clash over everything also gets an empty list. It is decided before ignored components
        // are taken out, so ignoring one does not hide it.
        if (set.is_everything()) {
          expected.push_back({a, b, {}});
          continue;
        }
        std::vector<ComponentId> listed;
        for (std::size_t id : set.ids().ones())
          if (!ignored_ids || ignored_ids->count(id) == 0) listed.push_back(id);
        // If all the shared components are ignored, the pair is no conflict at all and is dropped.
        if (!listed.empty()) expected.push_back({a, b, listed});
      }
    }
    // Compares pairs, components and order together, so a correct set in another order fails too.
    EXPECT_TRUE(f.schedule.graph().conflicting_systems() == expected)
        << f.schedule.graph().conflicting_systems().size() << " found, " << expected.size() << " expected";
    EXPECT_EQ(f.schedule.graph().conflicts().size(), expected.size());
    EXPECT_EQ(f.schedule.graph().conflicts().empty(), expected.empty());
  }
}

TEST_F(ConflictFixture, IgnoreAmbiguityOnAMissingSetStops) {
  // The first set named below exists because of this system, so the stop is caused by the second
  // one alone.
  schedule.add_systems(writer("w", {a_id}));
  EXPECT_PANIC(schedule.ignore_ambiguity(TestTypeSet("w"), NamedSet("Nowhere")),
               "Could not mark system as ambiguous, `Nowhere` was not found in the schedule.\n                Did you "
               "try to call `ambiguous_with` before adding the system to the world?");
}

// ---- schedules, rebuilds and tick ageing -------------------------------------------------

TEST(Schedules, EntryInsertRemove) {
  Schedules schedules;
  Schedule& first = schedules.entry(TestSchedule());
  EXPECT_EQ(first.get_executor_kind(), quorvel_ecs::schedule::executor::ExecutorKind::TaskPool);
  EXPECT_EQ(first.graph().settings(), ScheduleBuildSettings{});
  // A second call with the same label gives the very same object and does not make a new schedule.
  EXPECT_EQ(&schedules.entry(TestSchedule()), &first);
  // Inserting hands back the schedule that had the label before, and nothing when the label was
  // free, as on the next line.
  EXPECT_TRUE(schedules.insert(Schedule(TestSchedule())).has_value());
  EXPECT_FALSE(schedules.insert(Schedule(OtherSchedule())).has_value());
  EXPECT_TRUE(schedules.remove(OtherSchedule()).has_value());
  EXPECT_FALSE(schedules.remove(OtherSchedule()).has_value());
}

TEST(Schedules, RebuildOnlyAfterAChange) {
  World world;
  Schedule schedule{TestSchedule()};
  schedule.set_executor_kind(quorvel_ecs::schedule::executor::ExecutorKind::InOrder);
  schedule.run(world);  // never built
  EXPECT_TRUE(schedule.executable().systems.empty());
  // An empty schedule has nothing to build, so the run leaves the world without the resource that
  // the first real build adds.
  EXPECT_FALSE(world.contains_resource<Schedules>());
  // The schedule takes over the owned system, while the pointer beside it lets the test read the
  // counters afterwards.
  Made a = make("a");
  schedule.add_systems(std::move(a.owned));
  schedule.run(world);
  schedule.run(world);
  EXPECT_TRUE(world.contains_resource<Schedules>());
  // Two runs with one initialization show that the second run did not build again.
  EXPECT_EQ(a.ptr->inits, 1);
  EXPECT_EQ(a.ptr->runs, 2);
  Made b = make("b");
  schedule.add_systems(std::move(b.owned));
  schedule.run(world);
  EXPECT_EQ(a.ptr->inits, 1);  // moved, not recreated
  EXPECT_EQ(a.ptr->runs, 3);
  // Comparing addresses shows the executor was not replaced, so the state it was prepared with is
  // kept.
  EXPECT_EQ(b.ptr->runs, 1);
  // The same kind keeps the executor.
  auto* executor = &schedule.executor();
  schedule.set_executor_kind(quorvel_ecs::schedule::executor::ExecutorKind::InOrder);
  EXPECT_EQ(&schedule.executor(), executor);
  EXPECT_TRUE(schedule.executor_initialized());
}

TEST(ScheduleTicks, AgeingSkipsSyncPointsAndReachesConditions) {
  World world;
  world.init_resource<Schedules>();
  Schedules& schedules = *world.get_resource_mut<Schedules>();
  Schedule& schedule = schedules.entry(TestSchedule());
  schedule.set_executor_kind(quorvel_ecs::schedule::executor::ExecutorKind::InOrder);
  Made a = make("a");
  a.ptr->deferred = true;
  auto cond = condition("cond", true);
  TestSystem* cond_ptr = cond.get();
  // The group has two members, so the condition sits on an anonymous set and not on a system. The
  // ageing has to visit conditions of sets as well.
  schedule.add_systems(SystemConfigs::group(std::move(a.owned), named_system("b")).chain().run_if(std::move(cond)));
  // Run it once outside the map so it is built.
  Schedule taken = *schedules.remove(TestSchedule());
  // The schedule is run while it is outside the world's own resource, then put back. The systems
  // are moved and not copied, so the raw pointers above stay good.
  taken.run(world);
  world.get_resource_mut<Schedules>()->insert(std::move(taken));
  EXPECT_EQ(a.ptr->agings, 0);

  quorvel_utils::testing::ScopedLogCapture capture;
  // The jump is large enough for the next run to start a tick check, yet far below the age of
  // 3,258,167,296 at which the following test expects the first adjustment.
  world.set_change_tick(Tick(world.change_tick().get() + 518'400'000u));
  // Another, empty schedule does the run, so the counters can rise just by the check visiting the
  // schedules stored in the world.
  Schedule again{OtherSchedule()};
  again.run(world);  // the tick check reaches the stored schedule
  EXPECT_EQ(a.ptr->agings, 1);
  EXPECT_EQ(cond_ptr->agings, 1);
  EXPECT_TRUE(capture->records().empty());  // nothing was old enough to warn
}

TEST(ScheduleTicks, CheckSystemChangeTick) {
  struct Case {
    std::uint32_t last_run, now, expected;
    bool warns;
  };
  // An age of 3,258,167,296 is still left alone. One tick more pulls `last_run` up to now minus
  // that limit, which is 1. The third case wraps in 32 bits: 3,000,000,000 - 4,000,000,000 gives
  // an age of 3,294,967,296, and the corrected tick wraps to 4,036,800,000.
  for (const Case& c : {Case{0, 3'258'167'296u, 0, false}, Case{0, 3'258'167'297u, 1, true},
                        Case{4'000'000'000u, 3'000'000'000u, 4'036'800'000u, true}}) {
    quorvel_utils::testing::ScopedLogCapture capture;
    Tick last(c.last_run);
    quorvel_ecs::system::system::check_system_change_tick(last, Tick(c.now), "my::sys");
    EXPECT_EQ(last.get(), c.expected);
    auto records = capture->records();
    // Has to be an ASSERT, because the checks below read the first record.
    ASSERT_EQ(records.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(records[0].target, "quorvel_ecs::system::system");
      // Just the start of the text and its ending are compared, so the exact age printed between
      // them is left open.
      EXPECT_EQ(records[0].message.rfind("System 'my::sys' has not run for ", 0), 0u);
      EXPECT_NE(records[0].message.find(" ticks. Changes older than 3258167295 ticks will not be detected."),
                std::string::npos);
    }
  }
}

}  // namespace
