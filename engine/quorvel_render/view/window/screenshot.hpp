#pragma once
// Screenshots of any render target. A `Screenshot` entity asks; extraction takes it up and
// marks it `Capturing`; the target's output attachment is pointed at a one-frame capture
// texture, which the render system copies into a read-back buffer and draws back onto the
// target; after submission a detached task per capture reads the buffer, removes the row
// padding and sends the image to the main world, where the next `Update` triggers
// `ScreenshotCaptured` (or `ScreenshotFailed`) at the entity.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/query/state.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_render::view::window::screenshot {

using camera::NormalizedRenderTarget;
using camera::RenderTarget;
using quorvel_ecs::Entity;
using quorvel_image::image::Image;

// 00000000-0000-0000-a567-4994cf8072be
inline constexpr quorvel_asset::id::Uuid SCREENSHOT_SHADER_UUID =
    quorvel_asset::id::Uuid::from_u128(0, 0xa5674994cf8072beull);

struct Screenshot {
  RenderTarget target;

  static Screenshot primary_window() { return Screenshot{RenderTarget{}}; }
  static Screenshot window(Entity e) { return Screenshot{RenderTarget::window(e)}; }
  static Screenshot image(quorvel_asset::Handle<Image> h) { return Screenshot{RenderTarget::image(std::move(h))}; }
  static Screenshot texture_view(camera::manual_texture_view::ManualTextureViewHandle h) {
    return Screenshot{RenderTarget::texture_view(h)};
  }
};

// Set by extraction once the render world has taken the request up.
struct Capturing {};
// Set when the request's outcome was delivered; the entity is despawned in the next `First`.
struct Captured {};
// Triggered at the request entity with the captured pixels.
struct ScreenshotCaptured {
  Image image;
};
// Triggered at the request entity instead when its pixels could not be copied or read back.
struct ScreenshotFailed {
  std::string error;
};

// What a read-back task sends: the image, or why there is none.
struct ScreenshotError {
  std::string message;
  std::string debug_format() const { return "ScreenshotError(" + message + ")"; }
};
using ScreenshotResult = quorvel_utils::Result<Image, ScreenshotError>;

namespace detail {
struct ScreenshotChannel {
  std::mutex mutex;
  std::deque<std::pair<Entity, ScreenshotResult>> items;
  bool receiver_alive = true;
};
}  // namespace detail

// "SendError { .. }"
struct ScreenshotSendError {
  std::string debug_format() const { return "SendError { .. }"; }
};
// The render side's end of the delivery channel; cloned per capture.
struct RenderScreenshotsSender {
  std::shared_ptr<detail::ScreenshotChannel> channel;
  quorvel_utils::Result<void, ScreenshotSendError> send(Entity entity, ScreenshotResult result) const;
};
class ScreenshotReceiver {
 public:
  explicit ScreenshotReceiver(std::shared_ptr<detail::ScreenshotChannel> channel) : channel_(std::move(channel)) {}
  ScreenshotReceiver(ScreenshotReceiver&&) noexcept = default;
  ScreenshotReceiver& operator=(ScreenshotReceiver&&) noexcept = default;
  ~ScreenshotReceiver();
  std::optional<std::pair<Entity, ScreenshotResult>> try_recv() const;

 private:
  std::shared_ptr<detail::ScreenshotChannel> channel_;
};
std::pair<RenderScreenshotsSender, ScreenshotReceiver> screenshot_channel();

// The main world's end of the delivery channel.
struct CapturedScreenshots {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<ScreenshotReceiver> receiver;
};

// Request entity -> normalized target; no two entries hold equal targets.
struct RenderScreenshotTargets {
  quorvel_ecs::entity::EntityHashMap<NormalizedRenderTarget> targets;
};

struct ScreenshotCaptureState {
  render_resource::Texture capture_texture;
  render_resource::Buffer readback_buffer;
  render_resource::BindGroup to_screen_bind_group;
  render_resource::pipeline::CachedRenderPipelineId to_screen_pipeline;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Set by the render system once the copy into the read-back buffer is recorded.
  bool copied = false;
};
struct RenderScreenshotsPrepared {
  quorvel_ecs::entity::EntityHashMap<ScreenshotCaptureState> prepared;
};

