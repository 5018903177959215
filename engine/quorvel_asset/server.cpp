/*
 * Runs asset loads. A request gets or creates a handle under the infos lock and starts a task on
 * the IO pool, which reads the file, picks a loader and sends the outcome through `result_sender`,
 * stamped with the load's ticket. Tasks hold a copy of `AssetServer`, whose copies share one
 * `ServerData`. The infos and the loaders have a mutex each, and neither is held while a file is
 * read or a loader runs. Folder loads and reloads also go through `perform_load`, and
 * `LoadContext` gathers the sub-assets and dependencies that a loader reports.
 */
#include "quorvel_asset/server.hpp"

#include <algorithm>
#include <mutex>

#include "quorvel_asset/detail/server_data.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_asset::server {

namespace {

constexpr std::string_view kTarget = "quorvel_asset::server";

using info::AssetInfos;
using info::HandleRequestMode;
using loader::LoadResultEvent;
using Reader = io::source::Reader;

// A null flag means the load cannot be cancelled, as for reloads and `load_untyped_async`.
bool is_cancelled(const std::atomic<bool>* cancelled) {
  return cancelled && cancelled->load(std::memory_order_acquire);
}

// A closed channel stops the program, because without the event nothing here would settle the
// asset's record.
void send_result(const detail::ServerData& data, LoadResultEvent event) {
  if (!data.result_sender.send(std::move(event))) {
    quorvel_utils::panic(quorvel_utils::unwrap_err_text("SendError { .. }"));
  }
}

// Taken before a load reads anything, so a larger ticket has read no older file.
std::uint64_t take_ticket(const detail::ServerData& data) {
  // `fetch_add` returns the count before the increment, so a counter at 4 hands out ticket 5. The
  // increment is atomic, so loads starting together get different tickets.
  return data.load_tickets.fetch_add(1, std::memory_order_relaxed) + 1;
}

const quorvel_tasks::usages::TaskPool& io_pool() { return quorvel_tasks::usages::IoTaskPool::get(); }

// What `prepare_load` hands to `perform_load`: the settings, the loader that understands them, and
// the asset's bytes, opened but not yet read.
struct Prepared {
  std::unique_ptr<meta::DynAssetMeta> meta;
  SharedLoader loader;
  std::unique_ptr<Reader> reader;
};

}  // namespace

AssetServer::AssetServer(AssetSources sources, AssetReadMode mode, MetaFileCheck meta_check, bool watch_changes)
    : data_(std::make_shared<detail::ServerData>()) {
  // No lock is needed, since nobody shares `data_` yet. Loads later read `sources`, `mode` and
  // `meta_check` without a lock, so these must not change once the server is in use.
  data_->sources = std::move(sources);
  data_->mode = mode;
  data_->meta_check = std::move(meta_check);
  data_->infos.watch_changes = watch_changes;
}

AssetReadMode AssetServer::read_mode() const { return data_->mode; }

// The returned lock is exclusive and belongs to the caller, who has to keep it for as long as the
// reference from `infos_locked` is used. Calling a server method that locks the infos itself would
// deadlock meanwhile.
std::unique_lock<std::shared_mutex> AssetServer::lock_infos() const {
  return std::unique_lock<std::shared_mutex>(data_->infos_mutex);
}
info::AssetInfos& AssetServer::infos_locked() const { return data_->infos; }

void AssetServer::register_loader(SharedLoader loader) const {
  std::unique_lock lock(data_->loaders_mutex);
  data_->loaders.register_loader(std::move(loader));
}

void AssetServer::preregister_loader(std::string loader_type_name, TypeId asset_type_id, std::string asset_type_name,
                                     std::vector<std::string> extensions) const {
  std::unique_lock lock(data_->loaders_mutex);
  data_->loaders.preregister(std::move(loader_type_name), asset_type_id, std::move(asset_type_name),
                             std::move(extensions));
}

void AssetServer::register_handle_provider(handle::HandleProvider provider) const {
  std::unique_lock lock(data_->infos_mutex);
  // Registering a type again replaces its provider.
  data_->infos.handle_providers.insert_or_assign(provider.type_id(), std::move(provider));
}

void AssetServer::register_event_senders(TypeId type_id, info::LoadedEventSender loaded,
                                         info::FailedEventSender failed) const {
  std::unique_lock lock(data_->infos_mutex);
  data_->infos.loaded_event_senders.insert_or_assign(type_id, loaded);
  data_->infos.failed_event_senders.insert_or_assign(type_id, failed);
}

bool AssetServer::has_event_senders(TypeId type_id) const {
  std::shared_lock lock(data_->infos_mutex);
  // Looking in one map is enough: `register_event_senders` fills both under a single lock.
  return data_->infos.loaded_event_senders.contains(type_id);
}

info::AssetLoadState AssetServer::load_state(UntypedAssetId id) const {
  std::shared_lock lock(data_->infos_mutex);
  return data_->infos.load_state_of(id);
}
info::DependencyLoadStatus AssetServer::dependency_load_state(UntypedAssetId id) const {
  std::shared_lock lock(data_->infos_mutex);
  return data_->infos.deps_status_of(id);
}
info::RecursiveDependencyLoadStatus AssetServer::recursive_dependency_load_state(UntypedAssetId id) const {
  std::shared_lock lock(data_->infos_mutex);
  return data_->infos.recursive_deps_status_of(id);
}
bool AssetServer::is_loaded_with_dependencies(UntypedAssetId id) const {
  std::shared_lock lock(data_->infos_mutex);
  // Both states are read under one lock, so they describe the same moment. Calling the two public
  // getters instead would let a change slip in between.
  return data_->infos.load_state_of(id).is_loaded() && data_->infos.recursive_deps_status_of(id).is_loaded();
}

