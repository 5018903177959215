#pragma once
// The asset server: turns asset paths into handles at once and loads them on the IO task pool.
// Clones share one server. Load results come back over a channel that
// `handle_internal_asset_events` applies once per frame.
//
//   Handle<Note> h = server.load<Note>("notes/a.txt");   // returns at once
//   server.load_state(h.id());                           // Loading, then Loaded or Failed
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/folder.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_asset/server/error.hpp"
#include "quorvel_asset/server/info.hpp"
#include "quorvel_asset/server/loaders.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_asset::server {

using handle::Handle;
using handle::MetaTransform;
using handle::UntypedHandle;
using id::TypeId;
using id::UntypedAssetId;
using io::source::AssetSources;
using path::AssetPath;

enum class AssetReadMode : std::uint8_t { Unprocessed = 0, Processed = 1 };

struct MetaFileCheck {
  enum class Kind : std::uint8_t { Always, Listed, Never };
  Kind kind = Kind::Always;
  std::unordered_set<AssetPath> listed;

  static MetaFileCheck always() { return {}; }
  static MetaFileCheck never() { return {Kind::Never, {}}; }
  static MetaFileCheck of_listed(std::unordered_set<AssetPath> paths) { return {Kind::Listed, std::move(paths)}; }
  bool should_check(const AssetPath& path) const {
    return kind == Kind::Always || (kind == Kind::Listed && listed.count(path) != 0);
  }
};

namespace detail {
struct ServerData;
}

// A load stopped to wait for a preregistered loader: the slot it waits on and its handle.
struct ParkedLoad {
  LoaderSlot slot;
  std::optional<UntypedHandle> handle;
};

class AssetServer {
 public:
  AssetServer(AssetSources sources, AssetReadMode mode, MetaFileCheck meta_check, bool watch_changes);

  // Typed requests: a strong handle at once; a load task starts when the asset is new,
  // not loaded or failed.
  template <class A>
  Handle<A> load(std::string_view path_text) const {
    return load_path<A>(AssetPath::parse(path_text));
  }
  template <class A>
  Handle<A> load_path(AssetPath path) const {
    return request(std::move(path), quorvel_ecs::component::type_id_of<A>(), quorvel_utils::type_path<A>(), nullptr)
        .template typed_unchecked<A>();
  }
  // Changes the loader's settings of type `S` before the loader runs.
  template <class A, class S>
  Handle<A> load_configured(std::string_view path_text, std::function<void(S&)> settings) const {
    return request(AssetPath::parse(path_text), quorvel_ecs::component::type_id_of<A>(), quorvel_utils::type_path<A>(),
                   settings_transform<S>(std::move(settings)))
        .template typed_unchecked<A>();
  }
  // A `LoadedFolder` of every file below the folder, loaded without a requested type.
  Handle<folder::LoadedFolder> load_folder(std::string_view path_text) const;

  // Cancels every load at work and returns once none is: what a load reads (loaders, sources,
  // the process's statics) must not go before it does.
  void cancel_and_wait_for_loads() const;

  // Loaders.
  void register_loader(SharedLoader loader) const;
  void preregister_loader(std::string loader_type_name, TypeId asset_type_id, std::string asset_type_name,
                          std::vector<std::string> extensions) const;

  // Asset types.
  void register_handle_provider(handle::HandleProvider provider) const;
  void register_event_senders(TypeId type_id, info::LoadedEventSender loaded, info::FailedEventSender failed) const;
  // Whether an asset type's registration (`init_asset`) has reached this server.
  bool has_event_senders(TypeId type_id) const;

  // Queries.
  info::AssetLoadState load_state(UntypedAssetId id) const;
  info::DependencyLoadStatus dependency_load_state(UntypedAssetId id) const;
  info::RecursiveDependencyLoadStatus recursive_dependency_load_state(UntypedAssetId id) const;
  bool is_loaded_with_dependencies(UntypedAssetId id) const;
  // A strong handle of the asset at `path` of that type, if one is alive.
  std::optional<UntypedHandle> get_handle_untyped(const AssetPath& path, TypeId type_id) const;

  // Loading steps, also used by the folder walk and reloads; they wait for file reads and
  // run on IO pool threads.
  quorvel_utils::Result<UntypedHandle, AssetLoadError> load_untyped_async(AssetPath path) const;
  quorvel_utils::Result<UntypedHandle, AssetLoadError> perform_load(std::optional<UntypedHandle> handle, AssetPath path,
                                                                    bool force, MetaTransform meta_transform,
                                                                    const std::atomic<bool>* cancelled,
                                                                    std::optional<ParkedLoad>* park = nullptr) const;
  // Starts a detached reload of every live asset at `path`.
  void reload(const AssetPath& path) const;
  void start_folder_load(UntypedAssetId folder_id, AssetPath folder_path) const;
  // The loaded folders above `changed`, nearest first, each under every spelling it was loaded
  // by. Called with the records' lock held.
  std::vector<std::pair<UntypedAssetId, AssetPath>> folders_above(const std::filesystem::path& changed,
                                                                  const io::source::AssetSourceId& source) const;
  // Sends the record's labelled sub-assets, innermost first, then the record, all under the
  // ticket of the load that made them.
  void send_loaded_asset(UntypedAssetId id, LoadedAssetRecord record, std::uint64_t ticket) const;

