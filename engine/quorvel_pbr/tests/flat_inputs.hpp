// The inter-stage components a shader file's flat inputs take, counted in its text, so that a
// pipeline's limit check stays in step with the shader it guards. 0 when the file cannot be read.
#pragma once

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>

namespace pbr_test {

inline std::uint32_t flat_input_components(const char* shader_path) {
  std::ifstream in(shader_path);
  std::uint32_t components = 0;
  const std::regex flat(R"(@interpolate\(flat\)\s+\w+\s*:\s*(vec([234])<|[fiu]32\b))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, flat)) components += m[2].matched ? std::uint32_t(std::stoul(m[2].str())) : 1u;
  }
  return components;
}

}  // namespace pbr_test
