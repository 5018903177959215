#pragma once
// The renderer settings the default plugin group builds, with the nine GPU_* environment
// variables applied (each read once, in a fixed order; values are case-insensitive except
// the four instance flags).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorvel_render/settings.hpp"

namespace quorvel_internal::gpu_settings {

namespace backends {
inline constexpr std::uint32_t kVulkan = 2, kMetal = 4, kDx12 = 8, kGl = 16, kBrowserWebGpu = 32;
inline constexpr std::uint32_t kAll = kVulkan | kMetal | kDx12 | kGl | kBrowserWebGpu;  // 62
}  // namespace backends
namespace instance_flags {
inline constexpr std::uint32_t kDebug = 1, kValidation = 2, kAllowNonCompliantAdapter = 8, kGpuBasedValidation = 16;
}

enum class PowerPreference : std::uint8_t { None = 0, LowPower = 1, HighPerformance = 2 };
enum class SettingsPriority : std::uint8_t { Compatibility = 0, Functionality = 1, WebGl2 = 2 };
enum class Dx12Compiler : std::uint8_t { Dxc = 0, Fxc = 1 };
// Automatic, or minor versions 0 to 2 stored as 1 to 3.
enum class GlesMinorVersion : std::uint8_t { Automatic = 0, Version0 = 1, Version1 = 2, Version2 = 3 };

// The texture-size part of a limit set, by which the two sets are told apart.
struct GpuLimits {
  std::uint32_t max_texture_dimension_1d = 8192;
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint32_t max_texture_dimension_3d = 2048;
  static GpuLimits defaults() { return {}; }
  static GpuLimits downlevel_webgl2() { return {2048, 2048, 256}; }
  friend bool operator==(const GpuLimits&, const GpuLimits&) = default;
};

struct GpuSettings {
  std::optional<std::string> device_label;
  std::optional<std::uint32_t> backends = backends::kAll;
  PowerPreference power_preference = PowerPreference::HighPerformance;
  SettingsPriority priority = SettingsPriority::Functionality;
  GpuLimits limits;
  Dx12Compiler dx12_shader_compiler = Dx12Compiler::Dxc;  // DXC without library paths
  GlesMinorVersion gles3_minor_version = GlesMinorVersion::Automatic;
  std::uint32_t instance_flags = 0;
  std::optional<std::string> trace_path;
};

// A variable's raw bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The defaults with the GPU_* variables applied; unknown back-end pieces are logged at WARN.
GpuSettings gpu_settings_from_env(const EnvLookup& env = process_env);

// The same settings as the render plugin takes them.
quorvel_render::settings::GpuSettings render_settings(const GpuSettings& settings);

}  // namespace quorvel_internal::gpu_settings
