/*
 * Keeps a registry of shader modules, compiles a module only when a final module needs it, and
 * assembles the final module. Registering a module fixes its prepared text, its number and the
 * names of the defs that can change it, and an import has to be registered before its importer.
 * Building a final module settles the defs, then walks the imports depth first through
 * ensure_imports and compile_definition, which call each other, and stores each result in its
 * definition per set of def values. The items of the imports and of the top module are then copied
 * into one module, overrides are redirected and the result is validated. Preprocessing done ahead
 * on the task pool only feeds compile_definition, which does the same work itself when nothing was
 * prepared.
 */
#include "kestrin/compose/composer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "kestrin/compose/comment_strip_iter.hpp"
#include "kestrin/compose/decoration.hpp"
#include "kestrin/redirect.hpp"
#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/log.hpp"
#include "shader/derive.hpp"
#include "shader/wgsl/ast.hpp"

namespace kestrin::compose::composer {
namespace {

constexpr std::string_view kComposerTarget = "kestrin::compose";
using K = error::ComposerErrorKind;
using quorvel_utils::Err;

// Copies the path and the text into the origin, so the error can outlive the views of the
// descriptor it came from. The offset counts from the start of the text passed here.
ComposerError source_error(K kind, std::string_view path, std::string_view text, size_t offset = 0) {
  return ComposerError{ErrorOrigin{ErrorOrigin::Source{std::string(path), std::string(text), offset}}, std::move(kind)};
}

std::string decoration_pattern() {
  return "(" + regex::escape(decoration::kDecorationPrefix) + "|" +
         regex::escape(decoration::kDecorationOverridePrefix) + ")";
}
// Matches an override whose name carries a module decoration. Group 1 is the keywords with their
// spaces, 2 the function name, 3 the encoded module name and 4 the space before the parenthesis.
std::string override_pattern() {
  return "(override\\s+fn\\s+)([^\\s]+)" + regex::escape(decoration::kDecorationPrefix) + "([\\w\\d]+)" +
         regex::escape(decoration::kDecorationSuffix) + "(\\s*)\\(";
}

}  // namespace

// Compares entry by entry, name first and value second; a key that is a prefix of another sorts
// before it, so {A=1} comes before {A=1, B=2}.
bool VariantKeyLess::operator()(const VariantKey& a, const VariantKey& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return DefValueLess{}(x.second, y.second);
  });
}

// Keeps only the defs this definition uses, so def sets that differ elsewhere share one variant.
// With used_defs {A, B} and defs {A=1, C=2} the key is {A=1}; the unset B is left out, which keeps
// it distinct from B set to some value.
VariantKey ModuleDefinition::variant_key(const ShaderDefs& defs) const {
  VariantKey key;
  for (const std::string& name : used_defs)
    if (auto it = defs.find(name); it != defs.end()) key.emplace(name, it->second);
  return key;
}

// Null means that no variant exists for these values yet. The pointer stays valid while further
// variants are added, as map nodes don't move, and ends with the definition.
const CompiledModule* ModuleDefinition::get_compiled(const ShaderDefs& defs) const {
  auto it = compiled.find(variant_key(defs));
  return it == compiled.end() ? nullptr : &it->second;
}

// The caller has to check get_compiled first, as ensure_imports does: a second variant under the
// same key is fatal instead of replacing the first, to which pointers may be held.
void ModuleDefinition::insert_compiled(const ShaderDefs& defs, CompiledModule module) {
  if (!compiled.emplace(variant_key(defs), std::move(module)).second) shader::fatal("entry already populated");
}

// One of the two fields must be set, as error is dereferenced without a test. The given origin is
// used only for a missing import; a finished error keeps the origin it was made with.
ComposerError ImportBuildError::into_composer_error(ErrorOrigin origin) && {
  if (missing_import) return ComposerError{std::move(origin), K::RequiredImportNotFound{*missing_import, 0}};
  return std::move(*error);
}

Composer::Composer()
    : decoration_check_regex_(decoration_pattern()),
      virtual_fn_regex_("(?P<lead>[\\s]*virtual\\s+fn\\s+)(?P<function>[^\\s]+)(?P<trail>\\s*)\\("),
      override_fn_regex_(override_pattern()),
      auto_binding_regex_("@binding\\(auto\\)") {}

