#include "shader_gpu/shader_gpu.hpp"

namespace shader_gpu {

namespace {
quorvel_utils::Err<gpu::Error> invalid(std::string message) {
  return quorvel_utils::Err(gpu::Error{gpu::ErrorFilter::Validation, std::move(message)});
}

gpu::ShaderStage gpu_stage(shader::ir::ShaderStage s) {
  return s == shader::ir::ShaderStage::Vertex     ? gpu::ShaderStage::Vertex
         : s == shader::ir::ShaderStage::Fragment ? gpu::ShaderStage::Fragment
                                                  : gpu::ShaderStage::Compute;
}

gpu::Result<shader::valid::ModuleInfo> check(const IrModule& m) {
  namespace v = shader::valid;
  // The subgroup capabilities decide where subgroup operations may appear, and allow them all.
  const bool subgroups = m.options.capabilities & v::Subgroup;
  std::uint8_t stages = subgroups ? (v::StageFragment | v::StageCompute) : 0;
  if (subgroups && (m.options.capabilities & v::SubgroupVertexStage)) stages |= v::StageVertex;
  auto info = v::validate(m.module, v::AllFlags, m.options.capabilities, stages, subgroups ? v::SubgroupAll : 0);
  if (!info.is_ok()) {
    std::string text = info.error().display_format();
    for (const auto& c : info.error().causes) text += ": " + c;
    return invalid(std::move(text));
  }
  return std::move(info.value());
}

gpu::Result<std::vector<uint32_t>> write(const IrModule& m, gpu::ShaderStage stage, std::string_view entry_point,
                                         const gpu::IrTranslationOptions& translation) {
  auto info = check(m);
  if (!info.is_ok()) return quorvel_utils::Err(std::move(info.error()));
  shader::back::spv::PipelineOptions p;
  p.stage = stage == gpu::ShaderStage::Vertex     ? shader::ir::ShaderStage::Vertex
            : stage == gpu::ShaderStage::Fragment ? shader::ir::ShaderStage::Fragment
                                                  : shader::ir::ShaderStage::Compute;
  p.entry_point = std::string(entry_point);
  const shader::back::spv::Options* options = &m.options;
  shader::back::spv::Options with_constants;
  if (!translation.constants.empty() ||
      translation.zero_initialize_workgroup_memory != m.options.zero_initialize_workgroup_memory) {
    with_constants = m.options;
    with_constants.zero_initialize_workgroup_memory = translation.zero_initialize_workgroup_memory;
    // Pipeline constants go first: the writer takes the first value given for a key.
    with_constants.override_values = translation.constants;
    for (const auto& c : m.options.override_values) with_constants.override_values.push_back(c);
    options = &with_constants;
  }
  auto r = shader::back::spv::write(m.module, info.value(), *options, p);
  if (!r.is_ok()) return invalid(r.error().message);
  return std::move(r.value());
}
}  // namespace

gpu::Result<std::vector<uint32_t>> translate(const IrModule& m, gpu::ShaderStage stage, std::string_view entry_point,
                                             const gpu::IrTranslationOptions& options) {
  return write(m, stage, entry_point, options);
}

void install_ir_translator() {
  gpu::IrFrontEnd fe;
  // Checked once when the module is created, so its errors land in the creating thread's scope.
  fe.validate = [](const void* module) -> gpu::Result<std::vector<gpu::IrEntryPoint>> {
    const auto& m = *static_cast<const IrModule*>(module);
    auto info = check(m);
    if (!info.is_ok()) return quorvel_utils::Err(std::move(info.error()));
    std::vector<gpu::IrEntryPoint> entries;
    for (const auto& e : m.module.entry_points) entries.push_back({gpu_stage(e.stage), e.name});
    return entries;
  };
  fe.translate = [](const void* module, gpu::ShaderStage stage, std::string_view entry,
                    const gpu::IrTranslationOptions& options) {
    return write(*static_cast<const IrModule*>(module), stage, entry, options);
  };
  gpu::set_ir_front_end(std::move(fe));
}

gpu::ShaderModule create_shader_module(const gpu::Device& device, std::string label, shader::ir::Module module,
                                       shader::back::spv::Options options) {
  auto ir = std::make_shared<IrModule>(IrModule{std::move(module), std::move(options)});
  return device.create_shader_module_ir(std::move(label), std::move(ir));
}

}  // namespace shader_gpu
