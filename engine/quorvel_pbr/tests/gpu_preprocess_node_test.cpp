// The mesh preprocessing node walks the views that have its bind group: a view without a
// work-item list is passed over with a warning, and a pipeline not made yet ends the pass.
// (The pipeline cache wants a device; nothing is recorded.)
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <tuple>

#include "quorvel_pbr/render/gpu_preprocess.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "quorvel_utils/testing.hpp"

namespace gpu_preprocess_node_test {
namespace {

namespace gp = quorvel_pbr::render::gpu_preprocess;
using quorvel_render::view::uniforms::ViewUniformOffset;

TEST(GpuPreprocessNode, WalksTheViewsAndWarnsForOneWithoutWorkItems) {
  quorvel_ecs::World world;
  world.insert_resource(quorvel_pbr::render::mesh::MeshBatchedInstanceBuffers{});
  world.insert_resource(gp::PreprocessPipelines{});
  world.insert_resource(
      quorvel_render::render_resource::pipeline_cache::PipelineCache(render_test::gpu_context().resources.device));
  quorvel_render::render_graph::RenderGraph graph;
  graph.add_node(gp::GpuPreprocessLabel{}, gp::GpuPreprocessNode(world));
  quorvel_render::renderer::RenderContext context{quorvel_render::renderer::RenderDevice{}, gpu::AdapterInfo{},
                                                  std::nullopt};
  auto run = [&] {
    graph.update(world);
    quorvel_utils::testing::ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Warn);
    EXPECT_TRUE(quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {},
                                                                        std::nullopt)
                    .is_ok());
    return capture->messages();
  };

  // Views without the bind group, or skipped, are not the node's.
  world.spawn(std::tuple{ViewUniformOffset{}});
  world.spawn(std::tuple{gp::PreprocessBindGroup{}, ViewUniformOffset{}, gp::SkipGpuPreprocess{}});
  EXPECT_TRUE(run().empty());

  world.spawn(std::tuple{gp::PreprocessBindGroup{}, ViewUniformOffset{}});
  EXPECT_EQ(run(), (std::vector<std::string>{"The preprocessing index buffer wasn't present"}));

  // A view with its list reaches the pipeline, which is not there yet: the pass ends.
  const auto listed = world.spawn(std::tuple{gp::PreprocessBindGroup{}, ViewUniformOffset{}}).id();
  world.resource<quorvel_pbr::render::mesh::MeshBatchedInstanceBuffers>().work_item_buffers[listed];
  const auto messages = run();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "The build mesh uniforms pipeline wasn't ready"),
            messages.end());
}

}  // namespace
}  // namespace gpu_preprocess_node_test
