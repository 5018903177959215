/*
 * Draws bloom: the view's main texture is sampled down through a chain of ever smaller mips, then
 * each mip is blended up into the next larger one and at last onto the view's colour. Preparation
 * goes from pipelines to chain textures to bind groups over their mips, and `BloomNode` records
 * the passes, relying on the order in which those groups were stored. `upsample_blend_factor`
 * weighs each blending pass. `tent_fits_two_taps` decides both whether a rows texture is made and
 * which upsampling pipeline is drawn, so both places must ask it with the same sizes.
 */
#include "quorvel_core_pipeline/bloom/bloom.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_core_pipeline::bloom {

extern const std::string_view BLOOM_WGSL;

using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::TextureView;

// Makes mip 0 about as high as the clamped `max_mip_dimension`, with the width following the
// viewport's aspect. If the cap allows 512, a 1920x1080 viewport has a ratio of 0.474 and gets
// 910x512 with 8 mips, the smallest being 7x4.
BloomChainSize bloom_chain_size(quorvel_math::UVec2 viewport, std::uint32_t max_mip_dimension,
                                std::uint32_t max_texture_dimension) {
  // 0 has no logarithm: it counts as 1.
  const std::uint32_t d = std::clamp<std::uint32_t>(max_mip_dimension, 1, MAX_MIP_DIMENSION);
  // The logarithm rounded down: 512 and 600 both give 9. As d is at least 1, the subtraction
  // cannot wrap.
  const std::uint32_t log2 = std::uint32_t(std::bit_width(d)) - 1;
  BloomChainSize out;
  // Raising the logarithm to 2 first leaves at least one level: 1 to 7 give one mip, 8 gives two.
  out.mip_levels = std::max<std::uint32_t>(log2, 2) - 1;
  // A viewport of height 0 gets ratio 0, and so a 1x1 chain, instead of a division by zero.
  const float ratio = viewport.y != 0 ? float(d) / float(viewport.y) : 0.0f;
  auto round_u32 = [](float v) -> std::uint32_t {
    const float r = std::round(v);
    // Negated so that NaN also ends up as 0. The next check is needed because converting a float
    // of 2^32 or more to a 32-bit integer is undefined.
    if (!(r > 0.0f)) return 0;
    if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return std::uint32_t(r);
  };
  out.width = std::max<std::uint32_t>(1, round_u32(float(viewport.x) * ratio));
  out.height = std::max<std::uint32_t>(1, round_u32(float(viewport.y) * ratio));
  // A texture past the device's limit is refused, and the whole frame with it.
  const std::uint32_t limit = std::max<std::uint32_t>(max_texture_dimension, 1);
  const std::uint32_t longer = std::max(out.width, out.height);
  if (longer > limit) {
    // Shrinks both sides by one factor to keep the aspect: 8192x512 under a limit of 2048 becomes
    // 2048x128.
    const double scale = double(limit) / double(longer);
    auto fit = [&](std::uint32_t side) {
      return std::clamp<std::uint32_t>(std::uint32_t(std::llround(double(side) * scale)), 1, limit);
    };
    out.width = fit(out.width);
    out.height = fit(out.height);
    // A texture whose longer side is `limit` can have at most this many mips, 12 for 2048.
    out.mip_levels = std::min<std::uint32_t>(out.mip_levels, std::uint32_t(std::bit_width(limit)));
  }
  return out;
}

// Views a single level, since an attachment must be one mip, and a pass may sample one level of
// the chain while writing another only if the views do not overlap.
TextureView BloomTexture::mip_view(std::uint32_t level) const {
  gpu::TextureViewDescriptor desc;
  desc.base_mip_level = level;
  desc.mip_level_count = 1;
  return chain_texture.texture.create_view(desc);
}

