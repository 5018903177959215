/*
 * Turns a storage buffer asset into its GPU buffer and registers both sides with the app.
 * `prepare` only unwraps the device and passes the asset on to `create`, which does the work and
 * can also be called directly with a device.
 */
#include "quorvel_render/storage.hpp"

#include <span>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_render::storage {

quorvel_utils::Result<GpuShaderStorageBuffer, render_asset::PrepareError<ShaderStorageBuffer>>
GpuShaderStorageBuffer::prepare(ShaderStorageBuffer&& source, PrepareParams& params) {
  return create(std::move(source), *std::get<0>(params));
}

GpuShaderStorageBuffer GpuShaderStorageBuffer::create(ShaderStorageBuffer&& source,
                                                      const renderer::RenderDevice& device) {
  const BufferDescriptor& d = source.buffer_description;
  std::string label(d.label.value_or(""));
  // Present bytes decide the buffer's size, so the description's `size` and `mapped_at_creation`
  // go unused here; bytes that are present but empty also take this branch.
  if (source.data) {
    auto bytes = std::as_bytes(std::span(*source.data));
    // The GPU layer rounds the size up to 4; the recorded size is the buffer's own.
    gpu::Buffer made = device.gpu().create_buffer_init(std::move(label), bytes, d.usage);
    std::uint64_t size = made.size();
    // `bytes` is a view into this vector, so it may be released only after the buffer has been
    // created from it.
    source.data.reset();
    return GpuShaderStorageBuffer{render_resource::Buffer(std::move(made), size)};
  }
  return GpuShaderStorageBuffer{device.create_buffer({std::move(label), d.size, d.usage, d.mapped_at_creation})};
}

void StoragePlugin::build(quorvel_app::App& app) {
  app.add_plugins(render_asset::RenderAssetPlugin<GpuShaderStorageBuffer>{});
  app.register_type<ShaderStorageBuffer>();
  quorvel_asset::init_asset<ShaderStorageBuffer>(app);
  quorvel_asset::reflect::register_reflected_asset<ShaderStorageBuffer>(app);
}

}  // namespace quorvel_render::storage
