// Lexer and recursive-descent parser for WGSL into the flat syntax tree.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "shader/wgsl/ast.hpp"

namespace shader::wgsl::ast {
namespace {

enum class T : uint8_t {
  Eof,
  Ident,
  Int,
  Float,
  At,
  LParen,
  RParen,
  LBrace,
  RBrace,
  LBracket,
  RBracket,
  Semi,
  Colon,
  Comma,
  Dot,
  Arrow,
  Eq,
  EqEq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Shl,
  Shr,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Amp,
  AmpAmp,
  Pipe,
  PipePipe,
  Caret,
  Tilde,
  Bang,
  PlusPlus,
  MinusMinus,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  PercentEq,
  AmpEq,
  PipeEq,
  CaretEq,
  ShlEq,
  ShrEq,
  Error
};

struct Tok {
  T kind = T::Eof;
  uint32_t start = 0, end = 0;
};

// Byte classes of ASCII for the lexer's inner loops: one look-up per byte. Other code points
// are looked up as such (see ident_end and blank_size).
enum : uint8_t { kBlank = 1, kIdentStart = 2, kIdentCont = 4 };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = kBlank;
  for (unsigned c = 0; c < 128; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (start) t[c] = kIdentStart | kIdentCont;
    if (c >= '0' && c <= '9') t[c] = kIdentCont;
  }
  return t;
}();
inline bool ident_start(unsigned char c) { return kByteClass[c] & kIdentStart; }
inline bool ident_cont(unsigned char c) { return kByteClass[c] & kIdentCont; }
inline bool blank(unsigned char c) { return kByteClass[c] & kBlank; }
inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool hexdigit(unsigned char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// WGSL's keywords and reserved words, sorted: neither may name anything.
constexpr std::string_view kKeywords[] = {
    "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic", "discard",
    "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return", "struct", "switch",
    "true", "var", "while",
};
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
// Why a token cannot be a declared name or a diagnostic rule's part; empty when it can.
std::string not_a_name(std::string_view n) {
  const std::string q = "'" + std::string(n) + "'";
  if (n == "_") return "'_' alone is not a name";
  if (n.size() >= 2 && n[0] == '_' && n[1] == '_') return "a name must not start with two underscores: " + q;
  if (keyword(n)) return q + " is a keyword and cannot be a name";
  if (reserved_word(n)) return q + " is a reserved word and cannot be a name";
  return {};
}

bool known_attribute(std::string_view n) {
  static const char* const names[] = {"align", "binding",     "blend_src",        "builtin",  "compute",
                                      "const", "diagnostic",  "early_depth_test", "fragment", "group",
                                      "id",    "interpolate", "invariant",        "location", "must_use",
                                      "size",  "vertex",      "workgroup_size"};
  for (const char* s : names)
    if (n == s) return true;
  return false;
}

// WGSL's template list discovery, over the text before it is parsed: an identifier followed
// by '<' opens a template list when a '>' at the same nesting closes it before anything that
// cannot stand in one ('=', ';', '{', ':', or && and || at that nesting). Fills the sorted
// positions of the opening '<' and the closing '>' of every list.
void discover_templates(std::string_view src, std::vector<uint32_t>& starts, std::vector<uint32_t>& ends) {
  struct Pending {
    uint32_t at;
    int depth;
  };
  std::vector<Pending> pending;
  std::vector<std::pair<uint32_t, uint32_t>> found;
  const size_t n = src.size();
  auto at = [&](size_t i) -> char { return i < n ? src[i] : '\0'; };
  int depth = 0;
  size_t i = 0;
  while ((i = skip_trivia(src, i)) < n) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (ident_start(c) || c >= 0x80) {
      const size_t e = ident_end(src, i);
      if (e == i) {
        ++i;  // no identifier: the parser refuses the character
        continue;
      }
      i = skip_trivia(src, e);
      if (at(i) == '<') {
        pending.push_back({uint32_t(i), depth});
        ++i;
        // '<<' and '<=' open nothing.
        if (at(i) == '<' || at(i) == '=') {
          pending.pop_back();
          ++i;
        }
      }
    } else if (digit(c) || (c == '.' && digit(static_cast<unsigned char>(at(i + 1))))) {
      // A number, exponent signs included: its letters are no identifiers.
      const bool hex = c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X');
      ++i;
      while (i < n) {
        const char d = src[i];
        const char prev = src[i - 1];
        const bool sign = (d == '+' || d == '-') &&
                          (hex ? (prev == 'p' || prev == 'P') : (prev == 'e' || prev == 'E'));
        if (!ident_cont(static_cast<unsigned char>(d)) && d != '.' && !sign) break;
        ++i;
      }
    } else if (c == '>') {
      if (!pending.empty() && pending.back().depth == depth) {
        found.emplace_back(pending.back().at, uint32_t(i));
        pending.pop_back();
        ++i;
      } else {
        ++i;
        if (at(i) == '=') ++i;
      }
    } else if (c == '(' || c == '[') {
      ++depth;
      ++i;
    } else if (c == ')' || c == ']') {
      while (!pending.empty() && pending.back().depth >= depth) pending.pop_back();
      depth = depth > 0 ? depth - 1 : 0;
      ++i;
    } else if (c == '!') {
      ++i;
      if (at(i) == '=') ++i;
    } else if (c == '=') {
      ++i;
      if (at(i) == '=') {
        ++i;
      } else {
        // An assignment: what came before is no template list.
        depth = 0;
        pending.clear();
      }
    } else if (c == ';' || c == '{' || c == ':') {
      depth = 0;
      pending.clear();
      ++i;
    } else if ((c == '&' && at(i + 1) == '&') || (c == '|' && at(i + 1) == '|')) {
      while (!pending.empty() && pending.back().depth == depth) pending.pop_back();
      i += 2;
    } else {
      ++i;
    }
  }
  starts.clear();
  ends.clear();
  std::sort(found.begin(), found.end());
  for (const auto& [open, close] : found) starts.push_back(open);
  for (const auto& [open, close] : found) ends.push_back(close);
  std::sort(ends.begin(), ends.end());
}

class Parser {
 public:
  Parser(std::string_view text, Tree& tree, ParseError& err) : src_(text), tree_(tree), err_(err) {}

  // Whether a declaration (an empty one too) has been parsed.
  bool seen_decl() const { return seen_decl_; }

  bool run() {
    discover_templates(src_, template_starts_, template_ends_);
    advance();
    while (tok_.kind != T::Eof) {
      if (failed_) return false;
      global_decl();
    }
    return !failed_;
  }