// `mip` is the level being read and `max_mip` the index of the smallest one. Energy-conserving
// with intensity 0.2, boost 0.5, curvature 0.5 and no high pass, at t = 0.5: the curve gives 1 -
// 0.5^2 = 0.75, the boost 0.75 * 0.5 * 0.8 = 0.3, and the factor is 0.5.
float upsample_blend_factor(const Bloom& bloom, float mip, float max_mip) {
  // A chain of one mip has `max_mip` 0 and counts as t = 0.
  const float t = max_mip != 0.0f ? mip / max_mip : 0.0f;
  // Scales the boost to the room the intensity leaves below 1, so with both settings in 0 to 1 the
  // sum does not pass 1.
  const float m = bloom.composite_mode == BloomCompositeMode::EnergyConserving ? 1.0f - bloom.intensity : 1.0f;
  const float boost =
      (1.0f - std::pow(1.0f - t, 1.0f / (1.0f - bloom.low_frequency_boost_curvature))) * bloom.low_frequency_boost * m;
  // The high pass fades out the mips past the frequency f, over (f, 2f]. At f 0 or below it has
  // nothing to cut, as in the limit of a growing f; (t - f) / f would be 0 / 0 at t = 0 there.
  const float f = bloom.high_pass_frequency;
  // With f = 0.4 and t = 0.6 this is 0.5, which halves the factor below.
  const float hp = f > 0.0f && std::isfinite(f) ? std::clamp((t - f) / f, 0.0f, 1.0f) : 0.0f;
  const float factor = (bloom.intensity + boost) * (1.0f - hp);
  // The energy-conserving blend weighs the destination (the view's colour, or the next larger
  // mip) by 1 - factor: past 1 (an intensity above 1) that weight would go below zero and
  // subtract the picture from its bloom. The bloom then replaces it.
  if (bloom.composite_mode == BloomCompositeMode::EnergyConserving && factor > 1.0f) return 1.0f;
  // Finite settings far out of range (a curvature past 1, sums past f32's range) can still give
  // no number: such a pass adds nothing, rather than a blend constant the GPU refuses.
  if (!std::isfinite(factor)) return 0.0f;
  // Below zero (an intensity above 1 with a boost) the pass would subtract its bloom.
  return std::max(factor, 0.0f);
}

// Judges one axis, with `spacing` in input texels. One pipeline draws the whole pass, so a single
// output pixel that does not fit rules the short form out.
bool tent_fits_two_taps(float spacing, std::uint32_t in_size, std::uint32_t out_size) {
  // The taps' texels run from floor(q) to floor(q + 2 d) + 1, q being the first tap's position
  // less half a texel: four of them while frac(q) + 2 d < 3.
  constexpr double margin = 1e-3;
  const double d = spacing;
  // The negated comparison turns away NaN as well as negative spacings.
  if (!(d >= 0.0) || in_size == 0 || out_size == 0) return false;
  // A fraction is below 1, so up to here the sum stays under 3 for each pixel and the loop is not
  // needed. From 3 upwards, the next line, even a fraction of 0 fails.
  if (2.0 * d <= 2.0 - margin) return true;
  if (2.0 * d >= 3.0 - margin) return false;
  // In between it depends on where the pixels fall. From 4 texels to 8 pixels, d = 1.2 gives the
  // fractions 0.55 and 0.05 in turn, and 0.55 + 2.4 = 2.95 passes; with d = 1.3 the first pixel
  // already has 0.45 + 2.6 = 3.05 and fails.
  for (std::uint32_t x = 0; x < out_size; ++x) {
    const double q = (double(x) + 0.5) / double(out_size) * double(in_size) - d - 0.5;
    const double f = q - std::floor(q);
    // A q just above a whole number could round below it on the GPU, adding a fifth texel.
    if (f < margin || f + 2.0 * d > 3.0 - margin) return false;
  }
  return true;
}

// `uv_offset` is a share of the height, so the horizontal one is divided by the aspect. With
// offset 0.004, aspect 2 and a 1024x512 input, both spacings come to 2.048 texels. Both axes have
// to fit, as one pipeline handles them together.
bool tent_fits_two_taps(const Bloom& bloom, quorvel_math::UVec2 view, quorvel_math::UVec2 in, quorvel_math::UVec2 out) {
  const float aspect = float(view.x) / float(view.y);
  return tent_fits_two_taps(bloom.uv_offset / aspect * float(in.x), in.x, out.x) &&
         tent_fits_two_taps(bloom.uv_offset * float(in.y), in.y, out.y);
}

