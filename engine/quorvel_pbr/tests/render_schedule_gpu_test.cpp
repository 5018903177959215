// The render schedule the physically based plugins build: every mesh queue of a material waits
// for its meshes and its prepared materials, the queues that may run side by side are left out
// of the ambiguity report, and the culling upload exists only where the GPU preprocesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/render_asset.hpp"

namespace render_schedule_gpu_test {
namespace {

using quorvel_ecs::system::make_system;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_pbr::wireframe::WireframeMaterial;

using quorvel_ecs::schedule::graph_utils::ScheduleNodeId;
using quorvel_ecs::schedule::set::InternedSystemSet;

// What the built `Render` schedule says about its systems, by name.
struct Built {
  std::vector<std::string> names;                              // run order
  std::vector<ScheduleNodeId> nodes;                           // the graph's node of each
  std::vector<std::vector<std::size_t>> dependents;            // by run position
  std::vector<std::pair<std::string, std::string>> conflicts;  // the ambiguity report's pairs
  std::vector<std::pair<ScheduleNodeId, ScheduleNodeId>> exemptions;  // declared ambiguities
  std::vector<std::optional<ScheduleNodeId>> sets;             // the nodes of the sets asked for

  std::optional<std::size_t> at(const std::string& name) const {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return std::size_t(it - names.begin());
  }
  // Whether `later` waits for `earlier` through any chain of dependents.
  bool waits_for(const std::string& later, const std::string& earlier) const {
    const auto from = at(earlier);
    const auto to = at(later);
    if (!from || !to) return false;
    std::vector<bool> reached(names.size(), false);
    std::vector<std::size_t> open = {*from};
    while (!open.empty()) {
      const std::size_t i = open.back();
      open.pop_back();
      for (std::size_t next : dependents[i])
        if (!reached[next]) reached[next] = true, open.push_back(next);
    }
    return reached[*to];
  }
  bool conflict(const std::string& a, const std::string& b) const {
    return std::find(conflicts.begin(), conflicts.end(), std::pair{a, b}) != conflicts.end() ||
           std::find(conflicts.begin(), conflicts.end(), std::pair{b, a}) != conflicts.end();
  }
  // Whether the system is declared ambiguous with the set asked for at `set`.
  bool exempt(const std::string& system, std::size_t set) const {
    const auto i = at(system);
    if (!i || !sets[set]) return false;
    const std::pair one{nodes[*i], *sets[set]};
    const std::pair other{*sets[set], nodes[*i]};
    return std::find(exemptions.begin(), exemptions.end(), one) != exemptions.end() ||
           std::find(exemptions.begin(), exemptions.end(), other) != exemptions.end();
  }
};

Built build_render_schedule(quorvel_app::App& app, const std::vector<InternedSystemSet>& sets = {}) {
  Built out;
  quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  quorvel_ecs::schedule::schedule::schedule_scope(
      rw, quorvel_render::Render{},
      [&](quorvel_ecs::World& world, quorvel_ecs::schedule::schedule::Schedule& schedule) {
        ASSERT_TRUE(schedule.initialize(world).is_ok());
        const auto& plan = schedule.executable();
        for (const auto& system : plan.systems) out.names.push_back(system->name());
        out.nodes = plan.system_node_ids;
        out.dependents = plan.dependents;
        auto name_of_node = [&](ScheduleNodeId id) {
          const auto it = std::find(out.nodes.begin(), out.nodes.end(), id);
          return it == out.nodes.end() ? std::string() : out.names[std::size_t(it - out.nodes.begin())];
        };
        const auto& graph = schedule.graph();
        for (const auto& c : graph.conflicting_systems()) out.conflicts.emplace_back(name_of_node(c.a), name_of_node(c.b));
        for (const auto& edge : graph.ambiguous_with().edges()) out.exemptions.push_back(edge);
        for (InternedSystemSet set : sets) out.sets.push_back(graph.set_node_id(set));
      });
  return out;
}

template <auto F>
std::string name_of() {
  return make_system<F>()->name();
}

// The three mesh queues of a material and what each waits for.
template <class M>
struct MaterialQueues {
  std::string main = name_of<&quorvel_pbr::material::queue_material_meshes<M>>();
  std::string prepass = name_of<&quorvel_pbr::prepass::queue_prepass_material_meshes<M>>();
  std::string shadows = name_of<&quorvel_pbr::prepass::queue_shadows<M>>();
  std::string prepared =
      name_of<&quorvel_render::render_asset::prepare_assets<quorvel_pbr::material::PreparedMaterial<M>>>();
};

class RenderSchedule : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    core3d_test::add_core_3d(app);
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    app.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
    core3d_test::start(app);
  }
  quorvel_app::App app;
};

