#pragma once
// The import-only WGSL modules of indirect light: the probe query, environment maps,
// irradiance volumes, lightmaps and the ambient-occlusion bounce. They are registered whether or
// not the feature is on, since imports resolve in inactive branches too.
#include <cstdint>
#include <string_view>

#include "quorvel_asset/id.hpp"

namespace quorvel_app::app {
class App;
}
namespace quorvel_app {
using app::App;
}

namespace quorvel_pbr::light_probe::shaders {

extern const std::string_view LIGHT_PROBE_WGSL;
extern const std::string_view ENVIRONMENT_MAP_WGSL;
extern const std::string_view IRRADIANCE_VOLUME_WGSL;
extern const std::string_view LIGHTMAP_WGSL;
extern const std::string_view SSAO_UTILS_WGSL;

// The modules' fixed ids.
inline constexpr quorvel_asset::id::Uuid LIGHT_PROBE_SHADER = quorvel_asset::id::Uuid::from_u128(0, 0x7c43e2bea4e8f2deull);
inline constexpr quorvel_asset::id::Uuid ENVIRONMENT_MAP_SHADER =
    quorvel_asset::id::Uuid::from_u128(0, 0x0224cf9c0543a1c0ull);
inline constexpr quorvel_asset::id::Uuid IRRADIANCE_VOLUME_SHADER =
    quorvel_asset::id::Uuid::from_u128(0x7898905400c74ad7ull, 0xac08d3ca30be37e0ull);
inline constexpr quorvel_asset::id::Uuid LIGHTMAP_SHADER =
    quorvel_asset::id::Uuid::from_u128(0xd6c65dcc303f4d11ull, 0xa594f9c6c203fe70ull);
inline constexpr quorvel_asset::id::Uuid SSAO_UTILS_SHADER = quorvel_asset::id::Uuid::from_u128(0, 0x6c1f3e9a0b2d4e55ull);

// Stores the probe query, environment-map and irradiance-volume modules; an app without a
// shader collection is left alone.
void register_light_probe_modules(quorvel_app::App& app);
// Stores the lightmap module (the lightmap plugin's).
void register_lightmap_module(quorvel_app::App& app);
// Stores the ambient-occlusion bounce module.
void register_ssao_utils_module(quorvel_app::App& app);

}  // namespace quorvel_pbr::light_probe::shaders