// A definition preprocessed ahead; the tree, when made, views the preprocessed text, so
// neither moves until the definition is compiled.
struct Composer::Ahead {
  std::optional<Preprocessed> preprocessed;  // always made by the task
  std::unique_ptr<shader::wgsl::ast::Tree> tree;
  bool parsed = false;  // the tree holds the body's parse
};

// Accepts null. The preprocessed text is dropped with the entry while the tree lives on, so a
// spare tree has to be parsed into again before anything reads it.
void Composer::recycle(std::unique_ptr<Ahead> ahead) {
  if (ahead && ahead->tree) spare_trees_.push_back(std::move(ahead->tree));
}

// Defaulted here and not in the header, because destroying the unique_ptr members needs the full
// types of Ahead and Tree, which the header only declares.
Composer::Composer(Composer&&) noexcept = default;
Composer& Composer::operator=(Composer&&) noexcept = default;
Composer::~Composer() = default;

Composer Composer::non_validating() {
  Composer c;
  c.validate = false;
  return c;
}

// The registry, the binding counter and the spare trees are not carried over, so definitions have
// to be added again to the result.
Composer Composer::with_capabilities(Composer&& composer, uint32_t caps) {
  Composer c;
  c.validate = composer.validate;
  c.capabilities = caps;
  return c;
}

// Gives the prepared source, the text that offsets into the module refer to. A module that
// ensure_imports is compiling is out of the registry and so isn't found during that time.
std::optional<error::DiagnosticSources::ModuleText> Composer::module_text(std::string_view name) const {
  auto it = module_sets.find(std::string(name));
  if (it == module_sets.end()) return std::nullopt;
  return ModuleText{it->second.file_path, it->second.source};
}

