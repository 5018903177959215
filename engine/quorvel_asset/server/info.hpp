#pragma once
// The server's per-asset records: one `AssetRecord` per asset it manages, found by id and,
// for assets loaded by path, by path and type; their load states and the dependency sets that
// carry loaded and failed states up to dependants. Every operation runs under the server's
// records lock, held by the caller.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_asset/detail/channel.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_ecs::world {
class World;
}

namespace quorvel_asset::server::error {
class AssetLoadError;
}

namespace quorvel_asset::loader {
struct LoadResultEvent;
}

namespace quorvel_asset::server::info {

using error::AssetLoadError;
using handle::HandleProvider;
using handle::MetaTransform;
using handle::UntypedHandle;
using handle::WeakRef;
using id::TypeId;
using id::UntypedAssetId;
using path::AssetPath;

using SharedLoadError = std::shared_ptr<const AssetLoadError>;

enum class LoadStateKind : std::uint8_t { NotLoaded = 0, Loading = 1, Loaded = 2, Failed = 3 };

// The three state types share one shape; the tag keeps them apart.
template <class Tag>
struct LoadStateOf {
  LoadStateKind kind = LoadStateKind::NotLoaded;
  SharedLoadError error;  // set for Failed only

  static LoadStateOf not_loaded() { return {}; }
  static LoadStateOf loading() { return {LoadStateKind::Loading, nullptr}; }
  static LoadStateOf loaded() { return {LoadStateKind::Loaded, nullptr}; }
  static LoadStateOf failed(SharedLoadError e) { return {LoadStateKind::Failed, std::move(e)}; }
  bool is_loading() const { return kind == LoadStateKind::Loading; }
  bool is_loaded() const { return kind == LoadStateKind::Loaded; }
  bool is_failed() const { return kind == LoadStateKind::Failed; }
  bool operator==(LoadStateKind k) const { return kind == k; }
};
struct AssetLoadStateTag {};
struct DependencyLoadStatusTag {};
struct RecursiveDependencyLoadStatusTag {};
using AssetLoadState = LoadStateOf<AssetLoadStateTag>;
using DependencyLoadStatus = LoadStateOf<DependencyLoadStatusTag>;
using RecursiveDependencyLoadStatus = LoadStateOf<RecursiveDependencyLoadStatusTag>;

enum class HandleRequestMode : std::uint8_t { NoLoad = 0, LoadIfNeeded = 1, ForceLoad = 2 };

using IdSet = std::unordered_set<UntypedAssetId>;
using ContentHash = std::array<std::uint8_t, 32>;

struct AssetRecord {
  WeakRef handle_ref;
  std::optional<AssetPath> path;
  AssetLoadState load_state;
  DependencyLoadStatus deps_status;
  RecursiveDependencyLoadStatus recursive_deps_status;
  IdSet loading_deps;
  IdSet failed_deps;
  IdSet loading_recursive_deps;
  IdSet failed_recursive_deps;
  IdSet waiting_on_load;
  IdSet waiting_on_recursive_load;
  std::unordered_map<AssetPath, ContentHash> read_dependencies;
  std::uint32_t drops_to_skip = 0;
  std::vector<std::function<void()>> waiters;
  // The ticket of the newest result applied: a load that began earlier and ends later is stale.
  std::uint64_t applied_ticket = 0;
  // Set while a labelled load holds the file's own record `Loading`: should that load end
  // without a result that counts (cancelled, or overtaken), the record returns to this state.
  struct LabelledHold {
    std::uint64_t ticket = 0;
    AssetLoadState load_state;
    DependencyLoadStatus deps_status;
    RecursiveDependencyLoadStatus recursive_deps_status;
    bool wanted = false;  // a request meanwhile found it loading and started nothing
  };
  std::optional<LabelledHold> held;
};

// What a load task shares with its resumptions: its cancel flag, and how many of its runs are
// parked on a pending loader or resumed and still at work.
struct LoadControl {
  std::atomic<bool> cancelled{false};
  void park() {
    std::lock_guard lock(mutex);
    ++parked;
  }
  void unpark() {
    std::lock_guard lock(mutex);
    if (--parked == 0) unparked.notify_all();
  }
  bool is_parked() const {
    std::lock_guard lock(mutex);
    return parked != 0;
  }
  void wait_unparked() const {
    std::unique_lock lock(mutex);
    unparked.wait(lock, [&] { return parked == 0; });
  }

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable unparked;
  int parked = 0;
};

// A running load task. Dropping it cancels the task: it stops at its next step and sends
// nothing. A load parked on a pending loader holds no thread, and is at work until it ends.
class LoadTask {
 public:
  LoadTask(quorvel_tasks::task_pool::Task<void> task, std::shared_ptr<LoadControl> control)
      : task_(std::move(task)), control_(std::move(control)) {}
  LoadTask(LoadTask&&) noexcept = default;
  LoadTask& operator=(LoadTask&& other) noexcept {
    cancel();
    task_ = std::move(other.task_);
    control_ = std::move(other.control_);
    return *this;
  }
  ~LoadTask() { cancel(); }
  bool is_finished() const { return task_.is_finished() && !(control_ && control_->is_parked()); }
  void cancel() {
    if (control_) control_->cancelled.store(true, std::memory_order_release);
  }
  // Returns once the task is no longer at work; a parked load first needs its slot settled.
  void wait() const {
    task_.wait();
    if (control_) control_->wait_unparked();
  }

