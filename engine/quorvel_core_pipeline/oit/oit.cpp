/*
 * Checks the transparency settings in the main world, fits them to the device in the render world
 * and sizes the GPU buffers they need. Settings are clamped on extraction, then lowered or removed
 * by fit_layers_to_device, and only afterwards does prepare_oit_buffers allocate storage and write
 * one uniform record per camera. All cameras share a single OitBuffers resource, created in the
 * plugin's finish, whose layer and id buffers only grow. The resolve pass is linked into the 3D
 * graph between the transparent pass and the end of the main pass.
 */
#include "quorvel_core_pipeline/oit/oit.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/oit/resolve/node.hpp"
#include "quorvel_core_pipeline/oit/resolve/resolve.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_resource/uniform_alignment.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::oit {

namespace gpu_record = quorvel_render::render_resource::gpu_record;

namespace {
// Runs as an add hook, so raising layer_count on a component that already exists does not bring
// this warning. A count of 32 passes silently and 33 warns; the value is left as it is.
void warn_on_many_layers(quorvel_ecs::world::DeferredWorldView world, quorvel_ecs::Entity entity,
                         quorvel_ecs::component::ComponentId id) {
  // The lookup by id is untyped. The cast holds because the hook is registered solely through the
  // settings type, so id names that component.
  const auto* settings = static_cast<const OrderIndependentTransparencySettings*>(world.get_by_id(entity, id));
  if (settings && settings->layer_count > 32) {
    QUORVEL_WARN("quorvel_core_pipeline::oit", "OrderIndependentTransparencySettings layer_count set to ",
                 settings->layer_count, " might be too high.");
  }
}
}  // namespace

void OrderIndependentTransparencySettings::register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks) {
  hooks.on_add(&warn_on_many_layers);
}

// Growing replaces the buffer and copies nothing over, so earlier contents are lost and bind
// groups made from the old buffer must be rebuilt.
void OitElementBuffer::reserve(std::uint64_t n, const quorvel_render::renderer::RenderDevice& device) {
  // The capacity alone is not enough: without a buffer one is still created, at the larger of n
  // and the recorded capacity.
  if (n <= capacity && buffer) return;
  capacity = std::max(n, capacity);
  buffer = device.create_buffer(
      {label, capacity * element_size, ::gpu::BufferUsages::STORAGE | ::gpu::BufferUsages::COPY_DST, false});
}

OitBuffers OitBuffers::create(const quorvel_render::renderer::RenderDevice& device) {
  OitBuffers b{{"oit_layers", OIT_LAYER_BYTES}, {"oit_layer_ids", 4}, {}};
  // Room for one element makes both buffers real and non-empty before any camera uses the
  // settings.
  b.layers.reserve(1, device);
  b.layer_ids.reserve(1, device);
  b.settings.label = "oit_settings";
  b.settings.usage = ::gpu::BufferUsages::UNIFORM | ::gpu::BufferUsages::COPY_DST;
  b.settings.changed = false;
  return b;
}

void check_msaa(quorvel_ecs::Query<const quorvel_render::view::Msaa&,
                                   quorvel_ecs::query::filter::With<OrderIndependentTransparencySettings>>
                    cameras) {
  for (const quorvel_render::view::Msaa& msaa : cameras) {
    // One sample passes; the first camera with more ends the loop by panicking.
    if (msaa.samples() > 1) quorvel_utils::panic("MSAA is not supported when using OrderIndependentTransparency");
  }
}

void check_layer_count(
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const OrderIndependentTransparencySettings&>> cameras,
    quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned) {
  for (auto [entity, settings] : cameras) {
    // Compares with the clamped copy and leaves the component alone: 0 becomes 1 and 300 becomes
    // 256, so both are reported, while 1 and 256 are not.
    const std::int32_t drawn = settings.drawn().layer_count;
    if (warned->check(entity.to_bits(), "layer_count", drawn != settings.layer_count)) {
      QUORVEL_WARN("quorvel_core_pipeline::oit", "Camera ", entity.to_string(),
                   "'s OrderIndependentTransparencySettings layer_count ", settings.layer_count, " is outside 1 to ",
                   OrderIndependentTransparencySettings::MAX_LAYER_COUNT, ", the layers the resolve sorts; ", drawn,
                   " are used.");
    }
  }
}

