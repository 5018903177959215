#pragma once
// What a loader run produces and how it reaches the main world: the `LoadContext` a loader
// fills while it runs, the `LoadedAssetRecord` it returns with its labelled `SubAsset`s, and
// the messages of the server's result channel.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_asset/server/error.hpp"
#include "quorvel_asset/server/info.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_asset::server {
class AssetServer;
}

namespace quorvel_asset::loader {

using handle::Handle;
using handle::UntypedHandle;
using id::AssetId;
using id::TypeId;
using id::UntypedAssetId;
using path::AssetPath;
using server::AssetLoadError;
using server::info::ContentHash;
using server::info::IdSet;

// A loaded value of some asset type that can put itself into its storage.
class ErasedAsset {
 public:
  virtual ~ErasedAsset() = default;
  virtual TypeId type_id() const = 0;
  virtual std::string type_name() const = 0;
  // Adds or replaces the value under `id` in the world's `Assets` of its type.
  virtual void insert_into(UntypedAssetId id, quorvel_ecs::world::World& world) = 0;
  // The value when it is of type `A`.
  template <class A>
  A* downcast();
};

template <class A>
class TypedAsset final : public ErasedAsset {
 public:
  explicit TypedAsset(A value) : value(std::move(value)) {}
  TypeId type_id() const override { return quorvel_ecs::component::type_id_of<A>(); }
  std::string type_name() const override { return quorvel_utils::type_path<A>(); }
  void insert_into(UntypedAssetId id, quorvel_ecs::world::World& world) override {
    assets::Assets<A>* storage = world.get_resource_mut<assets::Assets<A>>();
    if (!storage) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<assets::Assets<A>>());
    storage->insert(AssetId<A>::from_untyped(id), std::move(value));
  }
  A value;
};

template <class A>
A* ErasedAsset::downcast() {
  if (!(type_id() == quorvel_ecs::component::type_id_of<A>())) return nullptr;
  return &static_cast<TypedAsset<A>*>(this)->value;
}

struct SubAsset;

struct LoadedAssetRecord {
  std::unique_ptr<ErasedAsset> value;
  IdSet dependencies;
  std::unordered_map<AssetPath, ContentHash> read_dependencies;
  // In the order the loader added them; labels() gives them by label.
  std::vector<SubAsset> labelled_sub_assets;
  std::shared_ptr<meta::DynAssetMeta> meta;

  template <class A>
  static LoadedAssetRecord of(A value) {
    LoadedAssetRecord record;
    record.value = std::make_unique<TypedAsset<A>>(std::move(value));
    return record;
  }
  const SubAsset* sub_asset(std::string_view label) const;
  // Every label, in ascending byte order.
  std::vector<std::string> labels() const;
};

struct SubAsset {
  std::string label;
  LoadedAssetRecord record;
  UntypedHandle handle;
};

// `ticket` orders the loads of one asset: each load takes a larger one before it opens its file,
// and a result older than the one its asset holds is dropped.
struct LoadResultEvent {
  struct Loaded {
    UntypedAssetId id;
    LoadedAssetRecord record;
    std::uint64_t ticket = 0;
  };
  struct AllDependenciesLoaded {
    UntypedAssetId id;
  };
  struct Failed {
    UntypedAssetId id;
    AssetPath path;
    AssetLoadError error;
    std::uint64_t ticket = 0;
  };
  std::variant<Loaded, AllDependenciesLoaded, Failed> value;

  static LoadResultEvent loaded(UntypedAssetId id, LoadedAssetRecord record, std::uint64_t ticket) {
    return {Loaded{id, std::move(record), ticket}};
  }
  static LoadResultEvent all_dependencies_loaded(UntypedAssetId id) { return {AllDependenciesLoaded{id}}; }
  static LoadResultEvent failed(UntypedAssetId id, AssetPath path, AssetLoadError error, std::uint64_t ticket) {
    return {Failed{id, std::move(path), std::move(error), ticket}};
  }
};

