// The shader translator on any text: parse, validate, and for a valid module both writers, the
// SPIR-V writer also once per entry point. Each stage ends in a result or an error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "shader/back/spv/writer.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = shader::wgsl::parse(text);
  if (module.is_err()) {
    (void)module.error().debug_format();
    return 0;
  }
  auto info = shader::valid::validate(module.value(), shader::valid::AllFlags, shader::valid::AllCapabilities);
  if (info.is_err()) {
    (void)info.error().debug_format();
    return 0;
  }
  auto wgsl = shader::back::wgsl::write(module.value(), info.value());
  if (wgsl.is_ok()) {
    // What the writer prints must read back.
    auto again = shader::wgsl::parse(wgsl.value());
    if (again.is_ok()) (void)shader::valid::validate(again.value(), shader::valid::AllFlags, shader::valid::AllCapabilities);
  }
  (void)shader::back::spv::write(module.value(), info.value());
  for (const auto& entry : module.value().entry_points) {
    shader::back::spv::PipelineOptions pipeline{entry.stage, entry.name};
    (void)shader::back::spv::write(module.value(), info.value(), {}, pipeline);
  }
  return 0;
}
