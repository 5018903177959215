/*
 * Reads import statements into a table from used name to full paths, then rewrites code lines with
 * that table. The statement parser walks the tokens with a stack of open path prefixes and
 * declares a name at each comma, closing brace or end. The rewriter replaces an imported or
 * qualified name by the item name plus its module's decoration and records the use. A cheap
 * pre-check lets lines without such names skip the tokenizer; it may say no needlessly, but a
 * wrong yes would lose a rewrite.
 */
#include "kestrin/compose/parse_imports.hpp"

#include "kestrin/compose/decoration.hpp"
#include "kestrin/compose/tokenizer.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"

namespace kestrin::compose::parse_imports {
namespace {

using quorvel_utils::Err;
using tokenizer::Token;
using tokenizer::Tokenizer;

ImportError error(std::string_view message, size_t position) { return ImportError{std::string(message), position}; }

// The path is the open prefixes joined with `current`; the used name is the alias or else the last
// segment. With the stack a::, b:: and current c::d, the path is a::b::c::d and the used name d. A
// name declared before gets a further path, which makes it ambiguous later.
void declare(DeclaredImports& declared, const std::vector<std::string>& stack, const std::string& current,
             const std::optional<std::string>& alias) {
  std::string used_name;
  if (alias) {
    used_name = *alias;
  } else {
    const size_t cut = current.rfind("::");
    used_name = cut == std::string::npos ? current : current.substr(cut + 2);
  }
  std::string full;
  for (const std::string& s : stack) full += s;
  full += current;
  declared.get_or_insert_with(used_name, [] { return std::vector<std::string>{}; }).push_back(std::move(full));
}

}  // namespace

std::string ImportUse::debug_format() const {
  return quorvel_utils::concat("ImportUse { module_path: \"", module_path, "\", items: ", items.size(),
                               ", offset: ", offset, " }");
}

std::string ImportError::debug_format() const {
  return quorvel_utils::concat("ImportError { message: \"", message, "\", position: ", position, " }");
}

quorvel_utils::Result<void, ImportError> parse_imports(std::string_view statement, DeclaredImports& declared) {
  Tokenizer tokens(statement, false);
  std::optional<Token> hash = tokens.next();
  if (!hash) return Err(error("expected #import", statement.size()));
  if (!hash->is_other('#')) return Err(error("expected `#import`", hash->pos));
  std::optional<Token> word = tokens.next();
  if (!word) return Err(error("expected `#import`", statement.size()));
  if (!word->is_identifier("import")) return Err(error("expected `#import`", word->pos));

  std::string current;
  std::vector<std::string> stack;
  std::optional<std::string> alias;
  bool item_list = false;

  while (true) {
    const Token* t = tokens.peek();
    if (t && t->kind == Token::Kind::Identifier) {
      current += tokens.next()->text;
      if (const Token* as = tokens.peek(); as && as->is_identifier("as")) {
        const size_t as_pos = as->pos;
        tokens.next();
        const Token* name = tokens.peek();
        if (!name || name->kind != Token::Kind::Identifier) return Err(error("expected identifier after `as`", as_pos));
        alias = std::string(tokens.next()->text);
      }
      // A second identifier right after a path is the item list form: `#import a b, c` pushes a::
      // as an open prefix and then declares a::b and a::c. No brace closes that prefix, which is
      // why the final check allows one left over.
      if (const Token* more = tokens.peek(); more && more->kind == Token::Kind::Identifier) {
        QUORVEL_WARN("kestrin::compose::parse_imports",
                     "item list imports are deprecated, please use the path form with braces instead "
                     "(`#import path::{item1, item2}`)`\n| ",
                     statement);
        stack.push_back(current + "::");
        current.clear();
        alias.reset();
        item_list = true;
      }
      continue;
    }
    if (t && t->is_other('{')) {
      if (current.size() < 2 || !current.ends_with("::")) return Err(error("open brace must follow `::`", t->pos));
      stack.push_back(std::move(current));
      current.clear();
      alias.reset();
      tokens.next();
      continue;
    }
    // Each of these ends a path. An empty `current` is let through, so a comma after the last item
    // or after a closing brace declares nothing.
    if (!t || t->is_other(',') || t->is_other('}')) {
      if (!current.empty()) {
        declare(declared, stack, current, alias);
        current.clear();
        alias.reset();
      }
      if (!t) break;
      if (t->is_other('}')) {
        if (stack.empty()) return Err(error("close brace without open", t->pos));
        stack.pop_back();
      }
      tokens.next();
      continue;
    }
    // The pending path is not declared here: the next round meets the end of the statement and
    // declares it there.
    if (t->is_other(';')) {
      tokens.next();
      if (const Token* after = tokens.peek()) return Err(error("unexpected token after ';'", after->pos));
      continue;
    }
    return Err(error("unexpected token", t->pos));
  }

  if (!(stack.empty() || (item_list && stack.size() == 1))) return Err(error("missing close brace", statement.size()));
  return {};
}

namespace {

// Whether the line surely comes out unchanged: ASCII without quotes or "::", and no
// identifier an import declares. Identifiers are found as the tokenizer finds them there.

}  // namespace

bool leaves_unchanged(std::string_view line, const DeclaredImports& declared) {
  // A quote, a byte past ASCII or a double colon sends the line to the tokenizer. A qualified name
  // matters even with no import declared, because its use must be recorded.
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"' || c >= 0x80 || (c == ':' && i + 1 < line.size() && line[i + 1] == ':')) return false;
  }
  if (declared.empty()) return true;
  // A few names are sought as substrings: cheaper than hashing every identifier.
  if (declared.size() <= 8) {
    // A hit inside a longer word, such as foo in foobar, only costs the slow path.
    for (const auto& [name, paths] : declared)
      if (line.find(name) != std::string_view::npos) return false;
    return true;
  }
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto word = [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_'; };
  for (size_t p = 0; p < line.size();) {
    if (!alpha(line[p])) {
      ++p;
      continue;
    }
    const size_t start = p;
    while (p < line.size() && word(line[p])) ++p;
    if (declared.contains(line.substr(start, p - start))) return false;
  }
  return true;
}

quorvel_utils::Result<std::string, size_t> substitute_imported_names(std::string_view line, size_t offset,
                                                                     const DeclaredImports& declared, UsedImports& used,
                                                                     bool allow_ambiguous) {
  if (leaves_unchanged(line, declared)) return std::string(line);
  Tokenizer tokens(line, true);
  std::string out;
  out.reserve(line.size());
  // False right after '.' or '@', so the member in v.foo and the attribute in @foo keep their
  // names even when foo is imported. The next token of another sort turns it on again.
  bool substitute = true;
  while (std::optional<Token> t = tokens.next()) {
    switch (t->kind) {
      case Token::Kind::Whitespace:
        out += t->text;
        substitute = true;
        break;
      case Token::Kind::Other:
        out += t->text;
        substitute = !(t->is_other('.') || t->is_other('@'));
        break;
      case Token::Kind::Identifier: {
        if (!substitute) {
          out += t->text;
          substitute = true;
          break;
        }
        // Only the first segment is looked up. With b declared as a::b, b::c becomes the path
        // a::b::c, which is split at its last double colon into module a::b and item c; the output
        // is c followed by the decoration of a::b.
        const size_t cut = t->text.find("::");
        const std::string_view first = cut == std::string_view::npos ? t->text : t->text.substr(0, cut);
        const std::string_view rest = cut == std::string_view::npos ? std::string_view{} : t->text.substr(cut + 2);
        const std::vector<std::string>* listed = declared.find(first);
        if (!listed && cut == std::string_view::npos) {
          // A plain name that no import declares stays as it is.
          out += t->text;
          substitute = true;
          break;
        }
        const std::vector<std::string> single{std::string(first)};
        const std::vector<std::string>& candidates = listed ? *listed : single;
        if (!allow_ambiguous && candidates.size() > 1) return Err(offset + t->pos);
        // More than one candidate gets here only when ambiguity is allowed; each is then written
        // out in turn.
        for (const std::string& candidate : candidates) {
          std::string path = candidate;
          if (!rest.empty()) {
            path += "::";
            path += rest;
          }
          const size_t last = path.rfind("::");
          if (last != std::string::npos) {
            const std::string module = path.substr(0, last);
            std::string item = path.substr(last + 2);
            // The offset is set only when the module is first seen; later uses add just their
            // item.
            ImportUse& use = used.get_or_insert_with(module, [&] { return ImportUse{module, {}, offset + t->pos}; });
            use.items.push_back(item);
            out += item;
            out += decoration::module_decoration(module);
          } else if (path.find('"') != std::string::npos) {
            // A quoted path without an item is written back as the name the line used, not as the
            // path.
            out += t->text;
          } else {
            out += path;
          }
        }
        substitute = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace kestrin::compose::parse_imports