// The working record of one loader run. Its template operations are defined in server.hpp.
class LoadContext {
  struct LabelHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view label) const { return std::hash<std::string_view>{}(label); }
  };

 public:
  LoadContext(const server::AssetServer& server, AssetPath path, bool load_dependencies, bool record_hashes)
      : path_(std::move(path)),
        server_(&server),
        load_dependencies_(load_dependencies),
        record_hashes_(record_hashes) {}
  LoadContext(LoadContext&&) noexcept = default;
  LoadContext& operator=(LoadContext&&) noexcept = default;

  const AssetPath& path() const { return path_; }
  const server::AssetServer& server() const { return *server_; }
  bool load_dependencies() const { return load_dependencies_; }
  bool record_hashes() const { return record_hashes_; }

  // Requests another asset as a dependency of this one (loaded as well when the context
  // loads dependencies).
  template <class A>
  Handle<A> load(AssetPath path);
  // A path written inside the file being loaded: relative to the file's folder, and refused
  // when it would leave its source's folder.
  template <class A>
  quorvel_utils::Result<Handle<A>, path::AssetPathResolveError> load_from_file_text(std::string_view text);
  // A labelled sub-asset of this file; returns the handle of its labelled path.
  template <class A>
  Handle<A> add_labeled_asset(std::string label, A value);
  UntypedHandle add_loaded_labeled_record(std::string label, TypeId type_id, LoadedAssetRecord record);
  // The handle of a labelled sub-asset of this file, whether or not it was added yet; noted as
  // a dependency.
  template <class A>
  Handle<A> get_labeled_handle(std::string_view label);
  // Whether this load added the label, or the server holds a live asset under it.
  bool has_labeled_asset(std::string_view label) const;
  // `load` whose loader settings of type `S` are changed before that loader runs.
  template <class A, class S>
  Handle<A> load_configured(AssetPath path, std::function<void(S&)> settings);
  // The bytes of another file, noted as a read dependency of this asset (with its recorded
  // hash when the context records hashes). Waits for the read. A loader that knows how large the
  // file may be states it as `limit`: a larger file is an I/O error naming it.
  quorvel_utils::Result<std::vector<std::uint8_t>, server::ReadAssetBytesError> read_asset_bytes(
      const AssetPath& path, std::optional<std::uint64_t> limit = std::nullopt);
  // Notes that the loader read the bytes of another file.
  void note_read_dependency(AssetPath path, ContentHash hash = {}) {
    read_dependencies_.insert_or_assign(std::move(path), hash);
  }

  // The record of this file's own asset, carrying what the context collected.
  template <class A>
  LoadedAssetRecord finish(A value) && {
    LoadedAssetRecord record = LoadedAssetRecord::of(std::move(value));
    return std::move(*this).finish_record(std::move(record));
  }
  LoadedAssetRecord finish_record(LoadedAssetRecord record) &&;

  const IdSet& dependencies() const { return dependencies_; }
  const std::unordered_map<AssetPath, ContentHash>& read_dependencies() const { return read_dependencies_; }
  const std::vector<SubAsset>& labelled_sub_assets() const { return labelled_sub_assets_; }

 private:
  AssetPath path_;
  const server::AssetServer* server_;
  IdSet dependencies_;
  std::unordered_map<AssetPath, ContentHash> read_dependencies_;
  // In the order the loader added them (the order they are sent in), with each label's place.
  std::vector<SubAsset> labelled_sub_assets_;
  std::unordered_map<std::string, std::size_t, LabelHash, std::equal_to<>> labelled_index_;
  bool load_dependencies_ = true;
  bool record_hashes_ = false;
};

}  // namespace quorvel_asset::loader

QUORVEL_TYPE(quorvel_asset::loader::LoadContext);

namespace quorvel_asset {
using loader::LoadContext;
using loader::LoadedAssetRecord;
using loader::LoadResultEvent;
using loader::SubAsset;
}  // namespace quorvel_asset