TEST_F(RenderSchedule, MeshQueuesWaitForTheirMeshesAndMaterials) {
  const Built built = build_render_schedule(app);
  const std::string meshes = name_of<&quorvel_render::render_asset::prepare_assets<quorvel_render::mesh::RenderMesh>>();
  const MaterialQueues<StandardMaterial> standard;
  const MaterialQueues<WireframeMaterial> wireframe;
  for (const auto& [prepared, queues] :
       {std::pair{standard.prepared, std::vector{standard.main, standard.prepass, standard.shadows}},
        std::pair{wireframe.prepared, std::vector{wireframe.main, wireframe.prepass, wireframe.shadows}}}) {
    for (const std::string& queue : queues) {
      ASSERT_TRUE(built.at(queue)) << queue;
      EXPECT_TRUE(built.waits_for(queue, meshes)) << queue;
      EXPECT_TRUE(built.waits_for(queue, prepared)) << queue << " after " << prepared;
    }
  }
}

TEST_F(RenderSchedule, PrepassQueuesAreLeftOutOfTheAmbiguityReport) {
  using quorvel_ecs::schedule::function_sets::system_set;
  const Built built =
      build_render_schedule(app, {system_set<&quorvel_pbr::material::queue_material_meshes<StandardMaterial>>(),
                                  system_set<&quorvel_pbr::material::queue_material_meshes<WireframeMaterial>>()});
  const MaterialQueues<StandardMaterial> standard;
  const MaterialQueues<WireframeMaterial> wireframe;
  // Every material's prepass queue beside the standard material's main queue, not its own.
  EXPECT_TRUE(built.exempt(standard.prepass, 0));
  EXPECT_TRUE(built.exempt(wireframe.prepass, 0));
  EXPECT_FALSE(built.exempt(wireframe.prepass, 1));
  // The prepass and shadow queues of one material share its pipeline cache.
  EXPECT_FALSE(built.conflict(standard.prepass, standard.shadows));
  EXPECT_FALSE(built.conflict(wireframe.prepass, wireframe.shadows));
  EXPECT_FALSE(built.conflict(standard.prepass, standard.main));
  EXPECT_FALSE(built.conflict(wireframe.prepass, standard.main));
}

// The culling upload is one of the preprocessing systems: none without GPU preprocessing,
// asked for or supported.
class GpuMeshPreprocessSchedule : public core3d_test::Core3dAppTest {};

TEST_F(GpuMeshPreprocessSchedule, UploadsCullingDataOnlyWhereTheGpuPreprocesses) {
  using quorvel_render::batching::gpu_preprocessing::GpuPreprocessingSupport;
  struct Case {
    const char* what;
    bool gpu_instance_building;
    std::optional<GpuPreprocessingSupport::Level> support;  // none: what the device reports
    std::size_t uploads;
  };
  const Case cases[] = {
      {"supported and asked for", true, std::nullopt, 1},
      {"not supported", true, GpuPreprocessingSupport::Level::Unsupported, 0},
      {"not asked for", false, std::nullopt, 0},
  };
  const std::string upload = name_of<&quorvel_pbr::render::mesh::write_mesh_culling_data_buffer>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quorvel_app::App app;
    core3d_test::add_core_3d(app);
    quorvel_ecs::World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
    if (c.support) rw.insert_resource(GpuPreprocessingSupport{*c.support});
    quorvel_pbr::PbrPlugin pbr;
    pbr.gpu_instance_building = c.gpu_instance_building;
    app.add_plugins(pbr);
    core3d_test::start(app);
    const Built built = build_render_schedule(app);
    EXPECT_EQ(std::count(built.names.begin(), built.names.end(), upload), std::ptrdiff_t(c.uploads));
  }
}

}  // namespace
}  // namespace render_schedule_gpu_test