// With a limit of 134,217,728 bytes, a 1920x1080 target has 2,073,600 pixels and needs 16,588,800
// bytes a layer, so 8 layers fit. At 3840x2160 a layer takes 66,355,200 bytes and 2 fit.
std::int32_t layers_that_fit(std::uint64_t pixels, std::uint64_t binding_limit) {
  // An empty target would otherwise divide by zero below.
  if (pixels == 0) return OrderIndependentTransparencySettings::MAX_LAYER_COUNT;
  // Dividing the limit instead of multiplying the pixels keeps the test free of overflow, and the
  // product in the next step is then known to stay within the limit.
  if (pixels > binding_limit / OIT_LAYER_BYTES) return 0;
  const std::uint64_t fit = binding_limit / (pixels * OIT_LAYER_BYTES);
  return std::int32_t(std::min<std::uint64_t>(fit, OrderIndependentTransparencySettings::MAX_LAYER_COUNT));
}

void fit_layers_to_device(quorvel_ecs::Commands commands,
                          quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, OitCameraFitQuery cameras,
                          quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned) {
  const std::uint64_t limit = device->limits().max_storage_buffer_binding_size;
  for (auto [entity, camera, settings] : cameras) {
    // Without a target size there is nothing to measure, so the settings stay as extracted and the
    // warning state is not touched.
    if (!camera.physical_target_size) continue;
    const quorvel_math::UVec2 size = *camera.physical_target_size;
    // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits.
    const std::uint64_t pixels = std::uint64_t(size.x) * size.y;
    const std::int32_t asked = settings.get().layer_count;
    const std::int32_t fit = layers_that_fit(pixels, limit);
    // Called for good values too, so the tracker can see when a camera's count fits again.
    if (warned->check(entity.to_bits(), "layer_count", asked > fit)) {
      const std::string start = "Camera " + entity.to_string() + "'s OrderIndependentTransparencySettings layer_count " +
                                std::to_string(asked) + " does not fit its " + std::to_string(size.x) + "x" +
                                std::to_string(size.y) + " target in one storage binding of the device (" +
                                std::to_string(limit) + " bytes, " + std::to_string(OIT_LAYER_BYTES) +
                                " a layer and pixel)";
      if (fit > 0) {
        QUORVEL_WARN("quorvel_core_pipeline::oit", start, "; ", fit, " are used.");
      } else {
        QUORVEL_WARN("quorvel_core_pipeline::oit", start,
                     ", not even one layer; its transparent meshes are blended without the settings.");
      }
    }
    // Extraction made the count at least 1, so a fit of 0 never stops here and always reaches the
    // removal below. Counts that fit are not written.
    if (asked <= fit) continue;
    if (fit > 0)
      settings->layer_count = fit;
    else
      commands.entity(entity).remove<std::tuple<OrderIndependentTransparencySettings>>();
  }
}

