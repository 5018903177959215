/*
 * Turns an image into a texture, a view and a sampler, judging its descriptors and data first so
 * that a bad image comes back as a readable reason. `prepare` unpacks the system parameters and
 * hands over to `create`, which checks texture, view, sampler and data in that order and only then
 * makes GPU objects. Whether the format can be written is settled at the start, and that one
 * answer steers the usage flags, the data check and the way the texture is made.
 */
#include "quorvel_render/texture/gpu_image.hpp"

#include <algorithm>

#include "gpu/validation.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_render::texture::gpu_image {

namespace {

// Whether queue writes can fill every level: the GPU layer writes no depth aspect but that of
// Depth16Unorm, no combined depth-stencil texture as a whole and no multisampled texture.
bool takes_writes(const gpu::TextureDescriptor& desc) {
  if (desc.sample_count != 1) return false;
  if (!gpu::block_copy_size(desc.format, gpu::TextureAspect::All)) return false;
  // A copy size alone does not settle it for depth, so depth formats are turned down here with one
  // exception; colour formats pass on the first half.
  return !gpu::format_info(desc.format).has_depth || desc.format == gpu::TextureFormat::Depth16Unorm;
}

std::string texture_text(const gpu::TextureDescriptor& desc) {
  return quorvel_utils::concat(desc.size.width, " x ", desc.size.height, " x ", desc.size.depth_or_array_layers, " ",
                               gpu::format_info(desc.format).name);
}

// Tested against the view's resolved format: StencilOnly on a colour format gives false. The plane
// aspects give false whatever the format, so `create` refuses a view that asks for one.
bool aspect_selects(gpu::TextureFormat format, gpu::TextureAspect aspect) {
  const gpu::FormatInfo& info = gpu::format_info(format);
  switch (aspect) {
    case gpu::TextureAspect::All: return true;
    case gpu::TextureAspect::DepthOnly: return info.has_depth;
    case gpu::TextureAspect::StencilOnly: return info.has_stencil;
    case gpu::TextureAspect::Plane0:
    case gpu::TextureAspect::Plane1: return false;
  }
  return false;
}

}  // namespace

// The total is overwritten by each entry, not summed, so it is the end of the last one and relies
// on the plan listing uploads by rising offset. With offsets 0, 64 and 80 and sizes 64, 16 and 4
// it ends as 80 + 4 = 84; an empty plan gives 0.
std::size_t required_data_length(const gpu::TextureDescriptor& descriptor) {
  std::size_t total = 0;
  for (const renderer::MipUpload& m : renderer::texture_upload_plan(descriptor)) total = m.offset + m.size;
  return total;
}

