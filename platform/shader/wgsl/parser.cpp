// Lexer and recursive-descent parser for WGSL into the flat syntax tree.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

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

// Byte classes for the lexer's inner loops: one look-up per byte.
enum : uint8_t { kBlank = 1, kIdentStart = 2, kIdentCont = 4 };
constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[c] = kBlank;
  for (unsigned c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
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

// Names that take a template list; anything else followed by '<' is a comparison.
bool takes_template(std::string_view n) {
  static const char* const names[] = {"vec2",
                                      "vec3",
                                      "vec4",
                                      "mat2x2",
                                      "mat2x3",
                                      "mat2x4",
                                      "mat3x2",
                                      "mat3x3",
                                      "mat3x4",
                                      "mat4x2",
                                      "mat4x3",
                                      "mat4x4",
                                      "array",
                                      "atomic",
                                      "ptr",
                                      "texture_1d",
                                      "texture_2d",
                                      "texture_2d_array",
                                      "texture_3d",
                                      "texture_cube",
                                      "texture_cube_array",
                                      "texture_multisampled_2d",
                                      "texture_storage_1d",
                                      "texture_storage_2d",
                                      "texture_storage_2d_array",
                                      "texture_storage_3d",
                                      "binding_array",
                                      "bitcast",
                                      "var"};
  if (n.size() < 3) return false;
  for (const char* s : names)
    if (n == s) return true;
  return false;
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

class Parser {
 public:
  Parser(std::string_view text, Tree& tree, ParseError& err) : src_(text), tree_(tree), err_(err) {}

  bool run() {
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
    const size_t n = src_.size();
    while (pos_ < n) {
      unsigned char c = src_[pos_];
      if (blank(c)) {
        ++pos_;
        while (pos_ < n && blank(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      } else if (c == '/' && pos_ + 1 < n && src_[pos_ + 1] == '/') {
        while (pos_ < n && src_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < n && src_[pos_ + 1] == '*') {
        size_t start = pos_;
        int depth = 1;
        pos_ += 2;
        while (pos_ < n && depth > 0) {
          if (src_[pos_] == '/' && pos_ + 1 < n && src_[pos_ + 1] == '*') {
            depth++;
            pos_ += 2;
          } else if (src_[pos_] == '*' && pos_ + 1 < n && src_[pos_ + 1] == '/') {
            depth--;
            pos_ += 2;
          } else
            ++pos_;
        }
        if (depth > 0) fail_at("unterminated block comment", span(start, start + 2), "comment starts here");
      } else {
        break;
      }
    }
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
    if (ident_start(c)) {
      const char* p = src_.data() + pos_ + 1;
      const char* end = src_.data() + n;
      while (p < end && ident_cont(static_cast<unsigned char>(*p))) ++p;
      pos_ = static_cast<size_t>(p - src_.data());
      t.kind = T::Ident;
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
    if (accept(T::Semi)) return;
    List attrs = attributes();
    if (failed_) return;
    Decl d;
    d.attrs = attrs;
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
      d.name = ident("expected a struct name", &d.name_span);
      expect(T::LBrace, "expected '{' after the struct name");
      d.fields_first = uint32_t(tree_.fields.size());
      while (tok_.kind != T::RBrace && !failed_) {
        Field f;
        f.attrs = attributes();
        uint32_t fs = tok_.start;
        f.name = ident("expected a member name");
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
      d.name = ident("expected a name", &d.name_span);
      if (accept(T::Colon)) d.ty = type_expr();
      if (accept(T::Eq)) d.init = expression();
      expect(T::Semi, "expected ';' after the declaration");
    } else if (is_word("var")) {
      d.kind = DKind::Var;
      advance();
      if (tok_.kind == T::Lt) d.targs = template_args();
      d.name = ident("expected a variable name", &d.name_span);
      if (accept(T::Colon)) d.ty = type_expr();
      if (accept(T::Eq)) d.init = expression();
      expect(T::Semi, "expected ';' after the declaration");
    } else if (accept_word("alias")) {
      d.kind = DKind::Alias;
      d.name = ident("expected an alias name", &d.name_span);
      expect(T::Eq, "expected '=' after the alias name");
      d.ty = type_expr();
      expect(T::Semi, "expected ';' after the alias");
    } else if (accept_word("const_assert")) {
      d.kind = DKind::ConstAssert;
      d.init = expression();
      expect(T::Semi, "expected ';' after const_assert");
    } else if (accept_word("fn")) {
      d.kind = DKind::Fn;
      d.name = ident("expected a function name", &d.name_span);
      expect(T::LParen, "expected '(' after the function name");
      d.fields_first = uint32_t(tree_.fields.size());
      while (tok_.kind != T::RParen && !failed_) {
        Field f;
        f.attrs = attributes();
        uint32_t fs = tok_.start;
        f.name = ident("expected a parameter name");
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
    advance();  // '<'
    size_t base = scratch_.size();
    while (!failed_) {
      if (tok_.kind == T::Gt || tok_.kind == T::Shr || tok_.kind == T::Ge || tok_.kind == T::ShrEq) break;
      scratch_.push_back(expression(true));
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
    if (tok_.kind == T::Lt && takes_template(name)) e.targs = template_args();
    e.span = span(s.start, prev_end_);
    return add(e);
  }

  // ---- statements ----
  Id block() {
    List attrs = attributes();
    uint32_t start = tok_.start;
    if (block_depth_ >= kMaxBlockDepth) {
      fail_here("blocks nest too deeply");
      return 0;
    }
    if (!expect(T::LBrace, "expected '{'")) return 0;
    ++block_depth_;
    size_t base = scratch_.size();
    while (tok_.kind != T::RBrace && !failed_) {
      Id s = statement();
      if (s) scratch_.push_back(s);
    }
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
      Id b = block();
      if (!b) return 0;
      s = tree_.s(b);
      s.kind = SKind::Loop;
      s.span = span(start, prev_end_);
      return add(s);
    }
    if (w == "continuing") {
      advance();
      Id b = block();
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
      if (accept_word("if")) {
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
      s.name = ident("expected a name", &s.name_span);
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
  static int precedence(T k, Op& op, bool in_template) {
    switch (k) {
      case T::PipePipe: op = Op::LogicalOr; return 1;
      case T::AmpAmp: op = Op::LogicalAnd; return 2;
      case T::Pipe: op = Op::Or; return 3;
      case T::Caret: op = Op::Xor; return 4;
      case T::Amp: op = Op::And; return 5;
      case T::EqEq: op = Op::Eq; return 6;
      case T::Ne: op = Op::Ne; return 6;
      case T::Lt: op = Op::Lt; return 7;
      case T::Le: op = Op::Le; return 7;
      case T::Gt:
        if (in_template) return 0;
        op = Op::Gt;
        return 7;
      case T::Ge:
        if (in_template) return 0;
        op = Op::Ge;
        return 7;
      case T::Shl: op = Op::Shl; return 8;
      case T::Shr:
        if (in_template) return 0;
        op = Op::Shr;
        return 8;
      case T::Plus: op = Op::Add; return 9;
      case T::Minus:
      case T::MinusMinus: op = Op::Sub; return 9;
      case T::Star: op = Op::Mul; return 10;
      case T::Slash: op = Op::Div; return 10;
      case T::Percent: op = Op::Mod; return 10;
      default: return 0;
    }
  }

  Id expression(bool in_template = false) {
    if (++depth_ > kMaxParseNesting) {
      fail_here("expression nests too deeply");
      return 0;
    }
    Id r = binary(1, in_template);
    --depth_;
    return r;
  }

  Id binary(int min_prec, bool in_template) {
    uint32_t start = tok_.start;
    Id lhs = unary();
    while (!failed_) {
      Op op;
      int p = precedence(tok_.kind, op, in_template);
      if (p == 0 || p < min_prec) break;
      // No decrement stands after an operand in an expression: 'a--b' is a minus and a negation.
      if (tok_.kind == T::MinusMinus)
        split_minus();
      else
        advance();
      Id rhs = binary(p + 1, in_template);
      Expr e;
      e.kind = EKind::Binary;
      e.op = op;
      e.a = lhs;
      e.b = rhs;
      e.span = span(start, prev_end_);
      lhs = add(e);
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
        if (tok_.kind == T::Lt && takes_template(name)) e.targs = template_args();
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
  int block_depth_ = 0;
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
  const size_t rest_decls = tree.decls.size(), rest_enables = tree.enables.size();
  Parser p(text.substr(0, prefix_size), tree, err);
  if (!p.run()) return false;
  std::rotate(tree.decls.begin(), tree.decls.begin() + ptrdiff_t(rest_decls), tree.decls.end());
  std::rotate(tree.enables.begin(), tree.enables.begin() + ptrdiff_t(rest_enables), tree.enables.end());
  return true;
}

}  // namespace shader::wgsl::ast
