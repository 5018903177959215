#pragma once
// A headless application for the show's effects: a fixed time step, the GUI integration and
// one small primary window; what the window's GUI drew is read back by rasterising the frame
// output on the CPU.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "gui/tests/raster.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_gui/quorvel_gui.hpp"
#include "quorvel_time/plugin.hpp"
#include "quorvel_time/update.hpp"
#include "quorvel_window/window.hpp"

namespace velmora_test {

struct EffectsApp {
  static constexpr std::uint32_t kW = 32, kH = 18;
  quorvel_app::App app;
  quorvel_ecs::Entity window;

  explicit EffectsApp(std::chrono::nanoseconds step = std::chrono::nanoseconds(16'666'667)) {
    app.add_plugins(quorvel_time::TimePlugin{});
    app.world().insert_resource(quorvel_time::TimeUpdateStrategy{
        quorvel_time::TimeUpdateStrategy::ByDuration{quorvel_utils::Duration::from_nanos(step.count())}});
    app.add_plugins(quorvel_gui::GuiPlugin{});
    quorvel_window::window::Window w;
    w.resolution.set_physical_size(kW, kH);
    window = app.world().spawn(std::tuple{std::move(w), quorvel_window::window::PrimaryWindow{}}).id();
  }
  void frame() { app.update(); }
  void frames(int n) {
    for (int i = 0; i < n; ++i) app.update();
  }
  const gui::FrameOutput& output() { return app.world().get<quorvel_gui::GuiContext>(window)->get().last_output(); }
  // The frame last drawn over a clear background, as 8-bit premultiplied channels.
  std::array<int, 4> pixel(int x, int y, std::array<float, 4> clear = {0, 0, 0, 0}) {
    const gui::Context& ctx = app.world().get<quorvel_gui::GuiContext>(window)->get();
    const gui_test::Image img = gui_test::rasterize(ctx.last_output(), ctx.font_atlas(), clear);
    const auto p = img.at(x, y);
    return {int(p[0] * 255 + 0.5f), int(p[1] * 255 + 0.5f), int(p[2] * 255 + 0.5f), int(p[3] * 255 + 0.5f)};
  }
};

}  // namespace velmora_test