// Looks only at handles already alive and starts no load. Several types can have handles at one
// path, hence the test by type.
std::optional<UntypedHandle> AssetServer::get_handle_untyped(const AssetPath& path, TypeId type_id) const {
  std::shared_lock lock(data_->infos_mutex);
  for (UntypedHandle& h : data_->infos.live_handles_at(path)) {
    if (h.type_id() == type_id) return std::move(h);
  }
  return std::nullopt;
}

namespace {
void remember_type_name(const detail::ServerData& data, TypeId type_id, const std::string& type_name) {
  std::lock_guard lock(data.type_names_mutex);
  // The first name recorded for a type stays. The name is kept only for the error text of a load
  // that finds no loader. Callers may hold the infos lock here, so the order is infos first, then
  // names.
  data.type_names.try_emplace(type_id, type_name);
}
}  // namespace

// Gets the handle and, if the record calls for it, starts the load, all under one exclusive lock.
// Two requests for the same path therefore cannot both find it unloaded and start it twice. A type
// without a handle provider stops the program.
UntypedHandle AssetServer::request(AssetPath path, TypeId type_id, const std::string& type_name,
                                   MetaTransform meta_transform) const {
  path = std::move(path).into_shared();
  std::unique_lock lock(data_->infos_mutex);
  auto result =
      data_->infos.get_or_create_path_handle(path, type_id, HandleRequestMode::LoadIfNeeded, std::move(meta_transform));
  if (result.is_err()) info::detail::panic_uninitialized_type(type_name);
  auto [handle, should_load] = std::move(result).unwrap();
  if (should_load) {
    remember_type_name(*data_, type_id, type_name);
    spawn_load_task(handle, std::move(path), data_->infos);
  }
  return handle;
}

UntypedHandle AssetServer::request_dependency(AssetPath path, TypeId type_id, const std::string& type_name,
                                              bool load_dependencies, MetaTransform meta_transform) const {
  path = std::move(path).into_shared();
  std::unique_lock lock(data_->infos_mutex);
  // With `NoLoad` the caller gets a handle to refer to the dependency by, and no load starts.
  HandleRequestMode mode = load_dependencies ? HandleRequestMode::LoadIfNeeded : HandleRequestMode::NoLoad;
  auto result = data_->infos.get_or_create_path_handle(path, type_id, mode, std::move(meta_transform));
  if (result.is_err()) info::detail::panic_uninitialized_type(type_name);
  auto [handle, should_load] = std::move(result).unwrap();
  if (should_load) {
    remember_type_name(*data_, type_id, type_name);
    spawn_load_task(handle, std::move(path), data_->infos);
  }
  return handle;
}

UntypedHandle AssetServer::labelled_handle(const AssetPath& path, TypeId type_id, const std::string& type_name) const {
  std::unique_lock lock(data_->infos_mutex);
  // `NoLoad`, because a labelled asset comes out of its file's load and has none of its own to
  // start here.
  auto result =
      data_->infos.get_or_create_path_handle(path.clone_shared(), type_id, HandleRequestMode::NoLoad, nullptr);
  if (result.is_err()) info::detail::panic_uninitialized_type(type_name);
  return std::move(result).unwrap().first;
}

// The caller holds the infos lock, as `load_tasks` is changed here. A new task that needs the
// infos waits until its entry is stored. The task owns a copy of the handle, which keeps the asset
// alive until `perform_load` swaps it for a weak one.
void AssetServer::spawn_load_task(const UntypedHandle& handle, AssetPath path, AssetInfos& infos) const {
  auto control = std::make_shared<info::LoadControl>();
  AssetServer server = *this;
  quorvel_tasks::task_pool::Task<void> task =
      io_pool().spawn([server, handle = handle, path = std::move(path), control]() mutable {
        server.run_request(std::move(handle), std::move(path), std::move(control));
      });
  infos.load_tasks.insert_or_assign(handle.id(), info::LoadTask(std::move(task), std::move(control)));
}

// Runs one requested load on a pool thread and logs its error. If the loader is only
// preregistered, `perform_load` returns at once with `park` filled, holding the slot to wait on
// and the handle, and nothing has been sent for the asset yet.
void AssetServer::run_request(UntypedHandle handle, AssetPath path, std::shared_ptr<info::LoadControl> control) const {
  std::optional<ParkedLoad> park;
  auto result = perform_load(std::move(handle), path.clone_shared(), false, nullptr, &control->cancelled, &park);
  if (park) {
    // Waiting for a preregistered loader holds no thread: the load runs again once it comes,
    // its handle kept strong meanwhile as a waiting load keeps it.
    control->park();
    AssetServer server = *this;
    std::optional<UntypedHandle> parked_handle = std::move(park->handle);
    if (!parked_handle) quorvel_utils::panic("a request's load has a handle");
    handle = std::move(*parked_handle);
    // The callback gets a copy of the handle, because `handle` is still needed below when the slot
    // turns out to be settled already. It moves the load to the IO pool instead of running it on
    // the thread that settles the slot.
    const bool parked = park->slot.when_settled([server, handle, path = path.clone_shared(), control]() mutable {
      io_pool()
          .spawn([server, handle = std::move(handle), path = std::move(path), control]() mutable {
            server.run_request(std::move(handle), std::move(path), control);
            control->unpark();
          })
          .detach();
    });
    // The slot settled between the check in `park_on` and this call, so no callback will come and
    // the load runs again here. `unpark` follows the rerun; should that park again, it calls
    // `park` before this `unpark`.
    if (!parked) {
      run_request(std::move(handle), std::move(path), control);
      control->unpark();
    }
    return;
  }
  if (result.is_err() && !is_cancelled(&control->cancelled)) QUORVEL_ERROR(kTarget, result.error().display_format());
}

