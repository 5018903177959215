// SPIR-V back end: writes a validated module as SPIR-V words for Vulkan 1.3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"

namespace shader::back::spv {

// What an out-of-bounds index does. Restrict clamps the index into range, so every access
// stays inside its object; Unchecked leaves it to the driver.
enum class BoundsCheckPolicy : uint8_t { Unchecked, Restrict };

struct BoundsCheckPolicies {
  BoundsCheckPolicy index = BoundsCheckPolicy::Restrict;   // arrays, vectors, matrices in shader memory
  BoundsCheckPolicy buffer = BoundsCheckPolicy::Restrict;  // uniform, storage and push-constant memory
  BoundsCheckPolicy image = BoundsCheckPolicy::Restrict;   // textureLoad coordinates, levels, layers, samples
};

// One resource moved to another descriptor set and binding; resources not listed keep
// group -> set and binding -> binding.
struct BindingRemap {
  ir::ResourceBinding from;
  uint32_t set = 0;
  uint32_t binding = 0;
};

struct Options {
  BoundsCheckPolicies bounds_checks;
  bool zero_initialize_workgroup_memory = true;
  std::vector<BindingRemap> binding_map;
  // Values for overrides, keyed by the override's id in decimal or by its name; an override
  // without a value here takes its initialiser.
  std::vector<std::pair<std::string, double>> override_values;
  // Validator capability bits the module may use (valid::Capability); a module needing
  // more is refused.
  uint32_t capabilities = valid::AllCapabilities;
};

// One entry point to write; without it every entry point goes into the module.
struct PipelineOptions {
  ir::ShaderStage stage = ir::ShaderStage::Vertex;
  std::string entry_point;
};

struct Error {
  std::string message;
  std::string display_format() const { return message; }
  std::string debug_format() const;
};

quorvel_utils::Result<std::vector<uint32_t>, Error> write(
    const ir::Module& module, const valid::ModuleInfo& info, const Options& options = {},
    const std::optional<PipelineOptions>& pipeline = std::nullopt);

}  // namespace shader::back::spv