// The layout of the draw-back pass: one non-filterable float texture at binding 0.
struct ScreenshotToScreenPipeline {
  using Key = gpu::TextureFormat;
  render_resource::BindGroupLayout bind_group_layout;
  static ScreenshotToScreenPipeline create(const renderer::RenderDevice& device);
  render_resource::pipeline::RenderPipelineDescriptor specialize(gpu::TextureFormat format) const;
};
using SpecializedScreenshotPipelines =
    render_resource::pipeline_specializer::SpecializedRenderPipelines<ScreenshotToScreenPipeline>;

// The state `extract_screenshots` keeps across runs.
struct ExtractScreenshotsState {
  std::optional<quorvel_ecs::query::QueryState> primary;
  std::optional<quorvel_ecs::query::QueryState> requests;
  std::unordered_set<NormalizedRenderTarget> seen;
};

class ScreenshotPlugin final : public quorvel_app::PluginBase<ScreenshotPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// The screenshot shader's WGSL text.
extern const std::string_view SCREENSHOT_WGSL;

// The byte size of a padded capture buffer: rows rounded up to 256 bytes, in 32-bit arithmetic.
std::uint64_t readback_buffer_size(std::uint32_t width, std::uint32_t height, std::uint32_t pixel);
// Removes the 256-byte row padding from mapped bytes, in place.
void unpad_rows(std::vector<std::byte>& data, std::uint32_t width, std::uint32_t height, std::uint32_t pixel);

void clear_screenshots(quorvel_ecs::Commands commands,
                       quorvel_ecs::Query<Entity, quorvel_ecs::query::filter::With<Captured>> captured);
void trigger_screenshots(quorvel_ecs::Commands commands,
                         std::optional<quorvel_ecs::ResMut<CapturedScreenshots>> captured);
void extract_screenshots(quorvel_ecs::ResMut<RenderScreenshotTargets> targets,
                         quorvel_ecs::ResMut<render_app::MainWorld> main_world,
                         quorvel_ecs::Local<ExtractScreenshotsState> state);
void prepare_screenshots(
    quorvel_ecs::Res<RenderScreenshotTargets> targets, quorvel_ecs::ResMut<RenderScreenshotsPrepared> prepared,
    quorvel_ecs::Res<WindowSurfaces> window_surfaces, quorvel_ecs::Res<renderer::RenderDevice> device,
    quorvel_ecs::Res<ScreenshotToScreenPipeline> to_screen,
    quorvel_ecs::Res<render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedScreenshotPipelines> pipelines,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>> images,
    quorvel_ecs::Res<camera::manual_texture_view::ManualTextureViews> manual_views,
    quorvel_ecs::ResMut<ViewTargetAttachments> attachments);

// Render-system steps: the copies and draw-backs before submission, the read-back tasks after
// presentation.
void submit_screenshot_commands(quorvel_ecs::World& world, gpu::CommandEncoder& encoder);
void collect_screenshots(quorvel_ecs::World& world);

// Writes a captured 8-bit RGBA or BGRA image as a PNG file, whole or not at all (the file's mode
// kept); the error names the file.
quorvel_utils::Result<void, ScreenshotError> save_png(const Image& image, const std::string& path);

}  // namespace quorvel_render::view::window::screenshot

QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::view::window::screenshot::Screenshot, target);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::Capturing);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::Captured);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::view::window::screenshot::ScreenshotCaptured, image);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotFailed);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::CapturedScreenshots);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::RenderScreenshotTargets);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::RenderScreenshotsPrepared);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::RenderScreenshotsSender);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotReceiver);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotToScreenPipeline);
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ExtractScreenshotsState);
QUORVEL_TYPE_AS(quorvel_render::view::window::screenshot::SpecializedScreenshotPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_render::view::window::screenshot::ScreenshotToScreenPipeline>");
QUORVEL_TYPE(quorvel_render::view::window::screenshot::ScreenshotPlugin);
QUORVEL_SYSTEM(quorvel_render::view::window::screenshot::clear_screenshots);
QUORVEL_SYSTEM(quorvel_render::view::window::screenshot::trigger_screenshots);
QUORVEL_SYSTEM(quorvel_render::view::window::screenshot::extract_screenshots);
QUORVEL_SYSTEM(quorvel_render::view::window::screenshot::prepare_screenshots);
