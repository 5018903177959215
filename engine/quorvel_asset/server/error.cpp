/*
 * Turns the asset server's errors into text, in two forms. `display_format` gives a sentence for
 * people, while `debug_format` names the type and its fields through the shared debug builders.
 * The two errors that hold one of several kinds, `AssetLoadError` and `ReadAssetBytesError`, visit
 * their variant and pass wrapped errors on to those errors' own formatters. Where a cause is held
 * by pointer it may be null: the sentence then leaves it empty, and the debug text says None.
 */
#include "quorvel_asset/server/error.hpp"

#include "quorvel_asset/meta.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_asset::server::error {

namespace {

// Used by both texts of `MissingAssetLoader`, so even the display sentence shows its optional
// fields in debug form, and an absent value still leaves a visible mark.
std::string opt_text(const std::optional<std::string>& value) {
  return quorvel_utils::debug_option(value, [](const std::string& v) { return quorvel_utils::debug_str(v); });
}
std::string opt_type(const std::optional<TypeId>& value) {
  return quorvel_utils::debug_option(value, [](const TypeId& v) { return id::detail::type_id_text(v); });
}
// For display sentences, which put the path in as it is. The debug texts pass the same path
// through `debug_str` instead.
std::string path_text(const AssetPath& path) { return path.display_format(); }

}  // namespace

// Gives the message alone, with no type name around it.
std::string MessageError::debug_format() const { return quorvel_utils::debug_str(message_); }

// Has three shapes. No extensions: "no `AssetLoader` found for file with no extension". One, txt:
// "for the following extension: txt". Two, tar.gz and gz: "for the following extensions: tar.gz,
// gz".
std::string MissingAssetLoaderForExtensionError::display_format() const {
  std::string out = "no `AssetLoader` found";
  if (extensions.empty()) return out + " for file with no extension";
  out += " for the following extension";
  if (extensions.size() != 1) out += "s";
  out += ": ";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    // The separator goes before every entry but the first, so none trails at the end.
    if (i) out += ", ";
    out += extensions[i];
  }
  return out;
}
// Entries are escaped one by one before they join the list; the finished list is then a ready-made
// field value and must not go through `debug_str` again.
std::string MissingAssetLoaderForExtensionError::debug_format() const {
  quorvel_utils::DebugList list;
  for (const auto& e : extensions) list.entry(quorvel_utils::debug_str(e));
  return quorvel_utils::DebugStruct("MissingAssetLoaderForExtensionError").field("extensions", list.finish()).finish();
}

std::string MissingAssetLoaderForTypeNameError::display_format() const {
  return "no `AssetLoader` found with the name '" + type_name + "'";
}
std::string MissingAssetLoaderForTypeNameError::debug_format() const {
  return quorvel_utils::DebugStruct("MissingAssetLoaderForTypeNameError")
      .field("type_name", quorvel_utils::debug_str(type_name))
      .finish();
}

// The id's text comes from the same helper in both forms, so a message and a debug dump of one
// error can be matched by it.
std::string MissingAssetLoaderForTypeIdError::display_format() const {
  return "no `AssetLoader` found with the ID '" + id::detail::type_id_text(type_id) + "'";
}
std::string MissingAssetLoaderForTypeIdError::debug_format() const {
  return quorvel_utils::DebugStruct("MissingAssetLoaderForTypeIdError")
      .field("type_id", id::detail::type_id_text(type_id))
      .finish();
}

std::string MissingProcessedAssetReaderError::display_format() const {
  return "Asset Source '" + id.display_format() + "' does not have a processed AssetReader.";
}
// A tuple form, as the source id is the sole content and needs no field name.
std::string MissingProcessedAssetReaderError::debug_format() const {
  return quorvel_utils::DebugTuple("MissingProcessedAssetReaderError").field(id.debug_format()).finish();
}

