#pragma once
// The loader registry: loaders by index, by asset type, by extension and by type name, and
// pending slots that loads wait on until a preregistered loader is registered.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quorvel_asset/id.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/meta.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_asset/server/error.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_asset::server::loaders {

using id::TypeId;
using loader::LoadContext;
using loader::LoadedAssetRecord;
using path::AssetPath;

// A loader as the server calls it: immutable, shared by every load that uses it.
class DynAssetLoader {
 public:
  virtual ~DynAssetLoader() = default;
  // Runs the loader to its end with the file's reader, its meta record and a fresh context.
  virtual quorvel_utils::Result<LoadedAssetRecord, SharedLoaderError> load(io::source::Reader& reader,
                                                                           std::unique_ptr<meta::DynAssetMeta> meta,
                                                                           LoadContext context) const = 0;
  virtual std::vector<std::string> extensions() const = 0;
  virtual quorvel_utils::Result<std::unique_ptr<meta::DynAssetMeta>, meta::DeserializeMetaError> deserialize_meta(
      std::span<const std::uint8_t> bytes) const = 0;
  virtual std::unique_ptr<meta::DynAssetMeta> default_meta() const = 0;
  virtual std::string loader_type_name() const = 0;
  virtual TypeId loader_type_id() const = 0;
  virtual std::string asset_type_name() const = 0;
  virtual TypeId asset_type_id() const = 0;
};
using SharedLoader = std::shared_ptr<const DynAssetLoader>;

namespace detail {
// A one-message broadcast: every copy of a pending slot sees the one loader sent.
struct Broadcast {
  std::mutex mutex;
  std::condition_variable ready;
  SharedLoader loader;
  bool closed = false;
  std::vector<std::function<void()>> resumes;  // of loads parked until the loader or the close
};
}  // namespace detail

class LoaderSlot {
 public:
  static LoaderSlot ready(SharedLoader loader) { return LoaderSlot(std::move(loader)); }
  static LoaderSlot pending() { return LoaderSlot(std::make_shared<detail::Broadcast>()); }

  bool is_ready() const { return std::holds_alternative<SharedLoader>(value_); }
  // The loader; a pending slot waits until the loader is sent. Nothing when the slot closed
  // without one.
  std::optional<SharedLoader> get() const;

  // Whether `get` gives its answer at once.
  bool is_settled() const;
  // Calls `resume` once the loader is sent or the slot closes, and returns true; false when
  // that already happened, and `resume` is not kept.
  bool when_settled(std::function<void()> resume) const;

  // Sends the loader to every waiter of a pending slot.
  void broadcast(SharedLoader loader) const;
  void close() const;

 private:
  explicit LoaderSlot(SharedLoader loader) : value_(std::move(loader)) {}
  explicit LoaderSlot(std::shared_ptr<detail::Broadcast> pending) : value_(std::move(pending)) {}
  std::variant<SharedLoader, std::shared_ptr<detail::Broadcast>> value_;
};

class AssetLoaders {
 public:
  AssetLoaders() = default;
  AssetLoaders(const AssetLoaders&) = delete;
  AssetLoaders& operator=(const AssetLoaders&) = delete;
  ~AssetLoaders();

  void register_loader(SharedLoader loader);
  void preregister(std::string loader_type_name, TypeId asset_type_id, std::string asset_type_name,
                   std::vector<std::string> extensions);

  std::optional<LoaderSlot> find(std::optional<TypeId> asset_type_id, const AssetPath& path) const;
  std::optional<LoaderSlot> find_by_type_name(const std::string& name) const;
  std::optional<LoaderSlot> loader_at(std::size_t index) const;
  std::optional<std::size_t> pick_for_extension(std::string_view extension,
                                                const std::vector<std::size_t>* candidates) const;
  std::size_t len() const { return loaders_.size(); }
  // Loads waiting for a loader that was only preregistered fail instead of waiting for ever.
  void close_pending() const;

 private:
  // True when some extension already had a loader.
  std::vector<std::string> add_extensions(const std::vector<std::string>& extensions, std::size_t index);