void AssetServer::cancel_and_wait_for_loads() const {
  // A finishing load may start its dependencies' loads, so the drain repeats until none is left.
  for (;;) {
    std::unordered_map<UntypedAssetId, info::LoadTask> running;
    {
      std::unique_lock lock(data_->infos_mutex);
      // The map is swapped out so that the waiting below happens without the lock: a running load
      // may need the infos lock to finish. Tasks started meanwhile land in the emptied map and are
      // met in the next round.
      running.swap(data_->infos.load_tasks);
    }
    if (running.empty()) return;
    for (auto& [id, task] : running) task.cancel();
    {
      // Cancelled first, so a load woken without its loader ends quietly.
      std::shared_lock lock(data_->loaders_mutex);
      data_->loaders.close_pending();
    }
    for (auto& [id, task] : running) {
      // The panic of one load is logged and swallowed, so the remaining tasks are still waited
      // for.
      try {
        task.wait();
      } catch (...) {
        QUORVEL_ERROR(kTarget, "a load stopped by a panic while the server shut down");
      }
    }
  }
}

Handle<folder::LoadedFolder> AssetServer::load_folder(std::string_view path_text) const {
  AssetPath path = AssetPath::parse(path_text).into_shared();
  UntypedHandle handle;
  {
    // The lock covers only the lookup and ends with this block, before the walk is started.
    std::unique_lock lock(data_->infos_mutex);
    auto result = data_->infos.get_or_create_path_handle(
        path, quorvel_ecs::component::type_id_of<folder::LoadedFolder>(), HandleRequestMode::LoadIfNeeded, nullptr);
    if (result.is_err()) info::detail::panic_uninitialized_type(quorvel_utils::type_path<folder::LoadedFolder>());
    auto [h, should_load] = std::move(result).unwrap();
    handle = std::move(h);
    // The folder is already loading or loaded, so its handle is shared and no second walk starts.
    if (!should_load) return handle.typed_unchecked<folder::LoadedFolder>();
  }
  // The walk gets only the id and so does not keep the folder asset alive; the returned handle
  // does that for the caller.
  start_folder_load(handle.id(), std::move(path));
  return handle.typed_unchecked<folder::LoadedFolder>();
}

// ---- the load ----

namespace {

// A pending slot not settled yet, when the caller can park: the load stops here and is run
// again once the slot settles.
bool park_on(const LoaderSlot& slot, std::optional<LoaderSlot>* park) {
  // Without `park` the caller cannot come back later, so it goes on to `slot->get()` even if the
  // slot is pending.
  if (!park || slot.is_settled()) return false;
  *park = slot;
  return true;
}

// Opens the asset and chooses its loader and settings. The asset is opened before its meta file is
// looked at, so a missing asset is reported as such even where a meta file exists. A meta file
// decides the loader by name; without one, the loader is found by asset type and path and brings
// its default settings. When `park` comes back filled, the returned error is only a filler and the
// caller must not report it.
quorvel_utils::Result<Prepared, AssetLoadError> prepare_load(const AssetServer& server, const detail::ServerData& data,
                                                             const AssetPath& path, std::optional<TypeId> type_id,
                                                             std::optional<LoaderSlot>* park) {
  auto source = data.sources.get(path.source());
  if (source.is_err()) return quorvel_utils::Err(AssetLoadError(source.error()));
  const io::source::AssetReader* reader = source.value()->reader.get();
  // Processed mode reads through the source's second reader, and a source without one fails here
  // instead of falling back to the unprocessed files.
  if (data.mode == AssetReadMode::Processed) {
    reader = source.value()->processed_reader.get();
    if (!reader) {
      return quorvel_utils::Err(AssetLoadError(error::MissingProcessedAssetReaderError{path.source().clone_shared()}));
    }
  }
  std::filesystem::path file(std::string(path.path()));
  auto opened = reader->read(file).wait();
  if (opened.is_err()) return quorvel_utils::Err(AssetLoadError(opened.error()));
  std::unique_ptr<Reader> bytes = std::move(opened).unwrap();

  if (data.meta_check.should_check(path)) {
    auto meta_bytes = reader->read_meta_bytes(file).wait();
    if (meta_bytes.is_ok()) {
      const std::vector<std::uint8_t>& raw = meta_bytes.value();
      // Read in two steps: the minimal form yields the loader's name, and only that loader can
      // then read the whole meta with its own settings type.
      auto minimal = meta::read_meta_minimal(raw);
      if (minimal.is_err()) {
        return quorvel_utils::Err(AssetLoadError(AssetLoadError::DeserializeMeta{
            path.clone_shared(), std::make_shared<const meta::DeserializeMetaError>(minimal.error())}));
      }
      const meta::AssetActionMinimal& action = minimal.value().asset;
      if (std::holds_alternative<meta::AssetActionMinimal::Process>(action.value)) {
        return quorvel_utils::Err(AssetLoadError(AssetLoadError::CannotLoadProcessedAsset{path.clone_shared()}));
      }
      if (std::holds_alternative<meta::AssetActionMinimal::Ignore>(action.value)) {
        return quorvel_utils::Err(AssetLoadError(AssetLoadError::CannotLoadIgnoredAsset{path.clone_shared()}));
      }
      std::string loader_name = std::get<meta::AssetActionMinimal::Load>(action.value).loader;
      std::optional<LoaderSlot> slot;
      {
        // The lock covers the lookup alone and the slot is copied out. `register_loader` takes
        // this mutex exclusively, so a load that held it while its slot is pending would keep out
        // the very loader it waits for.
        std::shared_lock lock(data.loaders_mutex);
        slot = data.loaders.find_by_type_name(loader_name);
      }
      if (slot && park_on(*slot, park)) return quorvel_utils::Err(AssetLoadError(AssetLoadError::AssetMetaReadError{}));
      std::optional<SharedLoader> loader = slot ? slot->get() : std::nullopt;
      // A loader named in the meta but not found is an error. There is no second try by type or
      // extension, since the settings in the meta belong to the named loader.
      if (!loader) {
        return quorvel_utils::Err(AssetLoadError(error::MissingAssetLoaderForTypeNameError{loader_name}));
      }
      auto full = (*loader)->deserialize_meta(raw);
      if (full.is_err()) {
        return quorvel_utils::Err(AssetLoadError(AssetLoadError::DeserializeMeta{
            path.clone_shared(), std::make_shared<const meta::DeserializeMetaError>(full.error())}));
      }
      return Prepared{std::move(full).unwrap(), std::move(*loader), std::move(bytes)};
    }
    // A meta file that does not exist is normal and leads to the lookup below. One that exists but
    // cannot be read fails the load, so its settings are not silently replaced by defaults.
    if (!meta_bytes.error().is_not_found()) return quorvel_utils::Err(AssetLoadError(meta_bytes.error()));
  }

  std::optional<LoaderSlot> slot;
  {
    std::shared_lock lock(data.loaders_mutex);
    slot = data.loaders.find(type_id, path);
  }
  if (slot && park_on(*slot, park)) return quorvel_utils::Err(AssetLoadError(AssetLoadError::AssetMetaReadError{}));
  std::optional<SharedLoader> loader = slot ? slot->get() : std::nullopt;
  if (!loader) {
    AssetLoadError::MissingAssetLoader missing{std::nullopt, type_id, std::nullopt, path.display_format(), {}};
    // With a label, `type_id` is the type of the labelled part and not of the file, so the type's
    // name is added only for unlabelled paths.
    if (type_id && !path.label()) {
      std::lock_guard lock(data.type_names_mutex);
      if (auto name = data.type_names.find(*type_id); name != data.type_names.end())
        missing.unlabelled_type = name->second;
    }
    return quorvel_utils::Err(AssetLoadError(std::move(missing)));
  }
  (void)server;
  return Prepared{(*loader)->default_meta(), std::move(*loader), std::move(bytes)};
}

}  // namespace

