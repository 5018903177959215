/*
 * Finds or creates asset records for requested paths and carries the outcome of loads through
 * them. A request returns a strong handle and says whether the caller must start a load; the
 * result later comes back as a success or a failure, which sets the record's three states and then
 * tells the assets waiting on it. A dependency link is kept at both ends: the dependant lists what
 * it still lacks, and the dependency lists who waits, so a settled asset reaches its dependants
 * without a search. Dropping the last handle undoes the record and its index entries.
 */
#include "quorvel_asset/server/info.hpp"

#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/server/error.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_asset::server::info {

namespace {
constexpr std::string_view kTarget = "quorvel_asset::server::info";
}

// The type id is printed just for a missing provider, since the other kind means that no type was
// known.
std::string GetOrCreateHandleError::debug_format() const {
  if (kind == Kind::MissingTypeId) return "MissingTypeId";
  return "MissingHandleProviderError(" + id::detail::type_id_text(type_id) + ")";
}

namespace detail {
void panic_uninitialized_type(const std::string& type_name) {
  quorvel_utils::panic("Cannot allocate an Asset Handle of type '" + type_name +
                       "' because the asset type has not been initialized. Make sure you have called "
                       "`app.init_asset::<" +
                       type_name + ">()`");
}
}  // namespace detail

// Makes the record and its first strong handle. The provider is looked up before anything is
// changed, so a type without one leaves no trace here. Entering the id in `ids_by_path` is left to
// the caller.
quorvel_utils::Result<UntypedHandle, GetOrCreateHandleError> AssetInfos::create_record(std::optional<AssetPath> path,
                                                                                       TypeId type_id, bool loading,
                                                                                       MetaTransform meta_transform) {
  auto provider = handle_providers.find(type_id);
  if (provider == handle_providers.end()) {
    return quorvel_utils::Err(GetOrCreateHandleError{GetOrCreateHandleError::Kind::MissingHandleProvider, type_id});
  }
  // Labels are filed under the path without its label, which lets `path_needs_reload` find them
  // from the file alone.
  if (watch_changes && path && path->label()) {
    live_labels[path->without_label()].insert(std::string(*path->label()));
  }
  if (watch_changes && path) note_spelling(*path);
  UntypedHandle handle = provider->second.reserve_handle(true, path, std::move(meta_transform));
  AssetRecord record;
  // The record keeps a weak reference, so it does not itself keep the asset alive.
  record.handle_ref = handle.strong_ref();
  record.path = std::move(path);
  if (loading) {
    record.load_state = AssetLoadState::loading();
    record.deps_status = DependencyLoadStatus::loading();
    record.recursive_deps_status = RecursiveDependencyLoadStatus::loading();
  }
  records.insert_or_assign(handle.id(), std::move(record));
  return handle;
}

