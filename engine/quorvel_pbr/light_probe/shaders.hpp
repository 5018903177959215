#pragma once
// The import-only WGSL modules of indirect light: the probe query, environment maps,
// irradiance volumes, lightmaps and the ambient-occlusion bounce. They are registered whether or
// not the feature is on, since imports resolve in inactive branches too.
#include <cstdint>
#include <string_view>

namespace quorvel_app {
class App;
}

namespace quorvel_pbr::light_probe::shaders {

extern const std::string_view LIGHT_PROBE_WGSL;
extern const std::string_view ENVIRONMENT_MAP_WGSL;
extern const std::string_view IRRADIANCE_VOLUME_WGSL;
extern const std::string_view LIGHTMAP_WGSL;
extern const std::string_view SSAO_UTILS_WGSL;

// Low halves of the modules' fixed ids (the high half is zero).
inline constexpr std::uint64_t LIGHT_PROBE_SHADER = 0x6c1f3e9a0b2d4e51ull;
inline constexpr std::uint64_t ENVIRONMENT_MAP_SHADER = 0x0224cf9c0543a1c0ull;
inline constexpr std::uint64_t IRRADIANCE_VOLUME_SHADER = 0x6c1f3e9a0b2d4e53ull;
inline constexpr std::uint64_t LIGHTMAP_SHADER = 0x6c1f3e9a0b2d4e54ull;
inline constexpr std::uint64_t SSAO_UTILS_SHADER = 0x6c1f3e9a0b2d4e55ull;

// Stores the probe query, environment-map and irradiance-volume modules; an app without a
// shader collection is left alone.
void register_light_probe_modules(quorvel_app::App& app);
// Stores the lightmap and ambient-occlusion modules.
void register_lightmap_and_ssao_modules(quorvel_app::App& app);

}  // namespace quorvel_pbr::light_probe::shaders
