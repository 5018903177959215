// Syntax tree of one WGSL text, kept flat: nodes live in vectors and refer to each other by
// index + 1 (0 = none); names are views into the parsed text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader/ir.hpp"
#include "shader/nesting.hpp"
#include "shader/wgsl/parse.hpp"

namespace shader::wgsl::ast {

using Id = uint32_t;  // index + 1 into the owning vector; 0 = none

// Nesting limits (shader/nesting.hpp). The worst case fits in wgsl::kStackNeeded: 1 MiB on a
// normal build (about 0.6 MiB at -O0), 6 MiB under the sanitizers (about 4 MiB at -O0).
inline constexpr int kMaxExpressionDepth = nesting::kExpression;
inline constexpr int kMaxParseNesting = nesting::kParse;
inline constexpr int kMaxBlockDepth = nesting::kBraces;

// A run of ids stored in Tree::lists.
struct List {
  uint32_t first = 0;
  uint32_t count = 0;
};

enum class EKind : uint8_t { Bool, Int, Float, Ident, Call, Unary, Binary, Index, Member, AddrOf, Deref };
enum class Op : uint8_t {
  Neg,
  Not,
  BitNot,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Xor,
  Or,
  LogicalAnd,
  LogicalOr,
  Shl,
  Shr
};

// Ident: name + template arguments; Call: a = callee (an Ident), args; Unary: op, a;
// Binary: op, a, b; Index: a[b]; Member: a.name; AddrOf/Deref: a; literals: name = text.
struct Expr {
  EKind kind = EKind::Ident;
  Op op = Op::Add;
  bool bval = false;
  bool parenthesised = false;  // an override-sized array's count names its override only bare
  Span span;
  std::string_view name;
  Id a = 0, b = 0;
  List targs;
  // A Call's arguments share the room of an Ident's template arguments (no kind has both; a
  // call's template arguments are its callee's): a text holds about one node per six bytes.
  List& args() { return targs; }
  const List& args() const { return targs; }
};
static_assert(sizeof(Expr) <= 48);

struct Attr {
  std::string_view name;
  Span span;
  List args;  // expression ids
};

enum class SKind : uint8_t {
  Block,
  Var,
  Let,
  Const,
  Assign,
  Compound,
  Increment,
  Decrement,
  Phony,
  Call,
  If,
  Switch,
  Case,
  Loop,
  Continuing,
  BreakIf,
  For,
  While,
  Break,
  Continue,
  Return,
  Discard,
  ConstAssert,
  Empty
};

// Block/Loop/Continuing: children; Var/Let/Const: name, ty, init, targs (address space);
// Assign/Compound: a = lhs, b = rhs, op; Increment/Decrement: a; Phony: b; Call: a (call expr);
// If: cond, body (Block), other (If or Block); Switch: cond, children (Cases);
// Case: list (selectors, 0 = default), body; BreakIf: cond; For: init, cond, update, body;
// While: cond, body; Return: a (optional); ConstAssert: a. attrs: the statement's attributes
// (a loop's or switch's own first, then its body's; a block's are those before its brace).
struct Stmt {
  SKind kind = SKind::Empty;
  Op op = Op::Add;
  Span span;
  Span name_span;
  std::string_view name;
  Id ty = 0, init = 0, a = 0, b = 0, cond = 0;
  Id body = 0, other = 0, update = 0;
  List targs, children, list;
  List attrs;
};

struct Field {
  std::string_view name;
  Span span;
  Id ty = 0;
  List attrs;  // Attr ids
};

enum class DKind : uint8_t { Struct, Const, Override, Var, Fn, Alias, ConstAssert };

// A name that lowering may resolve to a module-scope declaration, in the order it meets it: no
// local of that name is in scope there. call: as a call's target.
struct NameUse {
  std::string_view name;
  bool call = false;
};

struct Decl {
  DKind kind = DKind::Const;
  Span span;
  Span name_span;
  std::string_view name;
  List attrs;
  Id ty = 0, init = 0;
  List targs;                 // var<space, access>
  uint32_t fields_first = 0;  // struct members or fn parameters, in Tree::fields
  uint32_t fields_count = 0;
  Id ret = 0;
  List ret_attrs;
  Id body = 0;  // fn body (Block stmt); 0 in a tree without bodies
  // fn: its body's NameUses in Tree::uses, gathered as parsed.
  List uses;
  // fn: the body's text, its attributes included.
  uint32_t body_at = 0, body_end = 0;
};

struct Tree {
  std::vector<Expr> exprs;
  std::vector<Stmt> stmts;
  std::vector<Attr> attrs;
  std::vector<Id> lists;
  std::vector<Decl> decls;
  std::vector<Field> fields;
  std::vector<std::string_view> enables;
  std::vector<Id> diagnostics;  // `diagnostic(...)` directives, as diagnostic attributes
  Span first_directive;         // the first directive's keyword; none when there is none
  std::vector<NameUse> uses;    // functions' (Decl::uses)