// Although `image` comes in as an rvalue, it is moved from only just before the successful return,
// so after an error the caller's image still holds its data.
quorvel_utils::Result<GpuImage, std::string> GpuImage::create(Image&& image, const renderer::RenderDevice& device,
                                                              const renderer::RenderQueue& queue,
                                                              const DefaultImageSampler& default_sampler,
                                                              const gpu::Adapter* adapter) {
  using quorvel_utils::concat;
  using quorvel_utils::Err;
  const gpu::TextureDescriptor& desc = image.texture_descriptor;
  const bool upload = takes_writes(desc);
  // Validation has to judge the usage the upload needs, so the flag goes on a copy and the image's
  // own descriptor stays as it was given.
  gpu::TextureDescriptor made = desc;
  if (upload) made.usage = made.usage | gpu::TextureUsages::COPY_DST;
  // Without the adapter every usage and sample count passes here and the layer judges them.
  const gpu::TextureFormatFeatures formats =
      adapter ? adapter->get_texture_format_features(desc.format)
              : gpu::TextureFormatFeatures{~gpu::TextureUsages{}, ~gpu::TextureFormatFeatureFlags{}};
  if (auto r = gpu::validation::texture_descriptor(made, formats, device.features(), device.limits()); r.is_err())
    return Err(concat("its texture (", texture_text(desc), ") cannot be made: ", r.error().message));
  const gpu::TextureViewDescriptor view = image.texture_view_descriptor.value_or(gpu::TextureViewDescriptor{});
  // The resolved view has its format and dimension filled in; the aspect test and the view facts
  // below read those rather than the optional fields of `view`.
  auto resolved = gpu::validation::texture_view(made, view);
  if (resolved.is_err()) return Err(concat("its texture view cannot be made: ", resolved.error().message));
  if (!aspect_selects(resolved.value().format, view.aspect))
    return Err(concat("its texture view cannot be made: the aspect selects nothing of format ",
                      gpu::format_info(resolved.value().format).name));
  // Staying empty means the image chose the default, which later selects the shared sampler and
  // leaves `comparison_sampler` false.
  std::optional<gpu::SamplerDescriptor> own_sampler;
  if (!image.sampler.is_default()) {
    own_sampler = image.sampler.descriptor->to_sampler_descriptor();
    if (auto r = gpu::validation::sampler_descriptor(*own_sampler, device.features()); r.is_err())
      return Err(concat("its sampler cannot be made: ", r.error().message));
  }
  // Only data that is too short is refused: where 84 bytes are needed, 83 fail and 100 pass.
  if (upload) {
    const std::size_t needed = required_data_length(desc);
    if (image.data.size() < needed)
      return Err(concat("its data of ", image.data.size(), " bytes is shorter than the ", needed,
                        " bytes its levels and layers need"));
  } else if (std::any_of(image.data.begin(), image.data.end(), [](std::uint8_t b) { return b != 0; })) {
    // Such a texture starts cleared, so empty or zeroed data is what it holds anyway.
    return Err(concat("its data cannot be uploaded: ",
                      desc.sample_count != 1 ? std::string("a multisampled texture")
                                             : concat("format ", gpu::format_info(desc.format).name),
                      " cannot be written; give it empty or zeroed data"));
  }

  GpuImage out;
  {
    // What passes the checks above may still be more than the device holds.
    renderer::RefusalScope refusal(device);
    // The second branch may use `made` freely, since without an upload no flag was added and it
    // equals `desc`.
    out.texture = upload ? device.create_texture_with_data(queue, desc, std::as_bytes(std::span(image.data)))
                         : device.create_texture(made);
    if (std::optional<gpu::Error> refused = refusal.end())
      return Err(concat("its texture (", texture_text(desc), ") was refused by the device: ", refused->message));
  }
  out.texture_view = out.texture.create_view(view);
  out.sampler = own_sampler ? device.create_sampler(*own_sampler) : default_sampler.get();
  out.texture_format = desc.format;
  out.size = {desc.size.width, desc.size.height};
  out.mip_level_count = desc.mip_level_count;
  // Recorded only when it differs, because `sampled()` falls back to the texture's format. An
  // Rgba8UnormSrgb texture viewed as Rgba8Unorm stores Rgba8Unorm here; viewed as itself it stores
  // nothing.
  if (resolved.value().format != desc.format) out.view_facts.format = resolved.value().format;
  out.view_facts.dimension = resolved.value().dimension;
  out.view_facts.aspect = view.aspect;
  out.view_facts.sample_count = desc.sample_count;
  out.view_facts.comparison_sampler = own_sampler && own_sampler->compare.has_value();
  // Takes the image over so that its data is released on return. `desc` refers into `image`, so
  // nothing may read it after this line.
  Image released = std::move(image);
  return out;
}

quorvel_utils::Result<GpuImage, render_asset::PrepareError<Image>> GpuImage::prepare(Image&& image,
                                                                                     PrepareParams& params) {
  auto& [device, queue, sampler, adapter] = params;
  // A missing adapter resource is passed on as null, which makes `create` skip the format
  // capabilities. Any reason `create` gives becomes a `Refused` error, not a request to try again.
  auto out = create(std::move(image), *device, *queue, *sampler, adapter ? &(*adapter)->adapter : nullptr);
  if (out.is_err()) return quorvel_utils::Err(render_asset::PrepareError<Image>::Refused(std::move(out.error())));
  return std::move(out.value());
}

}  // namespace quorvel_render::texture::gpu_image
