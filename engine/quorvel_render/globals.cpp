/*
 * Brings the main world's clock and frame count to shaders through a small uniform buffer. Two
 * extraction systems copy `Time` and `FrameCount` into the render world, then a prepare system
 * packs them into `GlobalsBuffer` and creates or rewrites the GPU buffer. The plugin connects
 * these steps and registers the shader module and reflection data on the main app.
 */
#include "quorvel_render/globals.hpp"

#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_resource/shader.hpp"

namespace quorvel_render::globals {


void GlobalsUniform::encode(std::vector<std::byte>& out) const {
  using namespace render_resource::gpu_record;
  constexpr std::size_t size = size_of(GLOBALS_RECORD, Space::Uniform);
  // A short vector grows, a longer one keeps its length, and only the first `size` bytes are
  // written.
  if (out.size() < size) out.resize(size);
  Writer(GLOBALS_RECORD, Space::Uniform, std::span(out).first(size)).f32(time).f32(delta_time).u32(frame_count);
}

void GlobalsPlugin::build(quorvel_app::App& app) {
  using render_resource::shader::Shader;
  // Without shader assets the module is skipped, while the type registration below still happens.
  if (app.world().contains_resource<quorvel_asset::assets::Assets<Shader>>()) {
    render_resource::shader::load_internal_shader(app, render_resource::shader::internal_shader_id(GLOBALS_TYPE_HANDLE),
                                                  "engine/quorvel_render/globals.cpp", "globals.wgsl", GLOBALS_WGSL);
  }
  app.register_type<GlobalsUniform>().register_type_with(&quorvel_ecs::reflect::component::register_resource_ops<GlobalsUniform>);
  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  // A `GlobalsBuffer` inserted earlier is kept, along with its label and usage.
  if (!world.contains_resource<GlobalsBuffer>()) world.insert_resource(GlobalsBuffer{});
  if (!world.contains_resource<quorvel_time::Time<>>()) world.insert_resource(quorvel_time::Time<>{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{},
                          SystemConfigs::group(make_system<&extract_frame_count>(), make_system<&extract_time>()));
  render_app->add_systems(Render{}, SystemConfigs(make_system<&prepare_globals_buffer>())
                                        .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)));
}

// `->` reaches the `Res` inside `Extract`, and its `get()` the value, which is copied because the
// command outlives the borrow.
void extract_frame_count(quorvel_ecs::Commands commands,
                         Extract<quorvel_ecs::Res<quorvel_core::FrameCount>> frame_count) {
  commands.insert_resource(quorvel_core::FrameCount(frame_count->get()));
}

void extract_time(quorvel_ecs::Commands commands, Extract<quorvel_ecs::Res<quorvel_time::Time<>>> time) {
  commands.insert_resource(quorvel_time::Time<>(time->get()));
}

void prepare_globals_buffer(quorvel_ecs::Res<renderer::RenderDevice> device,
                            quorvel_ecs::Res<renderer::RenderQueue> queue, quorvel_ecs::ResMut<GlobalsBuffer> globals,
                            quorvel_ecs::Res<quorvel_time::Time<>> time,
                            quorvel_ecs::Res<quorvel_core::FrameCount> frame_count) {
  GlobalsBuffer& g = *globals;
  g.value.time = time->elapsed_secs_wrapped();
  g.value.delta_time = time->delta_secs();
  g.value.frame_count = frame_count->count;
  g.value.encode(g.scratch);
  // Label and usage are fixed when a GPU buffer is made, so `changed` forces a new one. Otherwise
  // the same buffer is rewritten, and bind groups that hold it stay usable.
  if (g.changed || !g.buffer) {
    g.buffer = device->create_buffer_with_data(g.label.value_or(""), g.scratch, g.usage);
    g.changed = false;
  } else {
    queue->write_buffer(*g.buffer, 0, g.scratch);
  }
}

}  // namespace quorvel_render::globals