  // The labelled load of `ticket` ends without a result for the file's own record: the record
  // returns to the state it had before that load held it, and loads if a request wanted it.
  void release_labelled_hold(const UntypedHandle& base, const AssetPath& base_path, std::uint64_t ticket) const;

  // The records under their write lock, for the storage systems' drain.
  std::unique_lock<std::shared_mutex> lock_infos() const;
  info::AssetInfos& infos_locked() const;

  // The shared data; systems of this package take its locks.
  detail::ServerData& data() const { return *data_; }
  AssetReadMode read_mode() const;

 private:
  friend class loader::LoadContext;
  UntypedHandle request(AssetPath path, TypeId type_id, const std::string& type_name,
                        MetaTransform meta_transform) const;
  // The request task: a load that must wait for a preregistered loader is parked on its slot,
  // its thread free, and runs again on the IO pool once the slot settles.
  void run_request(UntypedHandle handle, AssetPath path, std::shared_ptr<info::LoadControl> control) const;
  // Called with the records' write lock held.
  void spawn_load_task(const UntypedHandle& handle, AssetPath path, info::AssetInfos& infos) const;
  UntypedHandle request_dependency(AssetPath path, TypeId type_id, const std::string& type_name,
                                   bool load_dependencies, MetaTransform meta_transform = nullptr) const;
  UntypedHandle labelled_handle(const AssetPath& path, TypeId type_id, const std::string& type_name) const;

  template <class S>
  static MetaTransform settings_transform(std::function<void(S&)> settings);
  static void log_settings_mismatch(const std::string& settings_name);

  std::shared_ptr<detail::ServerData> data_;
};

template <class S>
MetaTransform AssetServer::settings_transform(std::function<void(S&)> settings) {
  return std::make_shared<const std::function<void(meta::DynAssetMeta&)>>(
      [settings = std::move(settings)](meta::DynAssetMeta& meta) {
        std::optional<meta::SettingsMut> current = meta.loader_settings_mut();
        if (!current) return;
        if (S* typed = current->template downcast<S>()) {
          settings(*typed);
        } else {
          log_settings_mismatch(quorvel_utils::type_path<S>());
        }
      });
}

// Held by the app's world alone (load tasks hold servers of their own), so its drop says the app
// is gone: the loads at work end first.
class LoadTaskGuard {
 public:
  explicit LoadTaskGuard(AssetServer server) : server_(std::move(server)) {}
  LoadTaskGuard(LoadTaskGuard&& other) noexcept
      : server_(std::move(other.server_)), armed_(std::exchange(other.armed_, false)) {}
  LoadTaskGuard& operator=(LoadTaskGuard&& other) noexcept {
    std::swap(server_, other.server_);
    std::swap(armed_, other.armed_);
    return *this;
  }
  ~LoadTaskGuard() {
    if (armed_) server_.cancel_and_wait_for_loads();
  }

 private:
  AssetServer server_;
  bool armed_ = true;
};

// Drains the result channel once per frame: loaded values into their storages, load states
// forward, typed and untyped events out; source changes into reloads.
void handle_internal_asset_events(quorvel_ecs::world::World& world);

}  // namespace quorvel_asset::server

QUORVEL_TYPE(quorvel_asset::server::AssetServer);
QUORVEL_TYPE(quorvel_asset::server::LoadTaskGuard);

namespace quorvel_asset::loader {

template <class A>
Handle<A> LoadContext::load(AssetPath path) {
  UntypedHandle handle = server_->request_dependency(std::move(path), quorvel_ecs::component::type_id_of<A>(),
                                                     quorvel_utils::type_path<A>(), load_dependencies_);
  dependencies_.insert(handle.id());
  return handle.typed_unchecked<A>();
}

template <class A>
quorvel_utils::Result<Handle<A>, path::AssetPathResolveError> LoadContext::load_from_file_text(std::string_view text) {
  auto resolved = path_.resolve_embed(text);
  if (resolved.is_err()) return quorvel_utils::Err(resolved.error());
  return load<A>(std::move(resolved).unwrap());
}

template <class A>
Handle<A> LoadContext::get_labeled_handle(std::string_view label) {
  UntypedHandle handle = server_->labelled_handle(path_.with_label(path::SharedText::shared(label)),
                                                  quorvel_ecs::component::type_id_of<A>(), quorvel_utils::type_path<A>());
  dependencies_.insert(handle.id());
  return handle.typed_unchecked<A>();
}

template <class A, class S>
Handle<A> LoadContext::load_configured(AssetPath path, std::function<void(S&)> settings) {
  UntypedHandle handle =
      server_->request_dependency(std::move(path), quorvel_ecs::component::type_id_of<A>(),
                                  quorvel_utils::type_path<A>(), load_dependencies_,
                                  server::AssetServer::settings_transform<S>(std::move(settings)));
  dependencies_.insert(handle.id());
  return handle.typed_unchecked<A>();
}

template <class A>
Handle<A> LoadContext::add_labeled_asset(std::string label, A value) {
  return add_loaded_labeled_record(std::move(label), quorvel_ecs::component::type_id_of<A>(),
                                   LoadedAssetRecord::of(std::move(value)))
      .template typed_unchecked<A>();
}

}  // namespace quorvel_asset::loader

namespace quorvel_asset {
using server::AssetReadMode;
using server::AssetServer;
using server::MetaFileCheck;
}  // namespace quorvel_asset