  const Expr& e(Id id) const { return exprs[id - 1]; }
  const Stmt& s(Id id) const { return stmts[id - 1]; }
  const Attr& at(Id id) const { return attrs[id - 1]; }
  Id item(List l, uint32_t i) const { return lists[l.first + i]; }
  const Field& field(const Decl& d, uint32_t i) const { return fields[d.fields_first + i]; }
  // Empties the tree, keeping its storage for the next parse.
  void clear() {
    exprs.clear();
    stmts.clear();
    attrs.clear();
    lists.clear();
    decls.clear();
    fields.clear();
    enables.clear();
    diagnostics.clear();
    uses.clear();
    first_directive = Span{};
  }
};

// Gathers NameUses with an explicit stack, as blocks and expressions nest; its storage serves
// the next walk.
class NameWalk {
 public:
  // An expression's (no local is in scope).
  void expr(const Tree& t, Id e, std::vector<NameUse>& out);
  // The expressions of those attributes that take expressions.
  void attrs(const Tree& t, List l, std::vector<NameUse>& out);
  // A function's body, where its parameters and locals hide their names.
  void body(const Tree& t, const Decl& d, std::vector<NameUse>& out);

 private:
  struct Item {
    enum class K : uint8_t { Expr, Stmt, Bind, Unbind } k;
    uint32_t v;  // expression or statement id; Bind: a statement declaring a local; Unbind: a scope's start
  };
  void run(const Tree& t, std::vector<NameUse>& out);
  void bind(std::string_view n);
  std::vector<Item> work_;
  // The locals in scope, and how often each name is.
  std::vector<std::string_view> scope_;
  std::unordered_map<std::string_view, uint32_t> hidden_;
};

// Parses the text into the tree, replacing what it held; on failure returns false and fills err.
bool parse_tree(std::string_view text, Tree& tree, ParseError& err);

// parse_tree, but each function body's nodes are dropped once its names are gathered (its
// decl's body is 0): parse_body brings one back. A text's errors are all found in this pass.
bool parse_tree_without_bodies(std::string_view text, Tree& tree, ParseError& err);

// Parses the body of a function of a tree from parse_tree_without_bodies again, at the end of
// the tree's vectors (truncate them back after use); returns its id.
Id parse_body(std::string_view text, Tree& tree, const Decl& fn);

// `tree` holds parse_tree of what follows the first `prefix_size` bytes of `text`: parses
// that prefix into it, so that it becomes the tree of the whole text (the rest's spans
// shifted, the prefix's declarations and directives first). The rest can so be parsed before
// its prefix is known. On failure returns false, fills err and leaves the tree unusable.
bool parse_prefix(std::string_view text, size_t prefix_size, Tree& tree, ParseError& err);

}  // namespace shader::wgsl::ast

namespace shader::wgsl {

// The lowering half of `parse`, over a tree of `text`.
quorvel_utils::Result<ir::Module, ParseError> lower_tree(std::string_view text, const ast::Tree& tree);
// The same over a tree from parse_tree_without_bodies, each body parsed again as it is lowered.
quorvel_utils::Result<ir::Module, ParseError> lower_tree_without_bodies(std::string_view text, ast::Tree& tree);

}  // namespace shader::wgsl
