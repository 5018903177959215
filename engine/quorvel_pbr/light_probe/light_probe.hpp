#pragma once
// Light probes and each view's image-based light: the probes of each kind that light a view,
// nearest first, the light-probe record and the environment-map transform of every view.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_pbr/light_probe/environment_map.hpp"
#include "quorvel_pbr/light_probe/irradiance_volume.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace quorvel_pbr::light_probe {

using environment_map::EnvironmentMapLight;
using irradiance_volume::IrradianceVolume;

// Probes of one kind per view; the length of the record's arrays and of the texture arrays.
inline constexpr std::uint32_t MAX_VIEW_REFLECTION_PROBES = 8;

// Marks an entity as a light probe: the cube from -0.5 to 0.5 of its local space.
struct LightProbe {
  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    quorvel_render::view::visibility::Visibility>;
};

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;
// The WGSL structs `LightProbe`, `LightProbes` and `EnvironmentMapUniform` of the mesh view types.
inline constexpr Field LIGHT_PROBE_FIELDS[] = {
    {"light_from_world_transposed", T::Mat3x4}, {"cubemap_index", T::I32}, {"intensity", T::F32}};
inline constexpr Record LIGHT_PROBE{"LightProbe", LIGHT_PROBE_FIELDS};
inline constexpr Field LIGHT_PROBES_FIELDS[] = {
    {"reflection_probes", T::Record, MAX_VIEW_REFLECTION_PROBES, &LIGHT_PROBE},
    {"irradiance_volumes", T::Record, MAX_VIEW_REFLECTION_PROBES, &LIGHT_PROBE},
    {"reflection_probe_count", T::I32},
    {"irradiance_volume_count", T::I32},
    {"view_cubemap_index", T::I32},
    {"smallest_specular_mip_level_for_view", T::U32},
    {"intensity_for_view", T::F32},
};
inline constexpr Record LIGHT_PROBES{"LightProbes", LIGHT_PROBES_FIELDS};
inline constexpr Field ENVIRONMENT_MAP_UNIFORM_FIELDS[] = {{"transform", T::Mat4}};
inline constexpr Record ENVIRONMENT_MAP_UNIFORM{"EnvironmentMapUniform", ENVIRONMENT_MAP_UNIFORM_FIELDS};
}  // namespace record

namespace detail {
using quorvel_render::render_resource::gpu_record::offset_of;
using quorvel_render::render_resource::gpu_record::size_of;
inline constexpr auto kUniform = quorvel_render::render_resource::gpu_record::Space::Uniform;
}  // namespace detail
inline constexpr std::uint32_t LIGHT_PROBE_UNIFORM_SIZE = detail::size_of(record::LIGHT_PROBE, detail::kUniform);
inline constexpr std::uint32_t LIGHT_PROBES_UNIFORM_SIZE = detail::size_of(record::LIGHT_PROBES, detail::kUniform);
inline constexpr std::uint32_t ENVIRONMENT_MAP_UNIFORM_SIZE =
    detail::size_of(record::ENVIRONMENT_MAP_UNIFORM, detail::kUniform);
static_assert(LIGHT_PROBE_UNIFORM_SIZE == 64 && detail::offset_of(record::LIGHT_PROBE, 1, detail::kUniform) == 48 &&
              detail::offset_of(record::LIGHT_PROBE, 2, detail::kUniform) == 52);
static_assert(LIGHT_PROBES_UNIFORM_SIZE == 1056 && detail::offset_of(record::LIGHT_PROBES, 1, detail::kUniform) == 512 &&
              detail::offset_of(record::LIGHT_PROBES, 2, detail::kUniform) == 1024 &&
              detail::offset_of(record::LIGHT_PROBES, 6, detail::kUniform) == 1040);
static_assert(ENVIRONMENT_MAP_UNIFORM_SIZE == 64);

// One probe as the shader reads it.
struct GpuLightProbe {
  // Rows 0-2 of the world-to-probe matrix, each stored as a column.
  std::array<quorvel_math::Vec4, 3> light_from_world_transposed{};
  std::int32_t texture_index = 0;
  float intensity = 0.0f;
};

// The view's own environment map.
struct ViewEnvironmentMapInfo {
  std::int32_t cubemap_index = -1;
  std::uint32_t smallest_specular_mip_level = 0;
  float intensity = 1.0f;
};

template <class C>
struct KindOf;
template <>
struct KindOf<EnvironmentMapLight> {
  using TextureIds = environment_map::EnvironmentMapIds;
};
template <>
struct KindOf<IrradianceVolume> {
  using TextureIds = environment_map::ImageId;
};

// A probe whose images are on the GPU, for one frame.
template <class C>
struct LightProbeInfo {
  quorvel_math::Mat4 light_from_world = quorvel_math::Mat4::IDENTITY;
  quorvel_math::Affine3A world_from_light = quorvel_math::Affine3A::IDENTITY;
  float intensity = 0.0f;
  typename KindOf<C>::TextureIds texture_ids{};
};

