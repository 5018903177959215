// Building one composable module: the imports' header, the module's own items under decorated
// names, and its own header for importers.
#include <algorithm>
#include <utility>

#include "kestrin/compose/composer.hpp"
#include "kestrin/compose/decoration.hpp"
#include "quorvel_utils/log.hpp"
#include "shader/back/wgsl/writer.hpp"
#include "shader/derive.hpp"
#include "shader/wgsl/ast.hpp"
#include "shader/wgsl/parse.hpp"

namespace kestrin::compose::composer {
namespace {

constexpr std::string_view kTarget = "kestrin::compose";
using K = error::ComposerErrorKind;
using quorvel_utils::Err;
namespace ir = shader::ir;

// The prefix counts wherever it stands in the name. In a parsed text it marks an item that came
// with the imports' header; the renaming in `build_module` skips such an item, since a second
// decoration would give it a name its own module does not know.
bool decorated(std::string_view name) { return name.find(decoration::kDecorationPrefix) != std::string_view::npos; }

std::string debug_format(const ordered_map::OrderedMap<std::string>& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    out += first ? "" : ", ";
    out += "\"" + k + "\": \"" + v + "\"";
    first = false;
  }
  return out + "}";
}

// Replaces every match by `make(match)`, which keeps the match's length; a rewritten text is
// kept in `storage` and `text` then views it. Every match holds `keyword`, so a text without it
// is left as it is without running the pattern.
template <class F>
void replace_all(const regex::Regex& re, std::string_view keyword, std::string_view& text, std::string& storage,
                 F&& make) {
  if (text.find(keyword) == std::string_view::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  // `last` is the end of the previous match, so the text between two matches is copied unchanged;
  // the piece after the final match is added once the walk is over.
  re.for_each(text, [&](const regex::Match& m) {
    out.append(text.substr(last, m.start() - last));
    out += make(m);
    last = m.end();
  });
  out.append(text.substr(last));
  // `out` must be complete before it replaces `storage`: on a second pass `text` already views
  // `storage`, and the matches read from it. A text that holds the keyword but no match is copied
  // too, so equal bytes may then sit at another address.
  storage = std::move(out);
  text = storage;
}

// The end of the directives (enable, requires, diagnostic) that open a text, past blanks and
// comments; 0 when it opens with none.
size_t leading_directives_end(std::string_view t) {
  // `i` scans ahead while `end` moves only past a finished directive, so trailing blanks and
  // comments are not counted. For "enable f16;" followed by a line with `fn a`, the first round
  // sets both to 11; the second reads `fn` and returns 11.
  size_t i = 0, end = 0;
  for (;;) {
    i = shader::wgsl::skip_trivia(t, i);
    const size_t w = i;
    i = shader::wgsl::ident_end(t, i);
    const std::string_view word = t.substr(w, i - w);
    if (word != "enable" && word != "requires" && word != "diagnostic") return end;
    const size_t semi = t.find(';', i);
    // A directive without its semicolon is not counted, but the finished ones before it are.
    if (semi == std::string_view::npos) return end;
    i = end = semi + 1;
  }
}

// A key already in the map takes the new value. `T` must be default constructible, because a
// missing key is first inserted empty and then assigned.
template <class T>
void set_or_insert(ordered_map::OrderedMap<T>& map, std::string_view key, T value) {
  map.get_or_insert_with(key, [] { return T{}; }) = std::move(value);
}

// Copies the signature of `f` and none of its body. The types stay handles into the module of `f`,
// so that module has to be the builder's source module when the stub is added. `strip_bindings` is
// for an entry point that is to stand as a plain function.
ir::Function stub_of(const ir::Function& f, const std::string& name, bool strip_bindings) {
  ir::Function stub;
  stub.name = name;
  stub.arguments = f.arguments;
  stub.result = f.result;
  stub.must_use = f.must_use;
  if (strip_bindings) {
    for (auto& a : stub.arguments) a.binding.reset();
    if (stub.result) stub.result->binding.reset();
  }
  // A function with a result must not reach the end of its body: the stub returns a zero value.
  if (stub.result) {
    ir::Statement ret;
    ret.kind = ir::StmtKind::Return;
    ret.value = stub.expressions.emplace(shader::Span{}, ir::expr::ZeroValue{stub.result->ty});
    stub.body.push(std::move(ret), shader::Span{});
  }
  return stub;
}

}  // namespace

// Validation comes first because the writer needs the info it yields. The two steps fail with
// different error kinds, and the caller adds the origin. `build_module` uses this both for the
// imports' header and for the module's own.
quorvel_utils::Result<std::string, error::ComposerErrorKind> header_to_wgsl(uint32_t capabilities,
                                                                            const ir::Module& module) {
  auto info = shader::valid::validate(module, shader::valid::AllFlags, capabilities);
  if (info.is_err()) return Err(K::InvalidHeader{std::move(info.error())});
  // Importers reach a module's overrides through its header like its constants.
  auto text = shader::back::wgsl::write(module, info.value(),
                                        shader::back::wgsl::ExplicitTypes | shader::back::wgsl::Overrides);
  if (text.is_err()) return Err(K::WgslWriteBackFailure{std::move(text.error())});
  return std::move(text.value());
}

// Adds the module's own items to `builder`. `names` holds undecorated names, while null takes
// every named own item. The `own_*` flags run parallel to the arenas and keep out what the module
// itself received from its imports, which would otherwise be passed on as its own.
void copy_module_items(shader::derive::DerivedModule& builder, const CompiledModule& compiled,
                       const std::vector<std::string>* names, uint32_t span_offset, bool header_mode) {
  // Imports name a few items: they are compared directly, before any set is hashed.
  std::vector<std::string> wanted;
  if (names) {
    wanted.reserve(names->size());
    // The compiled module already carries decorated names, so the decoration is added to the
    // request: with decoration `D`, item `foo` is looked up as `fooD`.
    for (const std::string& n : *names) wanted.push_back(n + compiled.decoration);
  }
  auto in_wanted = [&](const std::string& name) {
    return !names || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
  };
  // Importers' headers take the same items, functions as bodiless stubs.
  const ir::Module& source = compiled.module;
  builder.set_source_module(source, span_offset);
  for (size_t i = 0; i < source.types.size(); ++i) {
    const auto& name = source.types.items()[i].name;
    if (name && compiled.own_types[i] && in_wanted(*name)) builder.import_type(source.types.handle_at(i));
  }
  for (size_t i = 0; i < source.constants.size(); ++i) {
    const auto& name = source.constants.items()[i].name;
    if (name && compiled.own_constants[i] && in_wanted(*name)) builder.import_const(source.constants.handle_at(i));
  }
  for (size_t i = 0; i < source.overrides.size(); ++i) {
    const auto& name = source.overrides.items()[i].name;
    if (name && compiled.own_overrides[i] && in_wanted(*name)) builder.import_override(source.overrides.handle_at(i));
  }
  for (size_t i = 0; i < source.global_variables.size(); ++i) {
    const auto& name = source.global_variables.items()[i].name;
    if (name && compiled.own_globals[i] && in_wanted(*name))
      builder.import_global(source.global_variables.handle_at(i));
  }
  // Functions have a second way in: an own function listed as an override is taken even when the
  // import does not name it. Without this, importing a module only for one type would lose the
  // overrides it defines.
  for (size_t i = 0; i < source.functions.size(); ++i) {
    const ir::Function& f = source.functions.items()[i];
    if (!f.name || !compiled.own_functions[i]) continue;
    bool take = in_wanted(*f.name);
    if (!take && compiled.overrides.empty()) continue;
    for (auto it = compiled.overrides.begin(); !take && it != compiled.overrides.end(); ++it)
      take = std::find(it->second.begin(), it->second.end(), *f.name) != it->second.end();
    // A function can be reached again when the same module is imported with another item list, and
    // an override is taken on each of those visits, so one already in the builder is skipped.
    if (!take || builder.has_function(*f.name)) continue;
    if (header_mode)
      builder.add_function(stub_of(f, *f.name, false), shader::Span{});
    else
      builder.add_function(f, source.functions.span(source.functions.handle_at(i)));
  }
  builder.clear_source();
}

// `seen` is shared by all calls that fill one builder. The module must be registered and compiled
// for these same `defs` beforehand; a miss is fatal and not a returned error.
void Composer::import_module_items(shader::derive::DerivedModule& builder, const ExtraImport& import,
                                   const ShaderDefs& defs, bool header_mode,
                                   std::unordered_set<std::string>& seen) const {
  // The key joins the path and the items: path `a` with items `x` and `y` gives three lines, `a`,
  // `x`, `y`. The same module with other items, or with the same items in another order, has
  // another key and is visited again.
  std::string key = import.module_path;
  for (const std::string& item : import.items) key += "\n" + item;
  if (!seen.insert(std::move(key)).second) return;
  auto it = module_sets.find(import.module_path);
  if (it == module_sets.end()) shader::fatal("an imported module is not registered");
  const CompiledModule* compiled = it->second.get_compiled(defs);
  if (!compiled) shader::fatal("an imported module has no compiled variant");
  // A header only names what the importer's text can use: the items of its own imports,
  // whose stubs bring the types they need. Bodies call into deeper imports, so a final
  // module takes those first.
  if (!header_mode)
    for (const ExtraImport& inner : compiled->imports) import_module_items(builder, inner, defs, header_mode, seen);
  // The module number is shifted above the low `kSpanOffsetBits` bits, so that spans copied from
  // different modules stay apart inside one derived module.
  copy_module_items(builder, *compiled, &import.items,
                    static_cast<uint32_t>(it->second.module_number << error::kSpanOffsetBits), header_mode);
}

// Works in a fixed order: rewrite the markers, write the imports' header, parse header and text as
// one, decorate own items, check the module's own header, then decorate types and append entry
// point copies. All imports must already be compiled for `defs`. `body_tree` may be null and is
// only a shortcut for parsing. The result is returned, not registered here.
quorvel_utils::Result<CompiledModule, ComposerError> Composer::build_module(
    const ModuleDefinition& definition, std::string decoration, const ShaderDefs& defs, bool check_header,
    bool entry_points_as_functions, std::string_view source, std::vector<ImportUse> uses,
    shader::wgsl::ast::Tree* body_tree) {
  // `offset` tells which text an error's positions refer to: 0 for positions in the module's own
  // text, `out.body_offset` for positions in the parsed text, where the header stands in front.
  auto module_origin = [&](size_t offset) { return ErrorOrigin{ErrorOrigin::Module{definition.name, defs, offset}}; };
  CompiledModule out;
  out.decoration = std::move(decoration);
  // Imports found in the text come before the definition's extra ones. A repeated import is
  // harmless to the header, as `seen` drops it.
  for (ImportUse& use : uses) out.imports.push_back(ExtraImport{std::move(use.module_path), std::move(use.items)});
  for (const ExtraImport& e : definition.extra_imports) out.imports.push_back(e);
  QUORVEL_TRACE(kTarget, "create composable module ", definition.name, ": source len ", source.size());

  // Virtual and override markers become plain functions of the same byte length.
  std::string rewritten;
  std::string_view text = source;
  replace_all(virtual_fn_regex_, "virtual", text, rewritten, [&](const regex::Match& m) {
    // The plain name is recorded, because an overriding module looks it up undecorated in
    // `virtual_names`.
    out.virtual_names.insert(std::string(m.str(2)));
    // Group 1 shrinks to blanks ending in `fn `. If it is `virtual fn `, 11 bytes, it becomes 8
    // blanks and those 3 bytes. Equal length keeps later error positions valid in the source.
    return std::string(m.str(1).size() - 3, ' ') + "fn " + std::string(m.str(2)) + std::string(m.str(3).size(), ' ') +
           "(";
  });
  ordered_map::OrderedMap<std::string> local_overrides;
  // The callback has to return replacement text, so an error is stored here and returned after the
  // pass. When several overrides fail, the last one is reported.
  std::optional<ComposerError> override_error;
  replace_all(override_fn_regex_, "override", text, rewritten, [&](const regex::Match& m) {
    const std::string f(m.str(2)), b(m.str(3));
    // The overridden module appears in the text under its encoded name. If that does not decode,
    // the error shows the raw form instead of a path.
    const std::optional<std::string> path = decoration::decode_module_name(b);
    const ModuleDefinition* target = nullptr;
    if (path)
      if (auto it = module_sets.find(*path); it != module_sets.end()) target = &it->second;
    if (!target) {
      override_error = ComposerError{module_origin(0), K::RequiredImportNotFound{path.value_or(b), m.groups[3].start}};
    } else {
      // Whether a function is virtual is asked of the variant compiled for the same `defs`, since
      // another variant may have other virtual functions.
      const CompiledModule* compiled = target->get_compiled(defs);
      if (!compiled || !compiled->virtual_names.count(f))
        override_error = ComposerError{module_origin(0), K::OverrideNotVirtual{f, m.groups[2].start}};
    }
    const std::string suffix = b + std::string(decoration::kDecorationSuffix);
    // `base` is the decorated name of the function being overridden, and `name` differs from it
    // only in the prefix. The replaced function and its replacement can therefore stand side by
    // side in one module.
    const std::string base = f + std::string(decoration::kDecorationPrefix) + suffix;
    const std::string name = f + std::string(decoration::kDecorationOverridePrefix) + suffix;
    set_or_insert(local_overrides, name, base);
    return std::string(m.str(1).size() - 3, ' ') + "fn " + name + std::string(m.str(4).size(), ' ') + "(";
  });
  if (override_error) return Err(std::move(*override_error));
  QUORVEL_TRACE(kTarget, "local overrides: ", debug_format(local_overrides));
  QUORVEL_TRACE(kTarget, "create composable module ", definition.name, ": source len ", source.size());

  QUORVEL_DEBUG(kTarget, "creating IR for ", definition.name, " with defs: ", shader_defs::debug_format(defs));
  shader::derive::DerivedModule imports_header;
  std::unordered_set<std::string> seen;
  for (const ExtraImport& import : out.imports) {
    import_module_items(imports_header, import, defs, true, seen);
    QUORVEL_TRACE(kTarget, "looking for ", import.module_path);
    const CompiledModule* compiled = module_sets.at(import.module_path).get_compiled(defs);
    QUORVEL_TRACE(kTarget, "with defs ", shader_defs::debug_format(defs));
    QUORVEL_TRACE(kTarget, "ok");
    // Overrides are inherited from the imports. When two imports both list `n` for the same base,
    // `n` is kept once, and the order of first appearance is preserved. The module's own overrides
    // are appended after these.
    for (const auto& [base, names] : compiled->overrides) {
      auto& list = out.overrides.get_or_insert_with(base, [] { return std::vector<std::string>{}; });
      for (const std::string& n : names)
        if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
    }
  }
  auto header_text = header_to_wgsl(capabilities, std::move(imports_header).into_module());
  if (header_text.is_err()) return Err(ComposerError{module_origin(0), std::move(header_text.error())});

  // WGSL wants every directive before the first declaration: the text's own go in front of
  // the header, and the text keeps blanks in their place, so that its offsets stay as they
  // were. Directives that do not stand on their own stay, for the error of the whole text.
  const size_t directives = header_text.value().empty() ? 0 : leading_directives_end(text);
  const bool directives_moved = directives && shader::wgsl::parse(text.substr(0, directives)).is_ok();
  std::string parsed_text;
  parsed_text.reserve(directives + header_text.value().size() + text.size());
  if (directives_moved) parsed_text.append(text.substr(0, directives));
  parsed_text += header_text.value();
  // A position `x` of the text lies at `body_offset + x` in `parsed_text`. With 11 bytes of moved
  // directives and a 200-byte header the offset is 211, and position 20 is found at 231.
  out.body_offset = parsed_text.size();
  if (directives_moved) {
    // Line ends are kept and everything else is blanked, so both offsets and line breaks of the
    // text stay as they were.
    for (char ch : text.substr(0, directives)) parsed_text += ch == '\n' ? '\n' : ' ';
    parsed_text += text.substr(directives);
  } else {
    parsed_text += text;
  }
  QUORVEL_TRACE(kTarget, "parsing ", definition.name, ": ", parsed_text, ", header len ", out.body_offset,
                ", total len ", parsed_text.size());
  // A body parsed ahead only needs the header parsed in front of it; the tree is then the
  // one of the whole text. Any failure parses the whole text again, for its own error.
  auto parsed_result = [&] {
    shader::wgsl::ParseError ahead_error;
    // The tree parsed ahead fits only if the text still has the bytes of `source`. The address
    // comparison settles the common case cheaply; the comparison of contents catches a text that
    // was copied without being changed. Moved directives or `enable` entries in the tree lead to
    // the full parse.
    if (body_tree && !directives_moved && (text.data() == source.data() || text == source) &&
        body_tree->enables.empty() &&
        shader::wgsl::ast::parse_prefix(parsed_text, out.body_offset, *body_tree, ahead_error))
      if (auto lowered = shader::wgsl::lower_tree(parsed_text, *body_tree); lowered.is_ok()) return lowered;
    // As `parse`, into a tree whose room is kept from the last module.
    if (!whole_tree_) whole_tree_ = std::make_unique<shader::wgsl::ast::Tree>();
    shader::wgsl::ast::Tree& tree = *whole_tree_;
    shader::wgsl::ParseError error;
    if (!shader::wgsl::ast::parse_tree(parsed_text, tree, error))
      return quorvel_utils::Result<ir::Module, shader::wgsl::ParseError>(Err(std::move(error)));
    return shader::wgsl::lower_tree(parsed_text, tree);
  }();
  if (parsed_result.is_err()) {
    QUORVEL_DEBUG(kTarget, "full err'd source file: \n---\n", parsed_text, "\n---");
    return Err(ComposerError{module_origin(out.body_offset), K::WgslParseFailure{std::move(parsed_result.error())}});
  }
  ir::Module parsed = std::move(parsed_result.value());

  // The override function is renamed below like other own items, so it is listed under its name
  // with this module's decoration added.
  for (const auto& [name, base] : local_overrides)
    out.overrides.get_or_insert_with(base, [] { return std::vector<std::string>{}; }).push_back(name + out.decoration);

  // Own items take their decorated names in the parsed module itself.
  ordered_map::OrderedMap<shader::Handle<ir::Constant>> own_constants;
  ordered_map::OrderedMap<shader::Handle<ir::Override>> own_overrides;
  ordered_map::OrderedMap<shader::Handle<ir::GlobalVariable>> own_globals;
  // The stub is made when the header takes it; nothing renames functions before then.
  struct OwnFunction {
    shader::Handle<ir::Function> handle;  // null: the entry point at `entry`
    size_t entry = 0;
  };
  ordered_map::OrderedMap<OwnFunction> own_functions;
  // Appends the decoration to every named item that has none yet and notes it in `map` and, by
  // arena index, in `own`. Items from the imports' header are already decorated and stay
  // unflagged.
  auto rename = [&](auto& arena, auto& map, std::vector<char>* own) {
    if (own) own->assign(arena.size(), 0);
    for (size_t i = 0; i < arena.size(); ++i) {
      auto h = arena.handle_at(i);
      auto& name = arena.get_mut(h).name;
      if (!name || decorated(*name)) continue;
      *name += out.decoration;
      set_or_insert(map, *name, h);
      if (own) (*own)[i] = 1;
    }
  };
  rename(parsed.constants, own_constants, &out.own_constants);
  rename(parsed.overrides, own_overrides, &out.own_overrides);
  rename(parsed.global_variables, own_globals, &out.own_globals);
  // Entry points copied as functions go last, and are own too.
  out.own_functions.assign(parsed.functions.size(), 0);
  for (size_t i = 0; i < parsed.functions.size(); ++i) {
    auto h = parsed.functions.handle_at(i);
    ir::Function& f = parsed.functions.get_mut(h);
    if (!f.name || decorated(*f.name)) continue;
    *f.name += out.decoration;
    set_or_insert(own_functions, *f.name, OwnFunction{h, 0});
    out.own_functions[i] = 1;
  }
  if (entry_points_as_functions) {
    for (size_t k = 0; k < parsed.entry_points.size(); ++k) {
      ir::EntryPoint& ep = parsed.entry_points[k];
      // The decorated name is stored in the entry point's function as well, so the copy appended
      // at the end carries the same name that the header check used.
      std::string name = ep.function.name.value_or("main") + out.decoration;
      ep.function.name = name;
      set_or_insert(own_functions, name, OwnFunction{{}, k});
    }
  }

  // Own types are only collected here and keep their plain names until the header check is done.
  std::vector<ir::TypeH> own_type_handles;
  out.own_types.assign(parsed.types.size(), 0);
  for (size_t i = 0; i < parsed.types.size(); ++i) {
    const ir::TypeH h = parsed.types.handle_at(i);
    const auto& name = parsed.types[h].name;
    // WGSL does not allow a declared identifier to start with two underscores, so such a type does
    // not come from the module's text and is not its own.
    if (!name || decorated(*name) || name->starts_with("__")) continue;
    out.own_types[i] = 1;
    own_type_handles.push_back(h);
  }

  if (check_header && validate) {
    // The module's own header, written and read back: every own item must survive it.
    shader::derive::DerivedModule header_builder;
    header_builder.set_source_module(parsed, 0);
    // Types still have plain names at this point, so the decorated one is passed along. Constants,
    // overrides, globals and functions were renamed above and bring theirs.
    for (ir::TypeH h : own_type_handles)
      if (!header_builder.has_type(h)) header_builder.import_type(h, *parsed.types[h].name + out.decoration);
    for (const auto& [name, h] : own_constants) header_builder.import_const(h);
    for (const auto& [name, h] : own_overrides) header_builder.import_override(h);
    for (const auto& [name, h] : own_globals) header_builder.import_global(h);
    for (const auto& [name, own] : own_functions) {
      const bool entry = !own.handle;
      const ir::Function& f = entry ? parsed.entry_points[own.entry].function : parsed.functions[own.handle];
      header_builder.add_function(stub_of(f, name, entry), entry ? shader::Span{} : parsed.functions.span(own.handle));
    }
    const auto origin = [&] { return module_origin(out.body_offset); };
    auto own_header = header_to_wgsl(capabilities, std::move(header_builder).into_module());
    if (own_header.is_err()) return Err(ComposerError{origin(), std::move(own_header.error())});
    auto reread = shader::wgsl::parse(own_header.value());
    if (reread.is_err()) shader::fatal("a written header does not parse back");
    const ir::Module& back = reread.value();
    auto needs = [&](std::string id, shader::Span span) {
      return ComposerError{origin(), K::IdentifierNeedsSubstitution{std::move(id), span}};
    };
    // A type is looked up by the decorated name it should have after the round trip. A name the
    // writer had to alter is not found and is reported in its plain form.
    for (size_t i = 0; i < parsed.types.size(); ++i) {
      const ir::Type& t = parsed.types.items()[i];
      if (!t.name || !out.own_types[i]) continue;
      const std::string d = *t.name + out.decoration;
      const ir::Type* found = nullptr;
      for (const ir::Type& bt : back.types)
        if (bt.name == d) found = &bt;
      const shader::Span span = parsed.types.span(parsed.types.handle_at(i));
      if (!found) return Err(needs(*t.name, span));
      // Members are compared by position. If a member `a` came back under another name, importers
      // could not reach it as `a`, so the error names that member.
      if (t.inner.kind == ir::TypeKind::Struct)
        for (size_t k = 0; k < t.inner.members.size() && k < found->inner.members.size(); ++k)
          if (t.inner.members[k].name != found->inner.members[k].name)
            return Err(needs(t.inner.members[k].name.value_or(""), span));
    }
    // Only names ending in this module's decoration are compared, on both sides. Imported items
    // end in another module's decoration and are not this check's concern.
    auto check = [&](const auto& mine, const auto& theirs) -> std::optional<ComposerError> {
      NameSet names;
      for (const auto& item : theirs)
        if (item.name && item.name->ends_with(out.decoration)) names.insert(*item.name);
      for (size_t i = 0; i < mine.size(); ++i) {
        const auto& name = mine.items()[i].name;
        if (name && name->ends_with(out.decoration) && !names.count(*name))
          return needs(*name, mine.span(mine.handle_at(i)));
      }
      return std::nullopt;
    };
    if (auto e = check(parsed.constants, back.constants)) return Err(std::move(*e));
    if (auto e = check(parsed.overrides, back.overrides)) return Err(std::move(*e));
    if (auto e = check(parsed.global_variables, back.global_variables)) return Err(std::move(*e));
    if (auto e = check(parsed.functions, back.functions)) return Err(std::move(*e));
  }

  // This has to follow the header check, which adds the decoration to the plain type name itself;
  // done earlier, the check would look for a name decorated twice.
  for (ir::TypeH h : own_type_handles) parsed.types.modify(h, [&](ir::Type& t) { *t.name += out.decoration; });
  if (entry_points_as_functions)
    for (const ir::EntryPoint& ep : parsed.entry_points) {
      // The function is copied, so the entry point keeps its bindings and stays in the module next
      // to the plain version. Each append is matched by one flag, which keeps `own_functions`
      // parallel to the function arena.
      ir::Function f = ep.function;
      for (auto& a : f.arguments) a.binding.reset();
      if (f.result) f.result->binding.reset();
      parsed.functions.append(std::move(f), shader::Span{});
      out.own_functions.push_back(1);
    }
  out.module = std::move(parsed);
  return out;
}

}  // namespace kestrin::compose::composer
