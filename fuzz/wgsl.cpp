// The shader translator on any text: parse, validate, and for a valid module both writers, the
// SPIR-V writer also once per entry point. Each stage ends in a result or an error, and every
// SPIR-V module written must pass SPIRV-Tools' validator for Vulkan 1.3 (as spirv-val runs in
// the tests): an invalid module is a finding, as a crash is.
#include <spirv-tools/libspirv.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shader/back/spv/writer.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

constexpr uint8_t kStages = shader::valid::StageVertex | shader::valid::StageFragment | shader::valid::StageCompute;

void check_spirv(const quorvel_utils::Result<std::vector<uint32_t>, shader::back::spv::Error>& written,
                 const char* which) {
  if (written.is_err()) {
    (void)written.error().debug_format();
    return;
  }
  static std::string log;
  static spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
  static const bool consuming = [] {
    tools.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char* message) {
      log += message;
      log += '\n';
    });
    return true;
  }();
  (void)consuming;
  log.clear();
  const auto& words = written.value();
  if (!tools.Validate(words.data(), words.size())) {
    std::fprintf(stderr, "wgsl: the SPIR-V written for %s is invalid:\n%s", which, log.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = shader::wgsl::parse(text);
  if (module.is_err()) {
    (void)module.error().debug_format();
    return 0;
  }
  // Every capability, stage and subgroup operation, as the tests validate.
  auto info = shader::valid::validate(module.value(), shader::valid::AllFlags, shader::valid::AllCapabilities, kStages,
                                      shader::valid::SubgroupAll);
  if (info.is_err()) {
    (void)info.error().debug_format();
    return 0;
  }
  auto wgsl = shader::back::wgsl::write(module.value(), info.value(), shader::back::wgsl::Overrides);
  if (wgsl.is_ok()) {
    // What the writer prints must read back as a valid program: the composer's headers and
    // every module written for another tool go through it.
    auto again = shader::wgsl::parse(wgsl.value());
    if (again.is_err()) {
      std::fprintf(stderr, "wgsl: the written text does not parse: %s\n%s", again.error().message.c_str(),
                   wgsl.value().c_str());
      std::abort();
    }
    auto info2 = shader::valid::validate(again.value(), shader::valid::AllFlags, shader::valid::AllCapabilities,
                                         kStages, shader::valid::SubgroupAll);
    if (info2.is_err()) {
      std::fprintf(stderr, "wgsl: the written text does not validate: %s\n%s", info2.error().message.c_str(),
                   wgsl.value().c_str());
      std::abort();
    }
  }
  check_spirv(shader::back::spv::write(module.value(), info.value()), "all entry points");
  for (const auto& entry : module.value().entry_points) {
    shader::back::spv::PipelineOptions pipeline{entry.stage, entry.name};
    check_spirv(shader::back::spv::write(module.value(), info.value(), {}, pipeline), entry.name.c_str());
  }
  return 0;
}
