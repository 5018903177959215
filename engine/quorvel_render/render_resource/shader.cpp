/*
 * Turns shader text or SPIR-V bytes into Shader assets that carry their own import name and the
 * imports they ask for. ShaderLoader::load reads a file, picks a constructor by extension, and
 * then starts loading the quoted imports; load_internal_shader builds the same asset from program
 * text and inserts it directly. The text constructors go through scan_imports, while SPIR-V skips
 * it and has no imports. Text from a file must pass utf8_error before it is stored.
 */
#include "quorvel_render/render_resource/shader.hpp"

#include <filesystem>

#include "kestrin/compose/preprocess.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_render::render_resource::shader {

namespace {
const char* kind_word(ShaderDefVal::Kind k) {
  switch (k) {
    case ShaderDefVal::Kind::Bool: return "Bool";
    case ShaderDefVal::Kind::Int: return "Int";
    case ShaderDefVal::Kind::UInt: return "UInt";
  }
  return "";
}
}  // namespace

std::string ShaderImport::debug_format() const {
  return quorvel_utils::concat(kind == Kind::Custom ? "Custom(\"" : "AssetPath(\"", path, "\")");
}

kestrin::compose::shader_defs::ShaderDefValue ShaderDefVal::value_as_def() const {
  using V = kestrin::compose::shader_defs::ShaderDefValue;
  switch (kind) {
    case Kind::Bool: return V::Bool(value != 0);
    case Kind::Int: return V::Int(std::int32_t(value));
    case Kind::UInt: return V::UInt(std::uint32_t(value));
  }
  return V::Bool(true);
}

// Mixes exactly the fields that the defaulted equality compares, so equal defs hash alike.
std::size_t ShaderDefVal::hash() const {
  return (std::hash<std::string>{}(name)*31 + std::size_t(kind)) * 1000003u ^ std::hash<std::int64_t>{}(value);
}

std::string ShaderDefVal::debug_format() const {
  std::string v = kind == Kind::Bool ? (value ? "true" : "false") : std::to_string(value);
  return quorvel_utils::concat(kind_word(kind), "(\"", name, "\", ", v, ")");
}

std::string defs_debug_format(const std::vector<ShaderDefVal>& defs) {
  std::string out = "[";
  for (std::size_t i = 0; i < defs.size(); ++i) {
    if (i) out += ", ";
    out += defs[i].debug_format();
  }
  return out + "]";
}

