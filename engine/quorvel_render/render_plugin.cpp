/*
 * Builds the rendering side of the app in two steps, with a shared resource slot as the link
 * between them. The build step either takes ready-made renderer resources or creates them from the
 * settings, stores them in the slot of a `FutureRendererResources` and creates the render sub-app.
 * The finish step takes that future back out, hands copies of the device objects to both worlds
 * and sets up the pipeline cache. From then on each extract lends the main world to the render
 * world for the length of one schedule run. With settings that name no backend there is neither
 * future nor sub-app, and finish stops after registering the shader libraries.
 */
#include "quorvel_render/render_plugin.hpp"

#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/camera/plugin.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/shader_libraries.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/renderer/render_system.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_time/channel.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/visibility/plugin.hpp"
#include "quorvel_render/view/visibility/range.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_window/event.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_render::render_plugin {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::World;
using quorvel_ecs::system::make_system;
using render_app::ExtractSchedule;
using render_app::MainWorld;
using render_app::Render;
using render_app::RenderApp;
using render_app::RenderSystemSet;
using render_app::ScratchMainWorld;
using V = RenderSystemSet::Value;

namespace {
// Wraps one set value so that it can be grouped, chained or ordered in the schedule configuration
// below.
SystemSetConfigs set(V v) { return SystemSetConfigs(RenderSystemSet(v)); }
}  // namespace

// Needs a `ScratchMainWorld` in the main world, which `create_render_app` puts there; without one
// the program stops.
void extract(World& main_world, World& render_world) {
  sync_world::apply_pending_sync(main_world, render_world);
  std::optional<ScratchMainWorld> scratch = main_world.remove_resource<ScratchMainWorld>();
  if (!scratch) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  // `MainWorld` holds a bare pointer, valid only while the caller's main world stays in place, so
  // it is inserted just before the schedule runs and removed right after. Extract systems reach
  // the main world through it.
  render_world.insert_resource(MainWorld{&main_world});
  quorvel_app::world_ops::run_schedule(render_world,
                                       quorvel_ecs::schedule::schedule_label::intern_schedule_label(ExtractSchedule{}));
  // Taking the pointer out again keeps later render systems from reaching the main world. Finding
  // it already gone means that something in the schedule removed it, and that stops the program.
  if (!render_world.remove_resource<MainWorld>()) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  // Put back for the next call, which would otherwise stop at the check above.
  main_world.insert_resource(std::move(*scratch));
}

