#pragma once
// Shader storage buffers: a main-world asset with optional initial bytes and the description
// of its GPU buffer, and its render asset, a GPU buffer made anew whenever the asset changes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/render_asset.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::storage {

using quorvel_asset::render_asset::RenderAssetUsages;

struct BufferDescriptor {
  // Text that lives for the whole run; copies share it.
  std::optional<std::string_view> label;
  std::uint64_t size = 0;
  gpu::BufferUsages usage = gpu::BufferUsages::STORAGE;
  bool mapped_at_creation = false;
  bool operator==(const BufferDescriptor&) const = default;
};

struct ShaderStorageBuffer {
  std::optional<std::vector<std::uint8_t>> data;
  BufferDescriptor buffer_description;
  RenderAssetUsages asset_usage = RenderAssetUsages::all();
  bool operator==(const ShaderStorageBuffer&) const = default;
};

struct GpuShaderStorageBuffer {
  using Source = ShaderStorageBuffer;

  render_resource::Buffer buffer;

  static RenderAssetUsages asset_usage(const ShaderStorageBuffer& source) { return source.asset_usage; }
  // Not budgeted: every changed buffer is made in its frame.
  static std::optional<std::size_t> byte_length(const ShaderStorageBuffer&) { return std::nullopt; }
  using PrepareParams = std::tuple<quorvel_ecs::Res<renderer::RenderDevice>>;
  static quorvel_utils::Result<GpuShaderStorageBuffer, render_asset::PrepareError<ShaderStorageBuffer>> prepare(
      ShaderStorageBuffer&& source, PrepareParams& params);
  // With bytes: a buffer holding them, its size rounded up to 4; without: the description.
  static GpuShaderStorageBuffer create(ShaderStorageBuffer&& source, const renderer::RenderDevice& device);
};

class StoragePlugin final : public quorvel_app::PluginBase<StoragePlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

}  // namespace quorvel_render::storage

QUORVEL_TYPE(quorvel_render::storage::BufferDescriptor);
QUORVEL_REFLECT_OPAQUE(quorvel_render::storage::ShaderStorageBuffer);
QUORVEL_REFLECT_DEFAULT(quorvel_render::storage::ShaderStorageBuffer);
QUORVEL_TYPE(quorvel_render::storage::GpuShaderStorageBuffer);
QUORVEL_TYPE(quorvel_render::storage::StoragePlugin);

namespace quorvel_render {
using storage::GpuShaderStorageBuffer;
using storage::ShaderStorageBuffer;
using storage::StoragePlugin;
}  // namespace quorvel_render