// The probes of kind C lighting one view, rebuilt every frame. A texture's position in
// `binding_textures` is its slot in the view's texture arrays, which hold
// MAX_VIEW_REFLECTION_PROBES: no texture is given a slot past them.
template <class C>
struct RenderViewLightProbes {
  using TextureIds = typename KindOf<C>::TextureIds;
  std::vector<TextureIds> binding_textures;
  // At most MAX_VIEW_REFLECTION_PROBES, nearest to the camera first.
  std::vector<GpuLightProbe> gpu_probes;
  ViewEnvironmentMapInfo view_info{};  // reflection probes only

  // The texture's slot, added when new; none when it is new and every slot is taken.
  std::optional<std::uint32_t> get_or_insert_texture(const TextureIds& ids);
  bool is_empty() const { return binding_textures.empty(); }
  // Records the first probes of the list, nearest first, up to the array length; a probe whose
  // texture finds no slot is left out.
  void gather_probes(std::span<const LightProbeInfo<C>> sorted);
};
extern template struct RenderViewLightProbes<EnvironmentMapLight>;
extern template struct RenderViewLightProbes<IrradianceVolume>;

// A fresh record for a view with its own environment map, when both its images are prepared.
RenderViewLightProbes<EnvironmentMapLight> new_for_view(const EnvironmentMapLight* view_light,
                                                        const environment_map::GpuImages& images);

// The probes whose box meets the frustum's sides and near plane, nearest to `camera` first
// (equal distances keep their order).
template <class C>
std::vector<LightProbeInfo<C>> visible_probes_nearest_first(std::span<const LightProbeInfo<C>> probes,
                                                            const quorvel_render::primitives::Frustum& frustum,
                                                            const quorvel_math::Vec3& camera);
extern template std::vector<LightProbeInfo<EnvironmentMapLight>> visible_probes_nearest_first(
    std::span<const LightProbeInfo<EnvironmentMapLight>>, const quorvel_render::primitives::Frustum&,
    const quorvel_math::Vec3&);
extern template std::vector<LightProbeInfo<IrradianceVolume>> visible_probes_nearest_first(
    std::span<const LightProbeInfo<IrradianceVolume>>, const quorvel_render::primitives::Frustum&,
    const quorvel_math::Vec3&);

// The light-probe record of one view: counts 0, no own map (-1, 0, 1.0) without the lists.
struct LightProbesUniform {
  std::array<GpuLightProbe, MAX_VIEW_REFLECTION_PROBES> reflection_probes{};
  std::array<GpuLightProbe, MAX_VIEW_REFLECTION_PROBES> irradiance_volumes{};
  std::int32_t reflection_probe_count = 0;
  std::int32_t irradiance_volume_count = 0;
  std::int32_t view_cubemap_index = -1;
  std::uint32_t smallest_specular_mip_level_for_view = 0;
  float intensity_for_view = 1.0f;

  static LightProbesUniform from(const RenderViewLightProbes<EnvironmentMapLight>* reflection_probes,
                                 const RenderViewLightProbes<IrradianceVolume>* irradiance_volumes);
  void write(std::span<std::byte> out) const;
};

// The transform applied to sampling directions before every environment cube-map lookup.
struct EnvironmentMapUniform {
  quorvel_math::Mat4 transform = quorvel_math::Mat4::IDENTITY;

  // The inverse of the (unnormalised) quaternion's rotation matrix.
  static EnvironmentMapUniform from_rotation(const quorvel_math::Quat& rotation);
  void write(std::span<std::byte> out) const;
};

struct LightProbesBuffer {
  quorvel_render::view::uniforms::DynamicUniformBuffer buffer{
      "", ::gpu::BufferUsages::COPY_DST | ::gpu::BufferUsages::UNIFORM, true, {}};
};
struct EnvironmentMapUniformBuffer {
  quorvel_render::view::uniforms::DynamicUniformBuffer buffer{
      "", ::gpu::BufferUsages::COPY_DST | ::gpu::BufferUsages::UNIFORM, true, {}};
};
struct ViewLightProbesUniformOffset {
  std::uint32_t offset = 0;
};
struct ViewEnvironmentMapUniformOffset {
  std::uint32_t offset = 0;
};

// Registers the components and, on the render side, gathers each view's probes and writes
// the two per-view records.
class LightProbePlugin final : public quorvel_app::PluginBase<LightProbePlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_pbr::light_probe

QUORVEL_REFLECT(quorvel_pbr::light_probe::LightProbe);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::light_probe::LightProbe);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::light_probe::RenderViewLightProbes);
QUORVEL_TYPE_TEMPLATE(quorvel_pbr::light_probe::LightProbeInfo);
QUORVEL_TYPE(quorvel_pbr::light_probe::EnvironmentMapUniform);
QUORVEL_TYPE(quorvel_pbr::light_probe::LightProbesBuffer);
QUORVEL_TYPE(quorvel_pbr::light_probe::EnvironmentMapUniformBuffer);
QUORVEL_TYPE(quorvel_pbr::light_probe::ViewLightProbesUniformOffset);
QUORVEL_TYPE(quorvel_pbr::light_probe::ViewEnvironmentMapUniformOffset);
QUORVEL_TYPE(quorvel_pbr::light_probe::LightProbePlugin);