// Fills the new sub-app completely while it is still a local and moves it into the app last; `rw`
// and `schedules` refer into that local, so nothing may use them after the move.
void create_render_app(quorvel_app::App& app) {
  World& main = app.world();
  if (!main.contains_resource<ScratchMainWorld>()) main.insert_resource(ScratchMainWorld{});
  quorvel_app::SubApp render_app;
  // Only `Render` is the sub-app's own update schedule. `ExtractSchedule` runs through the extract
  // function set further down, because it needs both worlds at once.
  render_app.set_update_schedule(quorvel_ecs::schedule::schedule_label::intern_schedule_label(Render{}));

  Schedule extract_schedule(ExtractSchedule{});
  quorvel_ecs::schedule::schedule::ScheduleBuildSettings settings;
  // With no automatic sync points and no final apply, commands queued by extract systems are still
  // pending when the schedule ends. `apply_extract_commands`, in the first set of `Render`, is
  // there to apply them, so extract systems can't count on seeing each other's commands.
  settings.auto_sync_points = false;
  extract_schedule.set_build_settings(settings);
  extract_schedule.set_apply_final_deferred(false);
  Schedule render_schedule(Render{});
  // The main order of a frame. Chaining makes each set wait for the one before it, so a system
  // placed in `Queue`, for example, runs after `ManageViews` and before `PhaseSort`.
  render_schedule.configure_sets(SystemSetConfigs::group(set(V::ExtractCommands), set(V::ManageViews), set(V::Queue),
                                                         set(V::PhaseSort), set(V::Prepare), set(V::Render),
                                                         set(V::Cleanup), set(V::PostCleanup))
                                     .chain());
  // A second chain over the same sets: `PrepareAssets` falls between `ExtractCommands` and
  // `Prepare`, but gets no order against `ManageViews`, `Queue` or `PhaseSort`. A system in one of
  // those that reads prepared assets needs its own ordering, as `QueueMeshes` has below.
  render_schedule.configure_sets(
      SystemSetConfigs::group(set(V::ExtractCommands), set(V::PrepareAssets), set(V::Prepare)).chain());
  // Meshes are queued only once this frame's meshes are on the GPU.
  render_schedule.configure_sets(
      set(V::QueueMeshes)
          .in_set(RenderSystemSet(V::Queue))
          .after(quorvel_ecs::schedule::function_sets::system_set<&render_asset::prepare_assets<mesh::RenderMesh>>()));
  // Splits `Prepare` into three ordered steps, so bind groups are made after the resources they
  // refer to and after the flush between the two.
  render_schedule.configure_sets(
      SystemSetConfigs::group(set(V::PrepareResources), set(V::PrepareResourcesFlush), set(V::PrepareBindGroups))
          .chain()
          .in_set(RenderSystemSet(V::Prepare)));
  render_schedule.add_systems(SystemConfigs::group(
      SystemConfigs(make_system<&render_app::apply_extract_commands>()).in_set(RenderSystemSet(V::ExtractCommands)),
      SystemConfigs(make_system<&renderer::render_system>()).in_set(RenderSystemSet(V::Render)),
      SystemConfigs(make_system<&sync_world::despawn_temporary_render_entities>())
          .in_set(RenderSystemSet(V::PostCleanup))));
  World& rw = render_app.world();
  auto& schedules = rw.resource<Schedules>();
  schedules.insert(std::move(extract_schedule));
  schedules.insert(std::move(render_schedule));

  rw.insert_resource(render_graph::RenderGraph{});
  // A copy shares the server, so both worlds load through one.
  const auto* server = main.get_resource<quorvel_asset::AssetServer>();
  if (!server) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::AssetServer>());
  rw.insert_resource(*server);
  render_app.add_systems(ExtractSchedule{},
                         SystemConfigs(make_system<&render_resource::pipeline_cache::extract_shaders>()));
  render_app.set_extract(quorvel_app::sub_app::ExtractFn(&extract));
  // The two ends of one channel: the render world gets the sender and the main world the receiver,
  // so times travel from rendering to the main app.
  auto [sender, receiver] = quorvel_time::create_time_channels();
  rw.insert_resource(std::move(sender));
  main.insert_resource(std::move(receiver));
  app.insert_sub_app(RenderApp{}, std::move(render_app));
}


using renderer::RendererResources;

// Works in layers, each overriding the one before: the adapter's offer, then the disabled
// features, then the features asked for by name. If the adapter has A, B and C, B is disabled and
// B is also in `settings.features`, the result under `Functionality` is still A, B and C, since
// the explicit request is added last.
DeviceRequest select_features_and_limits(const settings::GpuSettings& settings, gpu::Features adapter_features,
                                         const gpu::Limits& adapter_limits, gpu::DeviceType device_type) {
  // Under any other priority the request starts with no features and the limits from the settings,
  // so the adapter's values play no part.
  DeviceRequest r{gpu::Features{}, settings.limits};
  if (settings.priority == settings::SettingsPriority::Functionality) {
    // The ray tracing features are left out even where the adapter has them; they are requested
    // only when `settings.features` names them.
    r.features = adapter_features & ~(gpu::Features::RAY_QUERY | gpu::Features::RAY_TRACING_ACCELERATION_STRUCTURE);
    // Mappable primary buffers pay off where the CPU and GPU share memory; on a discrete card they
    // can slow rendering badly.
    if (device_type == gpu::DeviceType::DiscreteGpu) r.features = r.features & ~gpu::Features::MAPPABLE_PRIMARY_BUFFERS;
    r.limits = adapter_limits;
  }
  if (settings.disabled_features) r.features = r.features & ~*settings.disabled_features;
  r.features = r.features | settings.features;
  // Applied after the adapter's limits have replaced those of the settings, so the constraint
  // holds under every priority.
  if (settings.constrained_limits) r.limits = r.limits.constrained_by(*settings.constrained_limits);
  return r;
}

namespace {
std::string device_type_name(gpu::DeviceType t) {
  switch (t) {
    case gpu::DeviceType::IntegratedGpu: return "IntegratedGpu";
    case gpu::DeviceType::DiscreteGpu: return "DiscreteGpu";
    case gpu::DeviceType::VirtualGpu: return "VirtualGpu";
    case gpu::DeviceType::Cpu: return "Cpu";
    default: return "Other";
  }
}
}  // namespace

