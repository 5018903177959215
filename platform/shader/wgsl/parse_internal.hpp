// The WGSL parser's internals: tokens, the byte classes of the lexer and the Parser, whose
// member functions are defined by the grammar's parts in parse_*.cpp (parse_lexer.cpp,
// parse_templates.cpp for template lists and attributes, parse_decls.cpp, parse_stmt.cpp,
// parse_expr.cpp) and parser.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "shader/wgsl/ast.hpp"

namespace shader::wgsl::ast::parsing {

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
inline constexpr std::array<uint8_t, 256> kByteClass = [] {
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

// Why a token cannot be a declared name or a diagnostic rule's part; empty when it can.
std::string not_a_name(std::string_view n);
bool known_attribute(std::string_view n);
void discover_templates(std::string_view src, std::vector<uint32_t>& starts, std::vector<uint32_t>& ends);

class Parser {
 public:
  Parser(std::string_view text, Tree& tree, ParseError& err) : src_(text), tree_(tree), err_(err) {}

  void drop_bodies() { drop_bodies_ = true; }
  // A function body, from its text's start, once the whole text has parsed.
  Id body_again(uint32_t at, uint32_t end) {
    discover_templates(src_.substr(at, end - at), template_starts_, template_ends_);
    for (auto& p : template_starts_) p += at;
    for (auto& p : template_ends_) p += at;
    pos_ = at;
    prev_end_ = at;
    advance();
    const Id b = block();
    return failed_ ? 0 : b;
  }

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
  void skip_trivia();
  Tok lex();
  void lex_number(Tok& t);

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
  void check_rule_names(Id rule);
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
  List attributes();

  // The triggering rule a diagnostic attribute names (`rule` or `tool.rule`), empty when it
  // names none.
  std::string diagnostic_rule(const Attr& a) const;
  std::string_view diagnostic_severity(const Attr& a) const;
  // Filters of one list (or the module's directives) must not give one rule two severities.
  void check_diagnostic_filters(List l);

  // ---- declarations ----
  // Struct members or function parameters: attributed `name: type` fields, comma-separated,
  // up to `close` (not taken), with the messages for a missing name and a missing ':'.
  void fields(Decl& d, T close, const char* no_name, const char* no_colon);
  // The language features a `requires` directive may name: those this translator implements.
  static bool known_language_feature(std::string_view n);
  // The extensions an `enable` directive may name: WGSL's, which this translator knows, and
  // push_constant, ours.
  static bool known_extension(std::string_view n);
  void global_decl();
  List template_args();
  Id type_expr();

  // ---- statements ----
  // What a block may end with: a loop body with its continuing, a continuing block with
  // its `break if`.
  enum class BlockKind : uint8_t { Plain, Loop, Continuing };

  Id block(BlockKind kind = BlockKind::Plain);
  Id statement();

  // Whether the statement that starts here may follow attributes.
  bool takes_attributes() const;
  Id statement_after_attributes();
  Id if_statement();

  // Declarations, assignments, increments and calls: what may stand in a for header.
  Stmt simple_statement();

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
  bool binary_op(Op& op) const;
  static const char* op_text(Op op);
  static bool relational(Op op);
  Id make_binary(Op op, Id a, Id b, uint32_t start);
  // Takes the operator token; '--' after an operand is a minus and a negation ('a--b').
  void take_operator();

  // WGSL's expression grammar rather than a precedence table: a bitwise chain has one
  // operator and unary operands, comparisons and shifts do not chain, and && and || take
  // comparisons, so mixing any of these needs parentheses.
  Id expression();

  // relational_expression, its first unary operand already parsed.
  Id relational_tail(uint32_t start, Id lhs);

  // shift_expression: a shift of two unary operands, or an additive expression.
  Id shift_tail(uint32_t start, Id lhs);
  Id additive_tail(uint32_t start, Id lhs);
  Id multiplicative_tail(uint32_t start, Id lhs);
  Id unary();
  Id primary();
  Id postfix(Id base);

  std::string_view src_;
  Tree& tree_;
  NameWalk names_;
  bool drop_bodies_ = false;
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
  // The directives' rules, each to its first directive; covers tree_.diagnostics up to seen.
  std::unordered_map<std::string, Id> directive_rules_;
  size_t directive_rules_seen_ = 0;
};

}  // namespace shader::wgsl::ast::parsing