 private:
  // ---- lexing ----
  void skip_trivia() {
    size_t open = std::string_view::npos;
    pos_ = wgsl::skip_trivia(src_, pos_, &open);
    if (open != std::string_view::npos) fail_at("unterminated block comment", span(open, open + 2), "comment starts here");
  }

  Tok lex() {
    skip_trivia();
    Tok t;
    t.start = static_cast<uint32_t>(pos_);
    const size_t n = src_.size();
    if (pos_ >= n) {
      t.kind = T::Eof;
      t.end = t.start;
      return t;
    }
    unsigned char c = src_[pos_];
    auto at = [&](size_t k) -> char { return pos_ + k < n ? src_[pos_ + k] : '\0'; };
    auto op = [&](T k, size_t len) {
      t.kind = k;
      pos_ += len;
    };
    if (ident_start(c) || c >= 0x80) {
      const size_t e = ident_end(src_, pos_);
      if (e > pos_) {
        pos_ = e;
        t.kind = T::Ident;
      } else {
        t.kind = T::Error;
        pos_ = code_point_end(src_, pos_);
      }
    } else if (digit(c) || (c == '.' && digit(at(1)))) {
      lex_number(t);
    } else {
      switch (c) {
        case '@': op(T::At, 1); break;
        case '(': op(T::LParen, 1); break;
        case ')': op(T::RParen, 1); break;
        case '{': op(T::LBrace, 1); break;
        case '}': op(T::RBrace, 1); break;
        case '[': op(T::LBracket, 1); break;
        case ']': op(T::RBracket, 1); break;
        case ';': op(T::Semi, 1); break;
        case ':': op(T::Colon, 1); break;
        case ',': op(T::Comma, 1); break;
        case '.': op(T::Dot, 1); break;
        case '~': op(T::Tilde, 1); break;
        case '-':
          if (at(1) == '>')
            op(T::Arrow, 2);
          else if (at(1) == '-')
            op(T::MinusMinus, 2);
          else if (at(1) == '=')
            op(T::MinusEq, 2);
          else
            op(T::Minus, 1);
          break;
        case '+':
          if (at(1) == '+')
            op(T::PlusPlus, 2);
          else if (at(1) == '=')
            op(T::PlusEq, 2);
          else
            op(T::Plus, 1);
          break;
        case '*': at(1) == '=' ? op(T::StarEq, 2) : op(T::Star, 1); break;
        case '/': at(1) == '=' ? op(T::SlashEq, 2) : op(T::Slash, 1); break;
        case '%': at(1) == '=' ? op(T::PercentEq, 2) : op(T::Percent, 1); break;
        case '^': at(1) == '=' ? op(T::CaretEq, 2) : op(T::Caret, 1); break;
        case '=': at(1) == '=' ? op(T::EqEq, 2) : op(T::Eq, 1); break;
        case '!': at(1) == '=' ? op(T::Ne, 2) : op(T::Bang, 1); break;
        case '&':
          if (at(1) == '&')
            op(T::AmpAmp, 2);
          else if (at(1) == '=')
            op(T::AmpEq, 2);
          else
            op(T::Amp, 1);
          break;
        case '|':
          if (at(1) == '|')
            op(T::PipePipe, 2);
          else if (at(1) == '=')
            op(T::PipeEq, 2);
          else
            op(T::Pipe, 1);
          break;
        case '<':
          if (at(1) == '<')
            at(2) == '=' ? op(T::ShlEq, 3) : op(T::Shl, 2);
          else if (at(1) == '=')
            op(T::Le, 2);
          else
            op(T::Lt, 1);
          break;
        case '>':
          if (at(1) == '>')
            at(2) == '=' ? op(T::ShrEq, 3) : op(T::Shr, 2);
          else if (at(1) == '=')
            op(T::Ge, 2);
          else
            op(T::Gt, 1);
          break;
        default:
          t.kind = T::Error;
          pos_ += 1;
          break;
      }
    }
    t.end = static_cast<uint32_t>(pos_);
    return t;
  }

  void lex_number(Tok& t) {
    const size_t n = src_.size();
    auto at = [&](size_t k) -> char { return k < n ? src_[k] : '\0'; };
    bool is_float = false;
    if (src_[pos_] == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
      pos_ += 2;
      while (hexdigit(at(pos_))) ++pos_;
      if (at(pos_) == '.') {
        is_float = true;
        ++pos_;
        while (hexdigit(at(pos_))) ++pos_;
      }
      if (at(pos_) == 'p' || at(pos_) == 'P') {
        is_float = true;
        ++pos_;
        if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
        while (digit(at(pos_))) ++pos_;
      }
      if (is_float && (at(pos_) == 'f' || at(pos_) == 'h'))
        ++pos_;
      else if (!is_float && (at(pos_) == 'i' || at(pos_) == 'u'))
        ++pos_;
    } else {
      while (digit(at(pos_))) ++pos_;
      if (at(pos_) == '.') {
        is_float = true;
        ++pos_;
        while (digit(at(pos_))) ++pos_;
      }
      if ((at(pos_) == 'e' || at(pos_) == 'E') &&
          (digit(at(pos_ + 1)) || ((at(pos_ + 1) == '+' || at(pos_ + 1) == '-') && digit(at(pos_ + 2))))) {
        is_float = true;
        pos_ += 2;
        while (digit(at(pos_))) ++pos_;
      }
      char s = at(pos_);
      if (s == 'f' || s == 'h') {
        is_float = true;
        ++pos_;
      } else if (!is_float && (s == 'i' || s == 'u'))
        ++pos_;
      else if (s == 'l' && (at(pos_ + 1) == 'f' || at(pos_ + 1) == 'i' || at(pos_ + 1) == 'u')) {
        if (at(pos_ + 1) == 'f') is_float = true;
        pos_ += 2;
      }
    }
    t.kind = is_float ? T::Float : T::Int;
  }

  void advance() {
    prev_end_ = tok_.end;
    tok_ = lex();
    if (tok_.kind == T::Error && !failed_) fail_at("invalid character", span(tok_.start, tok_.end), "not part of WGSL");
  }

  // Takes the first '-' of a '--' token, leaving the second as the current token.
  void split_minus() {
    prev_end_ = tok_.start + 1;
    tok_.kind = T::Minus;
    tok_.start += 1;
  }

  // Splits a '>'-led token when a template list closes.
  bool close_template() {
    switch (tok_.kind) {
      case T::Gt: advance(); return true;
      case T::Shr:
        tok_.kind = T::Gt;
        tok_.start += 1;
        return true;
      case T::Ge:
        tok_.kind = T::Eq;
        tok_.start += 1;
        return true;
      case T::ShrEq:
        tok_.kind = T::Ge;
        tok_.start += 1;
        return true;
      default: fail_here("expected '>' to close the template list"); return false;
    }
  }

