#pragma once
// The composer's error value: what went wrong, and which text its positions refer to.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "kestrin/compose/shader_defs.hpp"
#include "kestrin/redirect.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/ir.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace kestrin::compose::preprocess {
class Preprocessor;
}

namespace kestrin::compose::error {

// Translator span positions keep a module number above their low 21 bits.
inline constexpr uint32_t kSpanOffsetBits = 21;
inline constexpr uint32_t kSpanOffsetMask = (1u << kSpanOffsetBits) - 1;
inline constexpr uint32_t span_module_number(uint32_t position) { return position >> kSpanOffsetBits; }
inline constexpr uint32_t span_offset(uint32_t position) { return position & kSpanOffsetMask; }

struct ErrorOrigin {
  // A registered composable module, processed with these defs.
  struct Module {
    std::string name;
    shader_defs::ShaderDefs defs;
    size_t offset = 0;
  };
  // A text given directly.
  struct Source {
    std::string path;
    std::string source;
    size_t offset = 0;
  };
  std::variant<Module, Source> value;

  // Bytes in front of the shown text in the text the translator parsed.
  size_t offset() const;
  std::string debug_format() const;
};

struct ComposerErrorKind {
  struct InvalidImportSpec {
    std::string message;
    size_t position = 0;
  };
  struct RequiredImportNotFound {
    std::string path;
    size_t position = 0;
  };
  struct WgslParseFailure {
    shader::wgsl::ParseError error;
  };
  struct WgslWriteBackFailure {
    shader::back::wgsl::Error error;
  };
  struct InvalidHeader {
    shader::valid::ValidationError error;
  };
  struct InvalidFinalModule {
    shader::valid::ValidationError error;
  };
  struct NotEnoughEndifs {
    size_t position = 0;
  };
  struct TooManyEndifs {
    size_t position = 0;
  };
  struct ElseWithoutCondition {
    size_t position = 0;
  };
  struct UnknownShaderDefOperator {
    size_t position = 0;
    std::string op;
  };
  struct UnknownShaderDef {
    size_t position = 0;
    std::string name;
  };
  struct InvalidShaderDefComparison {
    size_t position = 0;
    std::string name;
    std::string expected;  // "bool", "int" or "uint"
    std::string value;
  };
  struct InconsistentShaderDefValues {
    std::string name;
  };
  struct MissingImportPath {};
  struct DecorationInSource {
    size_t start = 0;
    size_t end = 0;
  };
  struct UnsupportedGlslVersion {
    size_t position = 0;
  };
  struct InvalidOverride {
    redirect::RedirectError error;
  };
  struct OverrideNotVirtual {
    std::string name;
    size_t position = 0;
  };
  struct IdentifierNeedsSubstitution {
    std::string identifier;
    shader::Span span;
  };
  struct InvalidDefineValue {
    std::string name;
    std::string value;
    size_t position = 0;
  };
  struct DefineNotAtTopLevel {
    size_t position = 0;
  };

  // In the kinds' fixed order.
  using Value =
      std::variant<InvalidImportSpec, RequiredImportNotFound, WgslParseFailure, WgslWriteBackFailure, InvalidHeader,
                   InvalidFinalModule, NotEnoughEndifs, TooManyEndifs, ElseWithoutCondition, UnknownShaderDefOperator,
                   UnknownShaderDef, InvalidShaderDefComparison, InconsistentShaderDefValues, MissingImportPath,
                   DecorationInSource, UnsupportedGlslVersion, InvalidOverride, OverrideNotVirtual,
                   IdentifierNeedsSubstitution, InvalidDefineValue, DefineNotAtTopLevel>;
  Value value;

  template <class K>
  requires std::is_constructible_v<Value, K&&> ComposerErrorKind(K&& kind) : value(std::forward<K>(kind)) {}

  template <class K>
  const K* get() const {
    return std::get_if<K>(&value);
  }
  size_t index() const { return value.index(); }

  // The kind's one-line display text.
  std::string display_format() const;
  std::string debug_format() const;
};

// What rendering a diagnostic reads of the composer.
class DiagnosticSources {
 public:
  struct ModuleText {
    std::string file_path;
    std::string source;  // the prepared source, before preprocessing
  };
  virtual ~DiagnosticSources() = default;
  virtual const preprocess::Preprocessor& preprocessor() const = 0;
  // A registered module, or none.
  virtual std::optional<ModuleText> module_text(std::string_view name) const = 0;
};

struct ComposerError {
  ErrorOrigin origin;
  ComposerErrorKind kind;

  std::string display_format() const { return kind.display_format(); }
  std::string debug_format() const;

  // A multi-line source diagnostic against the text the positions index, decorated names shown
  // as `module::item`; ANSI colour as the environment asks (TERM, NO_COLOR).
  std::string render_diagnostic(const DiagnosticSources& sources) const;
};

// Decorated names back into `module::item`, override decorations into "override fn module::".
std::string undecorate(std::string_view text);

}  // namespace kestrin::compose::error
