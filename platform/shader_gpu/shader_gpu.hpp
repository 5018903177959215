// Hands shader IR modules to the GPU layer: each pipeline stage gets the SPIR-V of its entry
// point from the validator and the SPIR-V writer; their errors become the pipeline's error.
// The module's capability set also decides the subgroup stages and operations it may use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"

namespace shader_gpu {

// What the GPU layer's IR shader modules point to.
struct IrModule {
  shader::ir::Module module;
  shader::back::spv::Options options;
};

// Installs the validator and the SPIR-V writer as the GPU layer's front end for IR modules.
void install_ir_translator();

// A GPU shader module over the IR module: checked when created, each entry point translated
// once per set of pipeline constants.
gpu::ShaderModule create_shader_module(const gpu::Device& device, std::string label, shader::ir::Module module,
                                       shader::back::spv::Options options = {});

// The SPIR-V of one entry point, or the validation error the GPU layer reports.
gpu::Result<std::vector<uint32_t>> translate(const IrModule& module, gpu::ShaderStage stage,
                                             std::string_view entry_point,
                                             const gpu::IrTranslationOptions& options = {});

}  // namespace shader_gpu