  // ---- errors ----
  static Span span(size_t a, size_t b) { return Span{uint32_t(a), uint32_t(b)}; }
  Span tok_span() const { return span(tok_.start, tok_.end); }
  std::string_view text(const Tok& t) const { return src_.substr(t.start, t.end - t.start); }

  void fail_at(std::string msg, Span s, std::string label) {
    if (failed_) return;
    failed_ = true;
    err_.message = std::move(msg);
    err_.labels.push_back(Label{s, std::move(label)});
    tok_.kind = T::Eof;
    pos_ = src_.size();
  }
  void fail_here(const char* what) {
    if (tok_.kind == T::Eof && !failed_) {
      fail_at(std::string(what) + ", found end of file", tok_span(), "expected here");
      return;
    }
    std::string found(text(tok_));
    fail_at(std::string(what) + ", found '" + found + "'", tok_span(), "unexpected token");
  }
  bool expect(T k, const char* what) {
    if (tok_.kind != k) {
      fail_here(what);
      return false;
    }
    advance();
    return true;
  }
  bool accept(T k) {
    if (tok_.kind != k) return false;
    advance();
    return true;
  }
  bool is_word(std::string_view w) const { return tok_.kind == T::Ident && text(tok_) == w; }
  bool accept_word(std::string_view w) {
    if (!is_word(w)) return false;
    advance();
    return true;
  }
  // A declared name: an identifier that is no keyword or reserved word.
  std::string_view name(const char* what, Span* where = nullptr) {
    Span at{};
    std::string_view v = ident(what, &at);
    if (!failed_) refuse_non_name(v, at);
    if (where) *where = at;
    return v;
  }
  void refuse_non_name(std::string_view v, Span at) {
    if (std::string why = not_a_name(v); !why.empty()) fail_at(std::move(why), at, "not a name");
  }
  // The names in a diagnostic rule (`rule`, `tool.rule`) follow the rules of names too.
  void check_rule_names(Id rule) {
    if (!rule) return;
    const Expr& r = tree_.e(rule);
    if (r.kind == EKind::Member) {
      check_rule_names(r.a);
      refuse_non_name(r.name, Span{r.span.end - uint32_t(r.name.size()), r.span.end});
    } else if (r.kind == EKind::Ident) {
      refuse_non_name(r.name, r.span);
    }
  }
  std::string_view ident(const char* what, Span* where = nullptr) {
    if (tok_.kind != T::Ident) {
      fail_here(what);
      return {};
    }
    std::string_view v = text(tok_);
    if (where) *where = tok_span();
    advance();
    return v;
  }

  // ---- tree building ----
  Id add(Expr e) {
    tree_.exprs.push_back(e);
    return Id(tree_.exprs.size());
  }
  Id add(Stmt s) {
    tree_.stmts.push_back(s);
    return Id(tree_.stmts.size());
  }
  List make_list(const std::vector<Id>& ids, size_t from) {
    List l{uint32_t(tree_.lists.size()), uint32_t(ids.size() - from)};
    tree_.lists.insert(tree_.lists.end(), ids.begin() + from, ids.end());
    return l;
  }

  // ---- attributes ----
  List attributes() {
    size_t base = scratch_.size();
    while (tok_.kind == T::At && !failed_) {
      uint32_t start = tok_.start;
      advance();
      Attr a;
      Span name_span;
      a.name = ident("expected an attribute name", &name_span);
      if (!failed_ && !known_attribute(a.name))
        fail_at("unknown attribute: '" + std::string(a.name) + "'", name_span, "not a WGSL attribute");
      if (tok_.kind == T::LParen) {
        advance();
        size_t b2 = scratch_.size();
        while (tok_.kind != T::RParen && !failed_) {
          scratch_.push_back(expression());
          if (!accept(T::Comma)) break;
        }
        expect(T::RParen, "expected ')' after attribute arguments");
        a.args = make_list(scratch_, b2);
        scratch_.resize(b2);
      }
      a.span = span(start, prev_end_);
      if (!failed_ && a.name == "diagnostic" && a.args.count >= 2) check_rule_names(tree_.item(a.args, 1));
      tree_.attrs.push_back(a);
      scratch_.push_back(Id(tree_.attrs.size()));
    }
    List l = make_list(scratch_, base);
    scratch_.resize(base);
    check_diagnostic_filters(l);
    return l;
  }

  // The triggering rule a diagnostic attribute names (`rule` or `tool.rule`), empty when it
  // names none.
  std::string diagnostic_rule(const Attr& a) const {
    if (a.args.count < 2) return {};
    const Expr& r = tree_.e(tree_.item(a.args, 1));
    if (r.kind == EKind::Ident) return std::string(r.name);
    if (r.kind == EKind::Member && r.a && tree_.e(r.a).kind == EKind::Ident)
      return std::string(tree_.e(r.a).name) + "." + std::string(r.name);
    return {};
  }
  std::string_view diagnostic_severity(const Attr& a) const {
    if (a.args.count < 1) return {};
    const Expr& sv = tree_.e(tree_.item(a.args, 0));
    return sv.kind == EKind::Ident ? sv.name : std::string_view{};
  }
  // Filters of one list (or the module's directives) must not give one rule two severities.
  void check_diagnostic_filters(List l) {
    for (uint32_t i = 0; i < l.count && !failed_; ++i) {
      const Attr& a = tree_.at(tree_.item(l, i));
      if (a.name != "diagnostic") continue;
      for (uint32_t j = 0; j < i; ++j) {
        const Attr& b = tree_.at(tree_.item(l, j));
        if (b.name != "diagnostic") continue;
        std::string rule = diagnostic_rule(a);
        if (rule.empty() || rule != diagnostic_rule(b)) continue;
        if (diagnostic_severity(a) != diagnostic_severity(b))
          fail_at("conflicting diagnostic filters for '" + rule + "'", a.span, "conflicts with an earlier filter");
        // Directives may repeat a filter; one place's attributes may not.
        fail_at("duplicate diagnostic attribute for '" + rule + "': one place takes one filter per rule", a.span,
                "again");
      }
    }
  }

  // ---- declarations ----
  // The language features a `requires` directive may name: those this translator implements.
  static bool known_language_feature(std::string_view n) {
    return n == "readonly_and_readwrite_storage_textures" || n == "packed_4x8_integer_dot_product" ||
           n == "unrestricted_pointer_parameters" || n == "pointer_composite_access";
  }
  // The extensions an `enable` directive may name: WGSL's, which this translator knows.
  static bool known_extension(std::string_view n) {
    return n == "f16" || n == "clip_distances" || n == "dual_source_blending" || n == "subgroups" ||
           n == "primitive_index";
  }

