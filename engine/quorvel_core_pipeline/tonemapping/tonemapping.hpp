#pragma once
// How a view's HDR colour becomes display colour: the method and dithering components, the
// lookup tables, the per-view pipeline key and the pass's bind-group layout and sampler.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/texture/fallback_image.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/color_grading.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_target.hpp"

// Declared in the module itself so their reflected paths are the module's.
namespace quorvel_core_pipeline::tonemapping {
// The value enters the pipeline key, so the order is fixed.
enum class Tonemapping : std::uint8_t {
  None = 0,
  Reinhard = 1,
  ReinhardLuminance = 2,
  AcesFitted = 3,
  AgX = 4,
  SomewhatBoringDisplayTransform = 5,
  TonyMcMapface = 6,
  BlenderFilmic = 7,
};
inline constexpr Tonemapping DEFAULT_TONEMAPPING = Tonemapping::TonyMcMapface;
std::string_view tonemapping_name(Tonemapping method);
std::optional<Tonemapping> tonemapping_from_name(std::string_view name);
// The shader definition selecting the method, such as "TONEMAP_METHOD_REINHARD".
std::string_view tonemapping_define(Tonemapping method);

enum class DebandDither : std::uint8_t { Disabled = 0, Enabled = 1 };
std::optional<DebandDither> deband_dither_from_name(std::string_view name);
}  // namespace quorvel_core_pipeline::tonemapping

QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::tonemapping::Tonemapping, None, Reinhard, ReinhardLuminance, AcesFitted,
                     AgX, SomewhatBoringDisplayTransform, TonyMcMapface, BlenderFilmic);
QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::tonemapping::DebandDither, Disabled, Enabled);
// Both are copied from cameras only; another entity that carries one gets no copy.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::tonemapping::Tonemapping> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
};
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::tonemapping::DebandDither> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
};

namespace quorvel_core_pipeline::tonemapping::tonemapping {

using quorvel_core_pipeline::tonemapping::deband_dither_from_name;
using quorvel_core_pipeline::tonemapping::DebandDither;
using quorvel_core_pipeline::tonemapping::DEFAULT_TONEMAPPING;
using quorvel_core_pipeline::tonemapping::Tonemapping;
using quorvel_core_pipeline::tonemapping::tonemapping_define;
using quorvel_core_pipeline::tonemapping::tonemapping_from_name;
using quorvel_core_pipeline::tonemapping::tonemapping_name;

// Fixed asset ids of the three shader sources.
inline constexpr std::uint64_t TONEMAPPING_SHADER_HANDLE = 17015368199668024512ull;
inline constexpr std::uint64_t TONEMAPPING_SHARED_SHADER_HANDLE = 2499430578245347910ull;
inline constexpr std::uint64_t TONEMAPPING_LUT_BINDINGS_SHADER_HANDLE = 8392056472189465073ull;
extern const std::string_view TONEMAPPING_WGSL;
extern const std::string_view TONEMAPPING_SHARED_WGSL;
extern const std::string_view LUT_BINDINGS_WGSL;

// The three display-transform tables. While a table has no GPU image the 3D fallback is bound.
struct TonemappingLuts {
  quorvel_asset::Handle<quorvel_image::image::Image> blender_filmic_lut;
  quorvel_asset::Handle<quorvel_image::image::Image> agx_lut;
  quorvel_asset::Handle<quorvel_image::image::Image> tony_mc_mapface_lut;
};

// Decodes one embedded KTX2 table into a render-world-only 3D image with the table sampler.
quorvel_image::image::Image load_tonemapping_lut(std::span<const std::uint8_t> bytes);

// The table a method binds: AgX's small table for every method that samples none.
const quorvel_asset::Handle<quorvel_image::image::Image>& select_tonemapping_lut(const TonemappingLuts& luts,
                                                                                 Tonemapping method);
struct LutBindings {
  const quorvel_render::render_resource::TextureView* view;
  const quorvel_render::render_resource::Sampler* sampler;
};
// A pipeline whose shader imports "quorvel_core_pipeline::tonemapping" places the table's
// texture and sampler in its group 0 at slots of its own: the definitions naming them, and the
// entries binding the view's table there.
std::vector<quorvel_render::render_resource::pipeline::ShaderDefVal> lut_binding_defs(std::uint32_t texture_binding,
                                                                                       std::uint32_t sampler_binding);
std::array<gpu::BindGroupEntry, 2> lut_bind_group_entries(const LutBindings& lut, std::uint32_t texture_binding,
                                                          std::uint32_t sampler_binding);
LutBindings get_lut_bindings(
    const quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>& images,
    const TonemappingLuts& luts, Tonemapping method,
    const quorvel_render::texture::fallback_image::FallbackImage& fallback);

struct TonemappingKeyFlags {
  static constexpr std::uint8_t HUE_ROTATE = 0x01;
  static constexpr std::uint8_t WHITE_BALANCE = 0x02;
  static constexpr std::uint8_t SECTIONAL_COLOR_GRADING = 0x04;
  // The flags a view's grading sets; exposure and post-saturation set none.
  static std::uint8_t from_grading(const quorvel_render::view::color_grading::ColorGrading& grading);
};

// How a folded bloom column pass blends: as bloom's composite modes.
enum class FoldedBloom : std::uint8_t { EnergyConserving, Additive };

struct TonemappingKey {
  DebandDither deband_dither = DebandDither::Disabled;
  Tonemapping tonemapping = Tonemapping::None;
  std::uint8_t flags = 0;
  // Set when the pass draws straight into a view's output (its format and blend, one sample)
  // instead of into a main texture.
  std::optional<blit::BlitKey> output = {};
  // Set when the pass also blends bloom's final column half onto the colour first, as that
  // pass would into the half-float main texture (lavapipe's stores, which round toward zero).
  std::optional<FoldedBloom> bloom = {};
  bool operator==(const TonemappingKey&) const = default;
  std::size_t hash() const {
    return (std::size_t(deband_dither) | std::size_t(tonemapping) << 8 | std::size_t(flags) << 16 |
            (bloom ? std::size_t(*bloom) + 1 : 0) << 24) ^
           (output ? output->hash() * 1000003u + 1 : 0);
  }
};

struct TonemappingPipeline {
  using Key = TonemappingKey;
  quorvel_render::render_resource::BindGroupLayout texture_layout;
  // `texture_layout` and, for a folded bloom column pass, bloom's rows texture (5), its sampler
  // (6) and the blend factor and tap spacing (7, two floats of 16 bytes).
  quorvel_render::render_resource::BindGroupLayout bloom_layout;
  quorvel_render::render_resource::Sampler sampler;