 private:
  quorvel_tasks::task_pool::Task<void> task_;
  std::shared_ptr<LoadControl> control_;
};

// Why a handle could not be made for a path.
struct GetOrCreateHandleError {
  enum class Kind : std::uint8_t { MissingTypeId, MissingHandleProvider };
  Kind kind = Kind::MissingTypeId;
  TypeId type_id{};
  std::string debug_format() const;
};

using LoadedEventSender = void (*)(quorvel_ecs::world::World&, UntypedAssetId);
using FailedEventSender = void (*)(quorvel_ecs::world::World&, UntypedAssetId, AssetPath, AssetLoadError);
using ResultSender = quorvel_asset::detail::Sender<loader::LoadResultEvent>;

struct TypeIdHashFn {
  std::size_t operator()(const TypeId& t) const { return std::size_t(t.word1); }
};

class AssetInfos {
 public:
  std::unordered_map<AssetPath, std::unordered_map<TypeId, UntypedAssetId, TypeIdHashFn>> ids_by_path;
  std::unordered_map<UntypedAssetId, AssetRecord> records;
  bool watch_changes = false;
  std::unordered_map<AssetPath, std::unordered_set<AssetPath>> dependants_by_read_path;
  std::unordered_map<AssetPath, std::unordered_set<std::string>> live_labels;
  // Every spelling ("./r/a.note", "r/sub/../a.note", "r/a.note/") that records or read
  // dependencies name a file by, under the file's `path::normal_path` with no label; kept while
  // changes are watched, so a change of the file reaches each.
  std::unordered_map<AssetPath, std::unordered_set<AssetPath>> spellings;
  std::unordered_map<TypeId, HandleProvider, TypeIdHashFn> handle_providers;
  std::unordered_map<TypeId, LoadedEventSender, TypeIdHashFn> loaded_event_senders;
  std::unordered_map<TypeId, FailedEventSender, TypeIdHashFn> failed_event_senders;
  std::unordered_map<UntypedAssetId, LoadTask> load_tasks;

  // The strong handle and whether a load must start.
  quorvel_utils::Result<std::pair<UntypedHandle, bool>, GetOrCreateHandleError> get_or_create_path_handle(
      AssetPath path, std::optional<TypeId> type_id, HandleRequestMode mode, MetaTransform meta_transform);
  // ForceLoad for a known type; stops the program on either error.
  std::pair<UntypedHandle, bool> get_or_create_path_handle_for_type(AssetPath path, TypeId type_id,
                                                                    std::optional<std::string> type_name);

  // The file's own record of a labelled load, put back to `Loading` and held by the load of
  // `ticket` (see `AssetRecord::held`).
  UntypedHandle hold_for_labelled_load(AssetPath base_path, TypeId type_id, std::string type_name,
                                       std::uint64_t ticket);
  // The load of `ticket` ends without a result that counts: a record it holds returns to the
  // state it had. True when a request met the hold and the record must now be loaded.
  bool release_labelled_hold(UntypedAssetId id, std::uint64_t ticket, const ResultSender& sender);

  const AssetRecord* get(UntypedAssetId id) const;
  AssetRecord* get_mut(UntypedAssetId id);
  // True when the asset must leave its storage now.
  bool process_handle_drop(UntypedAssetId id);

  void apply_loaded_asset(UntypedAssetId id, IdSet dependencies,
                          std::unordered_map<AssetPath, ContentHash> read_dependencies, const ResultSender& sender);
  void apply_load_failure(UntypedAssetId id, const AssetLoadError& error);

  // Strong handles of every asset registered at exactly `path` that still has one.
  std::vector<UntypedHandle> live_handles_at(const AssetPath& path) const;
  bool path_needs_reload(const AssetPath& path) const;
  // `path` (no label) and every other spelling in use of the file it names.
  std::vector<AssetPath> spellings_of(const AssetPath& path) const;
  AssetLoadState load_state_of(UntypedAssetId id) const;
  DependencyLoadStatus deps_status_of(UntypedAssetId id) const;
  RecursiveDependencyLoadStatus recursive_deps_status_of(UntypedAssetId id) const;

 private:
  quorvel_utils::Result<UntypedHandle, GetOrCreateHandleError> create_record(std::optional<AssetPath> path,
                                                                             TypeId type_id, bool loading,
                                                                             MetaTransform meta_transform);
  // Tells the record's waiting dependants what its states now are.
  void settle_waiting(UntypedAssetId id, const ResultSender& sender);
  void settle_failed(UntypedAssetId id);
  void note_spelling(const AssetPath& path);
  // Forgets the spelling once no record, label or read dependency uses it.
  void forget_spelling_if_unused(const AssetPath& path);
  void notify_recursive_loaded(UntypedAssetId child, const IdSet& dependants, const ResultSender& sender);
  void notify_recursive_failed(UntypedAssetId child, const IdSet& dependants, const SharedLoadError& error);
};

namespace detail {
[[noreturn]] void panic_uninitialized_type(const std::string& type_name);
}

}  // namespace quorvel_asset::server::info

QUORVEL_TYPE(quorvel_asset::server::info::AssetInfos);

namespace quorvel_asset::server {
using info::AssetInfos;
using info::AssetLoadState;
using info::DependencyLoadStatus;
using info::HandleRequestMode;
using info::LoadStateKind;
using info::RecursiveDependencyLoadStatus;
}  // namespace quorvel_asset::server
