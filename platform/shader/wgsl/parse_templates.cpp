// The WGSL parser: template lists (their discovery first), type expressions and attributes.
#include "shader/wgsl/parse_internal.hpp"

namespace shader::wgsl::ast::parsing {

// Matching is exact and case-sensitive; the scan is linear, so the order of the names does not
// matter. Attributes() fails on a name that is missing here.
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
  // A '<' that may still turn out to be a comparison, with the bracket depth it was seen at.
  // Depths never fall from bottom to top of the stack, so looking at the last entry is enough.
  struct Pending {
    uint32_t at;
    int depth;
  };
  std::vector<Pending> pending;
  std::vector<std::pair<uint32_t, uint32_t>> found;
  const size_t n = src.size();
  // Reads past the end give '\0', which matches no case below, so looking one character ahead
  // needs no bounds check.
  auto at = [&](size_t i) -> char { return i < n ? src[i] : '\0'; };
  int depth = 0;
  size_t i = 0;
  while ((i = skip_trivia(src, i)) < n) {
    const unsigned char c = static_cast<unsigned char>(src[i]);
    if (ident_start(c) || c >= 0x80) {
      const size_t e = ident_end(src, i);
      if (e == i) {
        // Without this step the loop would stay on the same character forever.
        ++i;  // no identifier: the parser refuses the character
        continue;
      }
      // Blanks and comments may stand between the name and its '<', so the search goes past them
      // before looking.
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
      // A number, as the lexer reads it.
      i = number_token(src, i).end;
    } else if (c == '>') {
      // Only a '>' at the depth of the innermost open '<' closes it. In 'a<(b>c)>' the first '>'
      // is at depth 1 and the pending '<' at depth 0, so it is an operator; the last one closes
      // the list.
      if (!pending.empty() && pending.back().depth == depth) {
        found.emplace_back(pending.back().at, uint32_t(i));
        pending.pop_back();
        // A '=' after a closing '>' is left for the next round: in 'var v: vec2<f32>=x' it is the
        // assignment.
        ++i;
      } else {
        ++i;
        // The '=' of '>=' is taken here, or the next round would read it as an assignment and drop
        // the pending entries.
        if (at(i) == '=') ++i;
      }
    } else if (c == '(' || c == '[') {
      ++depth;
      ++i;
    } else if (c == ')' || c == ']') {
      while (!pending.empty() && pending.back().depth >= depth) pending.pop_back();
      // Entries opened inside the brackets cannot close outside them: '(a < b) > c' holds no list.
      // The depth stops at zero when a closing bracket has no partner.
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
      // None of these can stand inside a list, so the scan starts afresh, even after unbalanced
      // brackets.
      depth = 0;
      pending.clear();
      ++i;
    } else if ((c == '&' && at(i + 1) == '&') || (c == '|' && at(i + 1) == '|')) {
      while (!pending.empty() && pending.back().depth == depth) pending.pop_back();
      // In 'a < b && c > d' the '<' is dropped here, and the later '>' finds nothing to close.
      // Entries at outer depths stay, so the operators may be used within parentheses in a list.
      i += 2;
    } else {
      ++i;
    }
  }
  starts.clear();
  ends.clear();
  // Inner lists close first, so found is not in order of opening. For 'array<vec2<f32>>' it holds
  // (10,14) then (5,15); sorted, the starts are 5, 10 and the ends 15, 14, which is why the ends
  // are sorted once more. Equal indexes in the two vectors therefore need not belong to one list.
  std::sort(found.begin(), found.end());
  for (const auto& [open, close] : found) starts.push_back(open);
  for (const auto& [open, close] : found) ends.push_back(close);
  std::sort(ends.begin(), ends.end());
}

void Parser::check_rule_names(Id rule) {
  if (!rule) return;
  const Expr& r = tree_.e(rule);
  if (r.kind == EKind::Member) {
    check_rule_names(r.a);
    // The span of a member expression ends with the member's name, so its start is counted back
    // from the end: a rule 'a.bcd' at 10 to 15 gives 12 to 15.
    refuse_non_name(r.name, Span{r.span.end - uint32_t(r.name.size()), r.span.end});
  } else if (r.kind == EKind::Ident) {
    refuse_non_name(r.name, r.span);
  }
}

