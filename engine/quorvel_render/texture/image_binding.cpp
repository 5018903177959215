/*
 * Tests a prepared image against the layout entries it would be bound at, and keeps a lasting
 * fault from filling the log. `mismatch` hands the image's view facts to the shared bind group
 * check and returns the text of the first broken rule, which can serve as the message for
 * `ReportedOnce::report`. `report` marks an item as seen and `sweep` lowers the marks, so `sweep`
 * belongs after all reports of a pass.
 */
#include "quorvel_render/texture/image_binding.hpp"

#include <iterator>

#include "quorvel_render/render_resource/as_bind_group.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_render::texture::image_binding {

namespace {
// The views point at string literals, so they stay valid after the call.
std::string_view accepted_text(gpu::TextureSampleType type) {
  switch (type) {
    case gpu::TextureSampleType::Float: return "[Float { filterable: true }]";
    case gpu::TextureSampleType::UnfilterableFloat:
      return "[Float { filterable: true }, Float { filterable: false }, Depth]";
    case gpu::TextureSampleType::Depth: return "[Depth]";
    case gpu::TextureSampleType::Sint: return "[Sint]";
    case gpu::TextureSampleType::Uint: return "[Uint]";
  }
  return "[]";
}
}  // namespace

std::optional<std::string> mismatch(const gpu_image::GpuImage& image, const gpu::BindGroupLayoutEntry& texture_entry,
                                    const gpu::BindGroupLayoutEntry* sampler_entry, gpu::Features features) {
  const render_resource::as_bind_group::SampledTexture sampled = image.sampled();
  // Without its own sampler bound, the image's sampler breaks nothing here, and a sample type
  // that does not fit is the texture binding's fault.
  gpu::BindGroupLayoutEntry unbound = texture_entry;
  // The sampler kind is taken from the image itself, so the entry and the sampler agree whichever
  // kind it is.
  unbound.sampler.type =
      sampled.comparison_sampler ? gpu::SamplerBindingType::Comparison : gpu::SamplerBindingType::Filtering;
  auto error = render_resource::as_bind_group::check_sampled_texture(
      texture_entry, sampler_entry ? *sampler_entry : unbound, sampled, features,
      accepted_text(texture_entry.texture.sample_type));
  if (!error) return std::nullopt;
  return error->display_format();
}

void ReportedOnce::report(const std::string& item, const std::string& message) {
  auto [it, fresh] = entries_.try_emplace(item);
  // Marked before the early return: a silent repeat must count as reported too, or `sweep` would
  // forget the item and the next pass would log it again.
  it->second.reported_this_pass = true;
  // `fresh` is tested as well because a new entry starts with an empty message, which would equal
  // an empty `message` and hide the first report.
  if (!fresh && it->second.message == message) return;
  it->second.message = message;
  QUORVEL_ERROR("quorvel_render::texture::image_binding", item, " is left out: its image cannot be bound there. ",
                message);
}

void ReportedOnce::sweep() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // An item reported in pass 1 has its mark lowered by that sweep; if pass 2 stays silent, the
    // second sweep erases it, and a failure in pass 3 is logged anew.
    if (!it->second.reported_this_pass) {
      it = entries_.erase(it);
    } else {
      it->second.reported_this_pass = false;
      ++it;
    }
  }
}

}  // namespace quorvel_render::texture::image_binding
