// The render spine's per-frame costs: entity sync and extraction of 10,000 entities, a
// pipelined frame whose main update and render each take 5 ms, and a walk of a 20-node graph.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/pipelined_rendering.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_transform/quorvel_transform.hpp"

namespace bench {
struct Sprite {
  float size = 1.0f;
};
struct ExtractedSprite {
  quorvel_transform::GlobalTransform transform;
  float size;
};
using SpriteQuery =
    quorvel_render::Extract<quorvel_ecs::Query<std::tuple<const quorvel_render::sync_world::RenderEntity&,
                                                          const quorvel_transform::GlobalTransform&, const Sprite&>>>;
// A component per render entity, all in one batch sized by the previous run.
void extract_sprites(quorvel_ecs::Commands commands, quorvel_ecs::Local<std::size_t> previous, SpriteQuery sprites) {
  std::vector<std::pair<quorvel_ecs::Entity, ExtractedSprite>> batch;
  batch.reserve(*previous);
  for (auto [render, transform, sprite] : *sprites) {
    batch.emplace_back(render.entity, ExtractedSprite{transform, sprite.size});
  }
  *previous = batch.size();
  commands.insert_or_spawn_batch(std::move(batch));
}
// The same with one insert command per entity, for comparison.
void extract_sprites_one_by_one(quorvel_ecs::Commands commands, SpriteQuery sprites) {
  for (auto [render, transform, sprite] : *sprites) {
    commands.entity(render.entity).insert(std::tuple{ExtractedSprite{transform, sprite.size}});
  }
}
// The other extraction pattern: one render-world list, refilled every frame.
struct ExtractedSprites {
  std::vector<std::pair<quorvel_ecs::Entity, ExtractedSprite>> sprites;
};
void extract_sprites_to_list(quorvel_ecs::ResMut<ExtractedSprites> list, SpriteQuery sprites) {
  list->sprites.clear();
  for (auto [render, transform, sprite] : *sprites) {
    list->sprites.emplace_back(render.entity, ExtractedSprite{transform, sprite.size});
  }
}
void spin(std::chrono::microseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}
std::chrono::microseconds g_main{5000}, g_render{5000};
bool g_sleep = false;
// Spinning keeps a core busy, as real work does; sleeping shows the overlap alone on a
// machine whose cores are shared with other load.
void work(std::chrono::microseconds d) {
  if (g_sleep) {
    std::this_thread::sleep_for(d);
  } else {
    spin(d);
  }
}
void main_work() { work(g_main); }
void render_work() { work(g_render); }
void drain(quorvel_ecs::Res<quorvel_time::TimeReceiver> receiver) {
  while (receiver->try_recv().is_ok()) {
  }
}
struct Pass final : quorvel_render::render_graph::RenderLabelBase<Pass> {
  int i;
  explicit Pass(int n) : i(n) {}
  bool operator==(const Pass& o) const { return i == o.i; }
  void hash_fields(quorvel_ecs::label::LabelHasher& h) const { h.write(i); }
};
}  // namespace bench
QUORVEL_TYPE(bench::Sprite);
QUORVEL_TYPE(bench::ExtractedSprite);
QUORVEL_TYPE(bench::Pass);
QUORVEL_SYSTEM(bench::extract_sprites);
QUORVEL_SYSTEM(bench::extract_sprites_one_by_one);
QUORVEL_TYPE(bench::ExtractedSprites);
QUORVEL_SYSTEM(bench::extract_sprites_to_list);
QUORVEL_SYSTEM(bench::main_work);
QUORVEL_SYSTEM(bench::render_work);
QUORVEL_SYSTEM(bench::drain);

namespace {

using namespace quorvel_render;
using quorvel_ecs::system::make_system;

void init_pools() {
  using namespace quorvel_tasks::usages;
  (void)ComputeTaskPool::get_or_init([] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return quorvel_tasks::task_pool::TaskPoolBuilder{}.build(); });
}