void configure_depth_texture_usages(
    quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>
        primary,
    quorvel_ecs::Query<std::tuple<const quorvel_render::camera::Camera&,
                                  quorvel_ecs::query::fetch::Has<OrderIndependentTransparencySettings>>>
        cameras,
    DepthUsageNewCameras new_cameras) {
  // Collecting the targets is needed only in frames where a Camera3d was added.
  if (new_cameras.is_empty()) return;
  std::optional<quorvel_ecs::Entity> primary_window;
  std::size_t windows = 0;
  for (quorvel_ecs::Entity e : primary) {
    primary_window = e;
    ++windows;
  }
  // Only a single primary window is accepted; with none or several, cameras aimed at the primary
  // window normalize without one.
  if (windows != 1) primary_window.reset();
  // No target (a primary-window camera without a primary window) is a member like any other.
  std::vector<std::optional<quorvel_render::camera::NormalizedRenderTarget>> targets;
  for (auto [camera, has_settings] : cameras) {
    // Duplicates are harmless because the list is only searched for membership.
    if (has_settings) targets.push_back(camera.target.normalize(primary_window));
  }
  constexpr std::uint32_t known = 0x1F;
  const std::uint32_t added =
      std::uint32_t(::gpu::TextureUsages::RENDER_ATTACHMENT) | std::uint32_t(::gpu::TextureUsages::TEXTURE_BINDING);
  for (auto [camera_3d, camera] : new_cameras) {
    if (std::find(targets.begin(), targets.end(), camera.target.normalize(primary_window)) == targets.end()) continue;
    auto& usages = camera_3d.bypass_change_detection().depth_texture_usages.value;
    // Keeps the low five bits already set, drops higher ones and adds the two usages, so a
    // repeated run gives the same value.
    usages = (usages & known) | added;
    // The write above bypassed change detection, so this call is what lets systems watching
    // Camera3d notice it.
    camera_3d.set_changed();
  }
}

namespace {
// Does the timing and logging only when the buffer really has to grow. The logged size is whole
// MiB rounded down, so a small buffer shows 0.
void grow(OitElementBuffer& buffer, std::uint64_t needed, const quorvel_render::renderer::RenderDevice& device,
          const char* what) {
  if (buffer.capacity >= needed) return;
  const auto start = std::chrono::steady_clock::now();
  buffer.reserve(needed, device);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  QUORVEL_TRACE("quorvel_core_pipeline::oit", what, " updated in ", ms.count(), "ms with total size ",
                buffer.capacity * buffer.element_size / (1024 * 1024), " MiB");
}
}  // namespace

// Works in two halves: first the shared lists grow to the largest need among the cameras the
// change filter yields, then the uniform records of all cameras with settings are rewritten. Since
// the lists never shrink, sizes reached in earlier frames stay available.
void prepare_oit_buffers(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                         quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue, OitChangedCameras cameras,
                         OitSettingsQuery with_settings, quorvel_ecs::ResMut<OitBuffers> buffers) {
  std::uint64_t max_ids = 0, max_layers = 0;
  for (auto [camera, settings] : cameras) {
    if (!camera.physical_target_size) continue;
    const std::uint64_t px = std::uint64_t(camera.physical_target_size->x) * camera.physical_target_size->y;
    max_ids = std::max(max_ids, px);
    // Takes the largest product, not the product of the largest parts. A 1920x1080 camera with 8
    // layers needs 16,588,800 elements and a 1280x720 one with 16 needs 14,745,600, so 16,588,800
    // are reserved. A negative count is taken as 0 before the unsigned cast.
    max_layers = std::max(max_layers, px * std::uint64_t(std::max(settings.layer_count, 0)));
  }
  grow(buffers->layers, max_layers, *device, "OIT layers buffer");
  grow(buffers->layer_ids, max_ids, *device, "OIT layer ids buffer");

  // The records are counted first because the buffer must have its final size before offsets into
  // it are handed out.
  std::size_t n = 0;
  for (auto item : with_settings) {
    (void)item;
    ++n;
  }
  const std::uint32_t alignment = device->limits().min_uniform_buffer_offset_alignment;
  // Each record starts on a multiple the device accepts as a dynamic offset. If the stride is 256,
  // three cameras get offsets 0, 256 and 512 in 768 bytes, though each record fills only 8.
  const std::uint64_t stride = quorvel_render::render_resource::dynamic_uniform_stride(alignment, OIT_SETTINGS_UNIFORM_SIZE);
  const std::uint64_t needed = stride * n;
  auto& settings = buffers->settings;
  const std::uint64_t have = settings.buffer ? settings.buffer->size() : 0;
  // A buffer that is large enough is reused, unless changed asks for a new one. With no cameras
  // needed is 0, and neither condition creates an empty buffer.
  if (have < needed || (settings.changed && needed > 0)) {
    settings.buffer = device->create_buffer({settings.label, needed, settings.usage, false});
    settings.changed = false;
  }
  if (!settings.buffer || settings.buffer->size() == 0) return;
  // Covers the whole buffer, which can be larger than this frame needs; the part behind the last
  // record is uploaded as zeros.
  std::vector<std::byte> staged(settings.buffer->size());
  std::uint64_t offset = 0;
  for (auto [entity, s] : with_settings) {
    // The values must be written in the field order of OIT_SETTINGS, the layer count before the
    // alpha threshold.
    gpu_record::Writer(record::OIT_SETTINGS, gpu_record::Space::Uniform,
                       std::span<std::byte>(staged).subspan(offset, OIT_SETTINGS_UNIFORM_SIZE))
        .i32(s.layer_count)
        .f32(s.alpha_threshold);
    // The offset is renewed on each run, because a camera's place follows the query order and can
    // shift when another camera comes or goes.
    commands.entity(entity).insert(std::tuple{OrderIndependentTransparencySettingsOffset{std::uint32_t(offset)}});
    offset += stride;
  }
  queue->write_buffer(*settings.buffer, 0, staged);
}