// Precondition: `settings.backends` holds a value, which `build` checks before calling. Failure to
// get an instance, surface, adapter or device stops the program, so a returned value is complete.
RendererResources initialize_renderer(const settings::GpuSettings& settings,
                                      const std::optional<quorvel_window::raw_handle::RawHandleWrapper>& window) {
  gpu::InstanceDescriptor desc;
  desc.backends = *settings.backends;
  desc.flags = settings.instance_flags;
  auto instance = gpu::Instance::create(desc);
  if (instance.is_err()) quorvel_utils::panic("Unable to find a GPU! Make sure you have installed required drivers!");
  std::optional<gpu::Surface> surface;
  if (window) {
    const auto* w = std::get_if<quorvel_window::raw_handle::XlibWindowHandle>(&window->window_handle);
    const auto* d = std::get_if<quorvel_window::raw_handle::XlibDisplayHandle>(&window->display_handle);
    // A surface is made only when both handles are Xlib ones. With any other kind, or no window,
    // the adapter is chosen without a surface to be compatible with.
    if (w && d) {
      auto s = instance.value().create_surface(d->display, w->window);
      if (s.is_err()) quorvel_utils::panic("Failed to create the GPU surface: " + s.error().message);
      surface = s.value();
    }
  }
  gpu::RequestAdapterOptions options;
  options.power_preference = settings.power_preference;
  // Points into the local `surface`, which therefore has to outlive the adapter request. The
  // surface only steers that choice and is not part of the result.
  options.compatible_surface = surface ? &*surface : nullptr;
  auto adapter = instance.value().request_adapter(options);
  if (adapter.is_err()) quorvel_utils::panic("Unable to find a GPU! Make sure you have installed required drivers!");
  gpu::AdapterInfo info = adapter.value().get_info();
  QUORVEL_INFO("quorvel_render::renderer", "AdapterInfo { name: ", quorvel_utils::debug_str(info.name),
               ", vendor: ", info.vendor, ", device: ", info.device,
               ", device_type: ", device_type_name(info.device_type),
               ", driver: ", quorvel_utils::debug_str(info.driver),
               ", driver_info: ", quorvel_utils::debug_str(info.driver_info), ", backend: Vulkan }");
  // A software adapter is accepted with a warning rather than refused.
  if (info.device_type == gpu::DeviceType::Cpu) {
    QUORVEL_WARN("quorvel_render::renderer",
                 "The selected adapter is using a driver that only supports software rendering. This is likely to be "
                 "very slow. See ", quorvel_ecs::world::error_page_url("b0006"));
  }
  DeviceRequest request =
      select_features_and_limits(settings, adapter.value().features(), adapter.value().limits(), info.device_type);
  gpu::DeviceDescriptor dd;
  dd.label = settings.device_label.value_or("");
  dd.required_features = request.features;
  dd.required_limits = request.limits;
  auto device = adapter.value().request_device(dd);
  if (device.is_err()) quorvel_utils::panic(quorvel_utils::unwrap_err_text(device.error().message));
  auto& [dev, queue] = device.value();
  return RendererResources{
      renderer::RenderDevice(dev), renderer::RenderQueue(queue), {info}, {adapter.value()}, {instance.value()}};
}

namespace {
// Gives nothing unless exactly one entity has both the handle holder and the `PrimaryWindow`
// marker; none or several make `single` fail.
std::optional<quorvel_window::raw_handle::RawHandleWrapper> primary_window_handles(quorvel_ecs::World& world) {
  using quorvel_window::raw_handle::RawHandleWrapperHolder;
  auto state = quorvel_ecs::system::query::make_query_state<
      const RawHandleWrapperHolder&, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>(world);
  auto query =
      quorvel_ecs::system::query::query_view<const RawHandleWrapperHolder&,
                                             quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>(
          state, world);
  auto single = query.single();
  if (single.is_err()) return std::nullopt;
  const RawHandleWrapperHolder& holder = single.value().get();
  std::unique_lock lock(holder.slot()->mutex, std::try_to_lock);
  if (!lock.owns_lock()) lock.lock();
  // The return value is copied before `lock` is destroyed, so the wrapper is read entirely under
  // the mutex.
  return holder.slot()->wrapper;
}
}  // namespace