// One frame's extract step over 10,000 synced entities, and the commands it recorded applied
// at the start of the render run. Arguments: 1 respawns 100 entities per frame; then 0
// inserts a component per render entity in one batch, 1 extracts into one render-world list,
// 2 inserts with one command per entity.
void BM_SyncAndExtract10k(benchmark::State& state) {
  init_pools();
  bool churn = state.range(0) != 0;
  int mode = int(state.range(1));
  quorvel_app::App app = quorvel_app::App::empty();
  app.insert_resource(quorvel_asset::AssetServer(quorvel_asset::io::source::AssetSources{},
                                                 quorvel_asset::server::AssetReadMode::Unprocessed, {}, false));
  render_plugin::create_render_app(app);
  app.add_plugins(sync_world::SyncWorldPlugin{});
  app.add_plugins(sync_world::SyncComponentPlugin<bench::Sprite>{});
  quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
  if (mode == 1) {
    render.init_resource<bench::ExtractedSprites>();
    render.add_systems(ExtractSchedule{}, make_system<&bench::extract_sprites_to_list>());
  } else if (mode == 2) {
    render.add_systems(ExtractSchedule{}, make_system<&bench::extract_sprites_one_by_one>());
  } else {
    render.add_systems(ExtractSchedule{}, make_system<&bench::extract_sprites>());
  }
  quorvel_ecs::World& main = app.world();
  std::vector<quorvel_ecs::Entity> entities;
  for (int i = 0; i < 10000; ++i) {
    entities.push_back(
        main.spawn(std::tuple{quorvel_transform::Transform{}, quorvel_transform::GlobalTransform{}, bench::Sprite{}})
            .id());
  }
  quorvel_ecs::World& rw = render.world();
  auto frame = [&] {
    render_plugin::extract(main, rw);
    render_app::apply_extract_commands(rw);
    main.increment_change_tick();
  };
  frame();
  std::size_t next = 0;
  for (auto _ : state) {
    if (churn) {
      for (int k = 0; k < 100; ++k) {
        std::size_t i = next++ % entities.size();
        main.despawn(entities[i]);
        entities[i] = main.spawn(std::tuple{quorvel_transform::Transform{}, quorvel_transform::GlobalTransform{},
                                            bench::Sprite{}})
                          .id();
      }
    }
    frame();
  }
  state.counters["entities"] = 10000;
}
BENCHMARK(BM_SyncAndExtract10k)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A whole update of a pipelined application: main work overlapping render work.
void BM_PipelinedFrame(benchmark::State& state) {
  init_pools();
  bench::g_main = std::chrono::microseconds(state.range(0));
  bench::g_render = std::chrono::microseconds(state.range(1));
  bench::g_sleep = state.range(2) != 0;
  gpu::InstanceDescriptor desc;
  auto instance = gpu::Instance::create(desc).unwrap();
  auto adapter = instance.request_adapter({}).unwrap();
  auto [device, queue] = adapter.request_device({}).unwrap();
  RenderPlugin plugin;
  plugin.renderer_source = RendererSource::provided(
      {renderer::RenderDevice(device), renderer::RenderQueue(queue), {adapter.get_info()}, {adapter}, {instance}});
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(std::move(plugin));
  app.add_plugins(pipelined_rendering::PipelinedRenderingPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.init_resource<quorvel_core::FrameCount>();
  app.add_systems(quorvel_app::main_schedule::First{}, make_system<&bench::drain>());
  app.add_systems(quorvel_app::main_schedule::Update{}, make_system<&bench::main_work>());
  app.require_sub_app(RenderApp{})
      .add_systems(Render{}, quorvel_ecs::schedule::config::SystemConfigs(make_system<&bench::render_work>())
                                 .in_set(RenderSystemSet(RenderSystemSet::Value::Prepare)));
  while (app.plugins_state() == quorvel_app::PluginsState::Adding) {
    quorvel_tasks::usages::tick_main_thread_task_executors();
  }
  app.finish();
  app.cleanup();
  for (int i = 0; i < 5; ++i) app.update();
  for (auto _ : state) app.update();
}
// Arguments: main and render work in microseconds, and 1 to sleep instead of spinning; the
// one-sided runs show the overhead.
BENCHMARK(BM_PipelinedFrame)
    ->Args({5000, 5000, 0})
    ->Args({5000, 0, 0})
    ->Args({0, 5000, 0})
    ->Args({0, 0, 0})
    ->Args({5000, 5000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The walk of a chain of 20 empty nodes, with the render context it needs.
void BM_EmptyGraph20Nodes(benchmark::State& state) {
  render_graph::RenderGraph graph;
  std::vector<render_graph::NodeLabel> chain;
  for (int i = 0; i < 20; ++i) {
    chain.push_back(bench::Pass(i).intern());
    graph.add_node(chain.back(), std::make_unique<render_graph::EmptyNode>());
  }
  graph.add_node_edges(chain);
  quorvel_ecs::World world;
  for (auto _ : state) {
    renderer::RenderContext context(renderer::RenderDevice{}, {}, std::nullopt);
    auto r = renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, std::nullopt);
    benchmark::DoNotOptimize(r.is_ok());
  }
}
BENCHMARK(BM_EmptyGraph20Nodes)->Unit(benchmark::kMicrosecond);

}  // namespace