List Parser::attributes() {
  // scratch_ serves as a stack shared by nested lists: each user notes its size, pushes, copies
  // its part out and cuts back to the noted size.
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
        // Leaving only when no comma follows lets a trailing comma pass, since the loop then meets
        // ')'.
        if (!accept(T::Comma)) break;
      }
      expect(T::RParen, "expected ')' after attribute arguments");
      a.args = make_list(scratch_, b2);
      scratch_.resize(b2);
    }
    a.span = span(start, prev_end_);
    if (!failed_ && a.name == "diagnostic" && a.args.count >= 2) check_rule_names(tree_.item(a.args, 1));
    tree_.attrs.push_back(a);
    // Ids count from one, so the size after the push names the attribute just added and zero stays
    // free for none.
    scratch_.push_back(Id(tree_.attrs.size()));
  }
  List l = make_list(scratch_, base);
  scratch_.resize(base);
  check_diagnostic_filters(l);
  return l;
}

// Gives 'name' or 'first.second' as the key for comparing filters. An empty result means that
// there is no rule of either form, and the caller passes over the attribute.
std::string Parser::diagnostic_rule(const Attr& a) const {
  if (a.args.count < 2) return {};
  const Expr& r = tree_.e(tree_.item(a.args, 1));
  if (r.kind == EKind::Ident) return std::string(r.name);
  if (r.kind == EKind::Member && r.a && tree_.e(r.a).kind == EKind::Ident)
    return std::string(tree_.e(r.a).name) + "." + std::string(r.name);
  return {};
}

std::string_view Parser::diagnostic_severity(const Attr& a) const {
  if (a.args.count < 1) return {};
  const Expr& sv = tree_.e(tree_.item(a.args, 0));
  return sv.kind == EKind::Ident ? sv.name : std::string_view{};
}

void Parser::check_diagnostic_filters(List l) {
  // Rule to the first filter naming it: one lookup per attribute, however many there are.
  std::unordered_map<std::string, uint32_t> first;
  for (uint32_t i = 0; i < l.count && !failed_; ++i) {
    const Attr& a = tree_.at(tree_.item(l, i));
    if (a.name != "diagnostic") continue;
    std::string rule = diagnostic_rule(a);
    if (rule.empty()) continue;
    // On a repeat the map keeps the earlier index, which leads to the filter this one is compared
    // with.
    auto [it, fresh] = first.try_emplace(rule, i);
    if (fresh) continue;
    const Attr& b = tree_.at(tree_.item(l, it->second));
    if (diagnostic_severity(a) != diagnostic_severity(b))
      fail_at("conflicting diagnostic filters for '" + rule + "'", a.span, "conflicts with an earlier filter");
    // Directives may repeat a filter; one place's attributes may not.
    fail_at("duplicate diagnostic attribute for '" + rule + "': one place takes one filter per rule", a.span, "again");
  }
}

List Parser::template_args() {
  const Span open = span(tok_.start, tok_.end);
  advance();  // '<'
  size_t base = scratch_.size();
  // Tested before anything is pushed, so this return has nothing to cut from scratch_.
  if (at_template_end()) {
    fail_at("a template list holds at least one argument", open, "empty template list");
    return List{};
  }
  while (!failed_) {
    // Reached after a trailing comma, as in 'array<f32, 4,>'.
    if (at_template_end()) break;
    scratch_.push_back(expression());
    if (!accept(T::Comma)) break;
  }
  close_template();
  List l = make_list(scratch_, base);
  scratch_.resize(base);
  return l;
}

Id Parser::type_expr() {
  Span s;
  std::string_view name = ident("expected a type", &s);
  if (failed_) return 0;
  Expr e;
  e.kind = EKind::Ident;
  e.name = name;
  if (opens_template()) e.targs = template_args();
  // prev_end_ is read after the template list, so the span of 'vec2<f32>' takes in the closing
  // '>'.
  e.span = span(s.start, prev_end_);
  return add(e);
}

}  // namespace shader::wgsl::ast::parsing