// Performs a load from start to end on the calling thread. With a handle, the outcome is reported
// for that handle's asset; without one, the handle is created once the loader, and so the type, is
// known. `force` loads even if the record needs no load. `cancelled` may be null and is checked
// between the steps, so a running loader is not interrupted. With `park` given, a pending loader
// makes the call return early instead. Errors are returned, and also sent where a record would
// otherwise stay loading.
quorvel_utils::Result<UntypedHandle, AssetLoadError> AssetServer::perform_load(std::optional<UntypedHandle> handle,
                                                                               AssetPath path, bool force,
                                                                               MetaTransform meta_transform,
                                                                               const std::atomic<bool>* cancelled,
                                                                               std::optional<ParkedLoad>* park) const {
  const detail::ServerData& data = *data_;
  std::optional<TypeId> type_id;
  if (handle) type_id = handle->type_id();
  path = std::move(path).into_shared();
  const std::uint64_t ticket = take_ticket(data);

  std::optional<LoaderSlot> slot;
  auto prepared = prepare_load(*this, data, path, type_id, park ? &slot : nullptr);
  // Tested before the error, as a parked load has not failed and sends nothing. The handle goes
  // back to the caller still as it came, so the asset stays alive during the wait.
  if (slot) {
    *park = ParkedLoad{std::move(*slot), std::move(handle)};
    return quorvel_utils::Err(prepared.error());
  }
  if (prepared.is_err()) {
    // Without a handle no record is loading yet, and the returned error is all there is to report.
    if (handle && !is_cancelled(cancelled)) {
      send_result(data, LoadResultEvent::failed(handle->id(), path.clone_shared(), prepared.error(), ticket));
    }
    return quorvel_utils::Err(prepared.error());
  }
  Prepared p = std::move(prepared).unwrap();
  // The request's changes to the settings go on top of those from the meta file or the loader's
  // defaults. This has to happen while the handle is still strong, since the transform is reached
  // through its strong reference.
  if (handle && handle->is_strong() && handle->strong_ref()->meta_transform) {
    (*handle->strong_ref()->meta_transform)(*p.meta);
  }
  // From here the load no longer keeps its asset alive.
  if (handle) handle = handle->clone_weak();
  // A cancelled load sends nothing; the request task does not log the value it returns.
  if (is_cancelled(cancelled)) return quorvel_utils::Err(AssetLoadError(AssetLoadError::AssetMetaReadError{}));

  const TypeId loader_type = p.loader->asset_type_id();
  std::optional<UntypedHandle> requested;
  bool should_load = true;
  if (handle) {
    requested = *handle;
  } else {
    std::unique_lock lock(data_->infos_mutex);
    // For a path with a label, the loader's type is that of the file, not of the part asked for,
    // so the lookup goes without a type. If that yields no handle, `requested` stays empty and the
    // labelled part's own handle becomes the result later.
    std::optional<TypeId> by_type = path.label() ? std::nullopt : std::optional<TypeId>(loader_type);
    auto result =
        data_->infos.get_or_create_path_handle(path, by_type, HandleRequestMode::LoadIfNeeded, meta_transform);
    if (result.is_ok()) {
      auto [h, load] = std::move(result).unwrap();
      requested = std::move(h);
      should_load = load;
    } else if (result.error().kind == info::GetOrCreateHandleError::Kind::MissingHandleProvider) {
      info::detail::panic_uninitialized_type(p.loader->asset_type_name());
    }
  }
  if (requested) {
    // A labelled path is exempt here because its type is known only after the file has loaded; it
    // gets the same test below, against the sub-asset found.
    if (!path.label() && !(requested->type_id() == loader_type)) {
      QUORVEL_ERROR(kTarget, "Expected ", id::detail::type_id_text(requested->type_id()), ", got ",
                    id::detail::type_id_text(loader_type));
      AssetLoadError error(AssetLoadError::RequestedHandleTypeMismatch{
          path.clone_shared(), requested->type_id(), p.loader->asset_type_name(), p.loader->loader_type_name()});
      // The record would otherwise stay loading for ever.
      if (!is_cancelled(cancelled))
        send_result(data, LoadResultEvent::failed(requested->id(), path.clone_shared(), error, ticket));
      return quorvel_utils::Err(std::move(error));
    }
    // Someone else has loaded this asset or is loading it. Nothing is sent, and the caller shares
    // that handle.
    if (!should_load && !force) return std::move(*requested);
  }

  AssetPath base_path = path;
  UntypedHandle base_handle;
  if (path.label()) {
    // A label is loaded by loading its whole file, so from here on the file has its own handle,
    // `base_handle`, next to `requested` for the part. The hold is taken under this load's ticket,
    // and the cancelled path below has to release it with the same one.
    base_path = path.without_label().into_shared();
    std::unique_lock lock(data_->infos_mutex);
    base_handle =
        data_->infos.hold_for_labelled_load(base_path.clone_shared(), loader_type, p.loader->asset_type_name(), ticket);
  } else {
    base_handle = *requested;
  }

  LoadContext context(*this, base_path.clone_shared(), true, false);
  auto loaded = p.loader->load(*p.reader, std::move(p.meta), std::move(context));
  // The reader is closed as soon as the loader is done, before any result is sent.
  p.reader.reset();
  // A cancelled load sends nothing; the request task does not log the value it returns.
  if (is_cancelled(cancelled)) {
    // The hold would otherwise outlast the load that took it. Without a label there is no hold to
    // release.
    if (path.label()) release_labelled_hold(base_handle, base_path, ticket);
    return quorvel_utils::Err(AssetLoadError(AssetLoadError::AssetMetaReadError{}));
  }
  if (loaded.is_err()) {
    AssetLoadError error(
        error::AssetLoaderError{base_path.clone_shared(), p.loader->loader_type_name(), loaded.error()});
    send_result(data, LoadResultEvent::failed(base_handle.id(), path.clone_shared(), error, ticket));
    return quorvel_utils::Err(std::move(error));
  }
  LoadedAssetRecord record = std::move(loaded).unwrap();
  UntypedHandle result = base_handle;
  if (path.label()) {
    // `sub` points into `record`, so everything taken from it has to be read before `record` is
    // moved into `send_loaded_asset`. That is why the errors below are built first and `result`
    // copies the handle.
    const loader::SubAsset* sub = record.sub_asset(*path.label());
    if (!sub) {
      AssetLoadError error(
          AssetLoadError::MissingLabel{base_path.clone_shared(), std::string(*path.label()), record.labels()});
      // The file itself loaded: its asset completes, and the missing label fails its own record.
      send_loaded_asset(base_handle.id(), std::move(record), ticket);
      if (requested) send_result(data, LoadResultEvent::failed(requested->id(), path.clone_shared(), error, ticket));
      return quorvel_utils::Err(std::move(error));
    }
    if (requested && !(requested->type_id() == sub->handle.type_id())) {
      // As for a file of the wrong type: the request fails rather than load for ever.
      QUORVEL_ERROR(kTarget, "Expected ", id::detail::type_id_text(requested->type_id()), ", got ",
                    id::detail::type_id_text(sub->handle.type_id()));
      AssetLoadError error(AssetLoadError::RequestedHandleTypeMismatch{
          path.clone_shared(), requested->type_id(), sub->record.value->type_name(), p.loader->loader_type_name()});
      send_loaded_asset(base_handle.id(), std::move(record), ticket);
      send_result(data, LoadResultEvent::failed(requested->id(), path.clone_shared(), error, ticket));
      return quorvel_utils::Err(std::move(error));
    }
    result = sub->handle;
  } else if (requested) {
    result = *requested;
  }
  // Sends the file with all its labelled parts, even if only one of them was asked for.
  send_loaded_asset(base_handle.id(), std::move(record), ticket);
  return result;
}

