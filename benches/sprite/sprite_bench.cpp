// 10,000 sprites of four 32 x 32 images, all moving every frame, drawn by one 2D camera into a
// 1280 x 720 texture on lavapipe. Each image's sprites share a depth, so the sorted phase
// holds four runs (four batches).
//   BM_SpriteFrame: whole frames (main world, extraction, render schedule, GPU finished);
//     counters: frames per second, the sprite extraction's time and the process CPU time.
//   BM_SpriteRenderWorld: the render world's sprite work of one frame on this thread (queue,
//     sort, batches and instance upload), with its thread CPU time; extraction is the frame
//     benchmark's `extract_ms`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>

#include "process_cpu.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_phase/sort.hpp"
#include "sprite_app.hpp"

namespace sprite_bench {

using Clock = std::chrono::steady_clock;
// Lives as a resource in the render world: one system writes the start, a later one adds the
// elapsed time, so the total grows over all frames until a benchmark sets it back to zero.
struct ExtractClock {
  Clock::time_point start;
  double total_ms = 0;
};
inline void extract_start(quorvel_ecs::ResMut<ExtractClock> c) { c->start = Clock::now(); }
inline void extract_end(quorvel_ecs::ResMut<ExtractClock> c) {
  c->total_ms += std::chrono::duration<double, std::milli>(Clock::now() - c->start).count();
}
// Serves twice: as a component it is a sprite's fixed offset in radians, and as the local state of
// move_sprites it is the running angle shared by all sprites.
struct Motion {
  float phase = 0;
};
// Adds a step of length 2 whose direction turns 0.05 radians a frame, so each sprite runs round a
// circle of radius about 2 / 0.05 = 40 units in some 126 frames and never drifts away.
inline void move_sprites(
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<quorvel_transform::components::transform::Transform>, const Motion&>>
        sprites,
    quorvel_ecs::Local<Motion> t) {
  t->phase += 0.05f;
  for (auto [transform, motion] : sprites) {
    transform->translation.x += std::sin(t->phase + motion.phase) * 2.0f;
    transform->translation.y += std::cos(t->phase + motion.phase) * 2.0f;
  }
}

}  // namespace sprite_bench

QUORVEL_TYPE(sprite_bench::ExtractClock);
QUORVEL_TYPE(sprite_bench::Motion);
QUORVEL_SYSTEM(sprite_bench::extract_start);
QUORVEL_SYSTEM(sprite_bench::extract_end);
QUORVEL_SYSTEM(sprite_bench::move_sprites);

namespace {

using sprite_test::SpriteApp;
constexpr int kSprites = 10000;

std::unique_ptr<SpriteApp> make_app() {
  auto s = std::make_unique<SpriteApp>(1280, 720);
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  s->app.add_systems(quorvel_app::main_schedule::Update{}, make_system<&sprite_bench::move_sprites>());
  auto& render = s->app.require_sub_app(quorvel_render::RenderApp{});
  render.world().insert_resource(sprite_bench::ExtractClock{});
  const quorvel_sprite::SpriteSet set(quorvel_sprite::SpriteSet::Value::ExtractSprites);
  // The stamps are ordered against the extraction set, not by position in the group; without both
  // constraints the end could run before the start and add a meaningless interval.
  render.add_systems(quorvel_render::ExtractSchedule{},
                     SystemConfigs::group(SystemConfigs(make_system<&sprite_bench::extract_start>()).before(set),
                                          SystemConfigs(make_system<&sprite_bench::extract_end>()).after(set)));
  std::vector<quorvel_asset::Handle<quorvel_image::image::Image>> images;
  for (int k = 0; k < 4; ++k) {
    std::vector<sprite_test::Rgba8> texels(32 * 32, {k * 60, 255 - k * 60, 128, 255});
    images.push_back(s->image(32, 32, texels));
  }
  // A fixed seed repeats the same layout on each run, and the braces around the position below
  // make x be drawn before y.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(-620, 620), y(-340, 340), p(0, 6.28f);
  for (int i = 0; i < kSprites; ++i) {
    quorvel_sprite::Sprite sprite = quorvel_sprite::Sprite::from_image(images[i % 4]);
    sprite.custom_size = quorvel_sprite::Vec2{16, 16};
    // The index picks both image and depth: sprite 5 gets image 1 at depth 1. Neighbours in spawn
    // order thus differ in image, and only sorting by depth brings the 2,500 of each together.
    const quorvel_ecs::Entity e = s->spawn(sprite, {x(rng), y(rng), float(i % 4)});
    s->main().entity_mut(e).insert(sprite_bench::Motion{p(rng)});
  }
  // Untimed frames keep first-use work out of the measurements and leave the render world filled
  // for the benchmark that runs no extraction of its own.
  for (int i = 0; i < 4; ++i) s->frame(1);
  return s;
}

using bench_support::process_cpu_ms;
// Counts the calling thread alone, so work handed to other threads would not show.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void BM_SpriteFrame(benchmark::State& state) {
  auto s = make_app();
  auto& clock = s->rw().resource<sprite_bench::ExtractClock>();
  // The warm-up frames have already added to the total.
  clock.total_ms = 0;
  const double cpu0 = process_cpu_ms();
  const gpu::Device& device = render_test::gpu_context().resources.device.gpu();
  for (auto _ : state) {
    s->app.update();
    // Waiting inside the loop charges each frame's GPU work to its own iteration.
    device.poll_wait();
  }
  const double frames = double(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["extract_ms"] = clock.total_ms / frames;
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu0) / frames;
  state.counters["sprites"] = double(s->rw().resource<quorvel_sprite::render::ExtractedSprites>().sprites.size());
}
BENCHMARK(BM_SpriteFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpriteRenderWorld(benchmark::State& state) {
  auto s = make_app();
  quorvel_ecs::World& rw = s->rw();
  using quorvel_core_pipeline::core_2d::Transparent2d;
  quorvel_ecs::system::FunctionSystem<&quorvel_sprite::render::queue_sprites> queue;
  quorvel_ecs::system::FunctionSystem<&quorvel_render::render_phase::sort::sort_phase_system<Transparent2d>> sort;
  quorvel_ecs::system::FunctionSystem<&quorvel_sprite::render::prepare_sprite_image_bind_groups> prepare;
  // Each system is initialized once, against the same world it later runs on, outside the timed
  // loop.
  queue.initialize(rw);
  sort.initialize(rw);
  prepare.initialize(rw);
  auto& phases = rw.resource<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>>();
  double cpu = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_ms();
    // Every iteration starts from empty phases, so the items of one pass don't pile up on those of
    // the last.
    for (auto& [view, phase] : phases.phases) phase.clear();
    queue.run(rw);
    sort.run(rw);
    prepare.run(rw);
    cpu += thread_cpu_ms() - t0;
    // Takes the first view's phase, which relies on the app's camera having given the map at least
    // one entry.
    items = phases.phases.begin()->second.items.size();
  }
  state.counters["thread_cpu_ms"] = cpu / double(state.iterations());
  state.counters["items"] = double(items);
}
BENCHMARK(BM_SpriteRenderWorld)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