void RenderPlugin::build(quorvel_app::App& app) {
  quorvel_asset::init_asset<render_resource::shader::Shader>(app);
  quorvel_asset::register_asset_loader(app,
                                       quorvel_asset::server::erase_loader(render_resource::shader::ShaderLoader{}));
  quorvel_ecs::World& world = app.world();
  if (auto* provided = std::get_if<RendererResources>(&renderer_source.value)) {
    renderer::FutureRendererResources future;
    // Filled before the future enters the world, so `ready` finds the resources at once.
    future.slot->resources = *provided;
    world.insert_resource(std::move(future));
    create_render_app(app);
  } else {
    const auto& s = std::get<settings::GpuSettings>(renderer_source.value);
    // No backends means running without a renderer: no future is inserted and no sub-app created,
    // yet the plugins below are still added and so have to cope with a missing `RenderApp`.
    if (s.backends) {
      renderer::FutureRendererResources future;
      // Keeps hold of the slot before the future is moved into the world, so the resources stored
      // later reach the same slot that `ready` and `finish` look at.
      auto slot = future.slot;
      world.insert_resource(std::move(future));
      RendererResources resources = initialize_renderer(s, primary_window_handles(world));
      {
        // The lock covers only the store; the slow renderer creation is already done by then.
        std::lock_guard lock(slot->mutex);
        slot->resources = std::move(resources);
      }
      create_render_app(app);
    }
  }
  app.add_plugins(
      quorvel_hierarchy::valid_parent_check_plugin::ValidParentCheckPlugin<view::visibility::InheritedVisibility>{});
  app.add_plugins(view::window::WindowRenderPlugin{});
  app.add_plugins(camera::CameraPlugin{});
  app.add_plugins(view::ViewPlugin{});
  app.add_plugins(mesh::MeshPlugin{});
  app.add_plugins(globals::GlobalsPlugin{});
  app.add_plugins(mesh::MorphPlugin{});
  app.add_plugins(batching::gpu_preprocessing::BatchingPlugin{});
  app.add_plugins(sync_world::SyncWorldPlugin{});
  app.add_plugins(storage::StoragePlugin{});
  {
    gpu_readback::GpuReadbackPlugin readback;
    readback.unused_frames_limit = 10;
    app.add_plugins(std::move(readback));
  }
  render_asset::add_render_asset_budget(app);
  view::visibility::register_alpha_mode(app);
  sync_world::register_marker_type(app);
  view::visibility::register_primitives(app);
  if (add_image_plugin) app.add_plugins(texture::ImagePlugin{});
}

bool RenderPlugin::ready(quorvel_app::App& app) {
  const auto* future = app.world().get_resource<renderer::FutureRendererResources>();
  // No future means there is nothing to wait for, as when the settings name no backends.
  if (!future) return true;
  std::unique_lock lock(future->slot->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  return future->slot->resources.has_value();
}

void RenderPlugin::finish(quorvel_app::App& app) {
  quorvel_ecs::World& world = app.world();
  shader_libraries::register_shader_libraries(app);
  // Removing the future makes this a one-time handover: a second call would find none and return
  // early.
  std::optional<renderer::FutureRendererResources> future = world.remove_resource<renderer::FutureRendererResources>();
  if (!future) return;
  std::optional<RendererResources> resources;
  {
    std::lock_guard lock(future->slot->mutex);
    resources = std::move(future->slot->resources);
    // A moved-from optional still counts as holding a value, so the reset is what marks the slot
    // empty for anyone else who shares it.
    future->slot->resources.reset();
  }
  if (!resources) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  // Both worlds get the device, queue, adapter and adapter info; the instance goes to the render
  // world alone.
  world.insert_resource(resources->device);
  world.insert_resource(resources->queue);
  world.insert_resource(resources->adapter_info);
  world.insert_resource(resources->adapter);
  // Relies on `build` having created the sub-app on each path that inserts a future.
  quorvel_ecs::World& rw = app.require_sub_app(RenderApp{}).world();
  rw.insert_resource(resources->instance);
  rw.insert_resource(resources->device);
  rw.insert_resource(resources->queue);
  rw.insert_resource(resources->adapter);
  rw.insert_resource(resources->adapter_info);
  render_resource::pipeline_cache::PipelineCache cache(resources->device, resources->adapter,
                                                       compile_pipelines_synchronously);
  cache.warm_with(resources->queue);
  rw.insert_resource(std::move(cache));
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_app::SubApp& render_app = app.require_sub_app(RenderApp{});
  // Shares the `Render` set with `render_system` but is ordered before it, so pipelines queued
  // earlier in the frame are processed before drawing starts. It is added here, once the pipeline
  // cache is in the render world.
  render_app.add_systems(Render{},
                         SystemConfigs(make_system<&render_resource::pipeline_cache::process_pipeline_queue_system>())
                             .in_set(RenderSystemSet(RenderSystemSet::Value::Render))
                             .before(quorvel_ecs::schedule::function_sets::system_set<&renderer::render_system>()));
}

}  // namespace quorvel_render::render_plugin