void prepare_bloom_textures(quorvel_ecs::Commands commands,
                            quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
                            quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, BloomTextureQuery views,
                            std::optional<quorvel_ecs::Res<BloomDownsamplingPipeline>> pipeline,
                            std::optional<quorvel_ecs::Res<BloomUpsamplingPipeline>> upsampling,
                            quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned) {
  // The chain is drawn to by the bloom pipelines, so its format has to be the one they were built
  // with. The constant stands in while that resource is absent.
  const gpu::TextureFormat format = pipeline ? (*pipeline)->texture_format : BLOOM_TEXTURE_FORMAT;
  const bool split = upsampling && (*upsampling)->split_final_tent;
  for (auto [entity, camera, bloom] : views) {
    if (!camera.physical_viewport_size) continue;
    // Only reports the excess; the clamping itself is done in `bloom_chain_size`.
    if (warned->check(entity.to_bits(), "max_mip_dimension", bloom.max_mip_dimension > MAX_MIP_DIMENSION)) {
      QUORVEL_WARN("quorvel_core_pipeline::bloom", "Camera ", entity.to_string(), "'s Bloom max_mip_dimension ",
                   bloom.max_mip_dimension, " is above ", MAX_MIP_DIMENSION, "; the chain is made ", MAX_MIP_DIMENSION,
                   " high.");
    }
    const BloomChainSize size = bloom_chain_size(*camera.physical_viewport_size, bloom.max_mip_dimension,
                                                 device->limits().max_texture_dimension_2d);
    gpu::TextureDescriptor desc;
    desc.label = "bloom_texture";
    desc.size = {size.width, size.height, 1};
    desc.mip_level_count = size.mip_levels;
    desc.sample_count = 1;
    desc.dimension = gpu::TextureDimension::D2;
    desc.format = format;
    desc.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING;
    auto chain = quorvel_render::view::view_texture(commands, *cache, *device, entity, desc, "bloom texture");
    if (!chain) continue;
    BloomTexture texture{std::move(*chain), size.mip_levels};
    const quorvel_math::UVec2 view = *camera.physical_viewport_size;
    // Asks about the final step only, from mip 0 to the view. The rows texture has the view's
    // width but mip 0's height, say 1920x512, so one pass widens the picture and the next
    // heightens it.
    if (split && !tent_fits_two_taps(bloom, view, {size.width, size.height}, view)) {
      desc.label = "bloom_final_rows";
      desc.size = {view.x, size.height, 1};
      desc.mip_level_count = 1;
      texture.final_rows =
          quorvel_render::view::view_texture(commands, *cache, *device, entity, desc, "bloom final rows texture");
      // The chain is not inserted on its own: this run gives a view both textures or neither.
      if (!texture.final_rows) continue;
    }
    commands.entity(entity).insert(std::tuple{std::move(texture)});
  }
}

namespace {
// The binding numbers 0, 1 and 2 have to match the layout passed in and the shader; the
// downsampling and the upsampling layout share this order.
BindGroup bloom_bind_group(const quorvel_render::renderer::RenderDevice& device, const char* label,
                           const quorvel_render::render_resource::BindGroupLayout& layout, const TextureView& view,
                           const quorvel_render::render_resource::Sampler& sampler, const gpu::BufferBinding& uniforms) {
  gpu::BindGroupDescriptor desc;
  desc.label = label;
  desc.layout = layout.gpu();
  desc.entries = {{0, view.gpu()}, {1, sampler.gpu()}, {2, uniforms}};
  return device.create_bind_group(desc);
}
}  // namespace