  void global_decl() {
    uint32_t start = tok_.start;
    if (accept(T::Semi)) {
      seen_decl_ = true;
      return;
    }
    List attrs = attributes();
    if (failed_) return;
    Decl d;
    d.attrs = attrs;
    const bool directive = is_word("enable") || is_word("requires") || is_word("diagnostic");
    if (directive) {
      if (tree_.first_directive.is_none()) tree_.first_directive = tok_span();
      if (attrs.count) {
        fail_at("a directive takes no attributes", tree_.at(tree_.item(attrs, 0)).span, "attribute before a directive");
        return;
      }
      if (seen_decl_) {
        fail_at("directives must come before any declaration", tok_span(), "directive after a declaration");
        return;
      }
    } else {
      seen_decl_ = true;
    }
    if (is_word("enable") || is_word("requires")) {
      bool en = is_word("enable");
      advance();
      do {
        Span where{};
        std::string_view name = ident(en ? "expected an extension name" : "expected a language feature name", &where);
        if (failed_) return;
        if (en) {
          if (!known_extension(name)) {
            fail_at("unknown extension '" + std::string(name) + "'", where, "not an extension");
            return;
          }
          tree_.enables.push_back(name);
        } else if (!known_language_feature(name)) {
          fail_at("unknown language feature '" + std::string(name) + "'", where, "not a language feature");
          return;
        }
      } while (accept(T::Comma) && tok_.kind == T::Ident);
      expect(T::Semi, "expected ';' after directive");
      return;
    }
    if (is_word("diagnostic")) {
      advance();
      expect(T::LParen, "expected '(' after diagnostic");
      // Kept as a diagnostic attribute: `severity, rule` or `severity, tool.rule`.
      Attr a;
      a.name = "diagnostic";
      size_t b2 = scratch_.size();
      while (tok_.kind == T::Ident && !failed_) {
        Expr e;
        e.kind = EKind::Ident;
        e.name = text(tok_);
        e.span = tok_span();
        advance();
        Id id = add(e);
        if (tok_.kind == T::Dot) {
          advance();
          Expr m;
          m.kind = EKind::Member;
          m.a = id;
          m.name = ident("expected a rule name after '.'");
          m.span = span(e.span.start, prev_end_);
          id = add(m);
        }
        scratch_.push_back(id);
        if (!accept(T::Comma)) break;
      }
      a.args = make_list(scratch_, b2);
      scratch_.resize(b2);
      expect(T::RParen, "expected ')'");
      if (!failed_ && a.args.count >= 2) check_rule_names(tree_.item(a.args, 1));
      a.span = span(start, prev_end_);
      expect(T::Semi, "expected ';' after directive");
      if (failed_) return;
      tree_.attrs.push_back(a);
      tree_.diagnostics.push_back(Id(tree_.attrs.size()));
      for (Id other : tree_.diagnostics) {
        const Attr& b = tree_.at(other);
        std::string rule = diagnostic_rule(a);
        if (&b != &tree_.attrs.back() && !rule.empty() && rule == diagnostic_rule(b) &&
            diagnostic_severity(a) != diagnostic_severity(b))
          fail_at("conflicting diagnostic filters for '" + rule + "'", a.span, "conflicts with an earlier directive");
      }
      return;
    }
    if (accept_word("struct")) {
      d.kind = DKind::Struct;
      d.name = name("expected a struct name", &d.name_span);
      expect(T::LBrace, "expected '{' after the struct name");
      d.fields_first = uint32_t(tree_.fields.size());
      while (tok_.kind != T::RBrace && !failed_) {
        Field f;
        f.attrs = attributes();
        uint32_t fs = tok_.start;
        f.name = name("expected a member name");
        expect(T::Colon, "expected ':' after the member name");
        f.ty = type_expr();
        f.span = span(fs, prev_end_);
        tree_.fields.push_back(f);
        d.fields_count++;
        if (!accept(T::Comma)) break;
      }
      expect(T::RBrace, "expected '}' to close the struct");
      accept(T::Semi);
    } else if (is_word("const") || is_word("override") || is_word("let")) {
      if (is_word("let")) {
        fail_here("'let' is not allowed at module scope");
        return;
      }
      d.kind = is_word("const") ? DKind::Const : DKind::Override;
      advance();
      d.name = name("expected a name", &d.name_span);
      if (accept(T::Colon)) d.ty = type_expr();
      if (accept(T::Eq)) d.init = expression();
      expect(T::Semi, "expected ';' after the declaration");
    } else if (is_word("var")) {
      d.kind = DKind::Var;
      advance();
      if (tok_.kind == T::Lt) d.targs = template_args();
      d.name = name("expected a variable name", &d.name_span);
      if (accept(T::Colon)) d.ty = type_expr();
      if (accept(T::Eq)) d.init = expression();
      expect(T::Semi, "expected ';' after the declaration");
    } else if (accept_word("alias")) {
      d.kind = DKind::Alias;
      d.name = name("expected an alias name", &d.name_span);
      expect(T::Eq, "expected '=' after the alias name");
      d.ty = type_expr();
      expect(T::Semi, "expected ';' after the alias");
    } else if (accept_word("const_assert")) {
      d.kind = DKind::ConstAssert;
      d.init = expression();
      expect(T::Semi, "expected ';' after const_assert");
    } else if (accept_word("fn")) {
      d.kind = DKind::Fn;
      d.name = name("expected a function name", &d.name_span);
      expect(T::LParen, "expected '(' after the function name");
      d.fields_first = uint32_t(tree_.fields.size());
      while (tok_.kind != T::RParen && !failed_) {
        Field f;
        f.attrs = attributes();
        uint32_t fs = tok_.start;
        f.name = name("expected a parameter name");
        expect(T::Colon, "expected ':' after the parameter name");
        f.ty = type_expr();
        f.span = span(fs, prev_end_);
        tree_.fields.push_back(f);
        d.fields_count++;
        if (!accept(T::Comma)) break;
      }
      expect(T::RParen, "expected ')' after the parameters");
      if (accept(T::Arrow)) {
        d.ret_attrs = attributes();
        d.ret = type_expr();
      }
      d.span = span(start, prev_end_);
      d.body = block();
      tree_.decls.push_back(std::move(d));
      return;
    } else {
      fail_here("expected a global declaration");
      return;
    }
    d.span = span(start, prev_end_);
    tree_.decls.push_back(std::move(d));
  }

  List template_args() {
    const Span open = span(tok_.start, tok_.end);
    advance();  // '<'
    size_t base = scratch_.size();
    if (at_template_end()) {
      fail_at("a template list holds at least one argument", open, "empty template list");
      return List{};
    }
    while (!failed_) {
      if (at_template_end()) break;
      scratch_.push_back(expression());
      if (!accept(T::Comma)) break;
    }
    close_template();
    List l = make_list(scratch_, base);
    scratch_.resize(base);
    return l;
  }

