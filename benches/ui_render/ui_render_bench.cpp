// 1,000 bordered, rounded nodes and 200 text leaves of 12 glyphs each, drawn over one 2D
// camera into a 1280 x 720 texture on lavapipe; every node's colour changes each frame.
//   BM_UiFrame/1: whole frames (main world, extraction, render schedule, GPU finished);
//     counters: frames per second, the interface extraction's span (`extract_ms`), the span of
//     the render schedule from the interface queue systems to the end of their prepare systems
//     (`render_ms`, which also holds whatever else runs between) and the process CPU time.
//   BM_UiFrame/0: the same camera and frame without any node, for the frame's own cost.
#include <benchmark/benchmark.h>

#include <chrono>

#include "process_cpu.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "ui_render_app.hpp"

namespace ui_render_bench {

using Clock = std::chrono::steady_clock;
// Lives in the render world. The start points are overwritten by each frame while the two totals
// keep growing, so a reader has to divide them by the number of frames.
struct SpanClock {
  Clock::time_point extract_start, render_start;
  double extract_ms = 0, render_ms = 0;
};
inline void extract_start(quorvel_ecs::ResMut<SpanClock> c) { c->extract_start = Clock::now(); }
inline void extract_end(quorvel_ecs::ResMut<SpanClock> c) {
  c->extract_ms += std::chrono::duration<double, std::milli>(Clock::now() - c->extract_start).count();
}
inline void render_start(quorvel_ecs::ResMut<SpanClock> c) { c->render_start = Clock::now(); }
inline void render_end(quorvel_ecs::ResMut<SpanClock> c) {
  c->render_ms += std::chrono::duration<double, std::milli>(Clock::now() - c->render_start).count();
}
// Serves twice: as a component it holds a node's fixed offset, and as the local state of recolour
// it holds the running phase that all nodes share.
struct Tint {
  float phase = 0;
};
// Moves the shared phase on by 0.05 a run and writes a new red to each node that has a Tint; the
// text leaves have none and are passed over. Red stays within 0 to 1: on the first run node 100,
// with offset 1.0, gets 0.5 + 0.5 * sin(1.05), about 0.93.
inline void recolour(
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<quorvel_ui::ui_node::BackgroundColor>, const Tint&>> nodes,
    quorvel_ecs::Local<Tint> t) {
  t->phase += 0.05f;
  for (auto [background, tint] : nodes) {
    background->color = quorvel_color::Color(
        quorvel_color::LinearRgba{0.5f + 0.5f * std::sin(t->phase + tint.phase), 0.3f, 0.6f, 1.0f});
  }
}

}  // namespace ui_render_bench

QUORVEL_TYPE(ui_render_bench::SpanClock);
QUORVEL_TYPE(ui_render_bench::Tint);
QUORVEL_SYSTEM(ui_render_bench::extract_start);
QUORVEL_SYSTEM(ui_render_bench::extract_end);
QUORVEL_SYSTEM(ui_render_bench::render_start);
QUORVEL_SYSTEM(ui_render_bench::render_end);
QUORVEL_SYSTEM(ui_render_bench::recolour);