quorvel_utils::Result<std::pair<UntypedHandle, bool>, GetOrCreateHandleError> AssetInfos::get_or_create_path_handle(
    AssetPath path, std::optional<TypeId> type_id, HandleRequestMode mode, MetaTransform meta_transform) {
  auto& by_type = ids_by_path[path];
  if (!type_id) {
    // Without a type the path must have exactly one registered type to be clear. None, or two,
    // gives the default error, `MissingTypeId`.
    if (by_type.size() != 1) return quorvel_utils::Err(GetOrCreateHandleError{});
    type_id = by_type.begin()->first;
  }
  auto known = by_type.find(*type_id);
  if (known != by_type.end()) {
    auto record_it = records.find(known->second);
    // An indexed id must have a record: creation stores the record before the index entry, and a
    // drop removes both in one call.
    if (record_it == records.end()) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
    AssetRecord& record = record_it->second;
    // `ForceLoad` starts a load even if one is running, `LoadIfNeeded` only from NotLoaded or
    // Failed, and `NoLoad` never does.
    bool should_load = mode == HandleRequestMode::ForceLoad ||
                       (mode == HandleRequestMode::LoadIfNeeded &&
                        (record.load_state.kind == LoadStateKind::NotLoaded || record.load_state.is_failed()));
    // The record may read Loading merely because a labelled load holds it. Noting the request lets
    // `release_labelled_hold` ask for the real load if the hold ends without a result.
    if (!should_load && mode == HandleRequestMode::LoadIfNeeded && record.held) record.held->wanted = true;
    if (should_load) {
      // Marked before the caller starts the load, so a further `LoadIfNeeded` request sees Loading
      // and does not start a second one.
      record.load_state = AssetLoadState::loading();
      record.deps_status = DependencyLoadStatus::loading();
      record.recursive_deps_status = RecursiveDependencyLoadStatus::loading();
    }
    // While a strong handle lives it is shared, and the `meta_transform` of this request is not
    // used.
    if (handle::StrongRef strong = record.handle_ref.lock())
      return std::pair{UntypedHandle(std::move(strong)), should_load};
    // Every strong handle went, its drop not processed yet: this new one outlives that drop.
    record.drops_to_skip += 1;
    auto provider = handle_providers.find(*type_id);
    if (provider == handle_providers.end()) {
      return quorvel_utils::Err(GetOrCreateHandleError{GetOrCreateHandleError::Kind::MissingHandleProvider, *type_id});
    }
    // The old key is used again, so the id is unchanged and the index and the dependency sets that
    // name it stay right.
    UntypedHandle handle(provider->second.make_strong(known->second.key, true, path, std::move(meta_transform)));
    record.handle_ref = handle.strong_ref();
    return std::pair{std::move(handle), should_load};
  }
  bool should_load = mode != HandleRequestMode::NoLoad;
  auto created = create_record(path, *type_id, should_load, std::move(meta_transform));
  if (created.is_err()) return quorvel_utils::Err(created.error());
  UntypedHandle handle = std::move(created).unwrap();
  // `by_type` may have moved if the path map rehashed meanwhile; look it up again.
  ids_by_path[path].insert_or_assign(*type_id, handle.id());
  return std::pair{std::move(handle), should_load};
}

std::pair<UntypedHandle, bool> AssetInfos::get_or_create_path_handle_for_type(AssetPath path, TypeId type_id,
                                                                              std::optional<std::string> type_name) {
  auto result = get_or_create_path_handle(std::move(path), type_id, HandleRequestMode::ForceLoad, nullptr);
  if (result.is_ok()) return std::move(result).unwrap();
  if (result.error().kind == GetOrCreateHandleError::Kind::MissingTypeId) {
    quorvel_utils::panic("type should be correct since the `TypeId` is specified above");
  }
  // With a type name the message can spell out the call to make; without one it can show just the
  // type id.
  if (type_name) detail::panic_uninitialized_type(*type_name);
  quorvel_utils::panic("Cannot allocate an AssetHandle of type '" + id::detail::type_id_text(type_id) +
                       "' because the asset type has not been initialized. Make sure you have called "
                       "`app.init_asset::<(actual asset type)>()`");
}

// Saves the states before the forced request below overwrites them with Loading. Example: a Loaded
// file held by ticket 7 and then by ticket 8 still has Loaded saved; releasing 7 does nothing, and
// releasing 8 brings Loaded back.
UntypedHandle AssetInfos::hold_for_labelled_load(AssetPath base_path, TypeId type_id, std::string type_name,
                                                 std::uint64_t ticket) {
  // If the file has no record yet, these defaults stand, and a release returns it to NotLoaded.
  AssetRecord::LabelledHold hold;
  hold.ticket = ticket;
  if (auto by_type = ids_by_path.find(base_path); by_type != ids_by_path.end()) {
    if (auto id = by_type->second.find(type_id); id != by_type->second.end()) {
      if (const AssetRecord* record = get(id->second)) {
        if (record->held) {
          // An earlier labelled load holds it: the state before both is the one to return to.
          hold = *record->held;
          // The newest ticket takes over the hold. `wanted` came along in the copy, so a request
          // noted under the earlier ticket is not lost.
          hold.ticket = ticket;
        } else {
          hold.load_state = record->load_state;
          hold.deps_status = record->deps_status;
          hold.recursive_deps_status = record->recursive_deps_status;
        }
      }
    }
  }
  UntypedHandle handle = get_or_create_path_handle_for_type(std::move(base_path), type_id, std::move(type_name)).first;
  // Looked up only now, since the request above may have just created the record.
  if (AssetRecord* record = get_mut(handle.id())) record->held = hold;
  return handle;
}

