#pragma once
// The render plugin: creates the renderer from the settings (or takes a provided one),
// creates the render sub-application and adds the render plugins every renderer needs.
#include <optional>
#include <variant>

#include "quorvel_app/app.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/settings.hpp"
#include "quorvel_window/raw_handle.hpp"

namespace quorvel_render::render_plugin {

struct RendererSource {
  std::variant<renderer::RendererResources, settings::GpuSettings> value;
  static RendererSource provided(renderer::RendererResources r) { return RendererSource{std::move(r)}; }
  static RendererSource from_settings(settings::GpuSettings s) { return RendererSource{std::move(s)}; }
};

class RenderPlugin final : public quorvel_app::PluginBase<RenderPlugin> {
 public:
  RendererSource renderer_source = RendererSource::from_settings({});
  bool compile_pipelines_synchronously = false;
  // The image plugin comes along; a plugin group that holds the image plugin as its own member,
  // to be set like any other, turns this off.
  bool add_image_plugin = true;

  void build(quorvel_app::App& app) override;
  bool ready(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

struct DeviceRequest {
  gpu::Features features;
  gpu::Limits limits;
};
// What the device is asked for, from the settings and the adapter.
DeviceRequest select_features_and_limits(const settings::GpuSettings& settings, gpu::Features adapter_features,
                                         const gpu::Limits& adapter_limits, gpu::DeviceType device_type);

// Creates the render sub-application and adds it under `RenderApp`; both worlds share the main
// world's `AssetServer`, whose absence stops the program.
void create_render_app(quorvel_app::App& app);
// The extract step: entity sync, then `ExtractSchedule` with the main world lent.
void extract(quorvel_ecs::World& main_world, quorvel_ecs::World& render_world);

// Instance, surface (with a primary window's handles), adapter, device and queue.
renderer::RendererResources initialize_renderer(
    const settings::GpuSettings& settings, const std::optional<quorvel_window::raw_handle::RawHandleWrapper>& window);

}  // namespace quorvel_render::render_plugin

QUORVEL_TYPE_AS(quorvel_render::render_plugin::RenderPlugin, "quorvel_render::RenderPlugin");

namespace quorvel_render {
using render_plugin::RendererSource;
using render_plugin::RenderPlugin;
}  // namespace quorvel_render