// Names the file and the loader before the cause, which alone might not say where it arose. With
// no cause the sentence ends after the colon.
std::string AssetLoaderError::display_format() const {
  return "Failed to load asset '" + path_text(path) + "' with asset loader '" + loader_name +
         "': " + (error ? error->display_format() : std::string());
}
std::string AssetLoaderError::debug_format() const {
  return quorvel_utils::DebugStruct("AssetLoaderError")
      .field("path", quorvel_utils::debug_str(path.display_format()))
      .field("loader_name", quorvel_utils::debug_str(loader_name))
      .field("error", error ? error->debug_format() : std::string("None"))
      .finish();
}

// The prefix tells this failure apart from one of a file load: there is no path to name, only the
// cause.
std::string AddAsyncError::display_format() const {
  return "An error occurred while resolving an asset added by `add_async`: " +
         (error ? error->display_format() : std::string());
}
std::string AddAsyncError::debug_format() const {
  return quorvel_utils::DebugStruct("AddAsyncError")
      .field("error", error ? error->debug_format() : std::string("None"))
      .finish();
}

namespace {
using E = AssetLoadError;
using RequestedHandleTypeMismatch = E::RequestedHandleTypeMismatch;
using MissingAssetLoader = E::MissingAssetLoader;
using AssetMetaReadError = E::AssetMetaReadError;
using DeserializeMeta = E::DeserializeMeta;
using CannotLoadProcessedAsset = E::CannotLoadProcessedAsset;
using CannotLoadIgnoredAsset = E::CannotLoadIgnoredAsset;
using AssetLoaderPanic = E::AssetLoaderPanic;
using MissingLabel = E::MissingLabel;
// Spells out the kinds nested in `AssetLoadError`, whose wording lives here. The template at the
// end takes the remaining kinds, which can format themselves; an exact overload wins over it.
struct DisplayVisitor {
  std::string operator()(const RequestedHandleTypeMismatch& e) const {
    return "Requested handle of type " + id::detail::type_id_text(e.requested) + " for asset '" + path_text(e.path) +
           "' does not match actual asset type '" + e.actual_asset_name + "', which used loader '" + e.loader_name +
           "'";
  }
  std::string operator()(const MissingAssetLoader& e) const {
    // All four search keys are listed even when absent, so the reader sees what the lookup had to
    // go on.
    std::string text = "Could not find an asset loader matching: Loader Name: " + opt_text(e.loader_name) +
                       "; Asset Type: " + opt_type(e.asset_type_id) + "; Extension: " + opt_text(e.extension) +
                       "; Path: " + opt_text(e.asset_path) + ";";
    // The hint about labels is added only when the error carries the type's name; the debug text
    // leaves that field out.
    if (e.unlabelled_type) {
      text += " No loader makes " + *e.unlabelled_type +
              " from a whole file: if the file holds several assets (a glTF's scenes, meshes, materials), name "
              "the one to load with a label, as in \"cube.gltf#Scene0\".";
    }
    return text;
  }
  // The wording is fixed and takes nothing from the error value, hence the unnamed parameter.
  std::string operator()(const AssetMetaReadError&) const {
    return "Encountered an error while reading asset metadata bytes";
  }
  std::string operator()(const DeserializeMeta& e) const {
    return "Failed to deserialize meta for asset " + path_text(e.path) + ": " +
           (e.error ? e.error->display_format() : std::string());
  }
  std::string operator()(const CannotLoadProcessedAsset& e) const {
    return "Asset '" + path_text(e.path) + "' is configured to be processed. It cannot be loaded directly.";
  }
  std::string operator()(const CannotLoadIgnoredAsset& e) const {
    return "Asset '" + path_text(e.path) + "' is configured to be ignored. It cannot be loaded.";
  }
  std::string operator()(const AssetLoaderPanic& e) const {
    return "Failed to load asset '" + path_text(e.path) + "', asset loader '" + e.loader_name + "' panicked";
  }
  // With labels Scene0 and Mesh0 the sentence ends "contains the following 2 assets: 'Scene0',
  // 'Mesh0'". With none it says 0 and lists nothing.
  std::string operator()(const MissingLabel& e) const {
    std::string out = "The file at '" + path_text(e.base_path) + "' does not contain the labeled asset '" + e.label +
                      "'; it contains the following " + std::to_string(e.all_labels.size()) + " assets: ";
    for (std::size_t i = 0; i < e.all_labels.size(); ++i) {
      if (i) out += ", ";
      out += "'" + e.all_labels[i] + "'";
    }
    return out;
  }
  // Adds no prefix, so a wrapped error reads the same as when it is shown by itself. A new kind
  // with a `display_format` needs no change here.
  template <class W>
  std::string operator()(const W& wrapped) const {
    return wrapped.display_format();
  }
};
// Has no catch-all, unlike the display visitor: a kind added to the variant needs an overload here
// before `std::visit` compiles.
struct DebugVisitor {
  std::string operator()(const RequestedHandleTypeMismatch& e) const {
    return quorvel_utils::DebugStruct("RequestedHandleTypeMismatch")
        .field("path", quorvel_utils::debug_str(e.path.display_format()))
        .field("requested", id::detail::type_id_text(e.requested))
        .field("actual_asset_name", quorvel_utils::debug_str(e.actual_asset_name))
        .field("loader_name", quorvel_utils::debug_str(e.loader_name))
        .finish();
  }
  std::string operator()(const MissingAssetLoader& e) const {
    return quorvel_utils::DebugStruct("MissingAssetLoader")
        .field("loader_name", opt_text(e.loader_name))
        .field("asset_type_id", opt_type(e.asset_type_id))
        .field("extension", opt_text(e.extension))
        .field("asset_path", opt_text(e.asset_path))
        .finish();
  }
  // Written as a bare name, without fields.
  std::string operator()(const AssetMetaReadError&) const { return "AssetMetaReadError"; }
  std::string operator()(const DeserializeMeta& e) const {
    return quorvel_utils::DebugStruct("DeserializeMeta")
        .field("path", quorvel_utils::debug_str(e.path.display_format()))
        .field("error", e.error ? e.error->debug_format() : std::string("None"))
        .finish();
  }
  std::string operator()(const CannotLoadProcessedAsset& e) const {
    return quorvel_utils::DebugStruct("CannotLoadProcessedAsset")
        .field("path", quorvel_utils::debug_str(e.path.display_format()))
        .finish();
  }
  std::string operator()(const CannotLoadIgnoredAsset& e) const {
    return quorvel_utils::DebugStruct("CannotLoadIgnoredAsset")
        .field("path", quorvel_utils::debug_str(e.path.display_format()))
        .finish();
  }
  std::string operator()(const AssetLoaderPanic& e) const {
    return quorvel_utils::DebugStruct("AssetLoaderPanic")
        .field("path", quorvel_utils::debug_str(e.path.display_format()))
        .field("loader_name", quorvel_utils::debug_str(e.loader_name))
        .finish();
  }
  std::string operator()(const MissingLabel& e) const {
    // The labels are built into one list value first, as a field takes finished text.
    quorvel_utils::DebugList labels;
    for (const auto& l : e.all_labels) labels.entry(quorvel_utils::debug_str(l));
    return quorvel_utils::DebugStruct("MissingLabel")
        .field("base_path", quorvel_utils::debug_str(e.base_path.display_format()))
        .field("label", quorvel_utils::debug_str(e.label))
        .field("all_labels", labels.finish())
        .finish();
  }
  // From here on the kinds wrap errors with a debug form of their own, so the text has two levels:
  // the kind's name outside, the error's own text inside.
  std::string operator()(const MissingAssetLoaderForExtensionError& e) const {
    return quorvel_utils::DebugTuple("MissingAssetLoaderForExtension").field(e.debug_format()).finish();
  }
  std::string operator()(const MissingAssetLoaderForTypeNameError& e) const {
    return quorvel_utils::DebugTuple("MissingAssetLoaderForTypeName").field(e.debug_format()).finish();
  }
  std::string operator()(const MissingAssetLoaderForTypeIdError& e) const {
    return quorvel_utils::DebugTuple("MissingAssetLoaderForTypeIdError").field(e.debug_format()).finish();
  }
  std::string operator()(const AssetReaderError& e) const {
    return quorvel_utils::DebugTuple("AssetReaderError").field(e.debug_format()).finish();
  }
  std::string operator()(const MissingAssetSourceError& e) const {
    return quorvel_utils::DebugTuple("MissingAssetSourceError").field(e.debug_format()).finish();
  }
  std::string operator()(const MissingProcessedAssetReaderError& e) const {
    return quorvel_utils::DebugTuple("MissingProcessedAssetReaderError").field(e.debug_format()).finish();
  }
  std::string operator()(const AssetLoaderError& e) const {
    return quorvel_utils::DebugTuple("AssetLoaderError").field(e.debug_format()).finish();
  }
  std::string operator()(const AddAsyncError& e) const {
    return quorvel_utils::DebugTuple("AddAsyncError").field(e.debug_format()).finish();
  }
};
}  // namespace