bool AssetInfos::release_labelled_hold(UntypedAssetId id, std::uint64_t ticket, const ResultSender& sender) {
  AssetRecord* record = get_mut(id);
  // A missing hold means that a result was already applied or the hold was released; another
  // ticket means that a newer labelled load owns it.
  if (!record || !record->held || record->held->ticket != ticket) return false;
  AssetRecord::LabelledHold hold = std::move(*record->held);
  record->held.reset();
  // Something else has already moved the record out of Loading, so its present state stays and the
  // saved one is discarded.
  if (!record->load_state.is_loading()) return false;
  record->load_state = hold.load_state;
  if (hold.load_state.is_loaded()) {
    // Dependencies went on meanwhile: their sets say where they stand now.
    if (!record->deps_status.is_failed()) {
      // A failure from before the hold is kept; otherwise the set decides. If the last loading
      // dependency finished during the hold, the saved status still says Loading, but the set is
      // empty and the result is Loaded.
      record->deps_status = hold.deps_status.is_failed()   ? hold.deps_status
                            : record->loading_deps.empty() ? DependencyLoadStatus::loaded()
                                                           : DependencyLoadStatus::loading();
    }
    if (!record->recursive_deps_status.is_failed()) {
      record->recursive_deps_status = hold.recursive_deps_status.is_failed() ? hold.recursive_deps_status
                                      : record->loading_recursive_deps.empty() && record->failed_recursive_deps.empty()
                                          ? RecursiveDependencyLoadStatus::loaded()
                                          : RecursiveDependencyLoadStatus::loading();
    }
    // `notify_recursive_loaded` sends no event for a record that is not itself Loaded. If the tree
    // finished during the hold, its event is therefore still owed and goes out here.
    if (record->recursive_deps_status.is_loaded()) {
      if (hold.recursive_deps_status.is_loaded()) {
        // Its event went out before the hold; only those who came to wait meanwhile are told.
        std::vector<std::function<void()>> waiters = std::move(record->waiters);
        record->waiters.clear();
        for (auto& wake : waiters) wake();
      } else if (!sender.send(loader::LoadResultEvent::all_dependencies_loaded(id))) {
        quorvel_utils::panic(quorvel_utils::unwrap_err_text("SendError { .. }"));
      }
    }
  } else {
    // No loaded value stands behind these states, so the statuses go back exactly as saved.
    record->deps_status = hold.deps_status;
    record->recursive_deps_status = hold.recursive_deps_status;
  }
  // Assets that came to depend on this one during the hold saw Loading and registered as waiting.
  // They must hear the restored state before a wanted load sets it to Loading again, or they would
  // miss it.
  settle_waiting(id, sender);
  // The same test as for `LoadIfNeeded`, made on the saved state: a request that met a file which
  // was really Loaded or Loading needs no new load.
  const bool wanted = hold.wanted && (hold.load_state.kind == LoadStateKind::NotLoaded || hold.load_state.is_failed());
  if (wanted) {
    record->load_state = AssetLoadState::loading();
    record->deps_status = DependencyLoadStatus::loading();
    record->recursive_deps_status = RecursiveDependencyLoadStatus::loading();
  }
  return wanted;
}

