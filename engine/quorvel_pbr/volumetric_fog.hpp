#pragma once
// Volumetric fog: boxes of participating media (`FogVolume`) that scatter the light of marked
// lights (`VolumetricLight`) towards cameras that have `VolumetricFog`.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::volumetric_fog {

// The view-wide settings of a 3D camera's fog.
struct VolumetricFog {
  quorvel_color::Color ambient_color = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float ambient_intensity = 0.1f;
  // World units along the view ray of the per-pixel random start offset; 0 disables it.
  float jitter = 0.0f;
  std::uint32_t step_count = 64;
  bool operator==(const VolumetricFog&) const = default;
};

// One box of fog: the unit cube of the entity's local space, placed by its transform.
struct FogVolume {
  using Requires = quorvel_ecs::component::Requires<quorvel_transform::components::transform::Transform,
                                                    quorvel_render::view::visibility::Visibility>;
  quorvel_color::Color fog_color = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float density_factor = 0.1f;
  // The red channel of this 3D texture multiplies the density; the box maps onto [0, 1]^3.
  std::optional<quorvel_asset::handle::Handle<quorvel_image::image::Image>> density_texture;
  quorvel_math::Vec3 density_texture_offset{0, 0, 0};
  float absorption = 0.3f;
  float scattering = 0.3f;
  float scattering_asymmetry = 0.5f;
  quorvel_color::Color light_tint = quorvel_color::LinearRgba{1.0f, 1.0f, 1.0f, 1.0f};
  float light_intensity = 1.0f;
};

// Why a fog volume cannot be drawn: its first number that is not finite, a colour or light
// intensity outside [0, 65504], a negative density, absorption or scattering, or an asymmetry not
// strictly between -1 and 1; nothing when every one is good. Its extraction then keeps the last
// good copy, with one warning naming the volume.
std::optional<std::string> fog_volume_fault(const FogVolume& volume);

// Marks a directional, point or spot light whose light scatters in fog.
struct VolumetricLight {
  bool operator==(const VolumetricLight&) const = default;
};

// The components, the built-in shader and hull meshes, the render-world steps and the pass.
class VolumetricFogPlugin final : public quorvel_app::PluginBase<VolumetricFogPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// Fixed ids (low halves; the high halves are zero) of the built-in assets.
inline constexpr std::uint64_t VOLUMETRIC_FOG_SHADER = 0xf1796cd2b68903daull;
inline constexpr std::uint64_t PLANE_MESH = 0x060a4d22f20f0304ull;
inline constexpr std::uint64_t CUBE_MESH = 0x45b8b0d6596e0843ull;

}  // namespace quorvel_pbr::volumetric_fog

QUORVEL_REFLECT(quorvel_pbr::volumetric_fog::VolumetricFog, ambient_color, ambient_intensity, jitter, step_count);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::volumetric_fog::VolumetricFog);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::FogVolume);
QUORVEL_REFLECT(quorvel_pbr::volumetric_fog::VolumetricLight);
QUORVEL_REFLECT_DEFAULT(quorvel_pbr::volumetric_fog::VolumetricLight);
QUORVEL_TYPE(quorvel_pbr::volumetric_fog::VolumetricFogPlugin);
