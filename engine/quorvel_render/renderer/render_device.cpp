/*
 * Creates GPU objects and wraps them in the renderer's resource types, collects device errors over
 * a stretch of code, and uploads texture contents. A texture upload first works out a plan, one
 * entry per layer and mip with its place in tightly packed data, and then issues one queue write
 * per entry. `RefusalScope` depends on its error scopes being popped in the reverse of the order
 * they were pushed.
 */
#include "quorvel_render/renderer/render_device.hpp"

#include <algorithm>

#include "quorvel_utils/panic.hpp"

namespace quorvel_render::renderer {

Buffer RenderDevice::create_buffer(const gpu::BufferDescriptor& desc) const {
  return Buffer(device_.create_buffer(desc), desc.size);
}

Buffer RenderDevice::create_buffer_with_data(std::string label, std::span<const std::byte> contents,
                                             gpu::BufferUsages usage) const {
  // The GPU layer pads the contents to a multiple of 4; the recorded size is the buffer's own.
  gpu::Buffer buffer = device_.create_buffer_init(std::move(label), contents, usage);
  const std::uint64_t size = buffer.size();
  return Buffer(std::move(buffer), size);
}

Texture RenderDevice::create_texture(const gpu::TextureDescriptor& desc) const {
  return Texture(device_.create_texture(desc));
}

RefusalScope::RefusalScope(const RenderDevice& device) : device_(device.gpu()) {
  // Error scopes form a stack, so pushing validation first and out of memory last means `end` gets
  // out of memory from its first pop.
  device_.push_error_scope(gpu::ErrorFilter::Validation);
  device_.push_error_scope(gpu::ErrorFilter::Internal);
  device_.push_error_scope(gpu::ErrorFilter::OutOfMemory);
}

RefusalScope::~RefusalScope() { (void)end(); }

std::optional<gpu::Error> RefusalScope::end() {
  // Makes a second call harmless, such as the destructor's after an explicit `end`: it returns
  // nothing and pops no scope that belongs to an enclosing one.
  if (!open_) return std::nullopt;
  open_ = false;
  std::optional<gpu::Error> out_of_memory = device_.pop_error_scope();
  std::optional<gpu::Error> internal = device_.pop_error_scope();
  std::optional<gpu::Error> validation = device_.pop_error_scope();
  // All three scopes are popped before one error is chosen, so the stack is balanced even when the
  // first pop already gave an error.
  return out_of_memory ? out_of_memory : internal ? internal : validation;
}

std::vector<MipUpload> texture_upload_plan(const gpu::TextureDescriptor& desc) {
  const gpu::FormatInfo& info = gpu::format_info(desc.format);
  // A format without a single copy size for all its aspects is planned with 4 bytes per block.
  std::uint32_t block_size = gpu::block_copy_size(desc.format, gpu::TextureAspect::All).value_or(4);
  std::uint32_t bw = std::max(info.block_width, 1u), bh = std::max(info.block_height, 1u);
  // Only 2D textures repeat the mip chain per layer. For 3D the same field is a depth, which
  // shrinks with each mip and is counted in `d` instead.
  std::uint32_t layers = desc.dimension == gpu::TextureDimension::D2 ? desc.size.depth_or_array_layers : 1;
  std::vector<MipUpload> plan;
  std::size_t offset = 0;
  for (std::uint32_t layer = 0; layer < layers; ++layer) {
    for (std::uint32_t mip = 0; mip < desc.mip_level_count; ++mip) {
      std::uint32_t w = std::max(desc.size.width >> mip, 1u);
      std::uint32_t h = desc.dimension == gpu::TextureDimension::D1 ? 1 : std::max(desc.size.height >> mip, 1u);
      std::uint32_t d =
          desc.dimension == gpu::TextureDimension::D3 ? std::max(desc.size.depth_or_array_layers >> mip, 1u) : 1;
      // Sizes round up to whole blocks. With 4x4 blocks of 16 bytes, a 10x10 mip 0 becomes 12x12:
      // 48 bytes per row, 3 rows, 144 bytes. Mip 1 is 5x5, becomes 8x8 and takes 64 bytes from
      // offset 144, so mip 2 starts at 208.
      gpu::Extent3d physical{(w + bw - 1) / bw * bw, (h + bh - 1) / bh * bh, d};
      std::uint32_t bytes_per_row = physical.width / bw * block_size;
      std::uint32_t rows = physical.height / bh;
      std::size_t size = std::size_t(bytes_per_row) * rows * d;
      plan.push_back({layer, mip, offset, size, bytes_per_row, rows, physical});
      offset += size;
    }
  }
  return plan;
}

Texture RenderDevice::create_texture_with_data(const RenderQueue& queue, const gpu::TextureDescriptor& desc,
                                               std::span<const std::byte> data) const {
  gpu::TextureDescriptor with_dst = desc;
  with_dst.usage = with_dst.usage | gpu::TextureUsages::COPY_DST;
  gpu::Texture texture = device_.create_texture(with_dst);
  if (!texture.valid()) return Texture(std::move(texture));
  for (const MipUpload& m : texture_upload_plan(desc)) {
    // Data shorter than the plan panics at the first mip that does not fit, after the earlier ones
    // were handed to the queue; bytes beyond the last mip are ignored.
    if (m.offset + m.size > data.size()) quorvel_utils::panic("range end index out of range for slice");
    queue.gpu().write_texture({texture, m.mip, {0, 0, m.layer}, gpu::TextureAspect::All},
                              data.subspan(m.offset, m.size), {0, m.bytes_per_row, m.rows}, m.physical);
  }
  return Texture(std::move(texture));
}

Sampler RenderDevice::create_sampler(const gpu::SamplerDescriptor& desc) const {
  return Sampler(device_.create_sampler(desc));
}
BindGroupLayout RenderDevice::create_bind_group_layout(const gpu::BindGroupLayoutDescriptor& desc) const {
  return BindGroupLayout(device_.create_bind_group_layout(desc));
}
BindGroup RenderDevice::create_bind_group(const gpu::BindGroupDescriptor& desc) const {
  return BindGroup(device_.create_bind_group(desc));
}
RenderPipeline RenderDevice::create_render_pipeline(const gpu::RenderPipelineDescriptor& desc) const {
  return RenderPipeline(device_.create_render_pipeline(desc));
}
ComputePipeline RenderDevice::create_compute_pipeline(const gpu::ComputePipelineDescriptor& desc) const {
  return ComputePipeline(device_.create_compute_pipeline(desc));
}

}  // namespace quorvel_render::renderer
