/*
 * Retargets calls between functions of one shader module and then rebuilds the module in call
 * order. redirect_function looks both functions up by name, compares their signatures and rewrites
 * call sites in place; it can run several times on the same stored module. Because a rewritten
 * call may point at a function later in the list, into_module adds functions to a new module in
 * rounds, callees before callers, and reports a cycle when no order exists.
 */
#include "kestrin/redirect.hpp"

#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "quorvel_utils/format.hpp"
#include "shader/derive.hpp"
#include "shader/ir_visit.hpp"

namespace kestrin::redirect {

std::string RedirectError::display_format() const {
  struct Visitor {
    std::string operator()(const FunctionNotFound& e) const {
      return "can't find function " + e.name + " for redirection";
    }
    std::string operator()(const ArgumentMismatch& e) const {
      return e.replaced + " cannot override " + e.replacing + " due to argument mismatch";
    }
    std::string operator()(const ReturnTypeMismatch& e) const {
      return e.replaced + " cannot override " + e.replacing + " due to return type mismatch";
    }
    std::string operator()(const CircularReference& e) const {
      return "circular reference; can't find an order for : " + e.functions;
    }
  };
  return std::visit(Visitor{}, value);
}

std::string RedirectError::debug_format() const { return "RedirectError(\"" + display_format() + "\")"; }

}  // namespace kestrin::redirect

namespace kestrin::redirect {
namespace {

using namespace shader::ir;

// Linear search; of several functions with the same name the first is taken.
std::optional<FunctionH> find(const Module& m, const std::string& name) {
  for (size_t i = 0; i < m.functions.size(); ++i)
    if (m.functions.items()[i].name == name) return m.functions.handle_at(i);
  return std::nullopt;
}

// Handles of other types are skipped at compile time; f runs for each visited function handle in
// the Function role, repeats included.
template <class F>
void each_call(const Block& b, F&& f) {
  shader::ir::for_each_handle(b, [&](const auto& h, HandleRole role) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(h)>, FunctionH>)
      if (role == HandleRole::Function) f(h);
  });
}

void rewrite(Function& fn, FunctionH from, FunctionH to) {
  shader::ir::for_each_handle(fn.body, [&](auto& h, HandleRole) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(h)>, FunctionH>)
      if (h == from) h = to;
  });
  // A call's result expression names the callee as well, so it has to change together with the
  // body.
  for (Expression& e : fn.expressions)
    if (auto* c = std::get_if<expr::CallResult>(&e.payload); c && c->function == from) c->function = to;
}

}  // namespace

std::string Redirected::debug_format() const {
  return "Redirected { from: " + std::to_string(from.value) + ", to: " + std::to_string(to.value) + " }";
}

quorvel_utils::Result<Redirected, RedirectError> Redirector::redirect_function(const std::string& from,
                                                                               const std::string& to,
                                                                               const std::set<std::string>& omitted) {
  auto fh = find(module_, from);
  if (!fh) return quorvel_utils::Err(RedirectError{RedirectError::FunctionNotFound{from}});
  auto th = find(module_, to);
  if (!th) return quorvel_utils::Err(RedirectError{RedirectError::FunctionNotFound{to}});
  const Function& ff = module_.functions[*fh];
  const Function& tf = module_.functions[*th];
  for (size_t i = 0; i < ff.arguments.size() && i < tf.arguments.size(); ++i)
    if (ff.arguments[i].ty != tf.arguments[i].ty)
      return quorvel_utils::Err(RedirectError{RedirectError::ArgumentMismatch{from, to}});
  // Both must return nothing, or both the same type handle.
  if (ff.result.has_value() != tf.result.has_value() || (ff.result && ff.result->ty != tf.result->ty))
    return quorvel_utils::Err(RedirectError{RedirectError::ReturnTypeMismatch{from, to}});
  for (size_t i = 0; i < module_.functions.size(); ++i) {
    FunctionH h = module_.functions.handle_at(i);
    // The replacement keeps its own calls of the replaced function; rewriting them would make it
    // call itself.
    if (h == *th) continue;
    Function& fn = module_.functions[h];
    if (!fn.name) shader::fatal("a redirected module holds a function without a name");
    if (!omitted.empty() && omitted.count(*fn.name)) continue;
    rewrite(fn, *fh, *th);
  }
  for (EntryPoint& ep : module_.entry_points) rewrite(ep.function, *fh, *th);
  return Redirected{*fh, *th};
}

quorvel_utils::Result<Module, RedirectError> Redirector::into_module() && {
  // Function index -> callees still to be added, in index order (a defined iteration order).
  std::map<size_t, std::set<size_t>> table;
  for (size_t i = 0; i < module_.functions.size(); ++i) {
    // operator[] makes a row even for a function without calls; without a row it would not be
    // added at all. The set folds repeated calls of one callee.
    auto& deps = table[i];
    each_call(module_.functions.items()[i].body, [&](FunctionH h) { deps.insert(h.index()); });
  }
  shader::derive::DerivedModule derived;
  derived.set_source_module(module_, 0);
  // Each round adds the functions whose callees are all placed. If 0 calls 1 and 1 calls nothing,
  // round one adds 1 and round two adds 0.
  while (!table.empty()) {
    std::vector<size_t> done;
    for (auto it = table.begin(); it != table.end();) {
      if (it->second.empty()) {
        FunctionH h = module_.functions.handle_at(it->first);
        derived.add_function(module_.functions[h], module_.functions.span(h));
        done.push_back(it->first);
        it = table.erase(it);
      } else {
        ++it;
      }
    }
    // No row was empty in this round, so the rest holds a cycle, such as a function calling
    // itself; the rows listed also include callers that depend on it.
    if (done.empty()) {
      std::string text = "[\n";
      for (const auto& [i, deps] : table) text += "    [" + std::to_string(i) + "],\n";
      text += "]";
      return quorvel_utils::Err(RedirectError{RedirectError::CircularReference{std::move(text)}});
    }
    // Done after the scan, so rows freed by this round wait for the next one.
    for (auto& [i, deps] : table)
      for (size_t d : done) deps.erase(d);
  }
  return std::move(derived).into_module_with_entry_points();
}

}  // namespace kestrin::redirect