namespace {

using ui_render_test::UiRenderApp;
constexpr int kNodes = 1000, kTexts = 200, kGlyphs = 12;

// Builds the app with the timing systems in place, fills it with nodes if asked, and runs four
// frames either way, so that first-frame work is done before the caller starts to measure.
std::unique_ptr<UiRenderApp> make_app(bool with_nodes) {
  auto s = std::make_unique<UiRenderApp>(1280, 720);
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_ui::render::UiExtractSet;
  using Set = quorvel_render::RenderSystemSet;
  s->app.add_systems(quorvel_app::main_schedule::Update{}, make_system<&ui_render_bench::recolour>());
  auto& render = s->app.require_sub_app(quorvel_render::RenderApp{});
  render.world().insert_resource(ui_render_bench::SpanClock{});
  // The span opens before the box shadows and closes after the text. The camera view extraction is
  // ordered against both ends as well, so that it falls inside the span.
  render.add_systems(quorvel_render::ExtractSchedule{},
                     SystemConfigs::group(SystemConfigs(make_system<&ui_render_bench::extract_start>())
                                              .before(UiExtractSet(UiExtractSet::Value::ExtractBoxShadows))
                                              .before(quorvel_ecs::schedule::function_sets::system_set<
                                                      &quorvel_ui::render::extract_default_ui_camera_view>()),
                                          SystemConfigs(make_system<&ui_render_bench::extract_end>())
                                              .after(UiExtractSet(UiExtractSet::Value::ExtractText))
                                              .after(quorvel_ecs::schedule::function_sets::system_set<
                                                     &quorvel_ui::render::extract_default_ui_camera_view>())));
  using quorvel_ecs::schedule::function_sets::system_set;
  namespace ui = quorvel_ui::render;
  // Nodes, box shadows and texture slices each have their own queue and prepare systems. The start
  // must come before all three queue systems and the end after all three prepare systems, or part
  // of the work would go uncounted.
  render.add_systems(quorvel_render::Render{},
                     SystemConfigs::group(SystemConfigs(make_system<&ui_render_bench::render_start>())
                                              .in_set(Set(Set::Value::Queue))
                                              .before(system_set<&ui::queue_uinodes>())
                                              .before(system_set<&ui::box_shadow::queue_shadows>())
                                              .before(system_set<&ui::ui_texture_slice_pipeline::queue_ui_slices>()),
                                          SystemConfigs(make_system<&ui_render_bench::render_end>())
                                              .in_set(Set(Set::Value::PrepareBindGroups))
                                              .after(system_set<&ui::prepare_uinodes>())
                                              .after(system_set<&ui::box_shadow::prepare_shadows>())
                                              .after(system_set<&ui::ui_texture_slice_pipeline::prepare_ui_slices>())));
  // The empty scene keeps the recolour and timing systems, so it differs from the full one only in
  // its content.
  if (!with_nodes) {
    s->frame(4);
    return s;
  }
  // Bordered nodes in a 40 x 25 grid of 32 x 28 cells.
  for (int i = 0; i < kNodes; ++i) {
    // Node 41 lands in column 1, row 1, at (32, 28). The grid covers 1280 x 700, so all nodes are
    // inside the target, and the 28 x 24 boxes leave gaps of 4 pixels.
    auto n = UiRenderApp::box(float(i % 40) * 32.0f, float(i / 40) * 28.0f, 28.0f, 24.0f);
    n.border = quorvel_ui::UiRect::all(quorvel_ui::Val::px(2));
    s->spawn(n, quorvel_ui::ui_node::BackgroundColor{ui_render_test::lin(0.2f, 0.3f, 0.6f)},
             quorvel_ui::ui_node::BorderColor{ui_render_test::lin(1, 1, 1)},
             quorvel_ui::ui_node::BorderRadius::all(quorvel_ui::Val::px(6)), ui_render_bench::Tint{float(i) * 0.01f});
  }
  // Text leaves over them: 12 glyphs of an 8 x 12 cell atlas, one span each.
  auto atlas_image = s->image(64, 64, std::vector<ui_render_test::Rgba8>(64 * 64, {255, 255, 255, 255}));
  quorvel_sprite::TextureAtlasLayout layout;
  layout.size = {64, 64};
  // Sixteen cells, eight to a row: cell 9 runs from (8, 12) to (16, 24).
  for (std::uint32_t k = 0; k < 16; ++k)
    layout.textures.push_back({{(k % 8) * 8, (k / 8) * 12}, {(k % 8) * 8 + 8, (k / 8) * 12 + 12}});
  auto atlas = s->main().resource<quorvel_asset::Assets<quorvel_sprite::TextureAtlasLayout>>().add(layout);
  for (int i = 0; i < kTexts; ++i) {
    // The colour sits on a separate span entity, which the block below lists as its only entry.
    const quorvel_ecs::Entity span =
        s->main().spawn(std::tuple{quorvel_text::text::TextColor{ui_render_test::lin(1, 1, 0)}}).id();
    quorvel_text::text::ComputedTextBlock block;
    block.entities = {{span, 0}};
    quorvel_text::pipeline::TextLayoutInfo info;
    // The layout result is written by hand, with no font or shaping involved. Positions are glyph
    // centres: the last one is at 11 * 8 + 4 = 92 and ends at 96, the width of the box.
    for (int g = 0; g < kGlyphs; ++g) {
      quorvel_text::glyph::PositionedGlyph glyph;
      glyph.position = {float(g) * 8.0f + 4.0f, 6.0f};
      glyph.size = {8, 12};
      glyph.atlas_info.texture = quorvel_asset::Handle<quorvel_image::image::Image>::weak(atlas_image.id());
      glyph.atlas_info.texture_atlas = quorvel_asset::Handle<quorvel_sprite::TextureAtlasLayout>::weak(atlas.id());
      glyph.atlas_info.location.glyph_index = std::size_t(g % 16);
      info.glyphs.push_back(glyph);
    }
    // Ten leaves to a row, 128 pixels apart, and twenty rows, 36 apart; the last leaf starts at
    // (1152, 684), still inside the target.
    s->spawn(UiRenderApp::box(float(i % 10) * 128.0f, float(i / 10) * 36.0f, 96.0f, 12.0f), std::move(block),
             std::move(info));
  }
  s->frame(4);
  return s;
}

using bench_support::process_cpu_ms;

// The argument chooses the scene: nonzero with nodes, zero without.
void BM_UiFrame(benchmark::State& state) {
  auto s = make_app(state.range(0) != 0);
  auto& clock = s->rw().resource<ui_render_bench::SpanClock>();
  // Drops what the frames run in make_app added to the totals, so that the division by the
  // iteration count below holds.
  clock = {};
  const double cpu0 = process_cpu_ms();
  const gpu::Device& device = render_test::gpu_context().resources.device.gpu();
  for (auto _ : state) {
    s->app.update();
    // Waits for the GPU inside the loop, so that each iteration pays for its own drawing and no
    // work piles up for later ones.
    device.poll_wait();
  }
  const double frames = double(state.iterations());
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["extract_ms"] = clock.extract_ms / frames;
  state.counters["render_ms"] = clock.render_ms / frames;
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu0) / frames;
  // The render phases are looked up by the camera's entity in the render world, which differs from
  // the one spawned in the main world.
  const quorvel_ecs::Entity camera = s->main().get<quorvel_render::sync_world::RenderEntity>(s->camera)->id();
  const auto* phase =
      s->rw().resource<quorvel_render::render_phase::ViewSortedRenderPhases<quorvel_ui::render::TransparentUi>>().get(
          camera);
  // Counts the items left by the last frame; a camera without a phase reports 0.
  state.counters["items"] = phase ? double(phase->items.size()) : 0.0;
}
BENCHMARK(BM_UiFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