// Turns "a\r\nb\rc" into "a\nb\nc\n", and an empty text into a single line end. Automatic bindings
// draw on a counter shared by all texts of this composer, so the numbers given depend on the order
// in which texts are prepared.
std::string Composer::prepare_source(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      s.push_back(text[i]);
    } else {
      s.push_back('\n');
      // Skips the LF of a CRLF pair, which would otherwise count as a second line end and shift
      // every later line number.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  // A plain search first: most of the work below, the regex pass and the second copy, is needed
  // only when the marker occurs.
  if (s.find("@binding(auto)") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  size_t last = 0;
  // Copies the text between matches unchanged and puts the counter in place of each marker. With
  // the counter at 4, two markers become @binding(4) and @binding(5), and the next text starts at
  // 6.
  auto_binding_regex_.for_each(s, [&](const regex::Match& m) {
    out.append(s, last, m.start() - last);
    out += "@binding(" + std::to_string(auto_binding_counter) + ")";
    ++auto_binding_counter;  // wraps, as the counter is never reset
    last = m.end();
  });
  out.append(s, last, std::string::npos);
  return out;
}

// Returns 1 to kMaxModules, or 0 when all are held; 0 is also the number of the top module of a
// final build, so no registered definition may get it. With 1, 2 and 4 taken the result is 3.
size_t Composer::free_module_number() const {
  // The lowest number no registered definition holds: a removed definition's number is free
  // once everything that could carry it (its dependants) is gone with it.
  std::vector<bool> taken(kMaxModules + 1, false);
  for (const auto& [name, def] : module_sets)
    if (def.module_number <= kMaxModules) taken[def.module_number] = true;
  for (size_t n = 1; n <= kMaxModules; ++n)
    if (!taken[n]) return n;
  return 0;
}

// Checks everything that can fail before the registry is touched, so a failed call leaves an older
// definition of the same name and its dependants in place. The returned pointer holds until the
// definition is removed or replaced, as neither rehashing nor the extraction in ensure_imports
// moves the element.
quorvel_utils::Result<const ModuleDefinition*, ComposerError> Composer::add_module_definition(ModuleDescriptor desc) {
  // Decorations are put into names by the composer itself, so source that already contains one is
  // refused. The match runs on the raw text, hence the raw text in the error.
  regex::Match m;
  if (decoration_check_regex_.find(desc.source, m))
    return Err(source_error(K::DecorationInSource{m.start(), m.end()}, desc.file_path, desc.source));
  std::string prepared = prepare_source(desc.source);
  auto meta = preprocessor_.scan_metadata(prepared, false);
  if (meta.is_err()) return Err(source_error(meta.error(), desc.file_path, desc.source));
  preprocess::SourceMetadata& metadata = meta.value();
  std::string name;
  // A name given by the caller wins over the import path declared in the text; one of them is
  // needed.
  if (desc.as_name)
    name = *desc.as_name;
  else if (metadata.import_path)
    name = *metadata.import_path;
  else
    return Err(source_error(K::MissingImportPath{}, desc.file_path, desc.source));
  QUORVEL_DEBUG(kComposerTarget, "adding module definition for ", name,
                " with defs: ", shader_defs::debug_format(desc.shader_defs));

  // Extra imports have no place in the text, so their offset is 0.
  std::vector<ImportUse> imports = std::move(metadata.imports);
  for (const ExtraImport& e : desc.extra_imports) imports.push_back(ImportUse{e.module_path, e.items, 0});
  std::set<std::string> used = std::move(metadata.used_defs);
  ShaderDefs defs = std::move(desc.shader_defs);
  for (const ImportUse& use : imports) {
    auto it = module_sets.find(use.module_path);
    if (it == module_sets.end())
      return Err(source_error(K::RequiredImportNotFound{use.module_path, use.offset}, desc.file_path, prepared));
    // Takes over the defs the import uses, since they can change this module too. The import did
    // the same when it was added, so looking at direct imports covers the whole chain.
    used.insert(it->second.used_defs.begin(), it->second.used_defs.end());
    // A value fixed by an import replaces one from the descriptor or from an earlier import.
    for (const auto& [k, v] : it->second.shader_defs) defs.insert_or_assign(k, v);
  }
  // A fixed def has one value wherever this module is imported, as make_final_module refuses a
  // different one, so it needs no place in the variant key.
  for (const auto& [k, v] : defs) used.erase(k);

  // A definition that replaces one of its name may take a number while the older one still
  // holds its own; the lowest free number never collides with a live definition.
  const size_t number = free_module_number();
  // With kMaxModules live definitions no number is free, not even for a replacement, because the
  // older definition is removed only further down.
  if (number == 0 || (module_sets.size() >= kMaxModules && !module_sets.count(name)))
    return Err(source_error(K::InvalidImportSpec{"too many module definitions", 0}, desc.file_path, desc.source));

  ModuleDefinition def;
  def.name = name;
  // Has to run before the prepared text is moved into the definition on the next line; the plain
  // runs are then computed from both members.
  def.stripped = comment_strip_iter::strip_comments(prepared);
  def.source = std::move(prepared);
  def.plain_runs = preprocessor_.plain_runs(def.source, def.stripped);
  def.file_path = std::string(desc.file_path);
  def.used_defs.assign(used.begin(), used.end());
  for (const ImportUse& use : imports) def.imported_modules.insert(use.module_path);
  def.extra_imports = std::move(desc.extra_imports);
  def.shader_defs = std::move(defs);
  def.module_number = number;

  // Removing the older definition also drops its dependants, whose compiled variants were built
  // from the old text. They have to be added again.
  remove_module_definition(name);
  auto [it, inserted] = module_sets.emplace(name, std::move(def));
  // Overwrites the entry that a removed definition may have left under this number, so a lookup by
  // number finds the current holder.
  module_names[number] = name;
  return &it->second;
}

// Erases the definition before looking for its dependants, so modules that import each other don't
// recurse forever. An unknown name does nothing.
void Composer::remove_module_definition(std::string_view name) {
  auto it = module_sets.find(std::string(name));
  if (it == module_sets.end()) return;
  // The name passed in may view the key of the element about to be erased, so a copy is taken for
  // the search below.
  const std::string removed = it->first;
  module_sets.erase(it);
  if (module_sets.empty()) return;
  // Names are collected first, because the recursive calls erase from the map that this loop
  // walks.
  std::vector<std::string> dependants;
  for (const auto& [n, def] : module_sets)
    if (def.imported_modules.count(removed)) dependants.push_back(n);
  for (const std::string& d : dependants) remove_module_definition(d);
}

// Stops at the first failure; modules compiled before it keep their new variants. For A importing
// B and B importing A, A is out of the registry while B compiles, so the cycle ends as a missing
// import of A.
quorvel_utils::Result<void, ImportBuildError> Composer::ensure_imports(const std::vector<std::string>& paths,
                                                                       const ShaderDefs& defs) {
  for (const std::string& path : paths) {
    auto it = module_sets.find(path);
    if (it == module_sets.end()) return Err(ImportBuildError{path, std::nullopt});
    if (it->second.get_compiled(defs)) continue;
    // Out of the registry while it compiles: an import of itself is then a missing import.
    auto node = module_sets.extract(it);
    auto result = compile_definition(node.mapped(), defs);
    if (result.is_ok()) node.mapped().insert_compiled(defs, std::move(result.value()));
    // Goes back before the result is checked, so a failed compile doesn't lose the definition.
    // Moving the node keeps the element at its address.
    module_sets.insert(std::move(node));
    if (result.is_err()) return Err(std::move(result.error()));
  }
  return {};
}

// Compiles the imports before the body, because build_module draws on their variants for the same
// defs. The caller stores the result.
quorvel_utils::Result<CompiledModule, ImportBuildError> Composer::compile_definition(const ModuleDefinition& definition,
                                                                                     const ShaderDefs& defs) {
  std::unique_ptr<Ahead> ahead;
  if (auto it = preprocessed_ahead_.find(definition.name); it != preprocessed_ahead_.end()) {
    // An entry is used once. Looking it up by name alone is enough, since entries exist only
    // within one make_final_module call and all belong to its defs.
    ahead = std::move(it->second);
    preprocessed_ahead_.erase(it);
  }
  // Returns the tree to the spares on every way out. It is declared after `ahead`, so its
  // destructor runs while that pointer still exists.
  struct Recycle {
    Composer& composer;
    std::unique_ptr<Ahead>& ahead;
    ~Recycle() { composer.recycle(std::move(ahead)); }
  } recycle_ahead{*this, ahead};
  std::optional<Preprocessed> own;
  if (!ahead) own.emplace(preprocess_definition(definition, defs));
  Preprocessed& out = ahead ? *ahead->preprocessed : *own;
  if (out.is_err())
    return Err(ImportBuildError{
        std::nullopt, ComposerError{ErrorOrigin{ErrorOrigin::Module{definition.name, defs, 0}}, out.error()}});
  // These are the imports left after preprocessing, so one under an inactive condition is not
  // compiled.
  std::vector<std::string> paths;
  for (const ImportUse& use : out.value().imports) paths.push_back(use.module_path);
  if (auto r = ensure_imports(paths, defs); r.is_err()) return Err(std::move(r.error()));
  paths.clear();
  for (const ExtraImport& e : definition.extra_imports) paths.push_back(e.module_path);
  if (auto r = ensure_imports(paths, defs); r.is_err()) return Err(std::move(r.error()));
  // The tree is passed only if its parse succeeded; otherwise build_module gets null and has just
  // the text to work from.
  auto built =
      build_module(definition, decoration::module_decoration(definition.name), defs, true, true, out.value().source,
                   std::move(out.value().imports), ahead && ahead->parsed ? ahead->tree.get() : nullptr);
  if (built.is_err()) return Err(ImportBuildError{std::nullopt, std::move(built.error())});
  return std::move(built.value());
}

// Equal sizes mean the comments were blanked in place, so an offset means the same in both texts
// and the recorded plain runs apply. Otherwise only the source is used. Pool threads call this at
// the same time, so it must not change the composer.
Composer::Preprocessed Composer::preprocess_definition(const ModuleDefinition& definition,
                                                       const ShaderDefs& defs) const {
  return definition.stripped.size() == definition.source.size()
             ? preprocessor_.preprocess(definition.source, definition.stripped, defs, definition.plain_runs)
             : preprocessor_.preprocess(definition.source, defs);
}

// Purely a head start: without a pool, or with fewer than two definitions to do, it returns and
// compile_definition preprocesses on demand. Errors are kept in the entries and reported only if
// that definition is compiled.
void Composer::preprocess_ahead(const std::vector<std::string>& paths, const ShaderDefs& defs) {
  const quorvel_tasks::TaskPool* pool = quorvel_tasks::ComputeTaskPool::try_get();
  if (!pool || pool->thread_num() == 0) return;
  struct Job {
    const ModuleDefinition* definition;
    std::unique_ptr<Ahead> out;
  };
  auto spare_tree = [this] {
    if (spare_trees_.empty()) return std::make_unique<shader::wgsl::ast::Tree>();
    std::unique_ptr<shader::wgsl::ast::Tree> t = std::move(spare_trees_.back());
    spare_trees_.pop_back();
    return t;
  };
  std::vector<Job> jobs;
  // The views point at keys of module_sets, which must not change during this call; the jobs hold
  // pointers into it as well.
  std::unordered_set<std::string_view> queued;
  std::vector<const ModuleDefinition*> stack;
  // Marks a module before stacking it, so shared imports are taken once and cycles end. Unknown
  // paths are passed over here, and ensure_imports reports them if they are really needed.
  auto visit = [&](const std::string& path) {
    auto it = module_sets.find(path);
    if (it == module_sets.end() || !queued.insert(it->first).second) return;
    stack.push_back(&it->second);
  };
  for (const std::string& p : paths) visit(p);
  while (!stack.empty()) {
    const ModuleDefinition* d = stack.back();
    stack.pop_back();
    if (!d->get_compiled(defs)) jobs.push_back(Job{d, std::make_unique<Ahead>(Ahead{std::nullopt, spare_tree()})});
    // Followed even when this module has its variant, and without regard to conditions, as the set
    // holds every import named in the text.
    for (const std::string& p : d->imported_modules) visit(p);
  }
  if (jobs.size() < 2) return;
  auto run = [&jobs, &defs, this](std::size_t i) {
    Job& job = jobs[i];
    job.out->preprocessed.emplace(preprocess_definition(*job.definition, defs));
    if (job.out->preprocessed->is_err()) return;
    // Virtual and override markers are rewritten before parsing: only a body without
    // them parses as it is.
    const std::string& text = job.out->preprocessed->value().source;
    // A plain substring test that may reject too much: an identifier containing "virtual" also
    // skips the parse, which only leaves that work for later.
    if (text.find("virtual") != std::string::npos || text.find("override") != std::string::npos) return;
    shader::wgsl::ast::Tree& tree = *job.out->tree;
    shader::wgsl::ParseError error;
    // A failed parse drops its error here and leaves the flag false, so the tree is not handed on.
    job.out->parsed = shader::wgsl::ast::parse_tree(text, tree, error);
  };
  // The caller may hold a lock that tasks queued on the pool wait for (pipelines are made
  // under the pipeline cache's shader lock), so it neither runs other tasks while it waits
  // nor waits for a helper that has not started: it takes jobs itself, helpers that start in
  // time share them, and it waits only for those inside a job. A helper that starts late
  // finds none left and touches nothing of this frame.
  struct Claims {
    std::atomic<std::size_t> next{0};
    std::size_t count = 0;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t busy = 0;
    std::function<void(std::size_t)> run;
  };
  // Shared with the helpers, so one that starts after this function has returned still has a
  // counter to read. The references inside `run` are dead by then, but it is called only for an
  // index below count.
  auto claims = std::make_shared<Claims>();
  claims->count = jobs.size();
  claims->run = run;
  // The calling thread takes jobs as well, so one helper fewer than there are jobs is enough: 5
  // jobs on 8 threads start 4 helpers.
  const std::size_t helpers = std::min<std::size_t>(jobs.size() - 1, pool->thread_num());
  for (std::size_t h = 0; h < helpers; ++h)
    pool->spawn([claims] {
          {
            // Counted as busy before claiming an index. In the other order the caller could see
            // zero while a job was running and destroy what the job writes to.
            std::lock_guard lock(claims->mutex);
            ++claims->busy;
          }
          // fetch_add hands each index to one thread. The counter runs past count as every thread
          // takes one last index and stops.
          for (std::size_t i; (i = claims->next.fetch_add(1)) < claims->count;) claims->run(i);
          std::lock_guard lock(claims->mutex);
          if (--claims->busy == 0) claims->idle.notify_all();
        })
        .detach();
  for (std::size_t i; (i = claims->next.fetch_add(1)) < claims->count;) run(i);
  {
    // By now every index is claimed, so busy at zero means all jobs are done, and the mutex makes
    // their results visible to this thread.
    std::unique_lock lock(claims->mutex);
    claims->idle.wait(lock, [&] { return claims->busy == 0; });
  }
  // Only the pointers move; the entries stay where they are, which the trees need, as they view
  // text stored beside them.
  for (Job& job : jobs) preprocessed_ahead_.emplace(job.definition->name, std::move(job.out));
}

// Preprocesses the text once to find its imports, completes the defs from those imports, compiles
// them, and preprocesses again if the defs grew. The top module is built last, with no decoration
// and without being registered.
quorvel_utils::Result<shader::ir::Module, ComposerError> Composer::make_final_module(FinalModuleDescriptor desc) {
  // Whatever the way out, nothing preprocessed for these defs outlives this call.
  struct ClearAhead {
    Composer& composer;
    ~ClearAhead() {
      for (auto& [name, entry] : composer.preprocessed_ahead_) composer.recycle(std::move(entry));
      composer.preprocessed_ahead_.clear();
    }
  } clear_ahead{*this};
  const std::string prepared = prepare_source(desc.source);
  auto prepared_origin = [&] { return ErrorOrigin{ErrorOrigin::Source{std::string(desc.file_path), prepared, 0}}; };
  auto meta = preprocessor_.scan_metadata(prepared, true);
  if (meta.is_err()) return Err(ComposerError{prepared_origin(), meta.error()});
  ShaderDefs defs = std::move(desc.shader_defs);
  // A define in the text replaces the caller's value for the same name.
  for (const auto& [k, v] : meta.value().defines) defs.insert_or_assign(k, v);
  std::string name = meta.value().import_path.value_or("");

  const std::string stripped = comment_strip_iter::strip_comments(prepared);
  auto first = preprocessor_.preprocess(prepared, stripped, defs);
  if (first.is_err()) return Err(ComposerError{prepared_origin(), first.error()});
  std::vector<ImportUse> direct = first.value().imports;
  for (const ExtraImport& e : desc.extra_imports) direct.push_back(ImportUse{e.module_path, e.items, 0});
  // The loop below only adds defs and changes none, so comparing sizes later is enough to tell
  // whether the first pass still holds.
  const size_t own_defs = defs.size();
  for (const ImportUse& use : direct) {
    auto it = module_sets.find(use.module_path);
    if (it == module_sets.end())
      return Err(ComposerError{prepared_origin(), K::RequiredImportNotFound{use.module_path, use.offset}});
    // An import's fixed value fills a gap or must agree: with A=1 from the caller, an import
    // fixing A=1 passes and one fixing A=2 is an error.
    for (const auto& [k, v] : it->second.shader_defs) {
      auto [at, inserted] = defs.emplace(k, v);
      if (!inserted && !(at->second == v))
        return Err(ComposerError{prepared_origin(), K::InconsistentShaderDefValues{k}});
    }
  }
  std::vector<std::string> paths;
  for (const ImportUse& use : direct) paths.push_back(use.module_path);
  preprocess_ahead(paths, defs);
  paths.clear();
  for (const ImportUse& use : first.value().imports) paths.push_back(use.module_path);
  if (auto r = ensure_imports(paths, defs); r.is_err())
    return Err(std::move(r.error()).into_composer_error(prepared_origin()));
  paths.clear();
  for (const ExtraImport& e : desc.extra_imports) paths.push_back(e.module_path);
  if (auto r = ensure_imports(paths, defs); r.is_err())
    return Err(std::move(r.error()).into_composer_error(prepared_origin()));

  ModuleDefinition top;
  top.name = std::move(name);
  top.source = prepared;
  top.file_path = std::string(desc.file_path);
  top.extra_imports = desc.extra_imports;
  top.module_number = 0;

  // The imports' fixed defs may change what the text holds; without any, it is the first pass.
  auto second = defs.size() == own_defs ? std::move(first) : preprocessor_.preprocess(prepared, stripped, defs);
  if (second.is_err()) return Err(ComposerError{prepared_origin(), second.error()});
  // Kept for the rest of the call, because build and validation errors quote this preprocessed
  // text and their offsets count within it.
  const std::string text = std::move(second.value().source);
  auto built = build_module(top, "", defs, false, false, text, std::move(second.value().imports));
  if (built.is_err()) return Err(into_source_origin(std::move(built.error()), top.file_path, text));
  const CompiledModule& composable = built.value();

  shader::derive::DerivedModule derived;
  // One set for all imports, so a module reached along several paths is followed once.
  std::unordered_set<std::string> seen;
  for (const ExtraImport& import : composable.imports) import_module_items(derived, import, defs, false, seen);
  copy_module_items(derived, composable, nullptr, 0, false);
  // Sets the top module as the source again, since the entry points copied below hold handles into
  // it.
  derived.set_source_module(composable.module, 0);
  std::vector<shader::ir::EntryPoint> entry_points;
  for (const shader::ir::EntryPoint& ep : composable.module.entry_points) {
    shader::ir::EntryPoint n;
    n.name = ep.name;
    n.stage = ep.stage;
    n.early_depth_test = ep.early_depth_test;
    std::copy(std::begin(ep.workgroup_size), std::end(ep.workgroup_size), n.workgroup_size);
    // A workgroup size override is a handle into the old module, so it is imported to get one in
    // the new module; unset ones are skipped.
    for (uint32_t k = 0; k < 3; ++k)
      if (ep.workgroup_size_overrides[k])
        n.workgroup_size_overrides[k] = derived.import_global_expression(ep.workgroup_size_overrides[k]);
    n.function = derived.copy_function(ep.function);
    entry_points.push_back(std::move(n));
  }
  shader::ir::Module module = std::move(derived).into_module();
  // Attached only now, as the entry points were gathered beside the builder and not in it.
  module.entry_points = std::move(entry_points);

  auto body_origin = [&] { return ErrorOrigin{ErrorOrigin::Source{top.file_path, text, composable.body_offset}}; };
  if (!composable.overrides.empty()) {
    redirect::Redirector redirector(std::move(module));
    // Chains the overrides of one function in order. For base f with names [a, b] it redirects f
    // to a with nothing omitted, then a to b with a omitted, so the chain ends at b.
    for (const auto& [base, names] : composable.overrides) {
      std::set<std::string> omitted;
      std::string current = base;
      for (const std::string& to : names) {
        auto r = redirector.redirect_function(current, to, omitted);
        if (r.is_err()) return Err(ComposerError{body_origin(), K::InvalidOverride{r.error()}});
        omitted.insert(to);
        current = to;
      }
    }
    auto r = std::move(redirector).into_module();
    if (r.is_err()) return Err(ComposerError{body_origin(), K::InvalidOverride{r.error()}});
    module = std::move(r.value());
  }
  if (!validate) return module;

  namespace v = shader::valid;
  const bool subgroups = capabilities & v::Subgroup;
  // Without the Subgroup capability no stage and no operation is allowed. Fragment and compute
  // come with it, and vertex needs its own bit as well.
  uint8_t stages = subgroups ? (v::StageFragment | v::StageCompute) : 0;
  if (subgroups && (capabilities & v::SubgroupVertexStage)) stages |= v::StageVertex;
  auto checked = v::validate(module, v::AllFlags, capabilities, stages, subgroups ? v::SubgroupAll : 0);
  if (checked.is_ok()) return module;
  v::ValidationError e = std::move(checked.error());
  ErrorOrigin origin = body_origin();
  if (!e.spans.empty()) {
    const shader::Span last = e.spans.back().first;
    // The upper bits of a span start hold the module number and the lower ones the offset. A start
    // below this limit has number 0, the top module, and keeps the body origin.
    if (!last.is_none() && last.start >= (1u << error::kSpanOffsetBits)) {
      const size_t number = error::span_module_number(last.start);
      // Each lookup may fail, for instance when the number's holder has no variant for these defs;
      // the error then stays with the top module's text.
      if (auto n = module_names.find(number); n != module_names.end())
        if (auto d = module_sets.find(n->second); d != module_sets.end())
          if (const CompiledModule* c = d->second.get_compiled(defs))
            origin = ErrorOrigin{ErrorOrigin::Module{n->second, defs, c->body_offset}};
    }
  }
  return Err(ComposerError{std::move(origin), K::InvalidFinalModule{std::move(e)}});
}

// Replaces path and text but keeps the offset, so the offset must already count within the text
// given here.
ComposerError into_source_origin(ComposerError error, std::string_view path, std::string_view text) {
  const size_t offset = error.origin.offset();
  return ComposerError{ErrorOrigin{ErrorOrigin::Source{std::string(path), std::string(text), offset}},
                       std::move(error.kind)};
}

}  // namespace kestrin::compose::composer