// Ends the hold that a cancelled labelled load took on its file. The infos lock spans the release
// and the restart, so no request can come between them and start the same load again.
void AssetServer::release_labelled_hold(const UntypedHandle& base, const AssetPath& base_path,
                                        std::uint64_t ticket) const {
  std::unique_lock lock(data_->infos_mutex);
  // False means nobody waits for the file and there is nothing more to do.
  if (!data_->infos.release_labelled_hold(base.id(), ticket, data_->result_sender)) return;
  // A request met the hold and started nothing: it is started now.
  if (const info::AssetRecord* record = data_->infos.get(base.id())) {
    // The record refers to its handle weakly. If the last strong handle is gone by now, nobody
    // wants the file any more and no load is started.
    if (handle::StrongRef strong = record->handle_ref.lock()) {
      spawn_load_task(UntypedHandle(std::move(strong)), base_path.clone_shared(), data_->infos);
    }
  }
}

void AssetServer::send_loaded_asset(UntypedAssetId id, LoadedAssetRecord record, std::uint64_t ticket) const {
  std::vector<loader::SubAsset> subs = std::move(record.labelled_sub_assets);
  record.labelled_sub_assets.clear();
  for (loader::SubAsset& sub : subs) {
    UntypedAssetId sub_id = sub.handle.id();
    // Goes depth first, so each part is sent before the asset it belongs to: a file with parts A
    // and B, where A holds C, sends C, A, B and then the file. All carry the same ticket, as they
    // stem from one read.
    send_loaded_asset(sub_id, std::move(sub.record), ticket);
  }
  send_result(*data_, LoadResultEvent::loaded(id, std::move(record), ticket));
}

// Returns only when the load is over, so it belongs on a pool thread. Errors are the caller's to
// log. With no `park`, it cannot step aside for a pending loader.
quorvel_utils::Result<UntypedHandle, AssetLoadError> AssetServer::load_untyped_async(AssetPath path) const {
  return perform_load(std::nullopt, std::move(path), false, nullptr, nullptr);
}

void AssetServer::log_settings_mismatch(const std::string& settings_name) {
  QUORVEL_ERROR("quorvel_asset::meta", "Configured settings type ", settings_name,
                " does not match AssetLoader settings type");
}

