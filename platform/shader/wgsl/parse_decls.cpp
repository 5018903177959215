// The WGSL parser: directives and module-scope declarations.
#include "shader/wgsl/parse_internal.hpp"

namespace shader::wgsl::ast::parsing {

// Every language feature the front end implements, and only those: the README lists them.
bool Parser::known_language_feature(std::string_view n) {
  return n == "readonly_and_readwrite_storage_textures" || n == "packed_4x8_integer_dot_product" ||
         n == "unrestricted_pointer_parameters" || n == "pointer_composite_access" || n == "subgroup_id" ||
         n == "texture_formats_tier1" || n == "texture_and_sampler_let";
}

// Names outside this list make `enable` fail, so a newly supported extension has to be added here
// before a module can turn it on.
bool Parser::known_extension(std::string_view n) {
  return n == "f16" || n == "clip_distances" || n == "dual_source_blending" || n == "subgroups" ||
         n == "primitive_index" || n == "push_constant";
}

// Parses struct members and function parameters alike. The entries go to the end of the shared
// `fields` array and the declaration keeps their first index and count, so they must stay
// contiguous. The closing token is left for the caller to expect.
void Parser::fields(Decl& d, T close, const char* no_name, const char* no_colon) {
  d.fields_first = uint32_t(tree_.fields.size());
  while (tok_.kind != close && !failed_) {
    Field f;
    f.attrs = attributes();
    // Taken after the attributes, so a field's span runs from its name to the end of its type.
    uint32_t fs = tok_.start;
    f.name = name(no_name);
    expect(T::Colon, no_colon);
    f.ty = type_expr();
    f.span = span(fs, prev_end_);
    tree_.fields.push_back(f);
    d.fields_count++;
    // The loop tests for the closing token again after a comma, so `a: i32, b: f32,` is accepted
    // with its trailing comma.
    if (!accept(T::Comma)) break;
  }
}

void Parser::global_decl() {
  uint32_t start = tok_.start;
  // A lone ';' counts as a declaration, so a directive after it is refused.
  if (accept(T::Semi)) {
    seen_decl_ = true;
    return;
  }
  // Attributes are read before the kind of declaration is known, which is why a directive has to
  // refuse them afterwards.
  List attrs = attributes();
  if (failed_) return;
  Decl d;
  d.attrs = attrs;
  const bool directive = is_word("enable") || is_word("requires") || is_word("diagnostic");
  if (directive) {
    // Recorded before the checks below, so a refused directive also leaves its position here.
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
        // Enabled extensions are kept in the tree; names given to `requires` are checked and then
        // forgotten.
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
    // `scratch_` is shared as a stack: this list owns the entries from `b2` up, and cutting back
    // to `b2` afterwards leaves any outer list as it was.
    size_t b2 = scratch_.size();
    while (tok_.kind == T::Ident && !failed_) {
      Expr e;
      e.kind = EKind::Ident;
      e.name = text(tok_);
      e.span = tok_span();
      advance();
      // A plain rule stays an Ident; `tool.rule` becomes a Member over the tool's Ident. The
      // severity ends up as argument 0 and the rule as argument 1.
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
    // Ids are one-based, so the size after the push is the id of the attribute just added.
    tree_.diagnostics.push_back(Id(tree_.attrs.size()));
    // Directives of one rule agree (a disagreement fails), so the first of each stands for all;
    // those already in the tree (a text's rest, parsed first) are taken in as well.
    for (; directive_rules_seen_ + 1 < tree_.diagnostics.size(); ++directive_rules_seen_) {
      // The loop stops before the newest directive, so that one is compared with earlier ones and
      // not with itself; a later call takes it in. With three directives and one already seen,
      // just index 1 is added. `try_emplace` keeps the first entry for a rule.
      const Id other = tree_.diagnostics[directive_rules_seen_];
      std::string rule = diagnostic_rule(tree_.at(other));
      if (!rule.empty()) directive_rules_.try_emplace(std::move(rule), other);
    }
    std::string rule = diagnostic_rule(a);
    // An empty rule name is never compared. Repeating a rule with the same severity is accepted.
    if (auto it = directive_rules_.find(rule); !rule.empty() && it != directive_rules_.end()) {
      if (diagnostic_severity(a) != diagnostic_severity(tree_.at(it->second)))
        fail_at("conflicting diagnostic filters for '" + rule + "'", a.span, "conflicts with an earlier directive");
    }
    return;
  }
  if (accept_word("struct")) {
    d.kind = DKind::Struct;
    d.name = name("expected a struct name", &d.name_span);
    expect(T::LBrace, "expected '{' after the struct name");
    fields(d, T::RBrace, "expected a member name", "expected ':' after the member name");
    expect(T::RBrace, "expected '}' to close the struct");
    accept(T::Semi);
  } else if (is_word("const") || is_word("override") || is_word("let")) {
    // Tested separately so that the message names the mistake instead of saying a declaration was
    // expected.
    if (is_word("let")) {
      fail_here("'let' is not allowed at module scope");
      return;
    }
    d.kind = is_word("const") ? DKind::Const : DKind::Override;
    advance();
    d.name = name("expected a name", &d.name_span);
    // Type and initializer are both optional to the parser, so `const x;` gets through this branch
    // without an error.
    if (accept(T::Colon)) d.ty = type_expr();
    if (accept(T::Eq)) d.init = expression();
    expect(T::Semi, "expected ';' after the declaration");
  } else if (is_word("var")) {
    d.kind = DKind::Var;
    advance();
    // A '<' straight after `var` cannot be a comparison, so no template lookup is needed before
    // reading the list.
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
    fields(d, T::RParen, "expected a parameter name", "expected ':' after the parameter name");
    expect(T::RParen, "expected ')' after the parameters");
    if (accept(T::Arrow)) {
      d.ret_attrs = attributes();
      d.ret = type_expr();
    }
    // A function's span ends before its body, which is why this branch stores the declaration
    // itself and returns: the shared ending would stretch the span over the body.
    d.span = span(start, prev_end_);
    // The offsets of the body's text outlive its nodes, so that it can be parsed again after they
    // are dropped.
    d.body_at = tok_.start;
    // Measured after the parameters and return type, so cutting back to these sizes removes the
    // body's nodes and keeps the signature's.
    const size_t exprs = tree_.exprs.size(), stmts = tree_.stmts.size(), attrs = tree_.attrs.size(),
                 lists = tree_.lists.size();
    d.body = block();
    d.body_end = prev_end_;
    if (d.body && !failed_) {
      d.uses.first = uint32_t(tree_.uses.size());
      // Must run before the nodes are dropped, as it walks them. The names go to `uses`, which is
      // not cut back, and the declaration keeps its slice as first index and count.
      names_.body(tree_, d, tree_.uses);
      d.uses.count = uint32_t(tree_.uses.size()) - d.uses.first;
      if (drop_bodies_) {
        // Only one body at a time need be held: lowering parses each again.
        tree_.exprs.resize(exprs);
        tree_.stmts.resize(stmts);
        tree_.attrs.resize(attrs);
        tree_.lists.resize(lists);
        // The old id would point at a slot that later nodes reuse, so it is zeroed.
        d.body = 0;
      }
    }
    tree_.decls.push_back(std::move(d));
    return;
  } else {
    fail_here("expected a global declaration");
    return;
  }
  d.span = span(start, prev_end_);
  tree_.decls.push_back(std::move(d));
}

}  // namespace shader::wgsl::ast::parsing
