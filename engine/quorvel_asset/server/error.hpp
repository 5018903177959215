/*
 * Gives the failures of a load their own structs and gathers them in two closed variants, one for
 * asset loads and one for reads of raw bytes. Errors raised by loader code derive from a virtual
 * base and travel behind a shared pointer to const, so the variants stay copyable while the
 * concrete type is hidden. Code that fails builds either error class straight from an alternative;
 * code that handles the error looks at the variant or asks for its text.
 */
#pragma once
// The errors of the load path: `AssetLoadError`, the result error of a load that the failed
// states keep and the failure events carry, and the errors it wraps. Copies are cheap: errors
// of the OS and of loaders are shared.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvel_asset/id.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/path.hpp"

namespace quorvel_asset::meta {
// Declared but not defined here: the errors below hold it through a `shared_ptr`, which can be
// copied and destroyed while the type is incomplete.
struct DeserializeMetaError;
}

namespace quorvel_asset::server::error {

using id::TypeId;
using io::source::AssetReaderError;
using io::source::AssetSourceId;
using io::source::MissingAssetSourceError;
using path::AssetPath;

// A loader's own error, shared by every copy.
class LoaderError {
 public:
  virtual ~LoaderError() = default;
  virtual std::string display_format() const = 0;
  // Falls back to the display text, so a loader's error must supply just `display_format`.
  virtual std::string debug_format() const { return display_format(); }
};
using SharedLoaderError = std::shared_ptr<const LoaderError>;

// A plain message as a loader error.
class MessageError final : public LoaderError {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  std::string display_format() const override { return message_; }
  std::string debug_format() const override;

 private:
  std::string message_;
};

struct MissingAssetLoaderForExtensionError {
  std::vector<std::string> extensions;
  // "no `AssetLoader` found for the following extension(s): a, b"
  std::string display_format() const;
  std::string debug_format() const;
};

struct MissingAssetLoaderForTypeNameError {
  std::string type_name;
  std::string display_format() const;
  std::string debug_format() const;
};

struct MissingAssetLoaderForTypeIdError {
  TypeId type_id;
  std::string display_format() const;
  std::string debug_format() const;
};

struct MissingProcessedAssetReaderError {
  AssetSourceId id;
  std::string display_format() const;
  std::string debug_format() const;
};

// Adds the file and the loader's name to a loader's own error, whose interface offers nothing but
// text.
struct AssetLoaderError {
  AssetPath path;
  std::string loader_name;
  SharedLoaderError error;
  std::string display_format() const;
  std::string debug_format() const;
};

struct AddAsyncError {
  SharedLoaderError error;
  std::string display_format() const;
  std::string debug_format() const;
};

// `info.hpp` forward-declares this as a class in this namespace, so turning it into an alias would
// break that header.
class AssetLoadError {
 public:
  struct RequestedHandleTypeMismatch {
    AssetPath path;
    TypeId requested;
    std::string actual_asset_name;
    std::string loader_name;
  };
  // The criteria of the failed lookup. Any of them may be absent, so test each optional before
  // reading it.
  struct MissingAssetLoader {
    std::optional<std::string> loader_name;
    std::optional<TypeId> asset_type_id;
    std::optional<std::string> extension;
    std::optional<std::string> asset_path;
    // The requested type's name, for a path without a label: its text then says what to write.
    std::optional<std::string> unlabelled_type;
  };
  struct AssetMetaReadError {};
  struct DeserializeMeta {
    AssetPath path;
    std::shared_ptr<const meta::DeserializeMetaError> error;
  };
  struct CannotLoadProcessedAsset {
    AssetPath path;
  };
  struct CannotLoadIgnoredAsset {
    AssetPath path;
  };
  struct AssetLoaderPanic {
    AssetPath path;
    std::string loader_name;
  };
  struct MissingLabel {
    AssetPath base_path;
    std::string label;
    std::vector<std::string> all_labels;
  };
  // In variant-code order.
  using Value = std::variant<RequestedHandleTypeMismatch, MissingAssetLoader, MissingAssetLoaderForExtensionError,
                             MissingAssetLoaderForTypeNameError, MissingAssetLoaderForTypeIdError, AssetReaderError,
                             MissingAssetSourceError, MissingProcessedAssetReaderError, AssetMetaReadError,
                             DeserializeMeta, CannotLoadProcessedAsset, CannotLoadIgnoredAsset, AssetLoaderPanic,
                             AssetLoaderError, AddAsyncError, MissingLabel>;

  // Implicit, so a function that returns `AssetLoadError` can return a `MissingLabel` directly.
  // The constraint removes this constructor from overload resolution for types the variant cannot
  // take.
  template <class V>
  requires std::is_constructible_v<Value, V> AssetLoadError(V value)  // NOLINT
      : value(std::move(value)) {}

  // `V` must be exactly one of the alternatives; any other type fails to compile rather than
  // giving false.
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  // Null when another alternative is held. The pointer leads into this object, so it ends with the
  // error or when `value` is assigned another alternative.
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  // The code is the position in `Value`: `RequestedHandleTypeMismatch` gives 0, `AssetReaderError`
  // 5, `MissingLabel` 15. Inserting or moving an alternative shifts the codes after it, so a new
  // one belongs at the end.
  std::size_t code() const { return value.index(); }
  std::string display_format() const;
  std::string debug_format() const;

  Value value;
};

// The error of `LoadContext::read_asset_bytes`.
class ReadAssetBytesError {
 public:
  struct Io {
    std::filesystem::path path;
    io::source::SharedIoError source;
  };
  struct MissingAssetHash {};
  using Value = std::variant<std::shared_ptr<const meta::DeserializeMetaError>, AssetReaderError,
                             MissingAssetSourceError, MissingProcessedAssetReaderError, Io, MissingAssetHash>;

  // Takes a bare `shared_ptr` to a meta error too, since that pointer is itself an alternative
  // here, unlike in `AssetLoadError`, which wraps it together with the path.
  template <class V>
  requires std::is_constructible_v<Value, V> ReadAssetBytesError(V value)  // NOLINT
      : value(std::move(value)) {}
  std::string display_format() const;
  std::string debug_format() const;

  Value value;
};

}  // namespace quorvel_asset::server::error

QUORVEL_TYPE(quorvel_asset::server::error::AssetLoadError);
QUORVEL_TYPE(quorvel_asset::server::error::ReadAssetBytesError);

namespace quorvel_asset::server {
using error::AssetLoaderError;
using error::AssetLoadError;
using error::LoaderError;
using error::MessageError;
using error::ReadAssetBytesError;
using error::SharedLoaderError;
}  // namespace quorvel_asset::server
