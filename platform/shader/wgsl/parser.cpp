// The WGSL parser's entry points and names; the grammar's parts are in parse_*.cpp.
#include "shader/wgsl/parse_internal.hpp"

namespace shader::wgsl::ast::parsing {

// WGSL's keywords and reserved words, sorted: neither may name anything.
constexpr std::string_view kKeywords[] = {
    "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic", "discard",
    "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return", "struct", "switch",
    "true", "var", "while",
};
// Must stay in byte order for the binary search: capitals come before '_', and '_' before small
// letters, so 'const_cast' precedes 'consteval'. A word out of place may not be found, nor may its
// neighbours.
constexpr std::string_view kReservedWords[] = {
    "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute",
    "auto", "await", "become", "cast", "catch", "class", "co_await", "co_return", "co_yield", "coherent",
    "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval", "constexpr",
    "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do", "dynamic_cast",
    "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter", "final", "finally",
    "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements", "import", "inline",
    "instanceof", "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod", "module",
    "move", "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation", "non_coherent",
    "noncoherent", "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset", "partition", "pass",
    "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub", "public", "readonly",
    "ref", "regardless", "register", "reinterpret_cast", "require", "resource", "restrict", "self", "set", "shared",
    "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std", "subroutine", "super", "target",
    "template", "this", "thread_local", "throw", "trait", "try", "type", "typedef", "typeid", "typename", "typeof",
    "union", "unless", "unorm", "unsafe", "unsized", "use", "using", "varying", "virtual", "volatile", "wgsl",
    "where", "with", "writeonly", "yield",
};
bool keyword(std::string_view n) { return std::binary_search(std::begin(kKeywords), std::end(kKeywords), n); }
bool reserved_word(std::string_view n) {
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), n);
}
// Gives the reason a name is refused, or an empty string when it may be used. '_x' passes, while
// '_' and '__x' do not.
std::string not_a_name(std::string_view n) {
  const std::string q = "'" + std::string(n) + "'";
  if (n == "_") return "'_' alone is not a name";
  if (n.size() >= 2 && n[0] == '_' && n[1] == '_') return "a name must not start with two underscores: " + q;
  if (keyword(n)) return q + " is a keyword and cannot be a name";
  if (reserved_word(n)) return q + " is a reserved word and cannot be a name";
  return {};
}

}  // namespace shader::wgsl::ast::parsing

namespace shader::wgsl::ast {

using parsing::Parser;

namespace {

bool parse_tree_with(std::string_view text, Tree& tree, ParseError& err, bool drop_bodies) {
  // Positions in the text are kept as 32-bit numbers, so a longer text could not be addressed. The
  // refusal comes before the tree is cleared, which leaves its old content in place.
  if (text.size() >= 0xFFFFFFFFu) {
    err.message = "source is too large";
    return false;
  }
  tree.clear();
  // Room grows at least twofold, so that a tree reused for ever longer texts is not moved
  // on every parse.
  auto reserve = [](auto& v, size_t n) {
    // With a capacity of 100 and a need of 110 this reserves 200; a need of 90 does nothing.
    if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
  };
  // The figures are estimates from the text's length: 6000 bytes make room for 1000 expressions
  // and 250 statements. Without bodies they would be far too high, so the vectors grow as needed.
  if (!drop_bodies) {
    reserve(tree.exprs, text.size() / 6);
    reserve(tree.stmts, text.size() / 24);
  }
  Parser p(text, tree, err);
  // Has to be set before run(), which does the whole parse.
  if (drop_bodies) p.drop_bodies();
  return p.run();
}

}  // namespace

bool parse_tree(std::string_view text, Tree& tree, ParseError& err) { return parse_tree_with(text, tree, err, false); }

bool parse_tree_without_bodies(std::string_view text, Tree& tree, ParseError& err) {
  return parse_tree_with(text, tree, err, true);
}

// Parses one function's body into a tree that already holds its declaration; nothing is cleared
// here. The text must be the one that body_at and body_end count in. The error stays local, so the
// caller gets only the Id.
Id parse_body(std::string_view text, Tree& tree, const Decl& fn) {
  ParseError err;
  Parser p(text, tree, err);
  return p.body_again(fn.body_at, fn.body_end);
}

// Completes a tree that was parsed from the text after the prefix: its positions are moved to
// count from the start of the whole text, then the prefix alone is parsed into the same tree. Once
// the shift has begun, a false return leaves the tree changed, with its declarations not yet in
// source order.
bool parse_prefix(std::string_view text, size_t prefix_size, Tree& tree, ParseError& err) {
  if (text.size() >= 0xFFFFFFFFu || prefix_size > text.size()) {
    err.message = "source is too large";
    return false;
  }
  const uint32_t by = uint32_t(prefix_size);
  // Unset spans stay unset, as they would be in a parse of the whole text.
  auto shift = [by](Span& s) {
    if (s.is_none()) return;
    s.start += by;
    s.end += by;
  };
  for (Expr& e : tree.exprs) shift(e.span);
  for (Stmt& st : tree.stmts) {
    shift(st.span);
    shift(st.name_span);
  }
  for (Attr& a : tree.attrs) shift(a.span);
  for (Decl& d : tree.decls) {
    shift(d.span);
    shift(d.name_span);
    // A zero body_end marks a declaration with no body range, and it has to stay zero.
    if (d.body_end) {
      d.body_at += by;
      d.body_end += by;
    }
  }
  for (Field& f : tree.fields) shift(f.span);
  shift(tree.first_directive);
  // Taken before the prefix is parsed, since its declarations and enables are appended behind
  // these.
  const size_t rest_decls = tree.decls.size(), rest_enables = tree.enables.size();
  const Span rest_directive = tree.first_directive;
  // Emptied so that after the run it tells whether the prefix itself has a directive.
  tree.first_directive = Span{};
  Parser p(text.substr(0, prefix_size), tree, err);
  if (!p.run()) return false;
  if (!rest_directive.is_none()) {
    // Each part may be in order by itself while the whole is not: a declaration in the prefix
    // followed by a directive in the rest.
    if (p.seen_decl()) {
      err.message = "directives must come before any declaration";
      err.labels.push_back(Label{rest_directive, "directive after a declaration"});
      return false;
    }
    // The prefix comes first in the text, so its own directive wins where it has one.
    if (tree.first_directive.is_none()) tree.first_directive = rest_directive;
  }
  // Brings the prefix's entries to the front: with two old declarations, R0 R1 P0 becomes P0 R0
  // R1. The attributes are not moved, because Ids count positions in their vector.
  std::rotate(tree.decls.begin(), tree.decls.begin() + ptrdiff_t(rest_decls), tree.decls.end());
  std::rotate(tree.enables.begin(), tree.enables.begin() + ptrdiff_t(rest_enables), tree.enables.end());
  return true;
}

}  // namespace shader::wgsl::ast
