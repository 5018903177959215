// The WGSL parser: blocks and statements.
#include "shader/wgsl/parse_internal.hpp"

namespace shader::wgsl::ast::parsing {

// Ids of the statements gather on scratch_, used as a stack: a nested block pushes above its
// parent's entries and cuts back to its own base, so the parent's entries survive. Both early
// returns come before block_depth_ and block_kind_ change, so neither needs undoing there.
Id Parser::block(BlockKind kind) {
  List attrs = attributes();
  uint32_t start = tok_.start;
  if (block_depth_ >= kMaxBlockDepth) {
    fail_here("blocks nest too deeply");
    return 0;
  }
  if (!expect(T::LBrace, "expected '{'")) return 0;
  ++block_depth_;
  const BlockKind outer_kind = block_kind_;
  // Only the innermost block's kind counts: in `loop { { continuing {} } }` the inner braces set
  // Plain, so the `continuing` is refused. Restoring the outer kind after the loop lets the
  // enclosing block go on under its own rule.
  block_kind_ = kind;
  size_t base = scratch_.size();
  while (tok_.kind != T::RBrace && !failed_) {
    Id s = statement();
    // An id of 0 is a lone ';' or a failure, and neither becomes a child.
    if (s) scratch_.push_back(s);
    // After `continuing` or `break if` nothing but '}' may follow, not even a lone ';'.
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
  // The list is made only now because nested blocks append their own lists to tree_.lists while
  // they parse, and a List is one contiguous run of it.
  b.children = make_list(scratch_, base);
  scratch_.resize(base);
  b.attrs = attrs;
  b.span = span(start, prev_end_);
  return add(b);
}

// Attributes are read before the kind of statement is known, then attached to the node once it
// exists. Returns 0 for an empty statement as well as on failure, so callers tell the two apart by
// failed_.
Id Parser::statement() {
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
  // A loop or switch node already carries the attributes written before its '{'. For `@x loop @y {
  // }` the joined list is x, y. make_list grows only tree_.lists, so the reference into
  // tree_.stmts stays valid.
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

// Looks at the current token without taking it. The lexer has no keyword tokens, so statement
// keywords arrive as Ident and are told apart by their text.
bool Parser::takes_attributes() const {
  if (tok_.kind == T::LBrace) return true;
  if (tok_.kind != T::Ident) return false;
  const std::string_view w = text(tok_);
  return w == "if" || w == "switch" || w == "loop" || w == "for" || w == "while";
}

Id Parser::statement_after_attributes() {
  uint32_t start = tok_.start;
  Stmt s;
  if (tok_.kind == T::Semi) {
    advance();
    return 0;
  }
  if (tok_.kind == T::LBrace) return block();
  if (tok_.kind != T::Ident) {
    // Left sides that do not start with an identifier, as in `*p = 1;` or `(a) = 1;`.
    if (tok_.kind == T::LParen || tok_.kind == T::Star || tok_.kind == T::Amp) {
      s = simple_statement();
      expect(T::Semi, "expected ';'");
      s.span = span(start, prev_end_);
      return add(s);
    }
    fail_here("expected a statement");
    return 0;
  }
  // The view points into src_, not into tok_, so it can still be compared after advance().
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
        // 0 stands for `default` among the selectors; it cannot clash with an expression, since
        // add() hands out ids from 1. `case 1, default:` gives the id of the 1, then 0.
        scratch2_.push_back(0);
      } else if (accept_word("case")) {
        while (!failed_) {
          if (accept_word("default"))
            scratch2_.push_back(0);
          else
            scratch2_.push_back(expression());
          if (!accept(T::Comma)) break;
          // Allows a trailing comma: in `case 1, 2, {` the '{' ends the selectors instead of being
          // read as an expression.
          if (tok_.kind == T::Colon || tok_.kind == T::LBrace) break;
        }
      } else {
        fail_here("expected 'case' or 'default'");
        break;
      }
      c.list = List{uint32_t(tree_.lists.size()), uint32_t(scratch2_.size() - b2)};
      tree_.lists.insert(tree_.lists.end(), scratch2_.begin() + b2, scratch2_.end());
      scratch2_.resize(b2);
      // The colon is optional, so the result is ignored.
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
    // Copies the block's statement into a new node, which shares its child list and attributes,
    // and widens the span to start at the keyword. The Block node stays in tree_.stmts, but the
    // Loop does not refer to it.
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
    // Each part of the header may be absent, as in `for (;;)`; its field then keeps the default.
    if (tok_.kind != T::Semi) {
      uint32_t is = tok_.start;
      Stmt init = simple_statement();
      // simple_statement() leaves the span to its caller: here it stops before the ';', while an
      // ordinary statement's includes it.
      init.span = span(is, prev_end_);
      s.init = add(init);
    }
    expect(T::Semi, "expected ';' in the for header");
    if (tok_.kind != T::Semi) s.cond = expression();
    expect(T::Semi, "expected ';' in the for header");
    if (tok_.kind != T::RParen) {
      uint32_t us = tok_.start;
      // simple_statement() would accept a declaration, so it has to be refused before the call.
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
      // block_kind_ is that of the directly enclosing block, so a `break if` inside nested braces
      // in a continuing block is refused too.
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

// An `else if` recurses, so a chain becomes nested If nodes through `other`, which otherwise holds
// the id of the else block.
Id Parser::if_statement() {
  uint32_t start = tok_.start;
  advance();  // if
  Stmt s;
  s.kind = SKind::If;
  s.cond = expression();
  s.body = block();
  if (accept_word("else")) {
    if (is_word("if")) {
      // The IR nests each link in the else block before it: one more block of the budget.
      if (block_depth_ + 1 >= kMaxBlockDepth) {
        fail_at("else-if chain nests too deeply: each 'else if' nests one block deeper, and blocks nest " +
                    std::to_string(kMaxBlockDepth) + " deep at most",
                tok_span(), "one link too many");
        return 0;
      }
      ++block_depth_;
      s.other = if_statement();
      --block_depth_;
    } else {
      s.other = block();
    }
  }
  s.span = span(start, prev_end_);
  return add(s);
}

// Returns the statement without adding it to the tree, and leaves the terminator to the caller,
// because a for header ends its parts differently from a block.
Stmt Parser::simple_statement() {
  Stmt s;
  if (is_word("var") || is_word("let") || is_word("const")) {
    std::string_view w = text(tok_);
    s.kind = w == "var" ? SKind::Var : w == "let" ? SKind::Let : SKind::Const;
    advance();
    if (s.kind == SKind::Var && tok_.kind == T::Lt) s.targs = template_args();
    s.name = name("expected a name", &s.name_span);
    if (accept(T::Colon)) s.ty = type_expr();
    // A `var` may go without an initializer; `let` and `const` may not.
    if (accept(T::Eq))
      s.init = expression();
    else if (s.kind != SKind::Var)
      fail_here("expected '=' and an initializer");
    return s;
  }
  // The lexer yields a lone '_' as an identifier. It is caught here, and only the right side is
  // kept, in `b`.
  if (is_word("_")) {
    advance();
    expect(T::Eq, "expected '=' after '_'");
    s.kind = SKind::Phony;
    s.b = expression();
    return s;
  }
  Id lhs = unary();
  // After a failure lhs may be 0, which is no expression, so this return must come before the
  // look-up of its kind.
  if (failed_) return s;
  // The ')' covers a call as a for loop's update, as in `for (;; f())`. A call followed by
  // something else goes on to the operators, so `f() + 1;` ends in the default case's error.
  if (tree_.e(lhs).kind == EKind::Call && (tok_.kind == T::Semi || tok_.kind == T::RParen)) {
    s.kind = SKind::Call;
    s.a = lhs;
    return s;
  }
  s.a = lhs;
  switch (tok_.kind) {
    case T::Eq: s.kind = SKind::Assign; break;
    // Increments and decrements have no right side, so they take their token and return before the
    // shared tail that parses one.
    case T::PlusPlus:
      s.kind = SKind::Increment;
      advance();
      return s;
    case T::MinusMinus:
      s.kind = SKind::Decrement;
      advance();
      return s;
    // `a += b` keeps `a`, `b` and Op::Add as they are, rather than being expanded to `a = a + b`,
    // so the left side appears once in the tree.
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

}  // namespace shader::wgsl::ast::parsing