  std::vector<LoaderSlot> loaders_;
  std::unordered_map<TypeId, std::vector<std::size_t>, info::TypeIdHashFn> by_asset_type_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_extension_;
  std::unordered_map<std::string, std::size_t> by_type_name_;
  std::unordered_map<std::string, std::size_t> preregistered_;
};

// A loader type: `Asset`, `Settings` (see meta.hpp), `extensions()` and
//   Result<Asset, E> load(io::source::Reader&, const Settings&, LoadContext&) const
// with an error type E that has a display form.
template <class L>
concept AssetLoader = requires(const L& l, io::source::Reader& r, const typename L::Settings& s, LoadContext& c) {
  typename L::Asset;
  { l.extensions() } -> std::convertible_to<std::vector<std::string>>;
  { l.load(r, s, c).is_ok() } -> std::convertible_to<bool>;
};

namespace detail {
template <class E>
class TypedLoaderError final : public LoaderError {
 public:
  explicit TypedLoaderError(E error) : error_(std::move(error)) {}
  std::string display_format() const override { return error_.display_format(); }
  std::string debug_format() const override {
    if constexpr (requires { error_.debug_format(); }) {
      return error_.debug_format();
    } else {
      return error_.display_format();
    }
  }

 private:
  E error_;
};

[[noreturn]] void panic_missing_settings();
[[noreturn]] void panic_settings_type();

template <AssetLoader L>
class ErasedLoader final : public DynAssetLoader {
 public:
  using Asset = typename L::Asset;
  using Settings = typename L::Settings;
  explicit ErasedLoader(L loader) : loader_(std::move(loader)) {}

  quorvel_utils::Result<LoadedAssetRecord, SharedLoaderError> load(io::source::Reader& reader,
                                                                   std::unique_ptr<meta::DynAssetMeta> meta,
                                                                   LoadContext context) const override {
    std::optional<meta::SettingsRef> settings = meta->loader_settings();
    if (!settings) panic_missing_settings();
    const Settings* typed = settings->template downcast<Settings>();
    if (!typed) panic_settings_type();
    auto result = loader_.load(reader, *typed, context);
    if (result.is_err()) {
      using E = std::decay_t<decltype(result.error())>;
      if constexpr (std::is_convertible_v<E, SharedLoaderError>) {
        return quorvel_utils::Err(SharedLoaderError(result.error()));
      } else {
        return quorvel_utils::Err(SharedLoaderError(std::make_shared<TypedLoaderError<E>>(result.error())));
      }
    }
    LoadedAssetRecord record = std::move(context).finish(std::move(result).unwrap());
    record.meta = std::shared_ptr<meta::DynAssetMeta>(std::move(meta));
    return record;
  }
  std::vector<std::string> extensions() const override { return loader_.extensions(); }
  quorvel_utils::Result<std::unique_ptr<meta::DynAssetMeta>, meta::DeserializeMetaError> deserialize_meta(
      std::span<const std::uint8_t> bytes) const override {
    return meta::deserialize_meta<Settings>(bytes);
  }
  std::unique_ptr<meta::DynAssetMeta> default_meta() const override {
    return meta::default_meta<Settings>(loader_type_name());
  }
  std::string loader_type_name() const override { return quorvel_utils::type_path<L>(); }
  TypeId loader_type_id() const override { return quorvel_ecs::component::type_id_of<L>(); }
  std::string asset_type_name() const override { return quorvel_utils::type_path<Asset>(); }
  TypeId asset_type_id() const override { return quorvel_ecs::component::type_id_of<Asset>(); }

 private:
  L loader_;
};
}  // namespace detail

// The loader as the server stores it.
template <AssetLoader L>
SharedLoader erase_loader(L loader) {
  return std::make_shared<const detail::ErasedLoader<L>>(std::move(loader));
}

}  // namespace quorvel_asset::server::loaders

namespace quorvel_asset::server {
using loaders::AssetLoaders;
using loaders::DynAssetLoader;
using loaders::erase_loader;
using loaders::LoaderSlot;
using loaders::SharedLoader;
}  // namespace quorvel_asset::server