// ---- folders and reloads ----

namespace {

using FileLoad = io::source::Pending<quorvel_utils::Result<UntypedHandle, AssetLoadError>>;
// One entry of a folder walk in listing order: a file's load, or the reader error that ended
// the walk there.
using WalkItem = std::variant<FileLoad, AssetLoadError>;

// One folder being walked: its listing, read whole and closed before anything inside it is
// walked, so a walk holds one listing open however deep it goes.
struct WalkFrame {
  std::filesystem::path folder;
  // Tells whether two paths lead to the same folder. Empty if the reader cannot say, and such a
  // folder is never taken for a loop.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  std::vector<std::filesystem::path> entries;
  // The entry to walk next; the folder is finished when this equals the number of entries.
  std::size_t next = 0;
};

// `identity` is the folder's, as the reader gives it.
quorvel_utils::Result<WalkFrame, AssetLoadError> open_walk_frame(
    const io::source::AssetReader& reader, std::filesystem::path folder,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity) {
  auto listing = reader.read_directory(folder).wait();
  if (listing.is_err()) return quorvel_utils::Err(AssetLoadError(listing.error()));
  WalkFrame frame;
  frame.identity = identity;
  frame.folder = std::move(folder);
  // The stream ends with this function, so the listing is closed before the caller descends into
  // an entry.
  std::unique_ptr<io::source::PathStream> stream = std::move(listing).unwrap();
  while (std::optional<std::filesystem::path> entry = stream->next()) frame.entries.push_back(std::move(*entry));
  return frame;
}

// For log messages only: the conversion may change a name that is not UTF-8, so the result must
// not be used to open a file.
std::string shown(const std::filesystem::path& path) { return path::lossy_utf8(path.generic_string()); }

// Depth first, in listing order, with a stack of its own (no recursion: folders nest deeper
// than a thread's stack). The files' loads start at once and run side by side on the IO pool;
// their results are taken in walk order afterwards.
bool walk_folder(const io::source::AssetSourceId& source, const std::filesystem::path& folder,
                 const io::source::AssetReader& reader, const AssetServer& server, std::vector<WalkItem>& items) {
  // An error ends the walk and becomes the last item, behind the loads started before it. The
  // reader of `items` therefore meets it in its place in the listing.
  auto is_dir = reader.is_directory(folder).wait();
  if (is_dir.is_err()) {
    items.emplace_back(AssetLoadError(is_dir.error()));
    return false;
  }
  if (!is_dir.value()) {
    // A file gives an empty folder; nothing at all is a folder that is not there.
    auto opened = reader.read(folder).wait();
    // Only "not found" counts here. Any other outcome of the read is taken to mean that something
    // exists at the path, and the item list stays empty.
    if (opened.is_err() && opened.error().is_not_found()) {
      items.emplace_back(AssetLoadError(opened.error()));
      return false;
    }
    return true;
  }
  std::vector<WalkFrame> stack;
  auto root = open_walk_frame(reader, folder, reader.folder_identity(folder));
  if (root.is_err()) {
    items.emplace_back(root.error());
    return false;
  }
  stack.push_back(std::move(root).unwrap());
  while (!stack.empty()) {
    if (stack.back().next == stack.back().entries.size()) {
      stack.pop_back();
      continue;
    }
    // The entry is moved out and `next` advanced at once, because a `push_back` below may
    // reallocate the stack and invalidate references into it.
    const std::filesystem::path entry = std::move(stack.back().entries[stack.back().next++]);
    auto entry_is_dir = reader.is_directory(entry).wait();
    if (entry_is_dir.is_err()) {
      items.emplace_back(AssetLoadError(entry_is_dir.error()));
      return false;
    }
    if (entry_is_dir.value()) {
      // A link back to a folder the walk is inside of: its paths never end, and the shorter ones
      // already hold everything in it.
      const auto identity = reader.folder_identity(entry);
      // Only folders still on the stack are compared, that is, those the entry lies in. With
      // "a/link" leading back to "a", the stack holds "a" and the link is skipped. A folder
      // reached twice by separate branches is walked twice.
      const auto same = std::find_if(stack.begin(), stack.end(),
                                     [&](const WalkFrame& f) { return identity && f.identity == identity; });
      if (same != stack.end()) {
        QUORVEL_WARN(kTarget, "Skipping ", shown(entry), " in a folder load of ", shown(folder),
                     ": it leads back to ", shown(same->folder));
        continue;
      }
      auto inner = open_walk_frame(reader, entry, identity);
      if (inner.is_err()) {
        items.emplace_back(inner.error());
        return false;
      }
      stack.push_back(std::move(inner).unwrap());
      continue;
    }
    const std::string text = entry.generic_string();
    // If the conversion changes the text, the name was not UTF-8, and an asset path made from the
    // changed text would no longer name the file.
    if (path::lossy_utf8(text) != text) {
      QUORVEL_WARN(kTarget, "Skipping ", shown(entry), " in a folder load of ", shown(folder),
                   ": its name is not UTF-8");
      continue;
    }
    // A listed name is a file's name whole: a '#' or "://" in it starts no label or source.
    AssetPath file(source.clone_shared(), path::SharedText::shared(text));
    // The task owns copies of the server and the path, as it may run long after this round of the
    // loop.
    items.emplace_back(FileLoad::on_io_pool(
        [server, file = std::move(file)] { return server.load_untyped_async(file.clone_shared()); }));
  }
  return true;
}

quorvel_utils::Result<void, AssetLoadError> load_folder_entries(const io::source::AssetSourceId& source,
                                                                const std::filesystem::path& folder,
                                                                const io::source::AssetReader& reader,
                                                                const AssetServer& server,
                                                                std::vector<UntypedHandle>& handles) {
  // The walk is finished before the first result is taken, so all files are already queued on the
  // pool while this thread waits for them one by one.
  std::vector<WalkItem> items;
  walk_folder(source, folder, reader, server, items);
  for (WalkItem& item : items) {
    // Items are taken in walk order, so the failure of an earlier file is reported ahead of the
    // error that ended the walk.
    if (AssetLoadError* walk_error = std::get_if<AssetLoadError>(&item)) return quorvel_utils::Err(*walk_error);
    // Waiting runs a load here that no pool thread has started yet.
    auto loaded = std::move(std::get<FileLoad>(item)).wait();
    if (loaded.is_ok()) {
      handles.push_back(std::move(loaded).unwrap());
      continue;
    }
    const AssetLoadError& error = loaded.error();
    // A file that no loader handles is passed over, so a folder may hold other files beside its
    // assets. Any other error fails the whole folder.
    if (error.is<error::MissingAssetLoaderForExtensionError>() ||
        error.is<error::MissingAssetLoaderForTypeNameError>() || error.is<AssetLoadError::MissingAssetLoader>()) {
      continue;
    }
    return quorvel_utils::Err(error);
  }
  return {};
}

}  // namespace