  // Stops the program when the render world has no `RenderDevice`.
  static TonemappingPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const TonemappingKey& key) const;
};
using SpecializedTonemappingPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<TonemappingPipeline>;

struct ViewTonemappingPipeline {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId id;
  TonemappingKey key;
};

// Shader sources, the three tables (unless the application inserted its own), table and
// component extraction, the per-view pipelines and, in the finish step, `TonemappingPipeline`.
class TonemappingPlugin final : public quorvel_app::PluginBase<TonemappingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

using TonemappingViewQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                                  quorvel_ecs::query::fetch::Option<const Tonemapping&>,
                                  quorvel_ecs::query::fetch::Option<const DebandDither&>>,
                       quorvel_ecs::query::filter::With<quorvel_render::view::view_target::ViewTarget>>;
void prepare_view_tonemapping_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedTonemappingPipelines> pipelines, quorvel_ecs::Res<TonemappingPipeline> tonemapping,
    TonemappingViewQuery views);

}  // namespace quorvel_core_pipeline::tonemapping::tonemapping

QUORVEL_TYPE_AS(quorvel_core_pipeline::tonemapping::tonemapping::TonemappingLuts,
                "quorvel_core_pipeline::tonemapping::TonemappingLuts");
QUORVEL_TYPE_AS(quorvel_core_pipeline::tonemapping::tonemapping::TonemappingPipeline,
                "quorvel_core_pipeline::tonemapping::TonemappingPipeline");
QUORVEL_TYPE_AS(quorvel_core_pipeline::tonemapping::tonemapping::SpecializedTonemappingPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::tonemapping::TonemappingPipeline>");
QUORVEL_TYPE_AS(quorvel_core_pipeline::tonemapping::tonemapping::ViewTonemappingPipeline,
                "quorvel_core_pipeline::tonemapping::ViewTonemappingPipeline");
QUORVEL_TYPE_AS(quorvel_core_pipeline::tonemapping::tonemapping::TonemappingPlugin,
                "quorvel_core_pipeline::tonemapping::TonemappingPlugin");
QUORVEL_SYSTEM_AS(quorvel_core_pipeline::tonemapping::tonemapping::prepare_view_tonemapping_pipelines,
                  "quorvel_core_pipeline::tonemapping::prepare_view_tonemapping_pipelines");

namespace quorvel_core_pipeline::tonemapping {
using tonemapping::FoldedBloom;
using tonemapping::get_lut_bindings;
using tonemapping::lut_bind_group_entries;
using tonemapping::lut_binding_defs;
using tonemapping::LutBindings;
using tonemapping::prepare_view_tonemapping_pipelines;
using tonemapping::select_tonemapping_lut;
using tonemapping::SpecializedTonemappingPipelines;
using tonemapping::TonemappingKey;
using tonemapping::TonemappingKeyFlags;
using tonemapping::TonemappingLuts;
using tonemapping::TonemappingPipeline;
using tonemapping::TonemappingPlugin;
using tonemapping::ViewTonemappingPipeline;
}  // namespace quorvel_core_pipeline::tonemapping
