#pragma once
// Order-independent transparency: the camera settings, the per-pixel fragment lists shared by
// every camera that uses it, and each camera's settings record. The lists' buffers exist from
// the start, so the mesh view bind group can always bind them.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_utils/warn_while_bad.hpp"
#include "quorvel_window/window.hpp"

namespace quorvel_core_pipeline::oit {

struct OrderIndependentTransparencySettings {
  // The most layers the resolve sorts: its per-pixel list lives in the 8,192 bytes of private
  // memory a shader may use, 32 bytes a fragment; the driver's compile time also grows with
  // the square of the count.
  static constexpr std::int32_t MAX_LAYER_COUNT = 256;
  // Fragments kept per pixel and frame, at least 1; the render world gets it within
  // [1, MAX_LAYER_COUNT] (`drawn`).
  std::int32_t layer_count = 8;
  // Fragments with a lower alpha are not stored.
  float alpha_threshold = 0.0f;

  static constexpr quorvel_ecs::component::StorageKind STORAGE = quorvel_ecs::component::StorageKind::SparseSet;
  static void register_component_hooks(quorvel_ecs::component::LifecycleHooks& hooks);
  // As the render world uses them: the layer count clamped to what the resolve holds.
  OrderIndependentTransparencySettings drawn() const {
    OrderIndependentTransparencySettings d = *this;
    d.layer_count = std::clamp<std::int32_t>(layer_count, 1, MAX_LAYER_COUNT);
    return d;
  }
};

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;
// The WGSL struct `OrderIndependentTransparencySettings` of the mesh view types.
inline constexpr Field OIT_SETTINGS_FIELDS[] = {{"layers_count", T::I32}, {"alpha_threshold", T::F32}};
inline constexpr Record OIT_SETTINGS{"OrderIndependentTransparencySettings", OIT_SETTINGS_FIELDS};
}  // namespace record
inline constexpr std::uint32_t OIT_SETTINGS_UNIFORM_SIZE = quorvel_render::render_resource::gpu_record::size_of(
    record::OIT_SETTINGS, quorvel_render::render_resource::gpu_record::Space::Uniform);
static_assert(OIT_SETTINGS_UNIFORM_SIZE == 8);

// The record's byte offset in the settings buffer, the dynamic offset of its binding.
struct OrderIndependentTransparencySettingsOffset {
  std::uint32_t offset = 0;
};

// A storage buffer of fixed-size elements that only grows; nothing is uploaded into it.
struct OitElementBuffer {
  std::string label;
  std::uint32_t element_size = 0;
  std::uint64_t capacity = 0;
  std::optional<quorvel_render::render_resource::Buffer> buffer = {};

  // A new, zeroed GPU buffer of exactly n elements when n exceeds the capacity.
  void reserve(std::uint64_t n, const quorvel_render::renderer::RenderDevice& device);
};

struct OitBuffers {
  OitElementBuffer layers;     // 8-byte entries, `layer_count` planes of the target's pixels
  OitElementBuffer layer_ids;  // one counter per pixel
  quorvel_render::view::uniforms::DynamicUniformBuffer settings;

  // Both lists with room for one element; no settings buffer yet.
  static OitBuffers create(const quorvel_render::renderer::RenderDevice& device);
};

// Stops the program when a camera with the settings draws with more than one sample.
void check_msaa(quorvel_ecs::Query<const quorvel_render::view::Msaa&,
                                   quorvel_ecs::query::filter::With<OrderIndependentTransparencySettings>>
                    cameras);

// One warning per camera, naming `layer_count`, while its layer count is clamped.
void check_layer_count(
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const OrderIndependentTransparencySettings&>> cameras,
    quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned);

// One fragment of a layer: its colour, and its depth with its alpha, packed.
inline constexpr std::uint32_t OIT_LAYER_BYTES = 8;

// The layers a target of `pixels` holds when one storage binding of the device takes at most
// `binding_limit` bytes: `OIT_LAYER_BYTES` a layer and pixel, at most `MAX_LAYER_COUNT`; 0 when
// not even one fits. The layer ids (4 bytes a pixel) then fit too.
std::int32_t layers_that_fit(std::uint64_t pixels, std::uint64_t binding_limit);

// The render world's copy of each camera's settings keeps no more layers than its target holds
// within one storage binding (`layers_that_fit`): past it the layers buffer could not be bound
// and the frame would be lost. A camera whose target holds not one layer loses the settings there,
// so its transparent meshes are blended as without them. One warning per camera while it lasts.
using OitCameraFitQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&,
                                  quorvel_ecs::change_detection::Mut<OrderIndependentTransparencySettings>>>;
void fit_layers_to_device(quorvel_ecs::Commands commands,
                          quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, OitCameraFitQuery cameras,
                          quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned);

// 3D cameras added on a target some camera with the settings draws to get a depth texture the
// resolve pass can bind; cameras that already existed are not revisited.
using DepthUsageNewCameras =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::change_detection::Mut<core_3d::camera_3d::Camera3d>,
                                  const quorvel_render::camera::Camera&>,
                       quorvel_ecs::query::filter::Added<core_3d::camera_3d::Camera3d>>;
void configure_depth_texture_usages(
    quorvel_ecs::Query<quorvel_ecs::Entity, quorvel_ecs::query::filter::With<quorvel_window::window::PrimaryWindow>>
        primary,
    quorvel_ecs::Query<std::tuple<const quorvel_render::camera::Camera&,
                                  quorvel_ecs::query::fetch::Has<OrderIndependentTransparencySettings>>>
        cameras,
    DepthUsageNewCameras new_cameras);

using OitChangedCameras = quorvel_ecs::Query<
    std::tuple<const quorvel_render::camera::ExtractedCamera&, const OrderIndependentTransparencySettings&>,
    std::tuple<quorvel_ecs::query::filter::Changed<quorvel_render::camera::ExtractedCamera>,
               quorvel_ecs::query::filter::Changed<OrderIndependentTransparencySettings>>>;
using OitSettingsQuery = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const OrderIndependentTransparencySettings&>>;
void prepare_oit_buffers(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                         quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue, OitChangedCameras cameras,
                         OitSettingsQuery with_settings, quorvel_ecs::ResMut<OitBuffers> buffers);

// The settings, their extraction, the buffers, the draw module and the resolve pass.
class OrderIndependentTransparencyPlugin final : public quorvel_app::PluginBase<OrderIndependentTransparencyPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

extern const std::string_view OIT_DRAW_WGSL;
inline constexpr std::uint64_t OIT_DRAW_SHADER_HANDLE = 4042527984320512ull;

}  // namespace quorvel_core_pipeline::oit

QUORVEL_REFLECT(quorvel_core_pipeline::oit::OrderIndependentTransparencySettings, layer_count, alpha_threshold);
QUORVEL_TYPE(quorvel_core_pipeline::oit::OrderIndependentTransparencySettingsOffset);
QUORVEL_TYPE(quorvel_core_pipeline::oit::OitBuffers);
QUORVEL_TYPE(quorvel_core_pipeline::oit::OrderIndependentTransparencyPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::check_msaa);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::check_layer_count);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::fit_layers_to_device);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::configure_depth_texture_usages);
QUORVEL_SYSTEM(quorvel_core_pipeline::oit::prepare_oit_buffers);

// The render world's copy has its layer count within what the resolve holds.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings> {
  static std::optional<quorvel_core_pipeline::oit::OrderIndependentTransparencySettings> extract_component(
      const quorvel_core_pipeline::oit::OrderIndependentTransparencySettings& settings) {
    return settings.drawn();
  }
};