// Expects the record's states to be final already. A record that is NotLoaded or Loading keeps its
// waiting sets for a later call.
void AssetInfos::settle_waiting(UntypedAssetId id, const ResultSender& sender) {
  AssetRecord* record = get_mut(id);
  if (!record) return;
  if (record->load_state.is_failed()) return settle_failed(id);
  if (!record->load_state.is_loaded()) return;
  // A copy, because in a cycle of dependencies the walk can come back to this record and rewrite
  // its status.
  const RecursiveDependencyLoadStatus tree_status = record->recursive_deps_status;
  IdSet waiting_on_load = std::move(record->waiting_on_load);
  // A moved-from set has unspecified contents, so it is cleared before anyone registers in it
  // again.
  record->waiting_on_load.clear();
  IdSet waiting_on_tree;
  // The asset may be Loaded while something beneath it still loads. Those waiting on the asset
  // itself are told now, and those waiting on the whole tree stay registered.
  if (tree_status.is_loaded() || tree_status.is_failed()) {
    waiting_on_tree = std::move(record->waiting_on_recursive_load);
    record->waiting_on_recursive_load.clear();
  }
  for (const UntypedAssetId& w : waiting_on_load) {
    AssetRecord* dependant = get_mut(w);
    // A drop does not take its id out of other records' waiting sets, so an id found here may have
    // no record any more.
    if (!dependant) continue;
    dependant->loading_deps.erase(id);
    // A failed status stays: another dependency that loads later does not clear it.
    if (dependant->loading_deps.empty() && !dependant->deps_status.is_failed()) {
      dependant->deps_status = DependencyLoadStatus::loaded();
    }
  }
  if (tree_status.is_loaded()) {
    notify_recursive_loaded(id, waiting_on_tree, sender);
  } else if (tree_status.is_failed()) {
    notify_recursive_failed(id, waiting_on_tree, tree_status.error);
  }
}

void AssetInfos::settle_failed(UntypedAssetId id) {
  AssetRecord* record = get_mut(id);
  if (!record || !record->load_state.is_failed()) return;
  // Held by its own pointer, so the one error object can be passed on to the dependants whatever
  // happens to this record's state.
  const SharedLoadError shared = record->load_state.error;
  // The list is taken out before any callback runs, so one that adds a waiter does not alter the
  // list being walked.
  std::vector<std::function<void()>> waiters = std::move(record->waiters);
  record->waiters.clear();
  IdSet waiting_on_load = std::move(record->waiting_on_load);
  IdSet waiting_on_tree = std::move(record->waiting_on_recursive_load);
  record->waiting_on_load.clear();
  record->waiting_on_recursive_load.clear();
  for (auto& wake : waiters) wake();
  for (const UntypedAssetId& w : waiting_on_load) {
    AssetRecord* dependant = get_mut(w);
    if (!dependant) continue;
    dependant->loading_deps.erase(id);
    dependant->failed_deps.insert(id);
    // The first failure remains the reported error, while `failed_deps` collects the ids of later
    // ones too.
    if (!dependant->deps_status.is_failed()) dependant->deps_status = DependencyLoadStatus::failed(shared);
  }
  notify_recursive_failed(id, waiting_on_tree, shared);
}

const AssetRecord* AssetInfos::get(UntypedAssetId id) const {
  auto it = records.find(id);
  return it == records.end() ? nullptr : &it->second;
}
// Null for an unknown id. The pointer survives the insertion of other records, since an
// `unordered_map` does not move its elements when it rehashes; erasing this record ends it.
AssetRecord* AssetInfos::get_mut(UntypedAssetId id) {
  auto it = records.find(id);
  return it == records.end() ? nullptr : &it->second;
}

// Handles one queued drop of an asset's last strong handle. Returns false if the record is unknown
// or the asset has gained a new handle since.
bool AssetInfos::process_handle_drop(UntypedAssetId id) {
  auto it = records.find(id);
  if (it == records.end()) return false;
  // Example: the last handle goes, and a request makes a new one before the drop is processed, so
  // the count is 1. That drop lowers it to 0 and the record stays; the new handle's own drop then
  // removes it.
  if (it->second.drops_to_skip > 0) {
    it->second.drops_to_skip -= 1;
    return false;
  }
  // Destroying the stored task cancels a load still under way for this asset.
  load_tasks.erase(id);
  // Moved out before the erase, because `path` and the read dependencies are still needed below.
  AssetRecord record = std::move(it->second);
  records.erase(it);
  if (!record.path) return true;
  const AssetPath& path = *record.path;
  if (watch_changes) {
    for (const auto& [read_path, hash] : record.read_dependencies) {
      auto dependants = dependants_by_read_path.find(read_path);
      if (dependants != dependants_by_read_path.end()) dependants->second.erase(path);
      // Comes after the erase above, as a path with dependants left counts as used. If the asset
      // read its own file, `ids_by_path` still lists it, and the last call below decides.
      forget_spelling_if_unused(read_path);
    }
    if (path.label()) {
      AssetPath base = path.without_label();
      auto labels = live_labels.find(base);
      if (labels != live_labels.end()) {
        labels->second.erase(std::string(*path.label()));
        // An empty label set must go, since `forget_spelling_if_unused` takes the mere presence of
        // the entry as use.
        if (labels->second.empty()) live_labels.erase(labels);
      }
    }
  }
  auto by_type = ids_by_path.find(path);
  if (by_type != ids_by_path.end()) {
    by_type->second.erase(id.type_id);
    // Assets of other types at the same path keep the entry alive.
    if (by_type->second.empty()) ids_by_path.erase(by_type);
  }
  // Last on purpose: before the label and index entries are gone, the path would still look used.
  if (watch_changes) forget_spelling_if_unused(path);
  return true;
}

