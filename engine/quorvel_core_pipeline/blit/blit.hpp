#pragma once
// The shared full-screen copy: one render pipeline per (target format, blend, sample count),
// sampling a source texture with a nearest sampler. Upscaling and MSAA writeback draw with it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_core_pipeline::blit::blit {

inline constexpr std::uint64_t BLIT_SHADER_HANDLE = 2312396983770133547ull;
extern const std::string_view BLIT_WGSL;

struct BlitKey {
  gpu::TextureFormat target_format = gpu::TextureFormat::Rgba8UnormSrgb;
  std::optional<gpu::BlendState> blend;
  std::uint32_t sample_count = 1;

  bool operator==(const BlitKey& other) const;
  std::size_t hash() const;
};

struct BlitPipeline {
  using Key = BlitKey;
  quorvel_render::render_resource::BindGroupLayout texture_layout;
  quorvel_render::render_resource::Sampler sampler;

  // Stops the program when the render world has no `RenderDevice`.
  static BlitPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const BlitKey& key) const;
};

using SpecializedBlitPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<BlitPipeline>;

class BlitPlugin final : public quorvel_app::PluginBase<BlitPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// The alpha-blending state later cameras use to draw over what earlier ones wrote.
gpu::BlendState alpha_blending();

}  // namespace quorvel_core_pipeline::blit::blit

QUORVEL_TYPE_AS(quorvel_core_pipeline::blit::blit::BlitKey, "quorvel_core_pipeline::blit::BlitKey");
QUORVEL_TYPE_AS(quorvel_core_pipeline::blit::blit::BlitPipeline, "quorvel_core_pipeline::blit::BlitPipeline");
QUORVEL_TYPE_AS(quorvel_core_pipeline::blit::blit::SpecializedBlitPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::blit::BlitPipeline>");
QUORVEL_TYPE_AS(quorvel_core_pipeline::blit::blit::BlitPlugin, "quorvel_core_pipeline::blit::BlitPlugin");

namespace quorvel_core_pipeline::blit {
using blit::alpha_blending;
using blit::BLIT_SHADER_HANDLE;
using blit::BlitKey;
using blit::BlitPipeline;
using blit::BlitPlugin;
using blit::SpecializedBlitPipelines;
}  // namespace quorvel_core_pipeline::blit
