#pragma once
// The fog record of every view, in one dynamic uniform buffer the mesh view bind group binds;
// a view without fog gets the all-zero record, whose mode is off.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_pbr/fog.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::render::fog {

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;
// The WGSL struct `Fog` of the mesh view types.
inline constexpr Field FOG_FIELDS[] = {
    {"base_color", T::Vec4}, {"directional_light_color", T::Vec4}, {"be", T::Vec3},
    {"directional_light_exponent", T::F32}, {"bi", T::Vec3}, {"mode", T::U32},
};
inline constexpr Record FOG{"Fog", FOG_FIELDS};
}  // namespace record

inline constexpr std::uint32_t FOG_UNIFORM_SIZE =
    quorvel_render::render_resource::gpu_record::size_of(record::FOG, quorvel_render::render_resource::gpu_record::Space::Uniform);
static_assert(FOG_UNIFORM_SIZE == 64);
static_assert(quorvel_render::render_resource::gpu_record::offset_of(
                  record::FOG, 5, quorvel_render::render_resource::gpu_record::Space::Uniform) == 60);

inline constexpr std::uint32_t FOG_MODE_OFF = 0;
inline constexpr std::uint32_t FOG_MODE_LINEAR = 1;
inline constexpr std::uint32_t FOG_MODE_EXPONENTIAL = 2;
inline constexpr std::uint32_t FOG_MODE_EXPONENTIAL_SQUARED = 3;
inline constexpr std::uint32_t FOG_MODE_ATMOSPHERIC = 4;

struct GpuFog {
  quorvel_math::Vec4 base_color{0, 0, 0, 0};
  quorvel_math::Vec4 directional_light_color{0, 0, 0, 0};
  quorvel_math::Vec3 be{0, 0, 0};
  float directional_light_exponent = 0.0f;
  quorvel_math::Vec3 bi{0, 0, 0};
  std::uint32_t mode = FOG_MODE_OFF;

  // The record of a view; none gives the off record.
  static GpuFog from(const quorvel_pbr::fog::DistanceFog* fog);
  void write(std::span<std::byte> out) const;
};

struct FogMeta {
  quorvel_render::view::uniforms::DynamicUniformBuffer fog_records{
      "", ::gpu::BufferUsages::COPY_DST | ::gpu::BufferUsages::UNIFORM, true, {}};
};

struct ViewFogUniformOffset {
  std::uint32_t offset = 0;
};

using FogViews = quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, quorvel_ecs::query::fetch::Option<const quorvel_pbr::fog::DistanceFog&>>,
                                    quorvel_ecs::query::filter::With<quorvel_render::view::extracted_view::ExtractedView>>;
void prepare_fog(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                 quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue, quorvel_ecs::ResMut<FogMeta> fog_meta,
                 FogViews views);

// Registers the fog module and `DistanceFog`, copies it to the render world and prepares the
// records.
class FogPlugin final : public quorvel_app::PluginBase<FogPlugin> {
 public:
  void build(quorvel_app::App& app) override;
};

extern const std::string_view FOG_WGSL;
inline constexpr std::uint64_t FOG_SHADER_HANDLE = 0x44308125eedf84f6ull;

// Why a camera's fog cannot be drawn: its first number that is not finite, a colour outside
// [0, 65504] (an alpha outside [0, 1]), or a negative density, extinction, inscattering or
// directional-light exponent, as "its density is -1e+38, outside [0, 3.40282e+38]"; nothing when
// every one is good. Its extraction then sends nothing, the camera keeping its last good fog.
std::optional<std::string> distance_fog_fault(const quorvel_pbr::fog::DistanceFog& fog);

}  // namespace quorvel_pbr::render::fog

QUORVEL_TYPE(quorvel_pbr::render::fog::FogMeta);
QUORVEL_TYPE(quorvel_pbr::render::fog::ViewFogUniformOffset);
QUORVEL_TYPE(quorvel_pbr::render::fog::FogPlugin);
QUORVEL_SYSTEM(quorvel_pbr::render::fog::prepare_fog);