// Files the path, without its label, under its normal form, so different spellings of one file
// meet in one set.
void AssetInfos::note_spelling(const AssetPath& path) {
  AssetPath base = path.without_label().clone_shared();
  spellings[path::normal_path(base)].insert(std::move(base));
}

void AssetInfos::forget_spelling_if_unused(const AssetPath& path) {
  const AssetPath base = path.without_label();
  if (ids_by_path.contains(base) || live_labels.contains(base)) return;
  // A set of dependants emptied by drops stays in the map, so its size is checked and not just its
  // presence.
  if (auto read = dependants_by_read_path.find(base); read != dependants_by_read_path.end() && !read->second.empty())
    return;
  auto known = spellings.find(path::normal_path(base));
  if (known == spellings.end()) return;
  known->second.erase(base);
  if (known->second.empty()) spellings.erase(known);
}

// The path asked for comes first, even if no record uses it, and is not repeated. If "r/a.note"
// and "./r/a.note" are noted, asking for "r/a.note" gives that one and then "./r/a.note".
std::vector<AssetPath> AssetInfos::spellings_of(const AssetPath& path) const {
  std::vector<AssetPath> out{path.without_label()};
  auto known = spellings.find(path::normal_path(out.front()));
  if (known == spellings.end()) return out;
  for (const AssetPath& spelling : known->second) {
    if (!(spelling == out.front())) out.push_back(spelling);
  }
  return out;
}