void prepare_bloom_bind_groups(quorvel_ecs::Commands commands,
                               quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                               quorvel_ecs::Res<BloomDownsamplingPipeline> downsampling,
                               quorvel_ecs::Res<BloomUpsamplingPipeline> upsampling,
                               quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const BloomTexture&>> views,
                               quorvel_ecs::Res<BloomUniformBuffer> uniforms) {
  for (auto [entity, texture] : views) {
    // Both stem from the view's `Bloom`, and the buffer is written in the set before.
    const auto binding = uniforms->binding();
    if (!binding) quorvel_utils::panic("the bloom uniform buffer does not exist on the GPU");
    // At least 1, as `bloom_chain_size` guarantees, so `n - 1` below cannot wrap.
    const std::uint32_t n = texture.mip_levels;
    BloomBindGroups groups;
    groups.downsample_bind_groups.reserve(n - 1);
    // The group at index mip - 1 reads level mip - 1 and serves the pass that writes level mip.
    // The pass into mip 0 reads the main texture, and its group is made in the node.
    for (std::uint32_t mip = 1; mip < n; ++mip) {
      groups.downsample_bind_groups.push_back(bloom_bind_group(*device, "bloom_downsampling_bind_group",
                                                               downsampling->bind_group_layout,
                                                               texture.mip_view(mip - 1), downsampling->sampler, *binding));
    }
    groups.upsample_bind_groups.reserve(n);
    // Stored from the smallest mip to the largest: with n = 4 the indices 0 to 3 read levels 3, 2,
    // 1, 0. Testing before decrementing lets the unsigned counter reach 0 and stop.
    for (std::uint32_t level = n; level-- > 0;) {
      groups.upsample_bind_groups.push_back(bloom_bind_group(*device, "bloom_upsampling_bind_group",
                                                             upsampling->bind_group_layout, texture.mip_view(level),
                                                             downsampling->sampler, *binding));
    }
    // For the second half of a split final pass, which reads the rows texture instead of mip 0.
    if (texture.final_rows) {
      groups.final_rows_bind_group =
          bloom_bind_group(*device, "bloom_upsampling_bind_group", upsampling->bind_group_layout,
                           texture.final_rows->default_view, downsampling->sampler, *binding);
    }
    // Handed on for the group the node builds itself.
    groups.sampler = downsampling->sampler;
    commands.entity(entity).insert(std::tuple{std::move(groups)});
  }
}

namespace {

gpu::Color grey(float f) {
  const double v = double(f);
  return gpu::Color{v, v, v, 1.0};
}

// One full-screen triangle in a pass of its own.
struct BloomPass {
  const char* label;
  gpu::RenderPassColorAttachment attachment;
  // Pipeline, group and viewport are borrowed, so they must outlive the drawing, also when a copy
  // of the pass is kept for later.
  const gpu::RenderPipeline* pipeline;
  const gpu::BindGroup* group;
  std::uint32_t offset;
  std::optional<gpu::Color> blend;
  // Null, or a pointer to an empty optional, leaves the viewport at the whole attachment.
  const std::optional<quorvel_render::camera::Viewport>* viewport = nullptr;
};

void draw(quorvel_render::renderer::RenderContext& render_context, const BloomPass& p) {
  gpu::RenderPassDescriptor desc;
  desc.label = p.label;
  desc.color_attachments.push_back(p.attachment);
  gpu::RenderPass pass = render_context.command_encoder().begin_render_pass(desc);
  const auto& recorder = render_context.diagnostic_recorder();
  quorvel_render::diagnostic::begin_pass_span(recorder, pass, p.label);
  pass.set_pipeline(*p.pipeline);
  // One uniform buffer serves all views; this dynamic offset selects the current view's entry.
  const std::uint32_t offsets[] = {p.offset};
  pass.set_bind_group(0, *p.group, offsets);
  if (p.viewport && *p.viewport) {
    const auto& v = **p.viewport;
    pass.set_viewport(float(v.physical_position.x), float(v.physical_position.y), float(v.physical_size.x),
                      float(v.physical_size.y), v.depth.start, v.depth.end);
  }
  if (p.blend) pass.set_blend_constant(*p.blend);
  // No vertex buffer is bound: the vertex shader makes the three corners from the vertex index.
  pass.draw(3, 1, 0, 0);
  // Has to come before `end`, as the span is closed on the pass itself.
  quorvel_render::diagnostic::end_pass_span(recorder, pass);
  pass.end();
}

// The clear value counts only with `Clear`, which suits passes that overwrite their target.
// Upsampling passes `Load`, because it blends onto what downsampling left in the mip.
gpu::RenderPassColorAttachment mip_attachment(const TextureView& view, gpu::LoadOp load) {
  gpu::RenderPassColorAttachment a;
  a.view = view.gpu();
  a.load = load;
  a.clear_value = {0, 0, 0, 0};
  a.store = gpu::StoreOp::Store;
  return a;
}

}  // namespace