namespace {
void register_oit_types(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<OrderIndependentTransparencySettings>(
      quorvel_ecs::reflect::component::component_ops<OrderIndependentTransparencySettings>());
}
}  // namespace

void OrderIndependentTransparencyPlugin::build(quorvel_app::App& app) {
  quorvel_render::render_resource::shader::load_internal_shader(
      app, quorvel_render::render_resource::shader::internal_shader_id(OIT_DRAW_SHADER_HANDLE),
      "engine/quorvel_core_pipeline/oit/oit.cpp", "oit_draw.wgsl", OIT_DRAW_WGSL);
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<OrderIndependentTransparencySettings>{});
  app.add_plugins(resolve::OitResolvePlugin{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&check_msaa>()));
  app.add_systems(quorvel_app::main_schedule::Update{}, SystemConfigs(make_system<&check_layer_count>()));
  app.add_systems(quorvel_app::main_schedule::Last{}, SystemConfigs(make_system<&configure_depth_texture_usages>()));
  app.register_type<OrderIndependentTransparencySettings>().register_type_with(&register_oit_types);
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app the main-world checks and type registration above still apply.
  if (!render_app) return;
  // Fitting waits for apply_extract_commands, so that it sees this frame's extracted settings; the
  // buffers are sized in the later PrepareResources set, from the lowered counts.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&fit_layers_to_device>())
              .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::ExtractCommands))
              .after(quorvel_ecs::schedule::function_sets::system_set<&quorvel_render::render_app::apply_extract_commands>()),
          SystemConfigs(make_system<&prepare_oit_buffers>())
              .in_set(quorvel_render::RenderSystemSet(quorvel_render::RenderSystemSet::Value::PrepareResources))));
  namespace rg = quorvel_render::render_graph;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  using core_3d::labels::node_3d;
  const rg::SubGraphLabel graph = core_3d::labels::Core3d{}.intern();
  const rg::NodeLabel resolve_pass = resolve::node::OitResolvePass{}.intern();
  rg::add_render_graph_node<rg::ViewNodeRunner<resolve::node::OitResolveNode>>(*render_app, graph, resolve_pass);
  // The resolve reads what the transparent pass stored, so it must come after that pass.
  rg::add_render_graph_edges(*render_app, graph,
                             {node_3d(Node3d::MainTransparentPass), resolve_pass, node_3d(Node3d::EndMainPass)});
}

// The buffers need the RenderDevice resource, which is why they are made here and not in build. If
// OitBuffers already exists, it is kept.
void OrderIndependentTransparencyPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  if (world.contains_resource<OitBuffers>()) return;
  world.insert_resource(OitBuffers::create(world.resource<quorvel_render::renderer::RenderDevice>()));
}

}  // namespace quorvel_core_pipeline::oit
