// shader-tool: checks and rewrites WGSL shaders by hand or in CI.
//   shader-tool validate [--capabilities LIST] FILE.wgsl
//   shader-tool wgsl FILE.wgsl
//   shader-tool spv FILE.wgsl [--stage S --entry E] [--override NAME=VALUE]... -o OUT.spv
//   shader-tool interface [--capabilities LIST] FILE.wgsl
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "interface.hpp"
#include "quorvel_utils/file.hpp"
#include "shader/back/spv/writer.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/diagnostic.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace {

// Returns 2 so that callers can write "return usage()". Status 2 stands for bad arguments and file
// trouble, 1 for a shader that fails to parse, validate or convert.
int usage() {
  std::cerr << "usage: shader-tool validate [--capabilities LIST] FILE.wgsl\n"
               "       shader-tool wgsl FILE.wgsl\n"
               "       shader-tool spv FILE.wgsl [--stage vertex|fragment|compute] [--entry NAME]\n"
               "                       [--override NAME=VALUE]... -o OUT.spv\n"
               "       shader-tool interface [--capabilities LIST] FILE.wgsl\n"
               "LIST is a comma-separated list of capability names; without it every capability is enabled.\n"
               "An override is named by its name or its @id; VALUE is a number (true and false for bool).\n"
               "interface prints each entry point's stage, workgroup size, inputs, outputs and resources.\n";
  return 2;
}

// No shader written by hand or generated comes near 16 MiB of source.
constexpr std::uint64_t kSourceLimit = std::uint64_t{16} << 20;

// Leaves out untouched on failure, after reporting the error; the caller only has to choose the
// exit status.
bool read_file(const std::string& path, std::string& out) {
  auto text = quorvel_utils::read_file(path, kSourceLimit);
  if (text.is_err()) {
    std::cerr << "shader-tool: cannot read " << text.error().message << "\n";
    return false;
  }
  out = std::move(text).value();
  return true;
}

// Rendering can itself fail; the fallback then still prints the path and the bare message, so the
// diagnostic is not lost.
void print(const shader::diagnostic::Diagnostic& d, const std::string& path, const std::string& src) {
  auto out = shader::diagnostic::render(d, path, src, shader::diagnostic::colour_for_stream(STDERR_FILENO));
  std::cerr << (out.is_ok() ? out.value() : path + ": " + d.message + "\n");
}

// The list replaces the default instead of adding to it, and a repeated option replaces the
// earlier one. Empty names are skipped, so "a,,b" equals "a,b" and an empty list enables nothing.
// On an unknown name caps is left partly filled and must not be used.
bool parse_capabilities(const std::string& list, uint32_t& caps) {
  caps = 0;
  size_t pos = 0;
  // "<=" allows pos to equal the length after a trailing comma; substr then returns an empty name
  // instead of throwing.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!name.empty()) {
      uint32_t bit = 0;
      if (!shader::valid::capability_from_name(name, bit)) {
        std::cerr << "shader-tool: unknown capability '" << name << "'; known capabilities:";
        // Walks bits 0 to 20, one name per bit; a capability on a higher bit would be missing from
        // this message unless the bound grows.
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

// A failed write never leaves a truncated module in place of the old one.
bool write_words(const std::string& path, const std::vector<uint32_t>& words) {
  // The words go out as the machine holds them in memory, hence in its byte order, and the length
  // is in bytes: four per word.
  auto written =
      quorvel_utils::replace_file(path, std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * 4));
  if (written.is_err()) {
    std::cerr << "shader-tool: cannot write " << written.error().message << "\n";
    return false;
  }
  return true;
}

// NAME=VALUE, the value as the pipeline's constants give it: a double, booleans as 1 and 0.
bool parse_override(const std::string& a, std::vector<std::pair<std::string, double>>& out) {
  size_t eq = a.find('=');
  // Refuses an empty name, a missing "=" and an empty value. The split is at the first "=", so
  // "a=b=1" yields the value "b=1", which the number check below turns down.
  if (eq == 0 || eq == std::string::npos || eq + 1 == a.size()) return false;
  std::string value = a.substr(eq + 1);
  double v = 0;
  if (value == "true" || value == "false") {
    v = value == "true" ? 1 : 0;
  } else {
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so a stale value would
    // be mistaken for a failure.
    errno = 0;
    v = std::strtod(value.c_str(), &end);
    // The whole text must be a number: "2x" stops at "x" and is refused, and "1e999" is refused as
    // out of range.
    if (*end != '\0' || errno == ERANGE) return false;
  }
  out.emplace_back(a.substr(0, eq), v);
  return true;
}

// Names must match exactly, in lower case; out is written only on success.
bool stage_from_name(const std::string& s, shader::ir::ShaderStage& out) {
  if (s == "vertex")
    out = shader::ir::ShaderStage::Vertex;
  else if (s == "fragment")
    out = shader::ir::ShaderStage::Fragment;
  else if (s == "compute")
    out = shader::ir::ShaderStage::Compute;
  else
    return false;
  return true;
}

// The entry point the options name: by name (and stage when given), or the only one of a stage.
bool pick_entry(const shader::ir::Module& m, const std::optional<shader::ir::ShaderStage>& stage,
                const std::string& entry, std::optional<shader::back::spv::PipelineOptions>& out) {
  // With neither option there is nothing to pick: out stays empty, which is a success, and the
  // writer is called without pipeline options.
  if (!stage && entry.empty()) return true;
  std::vector<const shader::ir::EntryPoint*> found;
  for (const auto& ep : m.entry_points)
    if ((entry.empty() || ep.name == entry) && (!stage || ep.stage == *stage)) found.push_back(&ep);
  // Exactly one match is required. In a module with two fragment entry points, --stage fragment
  // alone is ambiguous and needs --entry as well.
  if (found.size() != 1) {
    std::cerr << "shader-tool: " << (found.empty() ? "no" : "more than one") << " entry point matches"
              << (entry.empty() ? "" : " '" + entry + "'") << "\n";
    return false;
  }
  // Stage and name are taken from the match, so the one not given on the command line is filled
  // in.
  out = shader::back::spv::PipelineOptions{found[0]->stage, found[0]->name};
  return true;
}

}  // namespace

