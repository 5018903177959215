#include "shader_gpu/shader_gpu.hpp"

namespace shader_gpu {

namespace {
quorvel_utils::Err<gpu::Error> invalid(std::string message) {
  return quorvel_utils::Err(gpu::Error{gpu::ErrorFilter::Validation, std::move(message)});
}
}  // namespace

gpu::Result<std::vector<uint32_t>> translate(const IrModule& m, gpu::ShaderStage stage, std::string_view entry_point) {
  shader::back::spv::PipelineOptions p;
  p.stage = stage == gpu::ShaderStage::Vertex     ? shader::ir::ShaderStage::Vertex
            : stage == gpu::ShaderStage::Fragment ? shader::ir::ShaderStage::Fragment
                                                  : shader::ir::ShaderStage::Compute;
  p.entry_point = std::string(entry_point);
  auto info = shader::valid::validate(m.module, shader::valid::AllFlags, m.options.capabilities);
  if (!info.is_ok()) {
    std::string text = info.error().display_format();
    for (const auto& c : info.error().causes) text += ": " + c;
    return invalid(std::move(text));
  }
  auto r = shader::back::spv::write(m.module, info.value(), m.options, p);
  if (!r.is_ok()) return invalid(r.error().message);
  return std::move(r.value());
}

void install_ir_translator() {
  gpu::set_ir_translator([](const void* module, gpu::ShaderStage stage, std::string_view entry) {
    return translate(*static_cast<const IrModule*>(module), stage, entry);
  });
}

gpu::ShaderModule create_shader_module(const gpu::Device& device, std::string label, shader::ir::Module module,
                                       shader::back::spv::Options options) {
  auto ir = std::make_shared<IrModule>(IrModule{std::move(module), std::move(options)});
  return device.create_shader_module_ir(std::move(label), std::move(ir));
}

}  // namespace shader_gpu