// Reads the module's own name and its imports in one metadata scan. Without a declared import path
// the module is known by its file path.
std::pair<ShaderImport, std::vector<ShaderImport>> Shader::scan_imports(std::string_view source,
                                                                        std::string_view path) {
  auto scanned = kestrin::compose::preprocess::shared_preprocessor().scan_metadata(source, true);
  // A failed scan is not reported here: the shader is still made, named by its path and with no
  // imports.
  if (scanned.is_err()) return {ShaderImport::asset_path(std::string(path)), {}};
  kestrin::compose::preprocess::SourceMetadata meta = std::move(scanned).unwrap();
  ShaderImport import_path =
      meta.import_path ? ShaderImport::custom(*meta.import_path) : ShaderImport::asset_path(std::string(path));
  std::vector<ShaderImport> imports;
  imports.reserve(meta.imports.size());
  for (const auto& use : meta.imports) {
    const std::string& m = use.module_path;
    // A leading quote marks a file path, and the quotes are stripped: for "a.wgsl" the closing
    // quote is at 7, so six characters from index 1 are kept. With no closing quote the rest of
    // the name is taken.
    if (!m.empty() && m[0] == '"') {
      std::size_t end = m.find('"', 1);
      imports.push_back(ShaderImport::asset_path(m.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
    } else {
      imports.push_back(ShaderImport::custom(m));
    }
  }
  return {std::move(import_path), std::move(imports)};
}

Shader Shader::from_wgsl(ShaderText source, std::string path) {
  return from_wgsl_with_defs(std::move(source), std::move(path), {});
}

Shader Shader::from_wgsl_with_defs(ShaderText source, std::string path, std::vector<ShaderDefVal> defs) {
  Shader s;
  // Must run before source and path are moved from below, since it reads both.
  auto [import_path, imports] = scan_imports(source.view(), path);
  s.import_path = std::move(import_path);
  s.imports = std::move(imports);
  s.source.kind = ShaderSource::Kind::Wgsl;
  s.source.text = std::move(source);
  s.path = std::move(path);
  s.shader_defs = std::move(defs);
  return s;
}

Shader Shader::from_glsl(ShaderText source, GlslStage stage, std::string path) {
  // GLSL text goes through the same import scan; only the kind and the stage are changed
  // afterwards.
  Shader s = from_wgsl(std::move(source), std::move(path));
  s.source.kind = ShaderSource::Kind::Glsl;
  s.source.stage = stage;
  return s;
}

Shader Shader::from_spirv(std::vector<std::uint8_t> bytes, std::string path) {
  Shader s;
  s.source.kind = ShaderSource::Kind::SpirV;
  s.source.bytes = std::move(bytes);
  s.import_path = ShaderImport::asset_path(path);
  s.path = std::move(path);
  return s;
}

// Returns nothing for valid text, else a message about the first bad sequence. The lead byte gives
// the width and the range of the second byte; later bytes must lie in 0x80 to 0xBF.
std::optional<std::string> utf8_error(const std::vector<std::uint8_t>& b) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  auto invalid = [&](std::size_t len) {
    return quorvel_utils::concat("invalid utf-8 sequence of ", std::to_string(len), " bytes from index ",
                                 std::to_string(i));
  };
  while (i < n) {
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    // Narrowed for some lead bytes to refuse overlong forms, surrogates and code points above
    // 0x10FFFF: E0 80 fails since E0 needs at least A0, and ED A0 fails since ED allows at most
    // 9F.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return invalid(1);
    }
    // The valid prefix length decides the reported length, as the standard decoder does.
    for (std::size_t k = 1; k < width; ++k) {
      // The input ends inside a sequence whose bytes were fine so far, as with a lone E2 at the
      // end.
      if (i + k >= n) {
        return quorvel_utils::concat("incomplete utf-8 byte sequence from index ", std::to_string(i));
      }
      const std::uint8_t x = b[i + k];
      const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      // Example: E2 82 41 fails at k = 2, so two bytes are reported.
      if (x < l || x > h) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

std::string ShaderLoaderError::display_format() const {
  return quorvel_utils::concat(kind == Kind::Io      ? "Could not load shader: "
                               : kind == Kind::Parse ? "Could not parse shader: "
                                                     : "",
                               inner);
}

std::string ShaderLoaderError::debug_format() const {
  return quorvel_utils::concat(kind == Kind::Io ? "Io" : kind == Kind::Parse ? "Parse" : "Extension", "(", inner, ")");
}

quorvel_utils::Result<Shader, ShaderLoaderError> ShaderLoader::load(quorvel_asset::io::source::Reader& reader,
                                                                    const Settings&,
                                                                    quorvel_asset::loader::LoadContext& context) const {
  const quorvel_asset::path::AssetPath& asset_path = context.path();
  std::filesystem::path file(std::string(asset_path.path()));
  std::string name = file.filename().string();
  std::string ext;
  // A leading dot starts no extension, so ".wgsl" has none, while "a.b.wgsl" gives "wgsl".
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0 && name != "..")
    ext = name.substr(dot + 1);
  std::string path_text = asset_path.display_format();

  std::vector<std::uint8_t> bytes;
  // The read comes before the extension check, so a read failure is the error reported even for an
  // unhandled extension.
  if (auto read = reader.read_to_end(bytes); read.is_err()) {
    return quorvel_utils::Err(ShaderLoaderError{ShaderLoaderError::Kind::Io, read.error().display_format(), {}});
  }
  Shader shader;
  if (ext == "spv") {
    shader = Shader::from_spirv(std::move(bytes), std::string(asset_path.path()));
    return shader;
  }
  if (ext != "wgsl" && ext != "vert" && ext != "frag" && ext != "comp") {
    return quorvel_utils::Err(ShaderLoaderError{ShaderLoaderError::Kind::Extension, "unhandled extension: " + ext, {}});
  }
  if (auto bad = utf8_error(bytes)) {
    return quorvel_utils::Err(ShaderLoaderError{ShaderLoaderError::Kind::Parse, *bad, std::move(bytes)});
  }
  ShaderText text = ShaderText::owned(std::string(bytes.begin(), bytes.end()));
  if (ext == "wgsl") {
    shader = Shader::from_wgsl(std::move(text), std::move(path_text));
  } else {
    GlslStage stage = ext == "vert" ? GlslStage::Vertex : ext == "frag" ? GlslStage::Fragment : GlslStage::Compute;
    shader = Shader::from_glsl(std::move(text), stage, std::move(path_text));
  }
  // Custom imports name modules rather than files, so only quoted paths are loaded; their handles
  // are kept in the shader.
  for (const ShaderImport& import : shader.imports) {
    if (import.kind != ShaderImport::Kind::AssetPath) continue;
    // An unparsable quoted import is left unresolved; the cache reports it as missing.
    auto parsed = quorvel_asset::path::AssetPath::parse_or_error(import.path);
    if (parsed.is_err()) continue;
    shader.file_dependencies.push_back(context.load<Shader>(std::move(parsed).unwrap().into_shared()));
  }
  return shader;
}

// The text must outlive the stored shader, which keeps only a view of it. The shader's path is
// file_name placed in the directory of source_file, so "my.wgsl" lands next to "src/a.cpp". Panics
// when the world has no Assets<Shader>.
void load_internal_shader(quorvel_app::App& app, quorvel_asset::id::AssetId<Shader> id, std::string_view source_file,
                          std::string_view file_name, std::string_view text) {
  auto* shaders = app.world().get_resource_mut<quorvel_asset::assets::Assets<Shader>>();
  if (!shaders) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_asset::assets::Assets<Shader>>());
  }
  std::filesystem::path path = std::filesystem::path(std::string(source_file)).parent_path() / std::string(file_name);
  shaders->insert(id, Shader::from_wgsl(ShaderText::from_static(text), path.string()));
}

}  // namespace quorvel_render::render_resource::shader
