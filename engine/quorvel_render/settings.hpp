/*
 * Plain values with defaults for creating the renderer: untouched, the record asks for the primary
 * back ends, a high-performance adapter, functionality priority and the WebGPU default limits.
 */
#pragma once
// The renderer settings record the render plugin creates its renderer from.
#include <cstdint>
#include <optional>
#include <string>

#include "gpu/gpu.hpp"

namespace quorvel_render::settings {

// The enumerators here and below have explicit values, so reordering them leaves their numbers
// unchanged.
enum class SettingsPriority : std::uint8_t { Compatibility = 0, Functionality = 1, WebGl2 = 2 };
enum class Dx12Compiler : std::uint8_t { Dxc = 0, Fxc = 1 };
enum class GlesMinorVersion : std::uint8_t { Automatic = 0, Version0 = 1, Version1 = 2, Version2 = 3 };
enum class MemoryHints : std::uint8_t { Performance = 0, MemoryUsage = 1 };

struct GpuSettings {
  std::optional<std::string> device_label;
  // No back ends: no renderer is created.
  std::optional<gpu::Backends> backends = gpu::Backends::PRIMARY;
  gpu::PowerPreference power_preference = gpu::PowerPreference::HighPerformance;
  SettingsPriority priority = SettingsPriority::Functionality;
  gpu::Features features = {};
  // Empty by default, which code can tell apart from a feature set that is present but names
  // nothing; `constrained_limits` likewise separates no limits given from limits given.
  std::optional<gpu::Features> disabled_features;
  gpu::Limits limits = gpu::Limits::webgpu_defaults();
  std::optional<gpu::Limits> constrained_limits;
  gpu::InstanceFlags instance_flags = {};
  Dx12Compiler dx12_shader_compiler = Dx12Compiler::Dxc;
  GlesMinorVersion gles3_minor_version = GlesMinorVersion::Automatic;
  MemoryHints memory_hints = MemoryHints::Performance;
};

}  // namespace quorvel_render::settings

namespace quorvel_render {
using settings::GpuSettings;
}
