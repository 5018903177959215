#pragma once
// The view plugin, the data every view carries and the view plugin's render-world resources.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/clear_color.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/color_grading.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/output_attachment.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"

namespace quorvel_render::view {

using color_grading::ColorGrading;
using color_grading::ColorGradingGlobal;
using color_grading::ColorGradingSection;
using extracted_view::ExtractedView;
using extracted_view::GpuCulling;
using extracted_view::NoCpuCulling;
using output_attachment::TargetOutputAttachment;
using uniforms::ViewUniform;
using uniforms::ViewUniformOffset;
using uniforms::ViewUniforms;
using view_target::MainTextureAttachment;
using view_target::MainTexturePair;
using view_target::PostProcessPair;
using view_target::ViewTarget;

using camera::camera::NormalizedRenderTarget;
// One output attachment per render target, for one frame.
struct ViewTargetAttachments {
  std::unordered_map<NormalizedRenderTarget, TargetOutputAttachment> attachments;
};

// Cameras of which the device could not make a texture their views need (main, depth, ...),
// each with the target it had then: the camera is left out, named in one error, until its target
// changes (its kind, size or HDR), when it is tried again.
struct UnmadeViewTargets {
  struct Entry {
    quorvel_ecs::Entity camera;  // the main world's
    std::optional<NormalizedRenderTarget> target;
    quorvel_math::UVec2 size;
    bool hdr = false;
  };
  std::vector<Entry> entries;
};

// The bundle an inactive camera's render entity loses.
using ExtractedCameraComponents =
    std::tuple<camera::camera::ExtractedCamera, ExtractedView, visibility::RenderVisibleEntities,
               camera::camera::TemporalJitter, visibility::RenderLayers, camera::projection::Projection, GpuCulling,
               ViewUniformOffset>;

// Removes those components from one render entity, if it still exists, then flushes.
struct RemoveExtractedCameraComponents {
  quorvel_ecs::Entity entity;
  void apply(quorvel_ecs::World& world);
};
inline RemoveExtractedCameraComponents remove_extracted_camera_components(quorvel_ecs::Entity entity) {
  return RemoveExtractedCameraComponents{entity};
}

// What a preparation queues when the device refuses a texture a camera's view needs: the view
// loses what an inactive camera's loses (so no later system prepares or draws it), the camera
// goes into `UnmadeViewTargets`, and one error names it and `what`, the texture with the device's
// error ("depth texture (<error>)"). A view already left out this frame (another of its textures
// was refused) is left as it is, so a camera is named once.
struct LeaveOutUnmadeView {
  quorvel_ecs::Entity view;
  std::string what;
  void apply(quorvel_ecs::World& world);
};

// A texture of one view from the cache, or none when the device refuses it; the view is then
// left out (`LeaveOutUnmadeView`, naming `what` and the device's error).
std::optional<texture::texture_cache::CachedTexture> view_texture(
    quorvel_ecs::Commands& commands, texture::texture_cache::TextureCache& cache, const renderer::RenderDevice& device,
    quorvel_ecs::Entity view, const gpu::TextureDescriptor& descriptor, std::string_view what);

// The fixed low half of the view shader module's asset id, and its text.
inline constexpr std::uint64_t VIEW_TYPE_HANDLE = 15421373904451797197ull;
extern const std::string_view VIEW_WGSL;

class ViewPlugin final : public quorvel_app::PluginBase<ViewPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// The view of a target this frame and its format, when it has both.
std::optional<std::pair<render_resource::TextureView, gpu::TextureFormat>> find_target_view(
    const NormalizedRenderTarget& target, const window::ExtractedWindows& windows,
    const render_asset::RenderAssets<texture::gpu_image::GpuImage>* images,
    const camera::manual_texture_view::ManualTextureViews& manual_views);

void clear_view_attachments(quorvel_ecs::ResMut<ViewTargetAttachments> attachments);
void prepare_view_attachments(
    quorvel_ecs::Res<window::ExtractedWindows> windows,
    std::optional<quorvel_ecs::Res<render_asset::RenderAssets<texture::gpu_image::GpuImage>>> images,
    quorvel_ecs::Res<camera::manual_texture_view::ManualTextureViews> manual_views,
    quorvel_ecs::Query<const camera::ExtractedCamera&> cameras, quorvel_ecs::ResMut<ViewTargetAttachments> attachments);

using ViewMsaaQuery = quorvel_ecs::Query<std::tuple<const ExtractedView&, quorvel_ecs::Mut<Msaa>>>;
// A view's count the adapter lacks for its main texture or depth format becomes, once for
// every reader of the view, the nearest one it offers, with a warning.
void clamp_view_msaa(std::optional<quorvel_ecs::Res<renderer::RenderAdapter>> adapter, ViewMsaaQuery views);

using ViewTargetQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const camera::ExtractedCamera&, const ExtractedView&,
                                  const camera::CameraMainTextureUsages&, const Msaa&>>;
// A view whose main textures the device fails to make (out of memory, say) is left out
// (`LeaveOutUnmadeView`) before any later system sees it.
void prepare_view_targets(quorvel_ecs::Commands commands,
                          std::optional<quorvel_ecs::Res<camera::clear_color::ClearColor>> clear_color,
                          quorvel_ecs::Res<renderer::RenderDevice> device,
                          quorvel_ecs::ResMut<texture::texture_cache::TextureCache> texture_cache,
                          ViewTargetQuery views, quorvel_ecs::Res<ViewTargetAttachments> attachments);

using ViewUniformQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, quorvel_ecs::query::fetch::Option<const camera::ExtractedCamera&>,
               const ExtractedView&, quorvel_ecs::query::fetch::Option<const primitives::Frustum&>,
               quorvel_ecs::query::fetch::Option<const camera::TemporalJitter&>,
               quorvel_ecs::query::fetch::Option<const camera::MipBias&>>>;
// The record of one view (jitter, precomputed view-projection, exposure and colour grading).
ViewUniform compute_view_uniform(const ExtractedView& view, const camera::ExtractedCamera* camera,
                                 const primitives::Frustum* frustum, const camera::TemporalJitter* jitter,
                                 const camera::MipBias* mip_bias);
void prepare_view_uniforms(quorvel_ecs::Commands commands, quorvel_ecs::Res<renderer::RenderDevice> device,
                           quorvel_ecs::Res<renderer::RenderQueue> queue, quorvel_ecs::ResMut<ViewUniforms> uniforms,
                           ViewUniformQuery views);

}  // namespace quorvel_render::view

QUORVEL_TYPE(quorvel_render::view::ViewTargetAttachments);
QUORVEL_TYPE(quorvel_render::view::UnmadeViewTargets);
QUORVEL_TYPE(quorvel_render::view::ViewPlugin);
QUORVEL_SYSTEM(quorvel_render::view::clear_view_attachments);
QUORVEL_SYSTEM(quorvel_render::view::prepare_view_attachments);
QUORVEL_SYSTEM(quorvel_render::view::clamp_view_msaa);
QUORVEL_SYSTEM(quorvel_render::view::prepare_view_targets);
QUORVEL_SYSTEM(quorvel_render::view::prepare_view_uniforms);