// Applies a successful load: sorts the dependencies by their present state, registers this asset
// with the unfinished ones, stores the states and then tells its own dependants. The record must
// exist, whereas `apply_load_failure` ignores an unknown id.
void AssetInfos::apply_loaded_asset(UntypedAssetId id, IdSet dependencies,
                                    std::unordered_map<AssetPath, ContentHash> read_dependencies,
                                    const ResultSender& sender) {
  // Each dependency starts as pending and leaves the set when found Loaded or Failed. An unknown
  // one stays in both sets, which keeps both statuses from becoming Loaded.
  IdSet pending = dependencies;
  IdSet pending_tree = dependencies;
  IdSet failed, failed_tree;
  SharedLoadError first_error, first_tree_error;
  for (const UntypedAssetId& dep : dependencies) {
    AssetRecord* d = get_mut(dep);
    if (!d) {
      QUORVEL_WARN(kTarget, "Dependency ", dep.debug_format(), " from asset ", id.debug_format(),
                   " is unknown. This asset's dependency load status will not switch to 'Loaded' until the unknown "
                   "dependency is loaded.");
      continue;
    }
    // The tree and the asset itself are judged apart. A dependency that is Loaded while its own
    // dependency still loads leaves `pending` but stays in `pending_tree`, and this asset waits on
    // its tree alone.
    switch (d->recursive_deps_status.kind) {
      case LoadStateKind::NotLoaded:
      case LoadStateKind::Loading: d->waiting_on_recursive_load.insert(id); break;
      case LoadStateKind::Loaded: pending_tree.erase(dep); break;
      case LoadStateKind::Failed:
        // Keeps the first error met. The set has no fixed order, so which of several errors that
        // is may vary.
        if (!first_tree_error) first_tree_error = d->recursive_deps_status.error;
        failed_tree.insert(dep);
        pending_tree.erase(dep);
        break;
    }
    switch (d->load_state.kind) {
      case LoadStateKind::NotLoaded:
      case LoadStateKind::Loading: d->waiting_on_load.insert(id); break;
      case LoadStateKind::Loaded: pending.erase(dep); break;
      case LoadStateKind::Failed:
        if (!first_error) first_error = d->load_state.error;
        failed.insert(dep);
        pending.erase(dep);
        break;
    }
  }
  // A failure outranks pending work: with one dependency Loaded, one Loading and one Failed, the
  // status is Failed.
  DependencyLoadStatus deps_status = !failed.empty()   ? DependencyLoadStatus::failed(first_error)
                                     : pending.empty() ? DependencyLoadStatus::loaded()
                                                       : DependencyLoadStatus::loading();
  RecursiveDependencyLoadStatus tree_status;
  // An asset without dependencies passes here at once and sends its event in this same call.
  if (pending_tree.empty() && failed_tree.empty()) {
    tree_status = RecursiveDependencyLoadStatus::loaded();
    if (!sender.send(loader::LoadResultEvent::all_dependencies_loaded(id))) {
      quorvel_utils::panic(quorvel_utils::unwrap_err_text("SendError { .. }"));
    }
  } else if (!failed_tree.empty()) {
    tree_status = RecursiveDependencyLoadStatus::failed(first_tree_error);
  } else {
    tree_status = RecursiveDependencyLoadStatus::loading();
  }

  AssetRecord* record = get_mut(id);
  if (!record) quorvel_utils::panic("Asset info should always exist at this point");
  if (watch_changes && record->path) {
    // The reverse index leads from a file that was read to the assets whose loads read it, so a
    // change to that file can reach them.
    for (const auto& [read_path, hash] : read_dependencies) {
      dependants_by_read_path[read_path].insert(*record->path);
      note_spelling(read_path);
    }
  }
  record->loading_deps = std::move(pending);
  record->failed_deps = std::move(failed);
  record->loading_recursive_deps = std::move(pending_tree);
  record->failed_recursive_deps = std::move(failed_tree);
  record->load_state = AssetLoadState::loaded();
  record->deps_status = deps_status;
  record->recursive_deps_status = tree_status;
  // A real result ends any labelled hold, so a later release finds nothing to restore.
  record->held.reset();
  if (watch_changes) record->read_dependencies = std::move(read_dependencies);
  // Runs after the states and sets are stored, because it reads them from the record.
  settle_waiting(id, sender);
}

// The asset's own failure counts for all three states, which share one error object with the
// dependants it reaches.
void AssetInfos::apply_load_failure(UntypedAssetId id, const AssetLoadError& error) {
  AssetRecord* record = get_mut(id);
  if (!record) return;
  SharedLoadError shared = std::make_shared<const AssetLoadError>(error);
  record->load_state = AssetLoadState::failed(shared);
  record->deps_status = DependencyLoadStatus::failed(shared);
  record->recursive_deps_status = RecursiveDependencyLoadStatus::failed(shared);
  record->held.reset();
  settle_failed(id);
}

namespace {

// Visits each dependant that `settled` settles, then those waiting on it in turn, while `visit`
// (the settled id and the dependant's record) says the dependant settled too. An explicit stack:
// a dependency chain may be as long as memory allows.
template <class Visit>
void walk_dependants(AssetInfos& infos, UntypedAssetId settled, const IdSet& dependants, Visit visit) {
  std::vector<std::pair<UntypedAssetId, UntypedAssetId>> stack;
  // Each entry pairs the asset that settled with one that waits on it, as `visit` must know which
  // id to strike from the dependant's sets.
  for (const UntypedAssetId& d : dependants) stack.emplace_back(settled, d);
  while (!stack.empty()) {
    // The pair is copied, since `pop_back` destroys the element.
    auto [done, dependant] = stack.back();
    stack.pop_back();
    AssetRecord* w = infos.get_mut(dependant);
    // Where `visit` says no, the walk stops and that dependant's own waiting set is left for a
    // later one.
    if (!w || !visit(done, dependant, *w)) continue;
    // Taking the set away also ends the walk on cycles: a second visit to the same record finds
    // nobody left to push.
    IdSet next = std::move(w->waiting_on_recursive_load);
    w->waiting_on_recursive_load.clear();
    for (const UntypedAssetId& x : next) stack.emplace_back(dependant, x);
  }
}

}  // namespace