  Id type_expr() {
    Span s;
    std::string_view name = ident("expected a type", &s);
    if (failed_) return 0;
    Expr e;
    e.kind = EKind::Ident;
    e.name = name;
    if (opens_template()) e.targs = template_args();
    e.span = span(s.start, prev_end_);
    return add(e);
  }

  // ---- statements ----
  // What a block may end with: a loop body with its continuing, a continuing block with
  // its `break if`.
  enum class BlockKind : uint8_t { Plain, Loop, Continuing };

  Id block(BlockKind kind = BlockKind::Plain) {
    List attrs = attributes();
    uint32_t start = tok_.start;
    if (block_depth_ >= kMaxBlockDepth) {
      fail_here("blocks nest too deeply");
      return 0;
    }
    if (!expect(T::LBrace, "expected '{'")) return 0;
    ++block_depth_;
    const BlockKind outer_kind = block_kind_;
    block_kind_ = kind;
    size_t base = scratch_.size();
    while (tok_.kind != T::RBrace && !failed_) {
      Id s = statement();
      if (s) scratch_.push_back(s);
      if (s && !failed_ && tok_.kind != T::RBrace) {
        const SKind k = tree_.s(s).kind;
        if (k == SKind::Continuing)
          fail_at("continuing must be the last statement of a loop body", tok_span(), "after the continuing block");
        else if (k == SKind::BreakIf)
          fail_at("'break if' must be the last statement of a continuing block", tok_span(), "after 'break if'");
      }
    }
    block_kind_ = outer_kind;
    expect(T::RBrace, "expected '}'");
    --block_depth_;
    Stmt b;
    b.kind = SKind::Block;
    b.children = make_list(scratch_, base);
    scratch_.resize(base);
    b.attrs = attrs;
    b.span = span(start, prev_end_);
    return add(b);
  }

  Id statement() {
    List attrs = attributes();
    if (attrs.count && !failed_ && !takes_attributes()) {
      fail_at("unexpected attributes: only compound, if, switch, loop, for and while statements take attributes",
              tree_.at(tree_.item(attrs, 0)).span, "before this statement");
      return 0;
    }
    Id id = statement_after_attributes();
    if (!id || !attrs.count || failed_) return id;
    // The statement's own attributes come before those of its body.
    List& own = tree_.stmts[id - 1].attrs;
    if (own.count) {
      size_t base = scratch_.size();
      for (uint32_t i = 0; i < attrs.count; ++i) scratch_.push_back(tree_.item(attrs, i));
      for (uint32_t i = 0; i < own.count; ++i) scratch_.push_back(tree_.item(own, i));
      attrs = make_list(scratch_, base);
      scratch_.resize(base);
    }
    tree_.stmts[id - 1].attrs = attrs;
    return id;
  }

  // Whether the statement that starts here may follow attributes.
  bool takes_attributes() const {
    if (tok_.kind == T::LBrace) return true;
    if (tok_.kind != T::Ident) return false;
    const std::string_view w = text(tok_);
    return w == "if" || w == "switch" || w == "loop" || w == "for" || w == "while";
  }

  Id statement_after_attributes() {
    uint32_t start = tok_.start;
    Stmt s;
    if (tok_.kind == T::Semi) {
      advance();
      return 0;
    }
    if (tok_.kind == T::LBrace) return block();
    if (tok_.kind != T::Ident) {
      if (tok_.kind == T::LParen || tok_.kind == T::Star || tok_.kind == T::Amp) {
        s = simple_statement();
        expect(T::Semi, "expected ';'");
        s.span = span(start, prev_end_);
        return add(s);
      }
      fail_here("expected a statement");
      return 0;
    }
    std::string_view w = text(tok_);
    if (w == "if") return if_statement();
    if (w == "switch") {
      advance();
      s.kind = SKind::Switch;
      s.cond = expression();
      s.attrs = attributes();
      expect(T::LBrace, "expected '{' after the switch selector");
      size_t base = scratch_.size();
      while (tok_.kind != T::RBrace && !failed_) {
        uint32_t cs = tok_.start;
        Stmt c;
        c.kind = SKind::Case;
        size_t b2 = scratch2_.size();
        if (accept_word("default")) {
          scratch2_.push_back(0);
        } else if (accept_word("case")) {
          while (!failed_) {
            if (accept_word("default"))
              scratch2_.push_back(0);
            else
              scratch2_.push_back(expression());
            if (!accept(T::Comma)) break;
            if (tok_.kind == T::Colon || tok_.kind == T::LBrace) break;
          }
        } else {
          fail_here("expected 'case' or 'default'");
          break;
        }
        c.list = List{uint32_t(tree_.lists.size()), uint32_t(scratch2_.size() - b2)};
        tree_.lists.insert(tree_.lists.end(), scratch2_.begin() + b2, scratch2_.end());
        scratch2_.resize(b2);
        accept(T::Colon);
        c.body = block();
        c.span = span(cs, prev_end_);
        scratch_.push_back(add(c));
      }
      expect(T::RBrace, "expected '}' to close the switch");
      s.children = make_list(scratch_, base);
      scratch_.resize(base);
      s.span = span(start, prev_end_);
      return add(s);
    }
    if (w == "loop") {
      advance();
      Id b = block(BlockKind::Loop);
      if (!b) return 0;
      s = tree_.s(b);
      s.kind = SKind::Loop;
      s.span = span(start, prev_end_);
      return add(s);
    }
    if (w == "continuing") {
      if (block_kind_ != BlockKind::Loop) {
        fail_at("continuing is only allowed as the last statement of a loop body", tok_span(), "not directly in a loop");
        return 0;
      }
      advance();
      Id b = block(BlockKind::Continuing);
      if (!b) return 0;
      s = tree_.s(b);
      s.kind = SKind::Continuing;
      s.span = span(start, prev_end_);
      return add(s);
    }
    if (w == "for") {
      advance();
      s.kind = SKind::For;
      expect(T::LParen, "expected '(' after for");
      if (tok_.kind != T::Semi) {
        uint32_t is = tok_.start;
        Stmt init = simple_statement();
        init.span = span(is, prev_end_);
        s.init = add(init);
      }
      expect(T::Semi, "expected ';' in the for header");
      if (tok_.kind != T::Semi) s.cond = expression();
      expect(T::Semi, "expected ';' in the for header");
      if (tok_.kind != T::RParen) {
        uint32_t us = tok_.start;
        if (is_word("var") || is_word("let") || is_word("const")) {
          fail_here("a for loop's update is an assignment, an increment or a call, not a declaration");
          return 0;
        }
        Stmt up = simple_statement();
        up.span = span(us, prev_end_);
        s.update = add(up);
      }
      expect(T::RParen, "expected ')' after the for header");
      s.body = block();
      s.span = span(start, prev_end_);
      return add(s);
    }
    if (w == "while") {
      advance();
      s.kind = SKind::While;
      s.cond = expression();
      s.body = block();
      s.span = span(start, prev_end_);
      return add(s);
    }
    if (w == "break") {
      advance();
      if (is_word("if")) {
        if (block_kind_ != BlockKind::Continuing) {
          fail_at("'break if' is only allowed as the last statement of a continuing block", span(start, tok_.end),
                  "not directly in a continuing block");
          return 0;
        }
        advance();
        s.kind = SKind::BreakIf;
        s.cond = expression();
      } else {
        s.kind = SKind::Break;
      }
    } else if (w == "continue") {
      advance();
      s.kind = SKind::Continue;
    } else if (w == "return") {
      advance();
      s.kind = SKind::Return;
      if (tok_.kind != T::Semi) s.a = expression();
    } else if (w == "discard") {
      advance();
      s.kind = SKind::Discard;
    } else if (w == "const_assert") {
      advance();
      s.kind = SKind::ConstAssert;
      s.a = expression();
    } else {
      s = simple_statement();
    }
    expect(T::Semi, "expected ';' after the statement");
    s.span = span(start, prev_end_);
    return add(s);
  }