// The visitors hold no state, so a temporary does for each call; all choice between kinds happens
// through overloads.
std::string AssetLoadError::display_format() const { return std::visit(DisplayVisitor{}, value); }

std::string AssetLoadError::debug_format() const { return std::visit(DebugVisitor{}, value); }

}  // namespace quorvel_asset::server::error

namespace quorvel_asset::server::error {

// Handles each kind by its own overload. Reader and source errors return their own sentence
// unchanged, while an io failure gets a prefix that names the file.
std::string ReadAssetBytesError::display_format() const {
  struct Visitor {
    // This kind is the shared pointer itself, not a struct around it, so a null one makes the
    // whole text empty.
    std::string operator()(const std::shared_ptr<const meta::DeserializeMetaError>& e) const {
      return e ? e->display_format() : std::string();
    }
    std::string operator()(const Io& e) const {
      // This is a file system path, not an asset path, and may hold bytes that are not valid
      // UTF-8; it is converted before it joins the message.
      return "Encountered an io error while loading asset at `" + path::lossy_utf8(e.path.string()) +
             "`: " + (e.source ? e.source->display_format() : std::string());
    }
    std::string operator()(const MissingAssetHash&) const {
      return "The LoadContext for this read_asset_bytes call requires hash metadata, but it was not provided. This is "
             "likely an internal implementation error.";
    }
    std::string operator()(const AssetReaderError& e) const { return e.display_format(); }
    std::string operator()(const MissingAssetSourceError& e) const { return e.display_format(); }
    std::string operator()(const MissingProcessedAssetReaderError& e) const { return e.display_format(); }
  };
  return std::visit(Visitor{}, value);
}

// Mirrors the display visitor kind by kind, so a new kind must be added to both.
std::string ReadAssetBytesError::debug_format() const {
  struct Visitor {
    std::string operator()(const std::shared_ptr<const meta::DeserializeMetaError>& e) const {
      // The name is written out because a pointer brings none; it tells this kind apart from the
      // others in a log.
      return quorvel_utils::DebugTuple("DeserializeMetaError").field(e ? e->debug_format() : "None").finish();
    }
    std::string operator()(const Io& e) const {
      return quorvel_utils::DebugStruct("Io")
          .field("path", quorvel_utils::debug_str(path::lossy_utf8(e.path.string())))
          .field("source", e.source ? e.source->debug_format() : std::string("None"))
          .finish();
    }
    std::string operator()(const MissingAssetHash&) const { return "MissingAssetHash"; }
    // Gives the same text as `AssetLoadError` does for a reader error, so the two look alike
    // whichever type carried it.
    std::string operator()(const AssetReaderError& e) const {
      return quorvel_utils::DebugTuple("AssetReaderError").field(e.debug_format()).finish();
    }
    std::string operator()(const MissingAssetSourceError& e) const {
      return quorvel_utils::DebugTuple("MissingAssetSourceError").field(e.debug_format()).finish();
    }
    std::string operator()(const MissingProcessedAssetReaderError& e) const {
      return quorvel_utils::DebugTuple("MissingProcessedAssetReaderError").field(e.debug_format()).finish();
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace quorvel_asset::server::error