quorvel_render::render_graph::NodeResult BloomNode::run(quorvel_render::render_graph::RenderGraphContext& graph,
                                                        quorvel_render::renderer::RenderContext& render_context,
                                                        quorvel_render::render_graph::ViewQueryItem<BloomNode> view,
                                                        const quorvel_ecs::World& world) const {
  const auto& [camera, target, texture, groups, uniform_index, bloom, up_ids, down_ids] = view;
  // An intensity of 0 switches bloom off as a whole, even with a low-frequency boost set.
  if (bloom.intensity == 0.0f) return {};
  using render_world::require;
  const auto& downsampling = require<BloomDownsamplingPipeline>(world);
  const auto& cache = require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(world);
  const auto& uniforms = require<BloomUniformBuffer>(world);
  const auto binding = uniforms.binding();
  const auto* first = cache.get_render_pipeline(down_ids.first_id);
  const auto* down = cache.get_render_pipeline(down_ids.main_id);
  const auto* up = cache.get_render_pipeline(up_ids.main_id);
  const auto* final_up = cache.get_render_pipeline(up_ids.final_id);
  // Until all four basic pipelines are there the view is drawn without bloom. The optional
  // variants further down have fallbacks and are not waited for.
  if (!binding || !first || !down || !up || !final_up) return {};

  const std::uint32_t n = texture.mip_levels;
  // The passes below index the groups by arithmetic on n, so a mismatch would read past the end or
  // bind the wrong mip.
  if (groups.downsample_bind_groups.size() != n - 1 || groups.upsample_bind_groups.size() != n) {
    quorvel_utils::panic("the bloom bind groups do not match the bloom texture's mip levels");
  }
  const std::uint32_t offset = uniform_index.index;
  gpu::CommandEncoder& encoder = render_context.command_encoder();
  // Popped at the end of the function, so no return may be added in between without closing the
  // group and the span.
  encoder.push_debug_group("bloom");
  const auto recorder = render_context.diagnostic_recorder();
  if (recorder) recorder->begin_span(quorvel_render::diagnostic::SpanKind::CommandEncoder, "bloom");

  {
    gpu::BindGroupDescriptor desc;
    desc.label = "bloom_downsampling_first_bind_group";
    desc.layout = downsampling.bind_group_layout.gpu();
    // Reads whichever main texture is current when the node runs, so this group is not prepared
    // ahead with the others.
    desc.entries = {{0, target.current_main_texture_view().gpu()}, {1, groups.sampler.gpu()}, {2, *binding}};
    const BindGroup group = render_context.render_device().create_bind_group(desc);
    draw(render_context, {"bloom_downsampling_first_pass", mip_attachment(texture.mip_view(0), gpu::LoadOp::Clear),
                          &first->gpu(), &group.gpu(), offset, std::nullopt});
  }
  const auto size0 = texture.chain_texture.texture.size();
  // Follows the rule for mip sizes, halving with rounding down but never below 1: level 7 of
  // 910x512 is 7x4.
  auto mip_size = [&](std::uint32_t level) {
    return quorvel_math::UVec2{std::max<std::uint32_t>(1, size0.width >> level),
                               std::max<std::uint32_t>(1, size0.height >> level)};
  };
  const auto* down_shared = down_ids.main_shared_id ? cache.get_render_pipeline(*down_ids.main_shared_id) : nullptr;
  for (std::uint32_t mip = 1; mip < n; ++mip) {
    const quorvel_math::UVec2 in = mip_size(mip - 1), out = mip_size(mip);
    // False when a side was odd: 910 to 455 halves exactly, but 455 to 227 does not, as 2 * 227 =
    // 454. Such a step takes the general pipeline.
    const bool halves = in.x == 2 * out.x && in.y == 2 * out.y;
    draw(render_context, {"bloom_downsampling_pass", mip_attachment(texture.mip_view(mip), gpu::LoadOp::Clear),
                          &(halves && down_shared ? down_shared : down)->gpu(),
                          &groups.downsample_bind_groups[mip - 1].gpu(), offset, std::nullopt});
  }
  // Where the tent's taps lie close enough together, its four-tap form (same result, fewer
  // samples) is drawn, once its pipeline is ready.
  const auto* up_two = up_ids.main_two_taps_id ? cache.get_render_pipeline(*up_ids.main_two_taps_id) : nullptr;
  const auto* final_up_two = up_ids.final_two_taps_id ? cache.get_render_pipeline(*up_ids.final_two_taps_id) : nullptr;
  auto pick = [&](const auto* plain, const auto* two, std::uint32_t read, quorvel_math::UVec2 out) {
    // The plain pipeline is valid for any spacing, so it is the answer whenever the short form is
    // absent or cannot be judged.
    if (!two || !camera.physical_viewport_size) return plain;
    return tent_fits_two_taps(bloom, *camera.physical_viewport_size, mip_size(read), out) ? two : plain;
  };
  const float max_mip = float(n - 1);
  // Goes from the smallest mip up, so each level already holds the blended sum of those below it
  // when it is read. Index n - mip - 1 undoes the storing order: with n = 4, mip 3 is at 0. A
  // chain of one mip skips the loop.
  for (std::uint32_t mip = n - 1; mip >= 1; --mip) {
    draw(render_context, {"bloom_upsampling_pass", mip_attachment(texture.mip_view(mip - 1), gpu::LoadOp::Load),
                          &pick(up, up_two, mip, mip_size(mip - 1))->gpu(),
                          &groups.upsample_bind_groups[n - mip - 1].gpu(), offset,
                          grey(upsample_blend_factor(bloom, float(mip), max_mip))});
  }
  const auto* final_pipeline =
      camera.physical_viewport_size ? pick(final_up, final_up_two, 0, *camera.physical_viewport_size) : final_up;
  // The last group stored, which reads mip 0.
  const gpu::BindGroup* final_group = &groups.upsample_bind_groups[n - 1].gpu();
  // A tent the four taps cannot give goes in halves where the rows texture was made for it.
  const auto* rows = up_ids.final_rows_id ? cache.get_render_pipeline(*up_ids.final_rows_id) : nullptr;
  const auto* columns = up_ids.final_columns_id ? cache.get_render_pipeline(*up_ids.final_columns_id) : nullptr;
  // Still being `final_up` means the four-tap form was not chosen. If a pipeline, the texture or
  // its group is absent, the plain final pass does the whole tent at once.
  if (final_pipeline == final_up && rows && columns && texture.final_rows && groups.final_rows_bind_group) {
    // Overwrites its target without a blend factor; only the columns pass applies it, or the bloom
    // would be weighed twice.
    draw(render_context, {"bloom_upsampling_final_rows_pass",
                          mip_attachment(texture.final_rows->default_view, gpu::LoadOp::Clear), &rows->gpu(),
                          final_group, offset, std::nullopt});
    final_pipeline = columns;
    final_group = &groups.final_rows_bind_group->gpu();
  }
  // At mip 0 neither boost nor high pass has an effect for finite settings, so the factor is the
  // intensity, within the limits `upsample_blend_factor` sets.
  const BloomPass final_pass{FINAL_PASS_LABEL.data(),
                             target.get_single_sample_color_attachment(),
                             &final_pipeline->gpu(),
                             final_group,
                             offset,
                             grey(upsample_blend_factor(bloom, 0.0f, max_mip)),
                             &camera.viewport};
  // The columns may go into the tonemapping pass instead: it takes this write if it is the next
  // to read the main texture, and anything else that reads or writes it first draws it here.
  const auto& upsampling = require<BloomUpsamplingPipeline>(world);
  // A viewport over the whole target (the show's camera keeps one that follows the window) is
  // folded as well.
  if (final_pipeline == columns && upsampling.fold_final_columns && idle_view::covers_whole_target(camera)) {
    quorvel_render::view::view_target::DeferredWrite write;
    write.view = graph.view_entity();
    // Copies the pass but holds the render context by pointer, so the write has to be drawn while
    // that context is alive.
    write.record = [context = &render_context, final_pass] { draw(*context, final_pass); };
    write.output_label = std::string(FINAL_PASS_LABEL);
    // Passed along with the offset so that a pass taking over this write can bind the same inputs.
    write.bind_group = *final_group;
    write.dynamic_offsets = {offset};
    target.defer_write(std::move(write));
  } else {
    draw(render_context, final_pass);
  }

  if (recorder) recorder->end_span();
  encoder.pop_debug_group();
  return {};
}