  Id if_statement() {
    uint32_t start = tok_.start;
    advance();  // if
    Stmt s;
    s.kind = SKind::If;
    s.cond = expression();
    s.body = block();
    if (accept_word("else")) {
      if (is_word("if"))
        s.other = if_statement();
      else
        s.other = block();
    }
    s.span = span(start, prev_end_);
    return add(s);
  }

  // Declarations, assignments, increments and calls: what may stand in a for header.
  Stmt simple_statement() {
    Stmt s;
    if (is_word("var") || is_word("let") || is_word("const")) {
      std::string_view w = text(tok_);
      s.kind = w == "var" ? SKind::Var : w == "let" ? SKind::Let : SKind::Const;
      advance();
      if (s.kind == SKind::Var && tok_.kind == T::Lt) s.targs = template_args();
      s.name = name("expected a name", &s.name_span);
      if (accept(T::Colon)) s.ty = type_expr();
      if (accept(T::Eq))
        s.init = expression();
      else if (s.kind != SKind::Var)
        fail_here("expected '=' and an initializer");
      return s;
    }
    if (is_word("_")) {
      advance();
      expect(T::Eq, "expected '=' after '_'");
      s.kind = SKind::Phony;
      s.b = expression();
      return s;
    }
    Id lhs = unary();
    if (failed_) return s;
    if (tree_.e(lhs).kind == EKind::Call && (tok_.kind == T::Semi || tok_.kind == T::RParen)) {
      s.kind = SKind::Call;
      s.a = lhs;
      return s;
    }
    s.a = lhs;
    switch (tok_.kind) {
      case T::Eq: s.kind = SKind::Assign; break;
      case T::PlusPlus:
        s.kind = SKind::Increment;
        advance();
        return s;
      case T::MinusMinus:
        s.kind = SKind::Decrement;
        advance();
        return s;
      case T::PlusEq:
        s.kind = SKind::Compound;
        s.op = Op::Add;
        break;
      case T::MinusEq:
        s.kind = SKind::Compound;
        s.op = Op::Sub;
        break;
      case T::StarEq:
        s.kind = SKind::Compound;
        s.op = Op::Mul;
        break;
      case T::SlashEq:
        s.kind = SKind::Compound;
        s.op = Op::Div;
        break;
      case T::PercentEq:
        s.kind = SKind::Compound;
        s.op = Op::Mod;
        break;
      case T::AmpEq:
        s.kind = SKind::Compound;
        s.op = Op::And;
        break;
      case T::PipeEq:
        s.kind = SKind::Compound;
        s.op = Op::Or;
        break;
      case T::CaretEq:
        s.kind = SKind::Compound;
        s.op = Op::Xor;
        break;
      case T::ShlEq:
        s.kind = SKind::Compound;
        s.op = Op::Shl;
        break;
      case T::ShrEq:
        s.kind = SKind::Compound;
        s.op = Op::Shr;
        break;
      default: fail_here("expected an assignment or a call"); return s;
    }
    advance();
    s.b = expression();
    return s;
  }

  // ---- expressions ----
  // The binary operator a token stands for; false for other tokens and for those that
  // close a template list inside one.
  // Whether the current token opens a template list, or starts with the '>' closing one.
  bool opens_template() const {
    return tok_.kind == T::Lt && std::binary_search(template_starts_.begin(), template_starts_.end(), tok_.start);
  }
  bool at_template_end() const {
    return std::binary_search(template_ends_.begin(), template_ends_.end(), tok_.start);
  }
  // The binary operator the current token stands for; false for other tokens and for a '>'
  // that closes a template list.
  bool binary_op(Op& op) const {
    const bool in_template = at_template_end();
    switch (tok_.kind) {
      case T::PipePipe: op = Op::LogicalOr; return true;
      case T::AmpAmp: op = Op::LogicalAnd; return true;
      case T::Pipe: op = Op::Or; return true;
      case T::Caret: op = Op::Xor; return true;
      case T::Amp: op = Op::And; return true;
      case T::EqEq: op = Op::Eq; return true;
      case T::Ne: op = Op::Ne; return true;
      case T::Lt: op = Op::Lt; return true;
      case T::Le: op = Op::Le; return true;
      case T::Gt: op = Op::Gt; return !in_template;
      case T::Ge: op = Op::Ge; return !in_template;
      case T::Shl: op = Op::Shl; return true;
      case T::Shr: op = Op::Shr; return !in_template;
      case T::Plus: op = Op::Add; return true;
      case T::Minus:
      case T::MinusMinus: op = Op::Sub; return true;
      case T::Star: op = Op::Mul; return true;
      case T::Slash: op = Op::Div; return true;
      case T::Percent: op = Op::Mod; return true;
      default: return false;
    }
  }
  static const char* op_text(Op op) {
    switch (op) {
      case Op::LogicalOr: return "||";
      case Op::LogicalAnd: return "&&";
      case Op::Or: return "|";
      case Op::Xor: return "^";
      case Op::And: return "&";
      case Op::Eq: return "==";
      case Op::Ne: return "!=";
      case Op::Lt: return "<";
      case Op::Le: return "<=";
      case Op::Gt: return ">";
      case Op::Ge: return ">=";
      case Op::Shl: return "<<";
      case Op::Shr: return ">>";
      case Op::Add: return "+";
      case Op::Sub: return "-";
      case Op::Mul: return "*";
      case Op::Div: return "/";
      case Op::Mod: return "%";
      default: return "?";
    }
  }
  static bool relational(Op op) {
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
  }