// Example: C needs B and B needs A. When A's tree loads, A leaves B's set, which is now empty, so
// B becomes Loaded; B is then struck from C's set in the same way.
void AssetInfos::notify_recursive_loaded(UntypedAssetId child, const IdSet& dependants, const ResultSender& sender) {
  walk_dependants(*this, child, dependants, [&](UntypedAssetId loaded, UntypedAssetId dependant, AssetRecord& w) {
    w.loading_recursive_deps.erase(loaded);
    // One dependency still loading, or one failed, keeps the status from Loaded and stops the walk
    // at this dependant.
    if (!w.loading_recursive_deps.empty() || !w.failed_recursive_deps.empty()) return false;
    w.recursive_deps_status = RecursiveDependencyLoadStatus::loaded();
    // A dependant that is itself not Loaded, such as one under a labelled hold, gets the status
    // without the event.
    if (w.load_state.is_loaded() && !sender.send(loader::LoadResultEvent::all_dependencies_loaded(dependant))) {
      quorvel_utils::panic(quorvel_utils::unwrap_err_text("SendError { .. }"));
    }
    return true;
  });
}

// Returns true for each dependant, so a failure climbs the whole chain even past assets with other
// dependencies still loading.
void AssetInfos::notify_recursive_failed(UntypedAssetId child, const IdSet& dependants, const SharedLoadError& error) {
  walk_dependants(*this, child, dependants, [&](UntypedAssetId failed, UntypedAssetId, AssetRecord& w) {
    w.loading_recursive_deps.erase(failed);
    w.failed_recursive_deps.insert(failed);
    // Here the newest error replaces an earlier one, unlike the direct status in `settle_failed`,
    // which keeps the first.
    w.recursive_deps_status = RecursiveDependencyLoadStatus::failed(error);
    return true;
  });
}

std::vector<UntypedHandle> AssetInfos::live_handles_at(const AssetPath& path) const {
  std::vector<UntypedHandle> out;
  auto by_type = ids_by_path.find(path);
  if (by_type == ids_by_path.end()) return out;
  for (const auto& [type, id] : by_type->second) {
    const AssetRecord* record = get(id);
    if (!record) continue;
    // A record whose last handle is gone but whose drop is not processed yet cannot be locked, and
    // is left out.
    if (handle::StrongRef strong = record->handle_ref.lock()) out.emplace_back(std::move(strong));
  }
  return out;
}

// A file may have no handle of its own while one of its labelled assets is in use; reloading the
// file is what refreshes that asset, so live labels count too.
bool AssetInfos::path_needs_reload(const AssetPath& path) const {
  if (!live_handles_at(path).empty()) return true;
  auto labels = live_labels.find(path);
  return labels != live_labels.end() && !labels->second.empty();
}

// An unknown id reads as NotLoaded, just like a record whose load was not requested; `get` tells
// the two apart.
AssetLoadState AssetInfos::load_state_of(UntypedAssetId id) const {
  const AssetRecord* record = get(id);
  return record ? record->load_state : AssetLoadState::not_loaded();
}
DependencyLoadStatus AssetInfos::deps_status_of(UntypedAssetId id) const {
  const AssetRecord* record = get(id);
  return record ? record->deps_status : DependencyLoadStatus::not_loaded();
}
RecursiveDependencyLoadStatus AssetInfos::recursive_deps_status_of(UntypedAssetId id) const {
  const AssetRecord* record = get(id);
  return record ? record->recursive_deps_status : RecursiveDependencyLoadStatus::not_loaded();
}

}  // namespace quorvel_asset::server::info
