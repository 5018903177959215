#pragma once
// The view plugin, the data every view carries and the view plugin's render-world resources.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/color_grading.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/output_attachment.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/view_target.hpp"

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
  std::map<NormalizedRenderTarget, TargetOutputAttachment> attachments;
};

class ViewPlugin final : public quorvel_app::PluginBase<ViewPlugin> {
 public:
  void build(quorvel_app::App&) override {}
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::view

QUORVEL_TYPE(quorvel_render::view::ViewTargetAttachments);
QUORVEL_TYPE(quorvel_render::view::ViewPlugin);
