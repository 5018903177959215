// Lowering: what a name refers to where it is used. Declarations shadow predeclared names
// (types, built-in functions, enumerants such as address spaces): locals of the function
// being lowered first, then module-scope declarations.
#include "shader/wgsl/lower_internal.hpp"

namespace shader::wgsl::detail {

std::string Lowerer::declared_as(std::string_view n, FnCtx* fx) {
  const std::string q = " '" + std::string(n) + "'";
  if (const Local* l = find_local(fx ? fx : local_consts_, n)) {
    switch (l->k) {
      case Local::K::Var: return "var" + q;
      case Local::K::Let: return "let" + q;
      case Local::K::Const: return "const" + q;
      case Local::K::Arg: return "parameter" + q;
    }
  }
  auto g = globals_.find(n);
  if (g == globals_.end()) return {};
  switch (t_.decls[g->second].kind) {
    case DKind::Struct: return "struct" + q;
    case DKind::Alias: return "alias" + q;
    case DKind::Const: return "const" + q;
    case DKind::Override: return "override" + q;
    case DKind::Var: return "var" + q;
    case DKind::Fn: return "function" + q;
    case DKind::ConstAssert: break;
  }
  return {};
}

std::string_view Lowerer::enumerant(Id id, const char* what) {
  std::string_view n = ident_arg(id, what);
  if (std::string d = declared_as(n, nullptr); !d.empty())
    fail("cannot use " + d + " as " + what + ": the declaration shadows the predeclared name", ex(id).span,
         "declared, not predeclared");
  return n;
}

}  // namespace shader::wgsl::detail
