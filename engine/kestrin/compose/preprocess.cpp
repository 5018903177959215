/*
 * Runs the directive language over a shader text line by line: directive lines are blanked, def
 * references are replaced by their values and imported names by decorated ones. Output lines match
 * source lines one to one and are padded with blanks to at least the length of the stripped line.
 * Hand-written ASCII checks stand in front of the regexes and must agree with them, leaving the
 * decision to the pattern where a byte past ASCII could matter. A separate scan gathers metadata
 * without knowing the defs, so it reads every branch, and precomputed runs of plain lines let the
 * main loop copy whole blocks.
 */
#include "kestrin/compose/preprocess.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "kestrin/compose/comment_strip_iter.hpp"
#include "quorvel_utils/panic.hpp"

namespace kestrin::compose::preprocess {
namespace {

using quorvel_utils::Err;
using shader_defs::ShaderDefValue;
using K = ComposerErrorKind;

// Decimal digits with an optional sign ('+' always, '-' only when `allow_minus`), in range.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  std::string_view digits = text;
  bool negative = false;
  // from_chars takes no '+', so it is removed by hand; the digit check then rejects a second sign,
  // as in "+-5".
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
  } else if (allow_minus && !digits.empty() && digits[0] == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Steps back over the '-' so that from_chars sees it: -2147483648 fits int32_t, while its digits
  // alone would overflow.
  const char* begin = negative ? digits.data() - 1 : digits.data();
  const char* end = digits.data() + digits.size();
  T value{};
  const auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The literal must have the form of the def's own kind: -1 against a uint or 1 against a bool
// gives none, which the caller reports as an invalid comparison.
std::optional<ShaderDefValue> parse_in_kind(ShaderDefValue::Kind kind, std::string_view text) {
  switch (kind) {
    case ShaderDefValue::Kind::Bool:
      if (text == "true") return ShaderDefValue::Bool(true);
      if (text == "false") return ShaderDefValue::Bool(false);
      return std::nullopt;
    case ShaderDefValue::Kind::Int:
      if (auto v = parse_decimal<int32_t>(text, true)) return ShaderDefValue::Int(*v);
      return std::nullopt;
    case ShaderDefValue::Kind::UInt:
      if (auto v = parse_decimal<uint32_t>(text, false)) return ShaderDefValue::UInt(*v);
      return std::nullopt;
  }
  return std::nullopt;
}

const char* kind_name(ShaderDefValue::Kind kind) {
  switch (kind) {
    case ShaderDefValue::Kind::Bool: return "bool";
    case ShaderDefValue::Kind::Int: return "int";
    case ShaderDefValue::Kind::UInt: return "uint";
  }
  return "";
}

// 64-bit operands hold the full int32_t and uint32_t ranges, so no comparison mixes signedness. An
// empty operator or one such as "=" gives none.
std::optional<bool> compare(std::string_view op, int64_t a, int64_t b) {
  if (op == "==") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  return std::nullopt;
}

constexpr std::string_view kBlanks = " \t\n\v\f\r";

// Whether the first character that is not white space (as the patterns' \s counts it) is '#'.
bool starts_with_hash(std::string_view line) {
  const size_t first = line.find_first_not_of(kBlanks);
  return first != std::string_view::npos && line[first] == '#';
}

// What follows a line's leading '#' and blanks, to skip the anchored directive patterns that
// cannot match. A byte past ASCII where a blank may stand could be a Unicode blank: then
// every pattern is tried.
struct DirectiveHead {
  // `possible` false rules out every directive; `unsure` makes each keyword test pass so that the
  // patterns decide. `word` runs from the first character after '#' and blanks to the end of the
  // line.
  bool possible = false;
  bool unsure = false;
  std::string_view word;

  // A prefix test: asking for "if" also lets ifdef through, so for such keywords a yes still has
  // to be confirmed.
  bool may_be(std::string_view keyword) const { return unsure || word.starts_with(keyword); }
  // Also "else" and blanks before the keyword.
  bool may_be_else(std::string_view keyword) const {
    if (may_be(keyword)) return true;
    if (!word.starts_with("else")) return false;
    const std::string_view after = word.substr(4);
    const size_t k = after.find_first_not_of(kBlanks);
    if (k == std::string_view::npos) return false;
    if (static_cast<unsigned char>(after[k]) >= 0x80) return true;
    // At least one blank must stand between: "else if" passes, "elseif" does not, as the patterns
    // ask for a blank after else.
    return k > 0 && after.substr(k).starts_with(keyword);
  }
};

// What the patterns' `[\w|\d|_]` takes among ASCII bytes.
bool def_name_byte(char c) {
  // The '|' counts because it is an ordinary character inside the patterns' brackets, so A|B reads
  // as one name.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '|';
}

enum class Quick { NoMatch, Match, Unsure };

// "<keyword> <name>" read as the presence patterns read it, for a head that starts with the
// keyword and holds only ASCII where it matters; otherwise Unsure, and the pattern decides.
Quick keyword_and_name(const DirectiveHead& head, std::string_view keyword, std::string_view& name) {
  // A leading else also ends here, so the pattern handles every `#else ifdef` form and a quick
  // match is always a plain opening.
  if (head.unsure || !head.word.starts_with(keyword)) return Quick::Unsure;
  const std::string_view rest = head.word.substr(keyword.size());
  auto beyond_ascii = [&](size_t i) { return i < rest.size() && static_cast<unsigned char>(rest[i]) >= 0x80; };
  size_t p = 0;
  while (p < rest.size() && kBlanks.find(rest[p]) != std::string_view::npos) ++p;
  if (beyond_ascii(p)) return Quick::Unsure;
  if (p == 0) return Quick::NoMatch;
  size_t q = p;
  while (q < rest.size() && def_name_byte(rest[q])) ++q;
  if (beyond_ascii(q)) return Quick::Unsure;
  if (q == p) return Quick::NoMatch;
  name = rest.substr(p, q - p);
  return Quick::Match;
}

// "  # ifdef FOO" gives the word "ifdef FOO", "x # ifdef FOO" is not possible as a directive, and
// a lone '#' is possible with an empty word.
DirectiveHead directive_head(std::string_view line) {
  const size_t p = line.find_first_not_of(kBlanks);
  if (p == std::string_view::npos) return {};
  if (static_cast<unsigned char>(line[p]) >= 0x80) return {true, true, {}};
  if (line[p] != '#') return {};
  const size_t q = line.find_first_not_of(kBlanks, p + 1);
  if (q == std::string_view::npos) return {true, false, {}};
  if (static_cast<unsigned char>(line[q]) >= 0x80) return {true, true, {}};
  return {true, false, line.substr(q)};
}

size_t count_char(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

// Gathers an "#import" block that starts with `first` into `block`, taking further stripped lines
// from `lines` while a brace is open. Returns the bytes the block's lines add to the offset, and
// calls `on_line(stripped)` for every line of it.
template <class OnLine>
size_t gather_block(std::string_view first, comment_strip_iter::CommentStripIter& lines, std::string& block,
                    OnLine&& on_line) {
  size_t open = 0;
  size_t advance = 0;
  std::optional<std::string_view> line = first;
  while (true) {
    open += count_char(*line, '{');
    const size_t close = count_char(*line, '}');
    // A surplus '}' is dropped instead of wrapping the unsigned count around.
    open = close > open ? 0 : open - close;
    block.append(*line);
    block.push_back('\n');
    // The lines `#import a::{`, `b,` and `}` add 13, 3 and 2, so 18 bytes in all, each with its
    // line feed.
    advance += line->size() + 1;
    on_line(*line);
    if (open == 0) break;
    line = lines.next();
    if (!line) break;
  }
  return advance;
}

}  // namespace

// The bottom level stands for text outside all conditions, so the stack must not be empty on
// entry; an else that removes it has no if. Once a branch of a chain was active, later else
// branches become PreviouslyActive, so at most one branch is used. With FOO defined, `#ifdef FOO`
// pushes Active and `#else` turns that into PreviouslyActive.
quorvel_utils::Result<void, ComposerErrorKind> BranchStack::branch(bool is_else, bool condition, size_t offset) {
  if (!is_else) {
    // A level inside an inactive one starts inactive whatever its own condition says.
    levels_.push_back(condition && active() ? BranchState::Active : BranchState::Inactive);
    return {};
  }
  const BranchState removed = levels_.back();
  // Popped first, so that active() answers for the enclosing level.
  levels_.pop_back();
  if (levels_.empty()) return Err(K(K::ElseWithoutCondition{offset}));
  BranchState next;
  if (!active()) {
    next = BranchState::Inactive;
  } else if (removed == BranchState::Active || removed == BranchState::PreviouslyActive) {
    next = BranchState::PreviouslyActive;
  } else {
    next = condition ? BranchState::Active : BranchState::Inactive;
  }
  levels_.push_back(next);
  return {};
}

// Removing the bottom level means there was no if to close. The stack is empty after that error
// and cannot be used further.
quorvel_utils::Result<void, ComposerErrorKind> BranchStack::close(size_t offset) {
  levels_.pop_back();
  if (levels_.empty()) return Err(K(K::TooManyEndifs{offset}));
  return {};
}

quorvel_utils::Result<void, ComposerErrorKind> BranchStack::finish(size_t offset) const {
  if (levels_.size() != 1) return Err(K(K::NotEnoughEndifs{offset}));
  return {};
}

// In the three if patterns group 1 is the optional else and group 2 the name; `if` adds the
// operator as group 3 and the literal as group 4. The operator group may match nothing, which
// later counts as an unknown operator.
Preprocessor::Preprocessor()
    : version_(R"(^\s*#version\s+([0-9]+))"),
      ifdef_(R"(^\s*#\s*(else\s+)?\s*ifdef\s+([\w|\d|_]+))"),
      ifndef_(R"(^\s*#\s*(else\s+)?\s*ifndef\s+([\w|\d|_]+))"),
      if_(R"(^\s*#\s*(else\s+)?\s*if\s+([\w|\d|_]+)\s*([=!<>]*)\s*([-\w|\d]+))"),
      else_(R"(^\s*#\s*else)"),
      endif_(R"(^\s*#\s*endif)"),
      def_(R"(#\s*([\w|\d|_]+))"),
      def_braced_(R"(#\s*\{([\w|\d|_]+)\})"),
      import_(R"(^\s*#\s*import\s)"),
      define_import_path_(R"(^\s*#\s*define_import_path\s+([^\s]+))"),
      define_(R"(^\s*#\s*define\s+([\w|\d|_]+)\s*([-\w|\d]+)?)") {}

const Preprocessor& shared_preprocessor() {
  static const Preprocessor instance;  // thread-safe one-time initialisation
  return instance;
}

// Tries uint, int and bool in that order: 5 becomes a uint, -5 an int and true a true bool. Any
// other text, including a number outside both ranges such as 4294967296, becomes a false bool, and
// a define without a value is true.
ShaderDefValue define_value(std::optional<std::string_view> text) {
  if (!text) return ShaderDefValue::Bool(true);
  if (auto v = parse_decimal<uint32_t>(*text, false)) return ShaderDefValue::UInt(*v);
  if (auto v = parse_decimal<int32_t>(*text, true)) return ShaderDefValue::Int(*v);
  return ShaderDefValue::Bool(*text == "true");
}

// With a stack the directive is evaluated and changes it; without one the line is only recognised
// and its name returned, and no error can arise. The order matters: else forms with a condition
// are tried before the bare else, whose test would match them too.
quorvel_utils::Result<Conditional, ComposerErrorKind> Preprocessor::match_conditional(const ShaderDefs& defs,
                                                                                      std::string_view line,
                                                                                      BranchStack* stack,
                                                                                      size_t offset) const {
  const DirectiveHead head = directive_head(line);
  if (!head.possible) return Conditional{};
  regex::Match m;
  for (const regex::Regex* presence : {&ifdef_, &ifndef_}) {
    const std::string_view keyword = presence == &ifdef_ ? "ifdef" : "ifndef";
    if (!head.may_be_else(keyword)) continue;
    std::string_view quick_name;
    const Quick quick = keyword_and_name(head, keyword, quick_name);
    if (quick == Quick::NoMatch) continue;
    std::string name(quick_name);
    bool is_else = false;
    if (quick == Quick::Unsure) {
      if (!presence->find(line, m)) continue;
      name = std::string(m.str(2));
      is_else = m.has(1);
    }
    if (stack) {
      const bool defined = defs.find(name) != defs.end();
      const bool condition = presence == &ifdef_ ? defined : !defined;
      if (auto r = stack->branch(is_else, condition, offset); r.is_err()) return Err(std::move(r).error());
    }
    return Conditional{true, std::move(name)};
  }
  if (head.may_be_else("if") && if_.find(line, m)) {
    std::string name(m.str(2));
    if (!stack) return Conditional{true, std::move(name)};
    const auto def = defs.find(name);
    // Looked up even inside an inactive branch, so the name must be a known def there as well. An
    // undefined name is an error here, unlike for ifdef.
    if (def == defs.end()) return Err(K(K::UnknownShaderDef{offset, name}));
    const std::string_view value_text = m.str(4);
    const std::optional<ShaderDefValue> literal = parse_in_kind(def->second.kind, value_text);
    if (!literal) {
      return Err(K(K::InvalidShaderDefComparison{offset, name, kind_name(def->second.kind), std::string(value_text)}));
    }
    const std::string_view op = m.str(3);
    const std::optional<bool> result = compare(op, def->second.payload, literal->payload);
    if (!result) return Err(K(K::UnknownShaderDefOperator{offset, std::string(op)}));
    if (auto r = stack->branch(m.has(1), *result, offset); r.is_err()) return Err(std::move(r).error());
    return Conditional{true, std::move(name)};
  }
  // Both patterns end at their keyword: with ASCII blanks only, the keyword decides.
  if (head.unsure ? else_.find(line, m) : head.word.starts_with("else")) {
    if (stack) {
      // A bare else counts as a true condition: in an active enclosing level it becomes active if
      // no earlier branch of the chain was.
      if (auto r = stack->branch(true, true, offset); r.is_err()) return Err(std::move(r).error());
    }
    return Conditional{true, std::nullopt};
  }
  if (head.unsure ? endif_.find(line, m) : head.word.starts_with("endif")) {
    if (stack) {
      if (auto r = stack->close(offset); r.is_err()) return Err(std::move(r).error());
    }
    return Conditional{true, std::nullopt};
  }
  return Conditional{};
}

// First replaces #NAME, then #{NAME}; names that are not defs stay as written. The second pass
// reads the result of the first and is skipped when no '#' is left.
std::string Preprocessor::substitute_defs(std::string_view line, const ShaderDefs& defs) const {
  auto pass = [&defs](const regex::Regex& pattern, std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    pattern.for_each(text, [&](const regex::Match& m) {
      const auto def = defs.find(m.str(1));
      if (def == defs.end()) return;
      out.append(text.substr(copied, m.start() - copied));
      out += def->second.to_source_text();
      copied = m.end();
    });
    out.append(text.substr(copied));
    return out;
  };
  // ASCII text holds no Unicode blank or word character: '#', blanks and a name, read by hand,
  // are what the pattern finds there.
  auto ascii_pass = [&defs](std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t i = text.find('#'); i != std::string_view::npos; i = text.find('#', i)) {
      size_t p = i + 1;
      while (p < text.size() && kBlanks.find(text[p]) != std::string_view::npos) ++p;
      size_t q = p;
      while (q < text.size() && def_name_byte(text[q])) ++q;
      // No name follows the '#'. That includes #{NAME}, which is left to the braced pass.
      if (q == p) {
        ++i;
        continue;
      }
      if (const auto def = defs.find(text.substr(p, q - p)); def != defs.end()) {
        out.append(text.substr(copied, i - copied));
        out += def->second.to_source_text();
        copied = q;
      }
      i = q;
    }
    out.append(text.substr(copied));
    return out;
  };
  const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string plain = ascii ? ascii_pass(line) : pass(def_, line);
  if (plain.find('#') == std::string::npos) return plain;
  return pass(def_braced_, plain);
}

quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> Preprocessor::preprocess(std::string_view source,
                                                                                      const ShaderDefs& defs) const {
  return run(source, nullptr, defs);
}

quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> Preprocessor::preprocess(std::string_view source,
                                                                                      std::string_view stripped,
                                                                                      const ShaderDefs& defs) const {
  // Positions in the stripped text are used as positions in the source, which needs equal lengths.
  if (stripped.size() != source.size()) quorvel_utils::panic("a stripped text differs in length from its source");
  return run(source, &stripped, defs);
}

quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> Preprocessor::preprocess(
    std::string_view source, std::string_view stripped, const ShaderDefs& defs,
    const std::vector<PlainRun>& runs) const {
  if (stripped.size() != source.size()) quorvel_utils::panic("a stripped text differs in length from its source");
  return run(source, &stripped, defs, &runs);
}

// Works in two steps: it collects the lines without '#' as candidates while reading every import,
// then drops those that may hold a declared name. The filter waits for the full list of names, as
// one declared further down also counts.
std::vector<PlainRun> Preprocessor::plain_runs(std::string_view source, std::string_view stripped) const {
  // Runs store 32-bit positions, so a larger text gets none; an empty list just means that each
  // line takes the normal path.
  if (stripped.size() != source.size() || source.size() >= 0xFFFFFFFFu) return {};
  // Every name an import statement anywhere in the text declares, whatever the branches: a
  // line free of all of them is free of those one pass declares.
  parse_imports::DeclaredImports names;
  std::vector<PlainRun> runs;
  comment_strip_iter::CommentStripIter lines(source, stripped);
  regex::Match m;
  std::vector<std::string_view> candidates;
  while (std::optional<std::string_view> next = lines.next()) {
    const std::string_view line = *next;
    const size_t at = static_cast<size_t>(lines.raw().data() - source.data());
    if (line.find('#') != std::string_view::npos) {
      // Where a pass may read an import, as `run` tests it.
      if (starts_with_hash(line) && directive_head(line).may_be("import") && import_.find(line, m)) {
        // Reads ahead on a copy, so the outer loop still visits the lines of the block; a pass may
        // find the import inactive and treat them as ordinary lines.
        comment_strip_iter::CommentStripIter rest = lines;
        std::string block;
        gather_block(line, rest, block, [](std::string_view) {});
        // An import that does not parse yields no runs at all, which leaves the error to the pass
        // that meets it.
        if (parse_imports::parse_imports(block, names).is_err()) return {};
      }
      continue;
    }
    const size_t end = at + line.size();
    // Only a line that ends in a line feed, holds no carriage return and is unchanged by comment
    // stripping can be copied byte for byte.
    if (end >= source.size() || source[end] != '\n' || line != lines.raw() || line.find('\r') != std::string_view::npos)
      continue;
    candidates.push_back(source.substr(at, line.size() + 1));
  }
  for (std::string_view line : candidates) {
    if (!parse_imports::leaves_unchanged(line.substr(0, line.size() - 1), names)) continue;
    const auto at = static_cast<uint32_t>(line.data() - source.data());
    // Adjoining lines join: 10 bytes at 100 and 5 at 110 become one run of 15 at 100.
    if (!runs.empty() && runs.back().start + runs.back().bytes == at)
      runs.back().bytes += static_cast<uint32_t>(line.size());
    else
      runs.push_back(PlainRun{at, static_cast<uint32_t>(line.size())});
  }
  return runs;
}

quorvel_utils::Result<PreprocessedSource, ComposerErrorKind> Preprocessor::run(
    std::string_view source, const std::string_view* stripped, const ShaderDefs& defs,
    const std::vector<PlainRun>* runs) const {
  parse_imports::DeclaredImports declared;
  parse_imports::UsedImports used;
  BranchStack stack;
  std::string out;
  // Decorated imported names make lines longer.
  out.reserve(source.size() + source.size() / 8 + 1);
  size_t offset = 0;
  comment_strip_iter::CommentStripIter lines =
      stripped ? comment_strip_iter::CommentStripIter(source, *stripped) : comment_strip_iter::CommentStripIter(source);
  regex::Match m;
  size_t run_index = 0;

  while (std::optional<std::string_view> next = lines.next()) {
    // From here on the name means the current line and hides the parameter.
    const std::string_view stripped = *next;
    const std::string_view raw = lines.raw();
    if (runs) {
      const auto at = static_cast<size_t>(raw.data() - source.data());
      while (run_index < runs->size() && (*runs)[run_index].start < at) ++run_index;
      // A run holds no '#', so no directive can change the branch state within it and one test of
      // active() serves all its lines. Runs whose start has been passed, as inside an import
      // block, were skipped above.
      if (run_index < runs->size() && (*runs)[run_index].start == at) {
        const PlainRun run = (*runs)[run_index++];
        const std::string_view text = source.substr(at, run.bytes);
        const size_t from = out.size();
        out += text;
        // In an inactive branch the bytes become blanks, but the line feeds stay to keep the line
        // count.
        if (!stack.active())
          std::replace_if(
              out.begin() + from, out.end(), [](char c) { return c != '\n'; }, ' ');
        offset += run.bytes;
        lines.seek(at + run.bytes);
        continue;
      }
    }
    bool blank = false;
    // Every directive and def pattern holds a '#': most lines need none of the regexes. The
    // directive patterns are anchored at the line's first non-blank character.
    const bool hash = stripped.find('#') != std::string_view::npos;
    const bool directive = hash && starts_with_hash(stripped);
    const DirectiveHead head = directive ? directive_head(stripped) : DirectiveHead{};
    // Checked whatever the branch state, so an unsupported version fails inside an inactive branch
    // too.
    if (directive && head.may_be("version") && version_.find(stripped, m)) {
      const std::string_view v = m.str(1);
      if (v != "440" && v != "450") return Err(K(K::UnsupportedGlslVersion{offset}));
      blank = true;
    } else {
      if (directive) {
        auto cond = match_conditional(defs, stripped, &stack, offset);
        if (cond.is_err()) return Err(std::move(cond).error());
        // Defines are only blanked here and add nothing to `defs`; scan_metadata is what reads
        // them.
        blank = cond.value().is_directive ||
                (head.may_be("define") && (define_import_path_.find(stripped, m) || define_.find(stripped, m)));
      }
      if (blank || !stack.active()) {
        blank = true;
      } else if (directive && head.may_be("import") && import_.find(stripped, m)) {
        // Kept from before the block, because the parser's error position counts from the block's
        // first byte.
        const size_t block_start = offset;
        std::string block;
        bool first = true;
        // Each line of the block goes out as blanks of its own length, with a line feed between
        // lines; the last feed follows after the parse.
        offset += gather_block(stripped, lines, block, [&](std::string_view line) {
          if (!first) out.push_back('\n');
          first = false;
          out.append(line.size(), ' ');
        });
        if (auto r = parse_imports::parse_imports(block, declared); r.is_err()) {
          return Err(K(K::InvalidImportSpec{r.error().message, block_start + r.error().position}));
        }
        out.push_back('\n');
        continue;
      } else {
        // A line without comments is its stripped line itself: substituted once.
        const bool same = raw.data() == stripped.data() && raw.size() == stripped.size();
        // The stripped line decides which names are used, while the raw one is what goes out,
        // comments included. The views may point into these buffers, which must therefore live
        // until the line is written.
        std::string stripped_buffer, raw_buffer;
        std::string_view stripped_defs = stripped, raw_defs = raw;
        if (hash) stripped_defs = stripped_buffer = substitute_defs(stripped, defs);
        if (same)
          raw_defs = stripped_defs;
        else if (hash || raw.find('#') != std::string_view::npos)
          raw_defs = raw_buffer = substitute_defs(raw, defs);
        const bool agree = same || raw_defs == stripped_defs;
        if (agree && parse_imports::leaves_unchanged(stripped_defs, declared)) {
          // Def values and plain code hold no line feed.
          out += stripped_defs;
          // A line that got shorter is filled up with blanks: 12 bytes that shrink to 9 get 3.
          if (stripped_defs.size() < stripped.size()) out.append(stripped.size() - stripped_defs.size(), ' ');
          offset += raw_defs.size() + 1;
          out.push_back('\n');
          continue;
        }
        // Strict on the stripped text: an ambiguous name fails, and uses are recorded. The raw
        // rewrite below allows ambiguity, which leaves it no way to fail, and its uses are
        // discarded so that names in comments do not become imports.
        auto checked = parse_imports::substitute_imported_names(stripped_defs, offset, declared, used, false);
        if (checked.is_err()) return Err(K(K::InvalidImportSpec{"Ambiguous import path for item", checked.error()}));
        // Without a comment the two texts agree, and so would their rewrites.
        std::string emitted;
        if (agree) {
          emitted = std::move(checked.value());
        } else {
          parse_imports::UsedImports discarded;
          emitted =
              std::move(parse_imports::substitute_imported_names(raw_defs, offset, declared, discarded, true)).value();
        }
        // A quoted import path may hold a line feed (its block ran over lines); written into code
        // it would break the one-line-per-line rule every later position relies on.
        std::replace(emitted.begin(), emitted.end(), '\n', ' ');
        out += emitted;
        if (emitted.size() < stripped.size()) out.append(stripped.size() - emitted.size(), ' ');
        offset += raw_defs.size() + 1;
        out.push_back('\n');
        continue;
      }
    }
    if (blank) {
      out.append(stripped.size(), ' ');
      offset += stripped.size() + 1;
    }
    out.push_back('\n');
  }

  if (auto r = stack.finish(offset); r.is_err()) return Err(std::move(r).error());
  return PreprocessedSource{std::move(out), std::move(used).values()};
}

quorvel_utils::Result<SourceMetadata, ComposerErrorKind> Preprocessor::scan_metadata(std::string_view source,
                                                                                     bool allow_defines) const {
  // With no stack and no defs all branches count: imports, def names and defines are collected
  // even from branches that a given set of defs would drop.
  static const ShaderDefs kNoDefs;
  parse_imports::DeclaredImports declared;
  parse_imports::UsedImports used;
  SourceMetadata meta;
  size_t offset = 0;
  comment_strip_iter::CommentStripIter lines(source);
  regex::Match m;

  while (std::optional<std::string_view> next = lines.next()) {
    const std::string_view line = *next;
    const DirectiveHead head = directive_head(line);
    // Without a stack match_conditional has no error path, so the value is taken unchecked.
    Conditional cond = std::move(match_conditional(kNoDefs, line, nullptr, offset)).value();
    if (cond.is_directive) {
      if (cond.name) meta.used_defs.insert(std::move(*cond.name));
    } else if (head.may_be("import") && import_.find(line, m)) {
      const size_t block_start = offset;
      std::string block;
      offset += gather_block(line, lines, block, [](std::string_view) {});
      if (auto r = parse_imports::parse_imports(block, declared); r.is_err()) {
        return Err(K(K::InvalidImportSpec{r.error().message, block_start + r.error().position}));
      }
      continue;
    } else if (head.may_be("define") && define_import_path_.find(line, m)) {
      meta.import_path = std::string(m.str(1));
    } else if (head.may_be("define") && define_.find(line, m)) {
      if (!allow_defines) return Err(K(K::DefineNotAtTopLevel{offset}));
      const std::optional<std::string_view> value = m.has(2) ? std::optional(m.str(2)) : std::nullopt;
      // A later define of the same name replaces the earlier one.
      meta.defines.insert_or_assign(std::string(m.str(1)), define_value(value));
    } else {
      if (line.find('#') != std::string_view::npos) {
        // Both spellings, #NAME and #{NAME}, count as uses; no value is put in, since none is
        // known yet.
        def_.for_each(line, [&](const regex::Match& d) { meta.used_defs.insert(std::string(d.str(1))); });
        def_braced_.for_each(line, [&](const regex::Match& d) { meta.used_defs.insert(std::string(d.str(1))); });
      }
      (void)parse_imports::substitute_imported_names(line, offset, declared, used, true);
    }
    offset += line.size() + 1;
  }

  meta.imports = std::move(used).values();
  return meta;
}

}  // namespace kestrin::compose::preprocess