void AssetServer::start_folder_load(UntypedAssetId folder_id, AssetPath folder_path) const {
  folder_path = std::move(folder_path).into_shared();
  AssetServer server = *this;
  io_pool()
      .spawn([server, folder_id, folder_path = std::move(folder_path)]() mutable {
        const detail::ServerData& data = server.data();
        // Taken before the folder is listed, as for a file load, so tickets of repeated walks
        // follow the order in which they began.
        const std::uint64_t ticket = take_ticket(data);
        // Every folder load ends with a result, so its record never stays loading.
        auto source = data.sources.get(folder_path.source());
        if (source.is_err()) {
          QUORVEL_ERROR(kTarget, "Failed to load ", folder_path.display_format(), ". AssetSource ",
                        folder_path.source().debug_format(), " does not exist");
          send_result(data, LoadResultEvent::failed(folder_id, folder_path.clone_shared(),
                                                    AssetLoadError(source.error()), ticket));
          return;
        }
        const io::source::AssetReader* reader = source.value()->reader.get();
        if (data.mode == AssetReadMode::Processed) {
          reader = source.value()->processed_reader.get();
          if (!reader) {
            QUORVEL_ERROR(kTarget, "Failed to load ", folder_path.display_format(), ". AssetSource ",
                          folder_path.source().debug_format(), " does not have a processed AssetReader");
            AssetLoadError error(error::MissingProcessedAssetReaderError{folder_path.source().clone_shared()});
            send_result(data, LoadResultEvent::failed(folder_id, folder_path.clone_shared(), std::move(error), ticket));
            return;
          }
        }
        std::vector<UntypedHandle> handles;
        auto walked = load_folder_entries(folder_path.source(), std::filesystem::path(std::string(folder_path.path())),
                                          *reader, server, handles);
        if (walked.is_ok()) {
          LoadedAssetRecord record = LoadedAssetRecord::of(folder::LoadedFolder{});
          // The ids are gathered before the next line moves the handles away. As dependencies they
          // tie the folder's load state to its files, while the handles inside the folder asset
          // are for its users.
          for (const UntypedHandle& h : handles) record.dependencies.insert(h.id());
          record.value->downcast<folder::LoadedFolder>()->handles = std::move(handles);
          send_result(data, LoadResultEvent::loaded(folder_id, std::move(record), ticket));
        } else {
          QUORVEL_ERROR(kTarget, "Failed to load folder. ", walked.error().display_format());
          send_result(data, LoadResultEvent::failed(folder_id, std::move(folder_path), walked.error(), ticket));
        }
      })
      .detach();
}

// Returns at once; the work is done on the IO pool. Each live handle at the path is loaded again
// under its own id, so existing handles see the new value.
void AssetServer::reload(const AssetPath& path_in) const {
  AssetServer server = *this;
  io_pool()
      .spawn([server, path = path_in.clone_shared()] {
        const detail::ServerData& data = server.data();
        std::vector<UntypedHandle> handles;
        {
          std::shared_lock lock(data.infos_mutex);
          // The lock ends before the loads, because `perform_load` may take the same mutex
          // exclusively, for instance for a labelled path.
          handles = data.infos.live_handles_at(path);
        }
        bool reloaded = false;
        for (UntypedHandle& h : handles) {
          auto result = server.perform_load(std::move(h), path.clone_shared(), true, nullptr, nullptr);
          if (result.is_ok()) {
            reloaded = true;
          } else {
            QUORVEL_ERROR(kTarget, result.error().display_format());
          }
        }
        // Needed only if no handle could be reloaded. The path may still call for a load though it
        // has no live handle itself, which the infos decide below.
        if (reloaded) return;
        bool needed;
        {
          std::shared_lock lock(data.infos_mutex);
          needed = data.infos.path_needs_reload(path);
        }
        if (!needed) return;
        // Loads by path alone, with `force` set: the record may say that no load is needed, and
        // the load would then stop before running the loader.
        auto result = server.perform_load(std::nullopt, path.clone_shared(), true, nullptr, nullptr);
        if (result.is_err()) QUORVEL_ERROR(kTarget, result.error().display_format());
      })
      .detach();
}

