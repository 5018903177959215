/*
 * Turns a composer error into text at three depths: a one-line message, a debug form, and a
 * multi-line diagnostic that points into source. The diagnostic first rebuilds the text its
 * positions index from the origin, then turns the kind into labels and notes, hands both to the
 * translator's renderer, and last puts decorated names back into readable paths. Translator spans
 * pass through a mapping that drops the module number and the bytes in front of the shown text,
 * while the composer's own positions are used as they are.
 */
#include "kestrin/compose/error.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/preprocess.hpp"
#include "kestrin/compose/regex.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "shader/diagnostic.hpp"

namespace kestrin::compose::error {
namespace {

// The translator's name, as the writeback rule text names it.
constexpr std::string_view kTranslatorName = "shader";

// Inherits the call operator of each lambda given, so std::visit picks the handler by the
// alternative's type. A visit that lacks a handler for some alternative does not compile.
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

// Has one handler for each kind in Value, so a kind added there needs its message here too. The
// same text becomes the headline of render_diagnostic and the quoted part of debug_format.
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
  // Looked up by value.index(), so the order must follow the alternatives of Value exactly. The
  // assertion below compares the counts only: two swapped names would still compile and mislabel
  // both kinds.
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

namespace kestrin::compose::error {
namespace {

constexpr std::string_view kTarget = "kestrin::compose::error";

// Group 1 is an optional terminal colour escape, group 2 the item name, group 3 the base32 text.
// The escape needs its own group: in ESC[31mfoo the characters 31mfoo are all word characters, so
// without it the item name would start inside the escape and the module path would be inserted
// there. The pattern is built once, on the first call.
const regex::Regex& undecorate_regex() {
  static const regex::Regex r("(\\x1B\\[\\d+\\w)?([\\w\\d_]+)" + regex::escape(decoration::kDecorationPrefix) +
                              "([A-Z0-9]*)" + regex::escape(decoration::kDecorationSuffix));
  return r;
}

const regex::Regex& undecorate_override_regex() {
  static const regex::Regex r(regex::escape(decoration::kDecorationOverridePrefix) + "([A-Z0-9]*)" +
                              regex::escape(decoration::kDecorationSuffix));
  return r;
}

// Replaces every match by `make(match)`, or leaves it when `make` gives none.
template <class F>
std::string replace_all(const regex::Regex& pattern, std::string_view text, F&& make) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  pattern.for_each(text, [&](const regex::Match& m) {
    std::optional<std::string> replacement = make(m);
    // A match left alone does not move `copied`, so its text goes out with the next append or with
    // the tail.
    if (!replacement) return;
    out.append(text.substr(copied, m.start() - copied));
    out += *replacement;
    copied = m.end();
  });
  out.append(text.substr(copied));
  return out;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past one code point and makes c negative for an ill-formed sequence, so each
    // such sequence gives one replacement character.
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

// Brings a translator position into the shown text. With offset 100, position 2097292 is module 1
// with low part 140, which gives 40. A low part of 60 lies in front of the shown text and gives 0,
// where the subtraction would wrap around.
uint32_t map_position(uint32_t p, size_t offset) {
  const uint32_t low = span_offset(p);
  return low > offset ? static_cast<uint32_t>(low - offset) : 0;
}

// An empty span at one position, for positions that need no mapping; values beyond 32 bits are
// clamped to the largest one, not cut off.
shader::diagnostic::Label at(size_t position) {
  const uint32_t p = static_cast<uint32_t>(std::min<size_t>(position, UINT32_MAX));
  return {p, p, {}};
}

}  // namespace

// Runs two passes, the second over the result of the first. With ME being the base32 of the path
// a, fooX_kestrin_mod_XMEX becomes a::foo, and X_kestrin_vrt_XMEX becomes "override fn a::". X is
// itself a base32 letter, so the group takes all it can and gives back just the last X as the
// suffix.
std::string undecorate(std::string_view text) {
  const std::string modules =
      replace_all(undecorate_regex(), text, [](const regex::Match& m) -> std::optional<std::string> {
        std::optional<std::string> module = decoration::decode_module_name(m.str(3));
        // Text that looks like a decoration but does not decode is left as it was.
        if (!module) return std::nullopt;
        return std::string(m.str(1)) + *module + "::" + std::string(m.str(2));
      });
  return replace_all(undecorate_override_regex(), modules, [](const regex::Match& m) -> std::optional<std::string> {
    std::optional<std::string> module = decoration::decode_module_name(m.str(1));
    if (!module) return std::nullopt;
    return "override fn " + *module + "::";
  });
}

// Every return goes through undecorate, since messages, labels and source lines may all hold
// decorated names. A new early exit has to do the same.
std::string ComposerError::render_diagnostic(const DiagnosticSources& sources) const {
  using K = ComposerErrorKind;
  std::string path;
  std::string text;
  if (const auto* m = std::get_if<ErrorOrigin::Module>(&origin.value)) {
    if (std::optional<DiagnosticSources::ModuleText> module = sources.module_text(m->name)) {
      path = std::move(module->file_path);
      // The positions refer to the module after preprocessing with the origin's defs, so the same
      // defs are applied again. If that fails, as it does for an unclosed #if, the text stays
      // empty and the rendering goes on.
      auto pre = sources.preprocessor().preprocess(module->source, m->defs);
      if (pre.is_ok()) text = std::move(pre).value().source;
    } else {
      // No longer registered: the name stands in for the path, against an empty text.
      path = m->name;
    }
  } else {
    const auto& s = std::get<ErrorOrigin::Source>(origin.value);
    path = s.path;
    text = s.source;
  }
  const size_t offset = origin.offset();
  QUORVEL_TRACE(kTarget, "source:\n~", text, "~");
  QUORVEL_TRACE(kTarget, "source offset: ", offset);

  // This kind and the next two are reported as one line with the path in front, without labels or
  // a source excerpt.
  if (const auto* k = kind.get<K::WgslWriteBackFailure>()) {
    return undecorate(path + ": wgsl back error: " + k->error.display_format());
  }
  if (const auto* k = kind.get<K::InconsistentShaderDefValues>()) {
    return undecorate(path + ": multiple inconsistent shader def values: '" + k->name + "'");
  }
  if (kind.get<K::MissingImportPath>()) {
    return undecorate(path + ": no #define_import_path declaration found in composable module");
  }

  shader::diagnostic::Diagnostic d;
  d.severity = shader::diagnostic::Severity::Error;
  d.message = kind.display_format();
  // For spans the translator made: both ends lose the module number and the leading offset.
  // Positions the composer recorded itself do not go through here.
  auto mapped = [offset](shader::Span span, std::string label) {
    return shader::diagnostic::Label{map_position(span.start, offset), map_position(span.end, offset),
                                     std::move(label)};
  };
  auto validation = [&](const shader::valid::ValidationError& e) {
    for (const auto& [span, description] : e.spans) {
      shader::diagnostic::Label l = mapped(span, description);
      QUORVEL_TRACE(kTarget, "mapping span ", span.start, "..", span.end, " -> ", l.start, "..", l.end);
      d.labels.push_back(std::move(l));
    }
    d.notes = e.causes;
  };
  if (const auto* k = kind.get<K::InvalidImportSpec>()) {
    d.labels.push_back(at(k->position));
    d.notes.push_back("invalid import spec: '" + k->message + "'");
  } else if (const auto* k = kind.get<K::RequiredImportNotFound>()) {
    d.labels.push_back(at(k->position));
    d.notes.push_back("missing import '" + k->path + "'");
  } else if (const auto* k = kind.get<K::WgslParseFailure>()) {
    for (const auto& label : k->error.labels) d.labels.push_back(mapped(label.span, label.text));
    d.notes.push_back(k->error.message);
  } else if (const auto* k = kind.get<K::InvalidHeader>()) {
    validation(k->error);
  } else if (const auto* k = kind.get<K::InvalidFinalModule>()) {
    validation(k->error);
  } else if (const auto* k = kind.get<K::DecorationInSource>()) {
    d.labels.push_back({static_cast<uint32_t>(k->start), static_cast<uint32_t>(k->end), {}});
  } else if (kind.get<K::InvalidOverride>()) {
    // No position is stored for this kind, so the label points at the start of the text.
    d.labels.push_back(at(0));
    d.notes.push_back("override error");
  } else if (const auto* k = kind.get<K::IdentifierNeedsSubstitution>()) {
    d.labels.push_back(mapped(k->span, kind.display_format()));
  } else {
    // Every kind that gets here has a position. The fallback to 0 is there because visit
    // instantiates the lambda for all alternatives, including those handled above that have no
    // such member.
    const size_t position = std::visit(
        [](const auto& v) -> size_t {
          if constexpr (requires { v.position; }) {
            return v.position;
          } else {
            return 0;
          }
        },
        kind.value);
    d.labels.push_back(at(position));
  }

  auto rendered = shader::diagnostic::render(d, path, text, shader::diagnostic::colour_from_environment());
  // If rendering fails, the plain message is returned, without path or labels.
  if (rendered.is_err()) return undecorate(d.message);
  return undecorate(lossy_utf8(rendered.value()));
}

}  // namespace kestrin::compose::error
