#pragma once
// The `Shader` asset: one module's source with the import data the pipeline cache composes it
// by, the loader for shader files, and the registration of built-in shaders.
//
//   load_internal_shader(app, MY_SHADER, __FILE__, "my.wgsl", MY_WGSL);
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrin/compose/composer.hpp"
#include "kestrin/compose/shader_defs.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_utils/result.hpp"
#include "shader/ir.hpp"

namespace quorvel_render::render_resource::shader {

// Static program text is referenced, loaded text owned.
class ShaderText {
 public:
  ShaderText() = default;
  static ShaderText from_static(std::string_view text) { return ShaderText(text); }
  static ShaderText owned(std::string text) { return ShaderText(std::move(text)); }
  std::string_view view() const {
    return std::holds_alternative<std::string_view>(text_) ? std::get<std::string_view>(text_)
                                                           : std::string_view(std::get<std::string>(text_));
  }
  bool is_static() const { return std::holds_alternative<std::string_view>(text_); }

 private:
  explicit ShaderText(std::string_view t) : text_(t) {}
  explicit ShaderText(std::string t) : text_(std::move(t)) {}
  std::variant<std::string_view, std::string> text_;
};

using GlslStage = ::shader::ir::ShaderStage;

struct ShaderSource {
  enum class Kind : std::uint8_t { Wgsl, Glsl, SpirV };
  Kind kind = Kind::Wgsl;
  ShaderText text;                  // Wgsl, Glsl
  GlslStage stage{};                // Glsl
  std::vector<std::uint8_t> bytes;  // SpirV
};

struct ShaderImport {
  enum class Kind : std::uint8_t { AssetPath, Custom };
  Kind kind = Kind::AssetPath;
  std::string path;

  static ShaderImport asset_path(std::string p) { return {Kind::AssetPath, std::move(p)}; }
  static ShaderImport custom(std::string p) { return {Kind::Custom, std::move(p)}; }
  // The composer's name: custom paths as written, asset paths between double quotes.
  std::string module_name() const { return kind == Kind::Custom ? path : "\"" + path + "\""; }
  bool operator==(const ShaderImport&) const = default;
  std::size_t hash() const { return std::hash<std::string>{}(path)*31 + std::size_t(kind); }
  std::string debug_format() const;
};

struct ShaderImportHash {
  std::size_t operator()(const ShaderImport& i) const { return i.hash(); }
};

struct ShaderDefVal {
  enum class Kind : std::uint8_t { Bool, Int, UInt };
  Kind kind = Kind::Bool;
  std::string name;
  std::int64_t value = 1;

  ShaderDefVal() = default;
  // A bare name is a true flag.
  ShaderDefVal(std::string n) : name(std::move(n)) {}  // NOLINT
  ShaderDefVal(const char* n) : name(n) {}             // NOLINT
  static ShaderDefVal Bool(std::string n, bool v) { return ShaderDefVal(Kind::Bool, std::move(n), v ? 1 : 0); }
  static ShaderDefVal Int(std::string n, std::int32_t v) { return ShaderDefVal(Kind::Int, std::move(n), v); }
  static ShaderDefVal UInt(std::string n, std::uint32_t v) { return ShaderDefVal(Kind::UInt, std::move(n), v); }

  kestrin::compose::shader_defs::ShaderDefValue value_as_def() const;
  bool operator==(const ShaderDefVal&) const = default;
  std::size_t hash() const;
  // `UInt("MAX", 4)`
  std::string debug_format() const;

 private:
  ShaderDefVal(Kind k, std::string n, std::int64_t v) : kind(k), name(std::move(n)), value(v) {}
};

std::string defs_debug_format(const std::vector<ShaderDefVal>& defs);

struct Shader {
  std::string path;
  ShaderSource source;
  ShaderImport import_path;
  std::vector<ShaderImport> imports;
  std::vector<kestrin::compose::composer::ExtraImport> additional_imports;
  std::vector<ShaderDefVal> shader_defs;
  std::vector<quorvel_asset::handle::Handle<Shader>> file_dependencies;

  static Shader from_wgsl(ShaderText source, std::string path);
  static Shader from_wgsl_with_defs(ShaderText source, std::string path, std::vector<ShaderDefVal> defs);
  static Shader from_glsl(ShaderText source, GlslStage stage, std::string path);
  static Shader from_spirv(std::vector<std::uint8_t> bytes, std::string path);
  static std::pair<ShaderImport, std::vector<ShaderImport>> scan_imports(std::string_view source,
                                                                         std::string_view path);
  // The WGSL or GLSL text; empty for SPIR-V.
  std::string_view source_text() const { return source.kind == ShaderSource::Kind::SpirV ? "" : source.text.view(); }
};

struct ShaderLoaderError {
  enum class Kind : std::uint8_t { Io, Parse, Extension };
  Kind kind = Kind::Io;
  std::string inner;                // the inner error's text
  std::vector<std::uint8_t> bytes;  // Parse

  std::string display_format() const;
  std::string debug_format() const;
};

// "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from index I"
std::optional<std::string> utf8_error(const std::vector<std::uint8_t>& bytes);

struct ShaderLoader {
  using Asset = Shader;
  using Settings = quorvel_asset::meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"spv", "wgsl", "vert", "frag", "comp"}; }
  quorvel_utils::Result<Shader, ShaderLoaderError> load(quorvel_asset::io::source::Reader& reader, const Settings&,
                                                        quorvel_asset::loader::LoadContext& context) const;
};

// Inserts a built-in shader under its fixed id; the text is referenced, not copied.
void load_internal_shader(quorvel_app::App& app, quorvel_asset::id::AssetId<Shader> id, std::string_view source_file,
                          std::string_view file_name, std::string_view text);

// The fixed id of a built-in shader.
inline quorvel_asset::id::AssetId<Shader> internal_shader_id(std::uint64_t low) {
  return quorvel_asset::id::AssetId<Shader>(quorvel_asset::id::Uuid::from_u128(0, low));
}

}  // namespace quorvel_render::render_resource::shader

QUORVEL_TYPE(quorvel_render::render_resource::shader::Shader);
QUORVEL_TYPE(quorvel_render::render_resource::shader::ShaderLoader);
QUORVEL_TYPE(quorvel_render::render_resource::shader::ShaderLoaderError);
QUORVEL_TYPE(quorvel_render::render_resource::shader::ShaderImport);
QUORVEL_TYPE(quorvel_render::render_resource::shader::ShaderDefVal);