  Id make_binary(Op op, Id a, Id b, uint32_t start) {
    Expr e;
    e.kind = EKind::Binary;
    e.op = op;
    e.a = a;
    e.b = b;
    e.span = span(start, prev_end_);
    last_op_ = op;
    return add(e);
  }
  // Takes the operator token; '--' after an operand is a minus and a negation ('a--b').
  void take_operator() {
    if (tok_.kind == T::MinusMinus)
      split_minus();
    else
      advance();
  }

  // WGSL's expression grammar rather than a precedence table: a bitwise chain has one
  // operator and unary operands, comparisons and shifts do not chain, and && and || take
  // comparisons, so mixing any of these needs parentheses.
  Id expression() {
    if (++depth_ > kMaxParseNesting) {
      fail_here("expression nests too deeply");
      return 0;
    }
    uint32_t start = tok_.start;
    Id lhs = unary();
    Op op;
    if (!failed_ && binary_op(op) && (op == Op::And || op == Op::Or || op == Op::Xor)) {
      const T k = tok_.kind;
      while (!failed_ && tok_.kind == k) {
        advance();
        Id rhs = unary();
        lhs = make_binary(op, lhs, rhs, start);
      }
    } else {
      lhs = relational_tail(start, lhs);
      if (!failed_ && (tok_.kind == T::AmpAmp || tok_.kind == T::PipePipe)) {
        const T k = tok_.kind;
        op = k == T::AmpAmp ? Op::LogicalAnd : Op::LogicalOr;
        while (!failed_ && tok_.kind == k) {
          advance();
          uint32_t rs = tok_.start;
          Id u = unary();
          Id rhs = relational_tail(rs, u);
          lhs = make_binary(op, lhs, rhs, start);
        }
      }
    }
    Op next;
    if (!failed_ && binary_op(next)) {
      std::string a = op_text(last_op_), b = op_text(next);
      if (a == b)
        fail_at("'" + a + "' does not chain: WGSL requires parentheses around one of the two", tok_span(),
                "second '" + b + "'");
      else
        fail_at("mixing '" + a + "' and '" + b + "' requires parentheses", tok_span(), "parenthesise one side");
    }
    --depth_;
    return lhs;
  }

  // relational_expression, its first unary operand already parsed.
  Id relational_tail(uint32_t start, Id lhs) {
    lhs = shift_tail(start, lhs);
    Op op;
    if (!failed_ && binary_op(op) && relational(op)) {
      advance();
      uint32_t rs = tok_.start;
      Id u = unary();
      Id rhs = shift_tail(rs, u);
      lhs = make_binary(op, lhs, rhs, start);
    }
    return lhs;
  }

  // shift_expression: a shift of two unary operands, or an additive expression.
  Id shift_tail(uint32_t start, Id lhs) {
    Op op;
    if (!failed_ && binary_op(op) && (op == Op::Shl || op == Op::Shr)) {
      advance();
      Id rhs = unary();
      return make_binary(op, lhs, rhs, start);
    }
    return additive_tail(start, lhs);
  }

  Id additive_tail(uint32_t start, Id lhs) {
    lhs = multiplicative_tail(start, lhs);
    while (!failed_ && (tok_.kind == T::Plus || tok_.kind == T::Minus || tok_.kind == T::MinusMinus)) {
      const Op op = tok_.kind == T::Plus ? Op::Add : Op::Sub;
      take_operator();
      uint32_t rs = tok_.start;
      Id u = unary();
      Id rhs = multiplicative_tail(rs, u);
      lhs = make_binary(op, lhs, rhs, start);
    }
    return lhs;
  }

  Id multiplicative_tail(uint32_t start, Id lhs) {
    while (!failed_ && (tok_.kind == T::Star || tok_.kind == T::Slash || tok_.kind == T::Percent)) {
      const Op op = tok_.kind == T::Star ? Op::Mul : tok_.kind == T::Slash ? Op::Div : Op::Mod;
      advance();
      Id rhs = unary();
      lhs = make_binary(op, lhs, rhs, start);
    }
    return lhs;
  }

  Id unary() {
    uint32_t start = tok_.start;
    Expr e;
    switch (tok_.kind) {
      case T::Minus:
        e.kind = EKind::Unary;
        e.op = Op::Neg;
        break;
      case T::Bang:
        e.kind = EKind::Unary;
        e.op = Op::Not;
        break;
      case T::Tilde:
        e.kind = EKind::Unary;
        e.op = Op::BitNot;
        break;
      case T::Star: e.kind = EKind::Deref; break;
      case T::Amp: e.kind = EKind::AddrOf; break;
      case T::AmpAmp: {
        // '&&x' is two address-of operators.
        advance();
        Expr inner;
        inner.kind = EKind::AddrOf;
        inner.a = unary();
        inner.span = span(start + 1, prev_end_);
        e.kind = EKind::AddrOf;
        e.a = add(inner);
        e.span = span(start, prev_end_);
        return add(e);
      }
      case T::MinusMinus:
        // Two negations: the second minus stays the current token.
        e.kind = EKind::Unary;
        e.op = Op::Neg;
        break;
      default: return postfix(primary());
    }
    if (tok_.kind == T::MinusMinus)
      split_minus();
    else
      advance();
    if (++depth_ > kMaxParseNesting) {
      fail_here("expression nests too deeply");
      return 0;
    }
    e.a = unary();
    --depth_;
    e.span = span(start, prev_end_);
    return add(e);
  }

  Id primary() {
    uint32_t start = tok_.start;
    Expr e;
    switch (tok_.kind) {
      case T::Int:
      case T::Float:
        e.kind = tok_.kind == T::Int ? EKind::Int : EKind::Float;
        e.name = text(tok_);
        e.span = tok_span();
        advance();
        return add(e);
      case T::LParen: {
        advance();
        Id inner = expression();
        expect(T::RParen, "expected ')'");
        return inner;
      }
      case T::Ident: {
        std::string_view name = text(tok_);
        advance();
        if (name == "true" || name == "false") {
          e.kind = EKind::Bool;
          e.bval = name == "true";
          e.span = span(start, prev_end_);
          return add(e);
        }
        e.kind = EKind::Ident;
        e.name = name;
        if (opens_template()) e.targs = template_args();
        e.span = span(start, prev_end_);
        Id id = add(e);
        if (tok_.kind == T::LParen) {
          advance();
          Expr c;
          c.kind = EKind::Call;
          c.a = id;
          size_t base = scratch_.size();
          while (tok_.kind != T::RParen && !failed_) {
            scratch_.push_back(expression());
            if (!accept(T::Comma)) break;
          }
          expect(T::RParen, "expected ')' after the arguments");
          c.args = make_list(scratch_, base);
          scratch_.resize(base);
          c.span = span(start, prev_end_);
          return add(c);
        }
        return id;
      }
      default: fail_here("expected an expression"); return 0;
    }
  }

