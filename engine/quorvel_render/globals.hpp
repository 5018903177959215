#pragma once
// The per-frame globals uniform: seconds since start-up (wrapping after one period), the last
// frame's delta and the frame count, copied from the main world at extraction.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_time/time.hpp"

namespace quorvel_render::globals {

// The WGSL struct `Globals` of the globals module (without the padding a shader def adds).
inline constexpr render_resource::gpu_record::Field GLOBALS_FIELDS[] = {
    {"time", render_resource::gpu_record::Type::F32},
    {"delta_time", render_resource::gpu_record::Type::F32},
    {"frame_count", render_resource::gpu_record::Type::U32},
};
inline constexpr render_resource::gpu_record::Record GLOBALS_RECORD{"Globals", GLOBALS_FIELDS};

struct GlobalsUniform {
  float time = 0.0f;
  float delta_time = 0.0f;
  std::uint32_t frame_count = 0;
  bool operator==(const GlobalsUniform&) const = default;
  // Its 12 bytes in the uniform layout.
  void encode(std::vector<std::byte>& out) const;
};

struct GlobalsBuffer {
  GlobalsUniform value;
  std::vector<std::byte> scratch;
  std::optional<render_resource::Buffer> buffer;
  std::optional<std::string> label;
  bool changed = false;
  gpu::BufferUsages usage = gpu::BufferUsages::COPY_DST | gpu::BufferUsages::UNIFORM;
};

// The shader module other shaders import as `quorvel_render::globals`.
extern const std::string_view GLOBALS_WGSL;
// Its fixed built-in asset id, 00000000-0000-0000-f8c1-12d9eaf800bf.
inline constexpr std::uint64_t GLOBALS_TYPE_HANDLE = 17924628719070609599ull;

class GlobalsPlugin final : public quorvel_app::PluginBase<GlobalsPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

void extract_frame_count(quorvel_ecs::Commands commands,
                         Extract<quorvel_ecs::Res<quorvel_core::FrameCount>> frame_count);
void extract_time(quorvel_ecs::Commands commands, Extract<quorvel_ecs::Res<quorvel_time::Time<>>> time);
void prepare_globals_buffer(quorvel_ecs::Res<renderer::RenderDevice> device,
                            quorvel_ecs::Res<renderer::RenderQueue> queue, quorvel_ecs::ResMut<GlobalsBuffer> globals,
                            quorvel_ecs::Res<quorvel_time::Time<>> time,
                            quorvel_ecs::Res<quorvel_core::FrameCount> frame_count);

}  // namespace quorvel_render::globals

QUORVEL_REFLECT(quorvel_render::globals::GlobalsUniform, time, delta_time, frame_count);
QUORVEL_REFLECT_DEFAULT(quorvel_render::globals::GlobalsUniform);
QUORVEL_TYPE(quorvel_render::globals::GlobalsBuffer);
QUORVEL_TYPE(quorvel_render::globals::GlobalsPlugin);
QUORVEL_SYSTEM(quorvel_render::globals::extract_frame_count);
QUORVEL_SYSTEM(quorvel_render::globals::extract_time);
QUORVEL_SYSTEM(quorvel_render::globals::prepare_globals_buffer);
