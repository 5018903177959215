// The WGSL parser: expressions, by precedence.
#include "shader/wgsl/parse_internal.hpp"

namespace shader::wgsl::ast::parsing {

// Says whether the current token continues an expression, without consuming it. `op` may be
// written even when the answer is false, so callers read it on true alone.
bool Parser::binary_op(Op& op) const {
  // Looked up only for the tokens a template list can close on: this runs at every operand.
  auto in_template = [&] { return at_template_end(); };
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
    // In `array<i32, N>` the '>' after `N` closes the list, so it must end the expression instead
    // of starting a comparison.
    case T::Gt: op = Op::Gt; return !in_template();
    case T::Ge: op = Op::Ge; return !in_template();
    case T::Shl: op = Op::Shl; return true;
    case T::Shr: op = Op::Shr; return !in_template();
    case T::Plus: op = Op::Add; return true;
    case T::Minus:
    // `a--b` reaches here as one token after an operand and means a - (-b); `take_operator`
    // consumes just the first minus.
    case T::MinusMinus: op = Op::Sub; return true;
    case T::Star: op = Op::Mul; return true;
    case T::Slash: op = Op::Div; return true;
    case T::Percent: op = Op::Mod; return true;
    default: return false;
  }
}

const char* Parser::op_text(Op op) {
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

bool Parser::relational(Op op) {
  return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
}

// The span ends at the last consumed token, so call this right after the right operand is parsed.
// It also records the operator for the error message in `expression`.
Id Parser::make_binary(Op op, Id a, Id b, uint32_t start) {
  Expr e;
  e.kind = EKind::Binary;
  e.op = op;
  e.a = a;
  e.b = b;
  e.span = span(start, prev_end_);
  last_op_ = op;
  return add(e);
}

void Parser::take_operator() {
  if (tok_.kind == T::MinusMinus)
    split_minus();
  else
    advance();
}

// WGSL has no full precedence ladder: an expression is either a chain of one bitwise operator over
// unary operands, or relational expressions joined by one of && and ||. Each branch takes what its
// form allows and leaves the rest, and an operator still waiting at the end is the error.
Id Parser::expression() {
  if (++depth_ > kMaxParseNesting) {
    fail_here("expression nests too deeply");
    return 0;
  }
  uint32_t start = tok_.start;
  Id lhs = unary();
  Op op;
  // The choice rests on the operator after the first operand. `a & b & c` becomes (a & b) & c
  // here, while `a + b & c` goes to the other branch, which stops at '&' and reports the mix.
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
      // The loop holds to the first logical operator seen, so `a && b || c` stops at '||' and
      // needs parentheses.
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
    // `last_op_` belongs to this level even after parenthesised operands, since a node is built
    // after its operands and overwrites what they recorded. `a < b < c` gives two equal spellings
    // and the message about chaining.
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

// Takes at most one comparison, so a second one is left for `expression` to refuse. The right side
// may hold arithmetic: `a < b + 1` is a < (b + 1).
Id Parser::relational_tail(uint32_t start, Id lhs) {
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

// Both operands of a shift are bare unary expressions. After one, no additive tail is tried, so in
// `a << b + c` the '+' is left over and reported as a mix.
Id Parser::shift_tail(uint32_t start, Id lhs) {
  Op op;
  if (!failed_ && binary_op(op) && (op == Op::Shl || op == Op::Shr)) {
    advance();
    Id rhs = unary();
    return make_binary(op, lhs, rhs, start);
  }
  return additive_tail(start, lhs);
}

Id Parser::additive_tail(uint32_t start, Id lhs) {
  lhs = multiplicative_tail(start, lhs);
  // Looping makes the operators left-associative: `a - b - c` is (a - b) - c.
  while (!failed_ && (tok_.kind == T::Plus || tok_.kind == T::Minus || tok_.kind == T::MinusMinus)) {
    const Op op = tok_.kind == T::Plus ? Op::Add : Op::Sub;
    take_operator();
    uint32_t rs = tok_.start;
    Id u = unary();
    // The right operand takes its own products before the node is built, so `a + b * c` is a + (b
    // * c). `rs` makes that product's span start at `b` and not at `a`.
    Id rhs = multiplicative_tail(rs, u);
    lhs = make_binary(op, lhs, rhs, start);
  }
  return lhs;
}

Id Parser::multiplicative_tail(uint32_t start, Id lhs) {
  // `a / b * c` groups from the left, as (a / b) * c.
  while (!failed_ && (tok_.kind == T::Star || tok_.kind == T::Slash || tok_.kind == T::Percent)) {
    const Op op = tok_.kind == T::Star ? Op::Mul : tok_.kind == T::Slash ? Op::Div : Op::Mod;
    advance();
    Id rhs = unary();
    lhs = make_binary(op, lhs, rhs, start);
  }
  return lhs;
}

// Prefix operators nest through recursion, and the innermost call takes the postfix parts first,
// so `-a.b` negates the member and `*p.x` dereferences `p.x`.
Id Parser::unary() {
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
      // The second '&' is one byte past the first, so the inner node's span starts there.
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
  // This recursion does not pass through `expression`, so each operator counts towards the nesting
  // limit on its own.
  if (++depth_ > kMaxParseNesting) {
    fail_here("expression nests too deeply");
    return 0;
  }
  e.a = unary();
  --depth_;
  e.span = span(start, prev_end_);
  return add(e);
}

Id Parser::primary() {
  uint32_t start = tok_.start;
  Expr e;
  switch (tok_.kind) {
    case T::Int:
    case T::Float:
      e.kind = tok_.kind == T::Int ? EKind::Int : EKind::Float;
      // The literal is kept as written and not evaluated, so a value too large for its type is not
      // noticed at this point.
      e.name = text(tok_);
      e.span = tok_span();
      advance();
      return add(e);
    case T::LParen: {
      advance();
      Id inner = expression();
      expect(T::RParen, "expected ')'");
      // Parentheses make no node of their own: the inner node is flagged, and its span leaves them
      // out. Ids are one-based, hence the minus one, and a zero id from a failed parse has no node
      // to flag.
      if (inner) tree_.exprs[inner - 1].parenthesised = true;
      return inner;
    }
    case T::Ident: {
      std::string_view name = text(tok_);
      advance();
      // Tested before the identifier case, so these words become literals and never count as
      // names.
      if (name == "true" || name == "false") {
        e.kind = EKind::Bool;
        e.bval = name == "true";
        e.span = span(start, prev_end_);
        return add(e);
      }
      e.kind = EKind::Ident;
      e.name = name;
      // When '<' does not open a list here, it stays the current token and is later read as
      // less-than: `vec3<f32>` against `a < b`.
      if (opens_template()) e.targs = template_args();
      e.span = span(start, prev_end_);
      Id id = add(e);
      // Calls are recognised directly after an identifier and its template list, so neither
      // `a.b(x)` nor `(f)(x)` parses as a call.
      if (tok_.kind == T::LParen) {
        advance();
        Expr c;
        c.kind = EKind::Call;
        c.a = id;
        // Nested calls share `scratch_`. In `f(1, g(2, 3))`, `g` starts at base 1, takes the two
        // entries above it and cuts back to 1, and then `f` adds the finished call as its second
        // argument.
        size_t base = scratch_.size();
        while (tok_.kind != T::RParen && !failed_) {
          scratch_.push_back(expression());
          // A comma may be followed by the closing parenthesis, so `f(a,)` has one argument.
          if (!accept(T::Comma)) break;
        }
        expect(T::RParen, "expected ')' after the arguments");
        c.args() = make_list(scratch_, base);
        scratch_.resize(base);
        c.span = span(start, prev_end_);
        return add(c);
      }
      return id;
    }
    default: fail_here("expected an expression"); return 0;
  }
}

// Each round wraps the previous result, so `a.b[1].c` is a member of an index of a member, and
// each span starts where the innermost base does. A zero base after a failure has no span, hence
// the fallback to the current token.
Id Parser::postfix(Id base) {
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
      // Brackets start a full expression again, so the index may use operators that would need
      // parentheses outside.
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

}  // namespace shader::wgsl::ast::parsing