// Runs in a fixed order: arguments, source, parse, validation, then the command. Every command
// validates, because the writers and the interface listing need the validator's info. Results go
// to stdout or the -o file, diagnostics to stderr.
int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  uint32_t caps = shader::valid::AllCapabilities;
  std::string path;
  std::string entry, out_path;
  std::optional<shader::ir::ShaderStage> stage;
  shader::back::spv::Options spv_options;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Options belong to particular commands. Given to another command, --capabilities falls
    // through to the path test, which refuses a leading "-", and ends in usage; wgsl and spv thus
    // run with all capabilities enabled.
    if (a == "--capabilities" && (cmd == "validate" || cmd == "interface")) {
      if (i + 1 >= argc) return usage();
      if (!parse_capabilities(argv[++i], caps)) return 2;
    } else if (cmd == "spv" && (a == "--stage" || a == "--entry" || a == "-o" || a == "--override")) {
      if (i + 1 >= argc) return usage();
      std::string v = argv[++i];
      if (a == "--override") {
        if (!parse_override(v, spv_options.override_values)) return usage();
      } else if (a == "--entry") {
        entry = v;
      } else if (a == "-o") {
        out_path = v;
      } else {
        shader::ir::ShaderStage st;
        if (!stage_from_name(v, st)) return usage();
        stage = st;
      }
    } else if (path.empty() && !a.empty() && a[0] != '-') {
      // Only the first plain argument is the path; a second one ends in usage. A file whose name
      // starts with "-" has to be given as "./-name".
      path = a;
    } else {
      return usage();
    }
  }
  if (path.empty() || (cmd != "validate" && cmd != "wgsl" && cmd != "spv" && cmd != "interface")) return usage();
  // The binary module is written only to a named file, so -o is mandatory.
  if (cmd == "spv" && out_path.empty()) return usage();
  std::string src;
  if (!read_file(path, src)) return 2;
  auto parsed = shader::wgsl::parse(src);
  if (!parsed.is_ok()) {
    print(shader::diagnostic::from_parse_error(parsed.error()), path, src);
    return 1;
  }
  // Subgroup settings follow the capabilities, as the composer derives them.
  uint8_t stages = 0;
  uint16_t ops = 0;
  // Without Subgroup both masks stay 0, and SubgroupVertexStage alone changes nothing. With it,
  // fragment and compute are allowed, and vertex only when its own bit is set too.
  if (caps & shader::valid::Subgroup) {
    stages = shader::valid::StageFragment | shader::valid::StageCompute;
    if (caps & shader::valid::SubgroupVertexStage) stages |= shader::valid::StageVertex;
    ops = shader::valid::SubgroupAll;
  }
  auto info = shader::valid::validate(parsed.value(), shader::valid::AllFlags, caps, stages, ops);
  if (!info.is_ok()) {
    print(shader::diagnostic::from_validation_error(info.error()), path, src);
    return 1;
  }
  // Warnings are printed for every command and do not affect the exit status. Being on stderr,
  // they do not mix with text that wgsl or interface sends to stdout.
  for (const auto& w : info.value().warnings) {
    auto d = shader::diagnostic::from_validation_error(w.diagnostic);
    d.severity = w.severity == shader::ir::DiagnosticSeverity::Warning ? shader::diagnostic::Severity::Warning
                                                                       : shader::diagnostic::Severity::Note;
    print(d, path, src);
  }
  if (cmd == "validate") return 0;
  if (cmd == "interface") {
    std::cout << shader_tool::entry_interfaces(parsed.value(), info.value());
    return 0;
  }
  if (cmd == "spv") {
    std::optional<shader::back::spv::PipelineOptions> pipeline;
    // No match, or several, counts as a failure of the request against this shader, hence 1 and
    // not the usage status.
    if (!pick_entry(parsed.value(), stage, entry, pipeline)) return 1;
    auto words = shader::back::spv::write(parsed.value(), info.value(), spv_options, pipeline);
    if (!words.is_ok()) {
      std::cerr << path << ": spv back error: " << words.error().display_format() << "\n";
      return 1;
    }
    // The shader converted without error at this point, so a failed write is reported as file
    // trouble, 2.
    return write_words(out_path, words.value()) ? 0 : 2;
  }
  // A module written back keeps its overrides; the pipeline sets their values.
  auto text = shader::back::wgsl::write(parsed.value(), info.value(), shader::back::wgsl::Overrides);
  if (!text.is_ok()) {
    std::cerr << path << ": wgsl back error: " << text.error().display_format() << "\n";
    return 1;
  }
  std::cout << text.value();
  return 0;
}
