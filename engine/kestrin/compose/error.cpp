#include "kestrin/compose/error.hpp"

#include "quorvel_utils/format.hpp"

namespace kestrin::compose::error {
namespace {

// The translator's name, as the writeback rule text names it.
constexpr std::string_view kTranslatorName = "shader";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

size_t ErrorOrigin::offset() const {
  return std::visit([](const auto& o) { return o.offset; }, value);
}

std::string ErrorOrigin::debug_format() const {
  return std::visit(Overloaded{
                        [](const Module& m) {
                          return quorvel_utils::concat("Module { name: \"", m.name,
                                                       "\", defs: ", shader_defs::debug_format(m.defs),
                                                       ", offset: ", m.offset, " }");
                        },
                        [](const Source& s) {
                          return quorvel_utils::concat("Source { path: \"", s.path, "\", source: ", s.source.size(),
                                                       " bytes, offset: ", s.offset, " }");
                        },
                    },
                    value);
}

std::string ComposerErrorKind::display_format() const {
  using K = ComposerErrorKind;
  return std::visit(
      Overloaded{
          [](const K::InvalidImportSpec& k) { return k.message; },
          [](const K::RequiredImportNotFound& k) { return "required import '" + k.path + "' not found"; },
          [](const K::WgslParseFailure& k) { return k.error.message; },
          [](const K::WgslWriteBackFailure& k) {
            return "kestrin bug, please file a report: failed to convert imported module IR back into WGSL for use "
                   "with WGSL shaders: " +
                   k.error.display_format();
          },
          [](const K::InvalidHeader& k) {
            return "kestrin bug, please file a report: composer failed to build a valid header: " +
                   k.error.display_format();
          },
          [](const K::InvalidFinalModule& k) {
            return "failed to build a valid final module: " + k.error.display_format();
          },
          [](const K::NotEnoughEndifs&) {
            return std::string(
                "Not enough '# endif' lines. Each if statement should be followed by an endif statement.");
          },
          [](const K::TooManyEndifs&) {
            return std::string("Too many '# endif' lines. Each endif should be preceded by an if statement.");
          },
          [](const K::ElseWithoutCondition&) { return std::string("'#else' without preceding condition."); },
          [](const K::UnknownShaderDefOperator& k) { return "Unknown shader def operator: '" + k.op + "'"; },
          [](const K::UnknownShaderDef& k) { return "Unknown shader def: '" + k.name + "'"; },
          [](const K::InvalidShaderDefComparison& k) {
            return "Invalid shader def comparison for '" + k.name + "': expected " + k.expected + ", got " + k.value;
          },
          [](const K::InconsistentShaderDefValues& k) {
            return "multiple inconsistent shader def values: '" + k.name + "'";
          },
          [](const K::MissingImportPath&) {
            return std::string("Attempted to add a module with no #define_import_path");
          },
          [](const K::DecorationInSource&) {
            return std::string(
                "source contains internal decoration string, results probably won't be what you expect. if you "
                "have a legitimate reason to do this please file a report");
          },
          [](const K::UnsupportedGlslVersion&) { return std::string("kestrin only supports glsl 440 and 450"); },
          [](const K::InvalidOverride& k) { return "invalid override :" + k.error.display_format(); },
          [](const K::OverrideNotVirtual& k) {
            return "override is invalid as `" + k.name +
                   "` is not virtual (this error can be disabled with feature 'override_any')";
          },
          [](const K::IdentifierNeedsSubstitution& k) {
            return quorvel_utils::concat("Composable module identifiers must not require substitution according to ",
                                         kTranslatorName, " writeback rules: `", k.identifier, "`");
          },
          [](const K::InvalidDefineValue& k) {
            return "Invalid value for `#define`d shader def " + k.name + ": " + k.value;
          },
          [](const K::DefineNotAtTopLevel&) {
            return std::string("#define statements are only allowed at the start of the top-level shaders");
          },
      },
      value);
}

std::string ComposerErrorKind::debug_format() const {
  static constexpr const char* kNames[] = {
      "InvalidImportSpec",
      "RequiredImportNotFound",
      "WgslParseFailure",
      "WgslWriteBackFailure",
      "InvalidHeader",
      "InvalidFinalModule",
      "NotEnoughEndifs",
      "TooManyEndifs",
      "ElseWithoutCondition",
      "UnknownShaderDefOperator",
      "UnknownShaderDef",
      "InvalidShaderDefComparison",
      "InconsistentShaderDefValues",
      "MissingImportPath",
      "DecorationInSource",
      "UnsupportedGlslVersion",
      "InvalidOverride",
      "OverrideNotVirtual",
      "IdentifierNeedsSubstitution",
      "InvalidDefineValue",
      "DefineNotAtTopLevel",
  };
  static_assert(std::size(kNames) == std::variant_size_v<Value>);
  return quorvel_utils::concat(kNames[value.index()], "(\"", display_format(), "\")");
}

std::string ComposerError::debug_format() const {
  return quorvel_utils::concat("ComposerError { origin: ", origin.debug_format(), ", kind: ", kind.debug_format(),
                               " }");
}

}  // namespace kestrin::compose::error