namespace {
using quorvel_ecs::reflect::component::register_component_ops;
}  // namespace

void BloomPlugin::build(quorvel_app::App& app) {
  using quorvel_render::render_resource::shader::internal_shader_id;
  quorvel_render::render_resource::shader::load_internal_shader(
      app, internal_shader_id(BLOOM_SHADER_HANDLE), "engine/quorvel_core_pipeline/bloom/bloom.cpp", "bloom.wgsl",
      BLOOM_WGSL);
  app.register_type<Bloom>().register_type_with(&register_component_ops<Bloom>);
  app.register_type<BloomPrefilter>();
  app.register_type<BloomCompositeMode>();
  // Copies `Bloom` into the render world, where the preparing systems and the node find it.
  app.add_plugins(quorvel_render::ExtractComponentPlugin<Bloom>{});
  // Last, so the extraction right after it sees what it decided about this frame's settings.
  app.add_systems(quorvel_app::main_schedule::Last{},
                  quorvel_ecs::system::make_system<&settings::keep_last_good_bloom>());
  app.add_plugins(quorvel_render::render_resource::UniformComponentPlugin<BloomUniforms>{});

  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app only the types, the extraction and the settings check are set up.
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  if (!world.contains_resource<SpecializedBloomDownsamplingPipelines>()) {
    world.insert_resource(SpecializedBloomDownsamplingPipelines{});
  }
  if (!world.contains_resource<SpecializedBloomUpsamplingPipelines>()) {
    world.insert_resource(SpecializedBloomUpsamplingPipelines{});
  }
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_render::RenderSystemSet;
  using Set = RenderSystemSet::Value;
  // The sets carry the order: pipelines in `Prepare`, textures in `PrepareResources`, and bind
  // groups, which need both, in `PrepareBindGroups`.
  render->add_systems(quorvel_render::Render{}, SystemConfigs(make_system<&downsampling_pipeline::prepare_downsampling_pipeline>())
                                                    .in_set(RenderSystemSet(Set::Prepare)));
  render->add_systems(quorvel_render::Render{}, SystemConfigs(make_system<&upsampling_pipeline::prepare_upsampling_pipeline>())
                                                    .in_set(RenderSystemSet(Set::Prepare)));
  render->add_systems(quorvel_render::Render{},
                      SystemConfigs(make_system<&prepare_bloom_textures>()).in_set(RenderSystemSet(Set::PrepareResources)));
  render->add_systems(quorvel_render::Render{}, SystemConfigs(make_system<&prepare_bloom_bind_groups>())
                                                    .in_set(RenderSystemSet(Set::PrepareBindGroups)));

  namespace rg = quorvel_render::render_graph;
  using core_3d::labels::Core3d;
  using core_3d::labels::node_3d;
  using Node3d = core_3d::labels::Core3dNodeLabel::Value;
  // The node goes in before the edges that name it.
  rg::add_render_graph_node<rg::ViewNodeRunner<BloomNode>>(*render, Core3d{}.intern(), node_3d(Node3d::Bloom));
  // Bloom must see the finished main pass and add its light before tonemapping compresses the
  // range. The 2D graph below gets the same order.
  rg::add_render_graph_edges(*render, Core3d{}.intern(),
                             {node_3d(Node3d::EndMainPass), node_3d(Node3d::Bloom), node_3d(Node3d::Tonemapping)});
  using core_2d::Core2d;
  using core_2d::node_2d;
  using core_2d::Node2d;
  rg::add_render_graph_node<rg::ViewNodeRunner<BloomNode>>(*render, Core2d{}.intern(), node_2d(Node2d::Bloom));
  rg::add_render_graph_edges(*render, Core2d{}.intern(),
                             {node_2d(Node2d::EndMainPass), node_2d(Node2d::Bloom), node_2d(Node2d::Tonemapping)});
}

void BloomPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render) return;
  quorvel_ecs::World& world = render->world();
  // Left to `finish` because these are built from what the render world holds by then; ones
  // already present are kept.
  if (!world.contains_resource<BloomDownsamplingPipeline>()) {
    world.insert_resource(BloomDownsamplingPipeline::from_world(world));
  }
  if (!world.contains_resource<BloomUpsamplingPipeline>()) {
    world.insert_resource(BloomUpsamplingPipeline::from_world(world));
  }
}

}  // namespace quorvel_core_pipeline::bloom