// Lists the loaded folders that contain `changed`, nearest first, up to the source's root. It
// reads the infos without locking them, so the caller has to hold the infos lock.
std::vector<std::pair<UntypedAssetId, AssetPath>> AssetServer::folders_above(
    const std::filesystem::path& changed, const io::source::AssetSourceId& source) const {
  const AssetInfos& infos = data_->infos;
  std::vector<std::pair<UntypedAssetId, AssetPath>> out;
  std::filesystem::path current = changed;
  // Steps to the parent before looking, so `changed` itself is not considered. "a/b/c.png" visits
  // "a/b", "a" and then the empty path, which is the root of the source and ends the loop.
  while (current.has_relative_path() && current != current.parent_path()) {
    current = current.parent_path();
    const AssetPath folder(source.clone_shared(), path::SharedText::shared(current.generic_string()));
    // One folder may have been loaded under several spellings of its path. The result keeps the
    // spelling each handle was registered with.
    for (const AssetPath& spelling : infos.spellings_of(folder)) {
      for (UntypedHandle& h : infos.live_handles_at(spelling)) {
        // A folder's listing can only become a folder asset: another asset registered at the
        // folder's path (a typed load of it) would receive a LoadedFolder and stop the program.
        if (!(h.type_id() == quorvel_ecs::component::type_id_of<folder::LoadedFolder>())) continue;
        out.emplace_back(h.id(), spelling.clone_shared());
      }
    }
    if (current.empty()) break;
  }
  return out;
}

}  // namespace quorvel_asset::server

namespace quorvel_asset::loader {

// Null if the label is absent. The pointer leads into this record and is lost when the record is
// moved or its sub-assets change.
const SubAsset* LoadedAssetRecord::sub_asset(std::string_view label) const {
  for (const SubAsset& sub : labelled_sub_assets) {
    if (sub.label == label) return &sub;
  }
  return nullptr;
}

std::vector<std::string> LoadedAssetRecord::labels() const {
  std::vector<std::string> out;
  for (const SubAsset& sub : labelled_sub_assets) out.push_back(sub.label);
  // Sorted, so that the list in an error does not depend on the order in which the loader added
  // its assets.
  std::sort(out.begin(), out.end());
  return out;
}

// True for a label added during this load, and also for one with live handles from elsewhere, such
// as an earlier load of the file. The own index is asked first because it needs no lock.
bool LoadContext::has_labeled_asset(std::string_view label) const {
  if (labelled_index_.find(label) != labelled_index_.end()) return true;
  const AssetPath labelled = path_.with_label(path::SharedText::shared(label));
  std::shared_lock lock(server_->data_->infos_mutex);
  return !server_->data_->infos.live_handles_at(labelled).empty();
}

UntypedHandle LoadContext::add_loaded_labeled_record(std::string label, TypeId type_id, LoadedAssetRecord record) {
  AssetPath labelled = path_.with_label(path::SharedText::shared(label));
  UntypedHandle handle = server_->labelled_handle(labelled, type_id, record.value->type_name());
  // The index maps a label to its position in `labelled_sub_assets_`. The current size is the
  // position that `push_back` fills below: with two assets present, a new label gets 2.
  const auto [at, added] = labelled_index_.try_emplace(label, labelled_sub_assets_.size());
  // A label added twice replaces the earlier record in place. The position stays, so the index
  // remains right and each label is sent once.
  if (!added) {
    SubAsset& existing = labelled_sub_assets_[at->second];
    existing.record = std::move(record);
    existing.handle = handle;
    return handle;
  }
  labelled_sub_assets_.push_back(SubAsset{std::move(label), std::move(record), handle});
  return handle;
}

// Reads another file for a loader and notes it as a read dependency. The note is made only after
// the whole file has been read, so a failed read leaves none. A `limit` is passed on to the
// reader's bounded read.
quorvel_utils::Result<std::vector<std::uint8_t>, server::ReadAssetBytesError> LoadContext::read_asset_bytes(
    const AssetPath& path, std::optional<std::uint64_t> limit) {
  using server::ReadAssetBytesError;
  const server::detail::ServerData& data = server_->data();
  auto source = data.sources.get(path.source());
  if (source.is_err()) return quorvel_utils::Err(ReadAssetBytesError(source.error()));
  const io::source::AssetReader* reader = source.value()->reader.get();
  if (data.mode == server::AssetReadMode::Processed) {
    reader = source.value()->processed_reader.get();
    if (!reader) {
      return quorvel_utils::Err(
          ReadAssetBytesError(server::error::MissingProcessedAssetReaderError{path.source().clone_shared()}));
    }
  }
  std::filesystem::path file(std::string(path.path()));
  auto opened = (limit ? reader->read_bounded(file, *limit) : reader->read(file)).wait();
  if (opened.is_err()) return quorvel_utils::Err(ReadAssetBytesError(opened.error()));
  ContentHash hash{};
  // With hashes wanted, the file's meta has to exist and carry processing info; unlike in an
  // ordinary load, a missing meta file is an error here. Otherwise the dependency is noted with
  // the empty hash from above.
  if (record_hashes_) {
    auto meta_bytes = reader->read_meta_bytes(file).wait();
    if (meta_bytes.is_err()) return quorvel_utils::Err(ReadAssetBytesError(meta_bytes.error()));
    auto info = meta::read_processed_info_minimal(meta_bytes.value());
    if (info.is_err()) {
      return quorvel_utils::Err(ReadAssetBytesError(std::make_shared<const meta::DeserializeMetaError>(info.error())));
    }
    if (!info.value().processed_info) {
      return quorvel_utils::Err(ReadAssetBytesError(ReadAssetBytesError::MissingAssetHash{}));
    }
    hash = info.value().processed_info->full_hash;
  }
  std::vector<std::uint8_t> bytes;
  auto read = opened.value()->read_to_end(bytes);
  if (read.is_err()) {
    return quorvel_utils::Err(
        ReadAssetBytesError(ReadAssetBytesError::Io{file, std::make_shared<const io::source::IoError>(read.error())}));
  }
  note_read_dependency(path.clone_shared(), hash);
  return bytes;
}

LoadedAssetRecord LoadContext::finish_record(LoadedAssetRecord record) && {
  record.dependencies = std::move(dependencies_);
  record.read_dependencies = std::move(read_dependencies_);
  record.labelled_sub_assets = std::move(labelled_sub_assets_);
  // The index holds positions in the list just moved into the record, so it must not outlive the
  // move.
  labelled_index_.clear();
  return record;
}

}  // namespace quorvel_asset::loader
