// shader-tool: checks and rewrites WGSL shaders by hand or in CI.
//   shader-tool validate [--capabilities LIST] FILE.wgsl
//   shader-tool wgsl FILE.wgsl
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "shader/back/wgsl/writer.hpp"
#include "shader/diagnostic.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

int usage() {
  std::cerr << "usage: shader-tool validate [--capabilities LIST] FILE.wgsl\n"
               "       shader-tool wgsl FILE.wgsl\n"
               "LIST is a comma-separated list of capability names; without it every capability is enabled.\n";
  return 2;
}

bool read_file(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "shader-tool: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

void print(const shader::diagnostic::Diagnostic& d, const std::string& path, const std::string& src) {
  std::string out;
  shader::diagnostic::RenderError err;
  if (!shader::diagnostic::render(d, path, src, shader::diagnostic::colour_from_environment(), out, &err))
    out = path + ": " + d.message + "\n";
  std::cerr << out;
}

bool parse_capabilities(const std::string& list, uint32_t& caps) {
  caps = 0;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!name.empty()) {
      uint32_t bit = 0;
      if (!shader::valid::capability_from_name(name, bit)) {
        std::cerr << "shader-tool: unknown capability '" << name << "'; known capabilities:";
        for (uint32_t i = 0; i < 21; ++i) std::cerr << (i ? ", " : " ") << shader::valid::capability_name(1u << i);
        std::cerr << "\n";
        return false;
      }
      caps |= bit;
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  uint32_t caps = shader::valid::AllCapabilities;
  std::string path;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--capabilities" && cmd == "validate") {
      if (i + 1 >= argc) return usage();
      if (!parse_capabilities(argv[++i], caps)) return 2;
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      path = a;
    } else {
      return usage();
    }
  }
  if (path.empty() || (cmd != "validate" && cmd != "wgsl")) return usage();
  std::string src;
  if (!read_file(path, src)) return 2;
  auto parsed = shader::wgsl::parse(src);
  if (!parsed.ok()) {
    print(shader::diagnostic::from_parse_error(parsed.error()), path, src);
    return 1;
  }
  // Subgroup settings follow the capabilities, as the composer derives them.
  uint8_t stages = 0;
  uint16_t ops = 0;
  if (caps & shader::valid::Subgroup) {
    stages = shader::valid::StageFragment | shader::valid::StageCompute;
    if (caps & shader::valid::SubgroupVertexStage) stages |= shader::valid::StageVertex;
    ops = shader::valid::SubgroupAll;
  }
  auto info = shader::valid::validate(parsed.value(), shader::valid::AllFlags, caps, stages, ops);
  if (!info.ok()) {
    print(shader::diagnostic::from_validation_error(info.error()), path, src);
    return 1;
  }
  if (cmd == "validate") return 0;
  auto text = shader::back::wgsl::write(parsed.value(), info.value(), 0);
  if (!text.ok()) {
    std::cerr << path << ": wgsl back error: " << text.error().display() << "\n";
    return 1;
  }
  std::cout << text.value();
  return 0;
}
