// Lowering of the syntax tree into the IR: name resolution in any declaration order,
// constant evaluation with abstract numbers, WGSL memory layout, function bodies with
// emit ranges. The lowerer is split by concern; lower_internal.hpp declares it.
#include "shader/wgsl/lower_internal.hpp"

#include "quorvel_utils/format.hpp"

namespace shader::wgsl::detail {

bool Lowerer::run(Module& out) {
  try {
    for (auto e : t_.enables) {
      if (e == "f16") f16_enabled_ = true;
    }
    for (ast::Id d : t_.diagnostics)
      read_filter(t_.at(d), module_uniformity_);
    states_.resize(t_.decls.size());
    globals_.reserve(t_.decls.size());
    size_t functions = 0;
    for (size_t i = 0; i < t_.decls.size(); ++i) {
      const auto& d = t_.decls[i];
      functions += d.kind == DKind::Fn;
      if (d.kind == DKind::ConstAssert) continue;
      auto [it, inserted] = globals_.emplace(d.name, uint32_t(i));
      if (!inserted) {
        fail2("redefinition of '" + std::string(d.name) + "'", d.name_span, "redefinition",
              t_.decls[it->second].name_span, "previous definition");
      }
    }
    m_.functions.reserve(functions);
    for (const auto& d : t_.decls) check_decl_attributes(d);
    for (uint32_t i : dependency_order()) lower_decl(i);
    for (size_t i = 0; i < t_.decls.size(); ++i)
      if (t_.decls[i].kind == DKind::ConstAssert) const_assert(t_.decls[i].init);
  } catch (const Failure&) {
    return false;
  }
  out = std::move(m_);
  return true;
}

}  // namespace shader::wgsl::detail

namespace shader::wgsl {

std::string Label::debug_format() const {
  return quorvel_utils::DebugStruct("Label")
      .field("span", span.debug_format())
      .field("text", quorvel_utils::debug_str(text))
      .finish();
}

std::string ParseError::debug_format() const {
  return quorvel_utils::DebugStruct("ParseError")
      .field("message", quorvel_utils::debug_str(message))
      .field("labels", quorvel_utils::debug_text(labels))
      .field("notes", quorvel_utils::debug_text(notes))
      .finish();
}

namespace {
constexpr size_t kLargeText = size_t(1) << 20;
}  // namespace

quorvel_utils::Result<ir::Module, ParseError> parse(std::string_view text) {
  // The tree is scratch: its storage, still warm, serves the thread's next parse. A very
  // large text gets its own, so a thread does not keep that much for good.
  thread_local ast::Tree scratch;
  ast::Tree own;
  ast::Tree& tree = text.size() <= kLargeText ? scratch : own;
  ParseError err;
  if (!ast::parse_tree_without_bodies(text, tree, err)) return quorvel_utils::Err(std::move(err));
  // A large text's own tree lives through lowering beside the module it becomes: it gives
  // back the room its guesses left unused.
  if (&tree == &own) {
    auto fit = [](auto& v) {
      if (v.capacity() - v.size() > v.size() / 8) v.shrink_to_fit();
    };
    fit(own.exprs);
    fit(own.stmts);
    fit(own.attrs);
    fit(own.lists);
    fit(own.decls);
    fit(own.fields);
    fit(own.uses);
  }
  return lower_tree_without_bodies(text, tree);
}

quorvel_utils::Result<ir::Module, ParseError> lower_tree(std::string_view text, const ast::Tree& tree) {
  ParseError err;
  ir::Module m;
  detail::Lowerer lw(text, tree, err);
  if (!lw.run(m)) return quorvel_utils::Err(std::move(err));
  return m;
}

quorvel_utils::Result<ir::Module, ParseError> lower_tree_without_bodies(std::string_view text, ast::Tree& tree) {
  ParseError err;
  ir::Module m;
  detail::Lowerer lw(text, tree, err);
  lw.parse_bodies_again(tree);
  if (!lw.run(m)) return quorvel_utils::Err(std::move(err));
  return m;
}

}  // namespace shader::wgsl