  Id postfix(Id base) {
    uint32_t start = base ? tree_.e(base).span.start : tok_.start;
    while (!failed_) {
      if (tok_.kind == T::Dot) {
        advance();
        Expr e;
        e.kind = EKind::Member;
        e.a = base;
        e.name = ident("expected a member name after '.'");
        if (!failed_ && opens_template())
          fail_at("'<' after a member name opens a template list here, which a member cannot take: "
                  "parenthesise the comparison",
                  tok_span(), "a '>' further on closes it");
        e.span = span(start, prev_end_);
        base = add(e);
      } else if (tok_.kind == T::LBracket) {
        advance();
        Expr e;
        e.kind = EKind::Index;
        e.a = base;
        e.b = expression();
        expect(T::RBracket, "expected ']'");
        e.span = span(start, prev_end_);
        base = add(e);
      } else {
        break;
      }
    }
    return base;
  }

  std::string_view src_;
  Tree& tree_;
  ParseError& err_;
  size_t pos_ = 0;
  uint32_t prev_end_ = 0;
  Tok tok_;
  bool failed_ = false;
  int depth_ = 0;
  std::vector<uint32_t> template_starts_, template_ends_;  // of the discovered template lists
  bool seen_decl_ = false;
  Op last_op_ = Op::Add;  // operator of the binary expression made last
  int block_depth_ = 0;
  BlockKind block_kind_ = BlockKind::Plain;  // of the block whose statements are being parsed
  std::vector<Id> scratch_, scratch2_;
};

}  // namespace

bool parse_tree(std::string_view text, Tree& tree, ParseError& err) {
  if (text.size() >= 0xFFFFFFFFu) {
    err.message = "source is too large";
    return false;
  }
  tree.clear();
  // Room grows at least twofold, so that a tree reused for ever longer texts is not moved
  // on every parse.
  auto reserve = [](auto& v, size_t n) {
    if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
  };
  reserve(tree.exprs, text.size() / 6);
  reserve(tree.stmts, text.size() / 24);
  Parser p(text, tree, err);
  return p.run();
}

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
  }
  for (Field& f : tree.fields) shift(f.span);
  shift(tree.first_directive);
  const size_t rest_decls = tree.decls.size(), rest_enables = tree.enables.size();
  const Span rest_directive = tree.first_directive;
  tree.first_directive = Span{};
  Parser p(text.substr(0, prefix_size), tree, err);
  if (!p.run()) return false;
  if (!rest_directive.is_none()) {
    if (p.seen_decl()) {
      err.message = "directives must come before any declaration";
      err.labels.push_back(Label{rest_directive, "directive after a declaration"});
      return false;
    }
    if (tree.first_directive.is_none()) tree.first_directive = rest_directive;
  }
  std::rotate(tree.decls.begin(), tree.decls.begin() + ptrdiff_t(rest_decls), tree.decls.end());
  std::rotate(tree.enables.begin(), tree.enables.begin() + ptrdiff_t(rest_enables), tree.enables.end());
  return true;
}

}  // namespace shader::wgsl::ast

namespace shader::wgsl {

namespace {

// The code point at i (i < text.size()) and the offset past it; -1 for bytes that start no
// well-formed UTF-8 sequence, of which it takes one.
UChar32 code_point_at(std::string_view text, size_t i, size_t& next) {
  int32_t k = int32_t(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), k, int32_t(text.size()), c);
  next = size_t(k);
  return c;
}

// The length of the line break at i, 0 where none starts: WGSL's line breaks are LF, VT, FF,
// CR (CR LF as one), U+0085, U+2028 and U+2029.
size_t line_break_size(std::string_view s, size_t i) {
  const size_t n = s.size();
  const auto b = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  switch (b(i)) {
    case '\n':
    case '\v':
    case '\f': return 1;
    case '\r': return b(i + 1) == '\n' ? 2 : 1;
    case 0xC2: return b(i + 1) == 0x85 ? 2 : 0;
    case 0xE2: return b(i + 1) == 0x80 && (b(i + 2) == 0xA8 || b(i + 2) == 0xA9) ? 3 : 0;
    default: return 0;
  }
}

}  // namespace

size_t blank_size(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return ast::blank(c) ? 1 : 0;
  if (const size_t k = line_break_size(s, i)) return k;
  // U+200E and U+200F, the left-to-right and right-to-left marks.
  const auto b = [&](size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  return c == 0xE2 && b(i + 1) == 0x80 && (b(i + 2) == 0x8E || b(i + 2) == 0x8F) ? 3 : 0;
}

size_t code_point_end(std::string_view s, size_t i) {
  size_t next = i + 1;
  if (static_cast<unsigned char>(s[i]) >= 0x80) code_point_at(s, i, next);
  return next;
}

size_t ident_end(std::string_view s, size_t i) {
  const size_t n = s.size();
  bool first = true;
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!(first ? ast::ident_start(c) : ast::ident_cont(c))) break;
      ++i;
    } else {
      size_t next = i;
      const UChar32 cp = code_point_at(s, i, next);
      if (cp < 0 || !u_hasBinaryProperty(cp, first ? UCHAR_XID_START : UCHAR_XID_CONTINUE)) break;
      i = next;
    }
    first = false;
  }
  return i;
}

size_t skip_trivia(std::string_view src, size_t i, size_t* unterminated) {
  const size_t n = src.size();
  auto at = [&](size_t k) -> char { return k < n ? src[k] : '\0'; };
  while (i < n) {
    if (const size_t k = blank_size(src, i)) {
      i += k;
    } else if (src[i] == '/' && at(i + 1) == '/') {
      while (i < n && !line_break_size(src, i)) ++i;
    } else if (src[i] == '/' && at(i + 1) == '*') {
      const size_t start = i;
      int depth = 1;
      i += 2;
      while (i < n && depth > 0) {
        if (src[i] == '/' && at(i + 1) == '*') {
          ++depth;
          i += 2;
        } else if (src[i] == '*' && at(i + 1) == '/') {
          --depth;
          i += 2;
        } else {
          ++i;
        }
      }
      if (depth > 0 && unterminated) *unterminated = start;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace shader::wgsl
