#pragma once
// Meta side files: how an asset is to be handled (loaded by a named loader with its settings,
// produced by a processor, or ignored), in the textual object notation.
//
//   (
//       meta_format_version: "1.0",
//       asset: Load(
//           loader: "quorvel_image::image_loader::ImageLoader",
//           settings: (),
//       ),
//   )
//
// A load reads the minimal record first (only the loader's name or the refusal), then the
// loader reads the full record with its own settings type:
//   auto minimal = read_meta_minimal(bytes);                     // AssetMetaMinimal
//   auto meta = read_asset_meta<ImageLoaderSettings>(bytes);     // AssetMeta<ImageLoaderSettings>
//
// A settings type S takes part through `SettingsFormat<S>`: empty types need nothing; others
// give `static notation::Result<S> read_settings(notation::Reader&)` and
// `void write_settings(MetaWriter&) const`, or specialise `SettingsFormat`.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "notation/reader.hpp"
#include "quorvel_asset/path.hpp"
#include "quorvel_reflect/type_info.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_asset::meta {

inline constexpr std::string_view kMetaFormatVersion = "1.0";

using AssetHash = std::array<std::uint8_t, 32>;

struct ProcessDependencyInfo {
  AssetHash full_hash{};
  AssetPath path;  // shared, never above its source's root
  friend bool operator==(const ProcessDependencyInfo&, const ProcessDependencyInfo&) = default;
};

struct ProcessedInfo {
  AssetHash hash{};
  AssetHash full_hash{};
  std::vector<ProcessDependencyInfo> process_dependencies;
  friend bool operator==(const ProcessedInfo&, const ProcessedInfo&) = default;
};

// A record not serialized: its text would not read back (a string that is not UTF-8, nesting
// past the reader's limit), the reader's refusal kept.
struct SerializeMetaError {
  std::string refusal;  // the reader's display text

  // "Asset meta not serialized, since reading it back fails: <refusal>"
  std::string display_format() const;
  std::string debug_format() const;
  friend bool operator==(const SerializeMetaError&, const SerializeMetaError&) = default;
};

// The settings of a loader or processor that has none.
struct EmptySettings {
  friend bool operator==(const EmptySettings&, const EmptySettings&) = default;
};

template <class LoaderSettings, class ProcessSettings = EmptySettings>
struct AssetAction {
  struct Load {
    std::string loader;  // the loader's full type name
    LoaderSettings settings{};
    friend bool operator==(const Load&, const Load&) = default;
  };
  struct Process {
    std::string processor;
    ProcessSettings settings{};
    friend bool operator==(const Process&, const Process&) = default;
  };
  struct Ignore {
    friend bool operator==(const Ignore&, const Ignore&) = default;
  };
  std::variant<Load, Process, Ignore> value;
  friend bool operator==(const AssetAction&, const AssetAction&) = default;
};

template <class LoaderSettings, class ProcessSettings = EmptySettings>
struct AssetMeta {
  std::string meta_format_version{kMetaFormatVersion};
  std::optional<ProcessedInfo> processed_info;
  AssetAction<LoaderSettings, ProcessSettings> asset;

  static AssetMeta load(std::string loader, LoaderSettings settings = {}) {
    AssetMeta meta;
    meta.asset.value =
        typename AssetAction<LoaderSettings, ProcessSettings>::Load{std::move(loader), std::move(settings)};
    return meta;
  }
  friend bool operator==(const AssetMeta&, const AssetMeta&) = default;
};

// The record read before the full one: the action with only its name.
struct AssetActionMinimal {
  struct Load {
    std::string loader;
    friend bool operator==(const Load&, const Load&) = default;
  };
  struct Process {
    std::string processor;
    friend bool operator==(const Process&, const Process&) = default;
  };
  struct Ignore {
    friend bool operator==(const Ignore&, const Ignore&) = default;
  };
  std::variant<Load, Process, Ignore> value;
  friend bool operator==(const AssetActionMinimal&, const AssetActionMinimal&) = default;
};

struct AssetMetaMinimal {
  AssetActionMinimal asset;
  friend bool operator==(const AssetMetaMinimal&, const AssetMetaMinimal&) = default;
};

struct ProcessedInfoMinimal {
  std::optional<ProcessedInfo> processed_info;
  friend bool operator==(const ProcessedInfoMinimal&, const ProcessedInfoMinimal&) = default;
};

// A meta text the reading refused.
struct DeserializeMetaError {
  enum class Kind : std::uint8_t { DeserializeSettings = 0, DeserializeMinimal = 1 };
  Kind kind = Kind::DeserializeSettings;
  notation::Error error;

  // "Failed to deserialize asset meta: <error debug>" or
  // "Failed to deserialize minimal asset meta: <error debug>"
  std::string display_format() const;
  std::string debug_format() const;
  friend bool operator==(const DeserializeMetaError&, const DeserializeMetaError&) = default;
};

// Writes the pretty form: "\n" line breaks, four blanks per level, every field followed by ",".
class MetaWriter {
 public:
  // "(" or "Name(": a record or a variant with fields; `field` per field, then `end_record`.
  void begin_record(std::string_view name = {});
  void field(std::string_view name);
  void end_record();
  // "[", `item` per element, "]".
  void begin_list();
  void item();
  void end_list();
  // "Some(", the value, then `end_some`.
  void begin_some() { out_ += "Some("; }
  void end_some() { out_ += ')'; }

  void string(std::string_view text);  // quoted, with \" \\ \n \r \t and \u{..} escapes
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void float64(double value);  // shortest form that reads back, with ".0" on whole numbers
  void boolean(bool value);
  void identifier(std::string_view name);                 // a unit variant or a bare name
  void bytes_tuple(std::span<const std::uint8_t> bytes);  // "(1, 2, 3)"

  std::string finish() && { return std::move(out_); }

 private:
  void indent(std::size_t level);
  struct Frame {
    bool list;
    std::size_t count = 0;
  };
  std::string out_;
  std::vector<Frame> frames_;
};

// How a settings type reads and writes itself.
template <class S>
struct SettingsFormat {
  static notation::Result<S> read(notation::Reader& reader);
  static void write(MetaWriter& writer, const S& settings);
};

namespace detail {
// An empty record: "()", or a record whose fields are all skipped.
notation::Result<void> read_empty_record(notation::Reader& reader);

template <class S>
concept SelfDescribed = requires(notation::Reader& r, MetaWriter& w, const S& s) {
  { S::read_settings(r) } -> std::same_as<notation::Result<S>>;
  s.write_settings(w);
};

// The non-generic part of reading and writing a record; settings go through these entries.
struct SettingsIo {
  notation::Result<void> (*read_loader)(notation::Reader&, void* out) = nullptr;
  notation::Result<void> (*read_processor)(notation::Reader&, void* out) = nullptr;
  void (*write_loader)(MetaWriter&, const void* settings) = nullptr;
  void (*write_processor)(MetaWriter&, const void* settings) = nullptr;
};
// Views of an action's parts; `loader_settings` or `processor_settings` point at the settings.
struct ActionView {
  int variant = 2;  // 0 Load, 1 Process, 2 Ignore
  std::string* name = nullptr;
  void* settings = nullptr;
};
struct MetaView {
  std::string* version;
  std::optional<ProcessedInfo>* processed_info;
  // Selects the action's variant and returns where its parts go.
  ActionView (*choose)(void* action, int variant);
  void* action;
};
notation::Result<void> read_meta_record(std::string_view text, MetaView view, const SettingsIo& io);
std::string write_meta_record(const std::string& version, const std::optional<ProcessedInfo>& processed_info,
                              int variant, const std::string* name, const void* settings, const SettingsIo& io);

template <class L, class P>
SettingsIo settings_io() {
  SettingsIo io;
  io.read_loader = [](notation::Reader& r, void* out) -> notation::Result<void> {
    auto s = SettingsFormat<L>::read(r);
    if (s.is_err()) return notation::Err(std::move(s).error());
    *static_cast<L*>(out) = std::move(*s);
    return {};
  };
  io.read_processor = [](notation::Reader& r, void* out) -> notation::Result<void> {
    auto s = SettingsFormat<P>::read(r);
    if (s.is_err()) return notation::Err(std::move(s).error());
    *static_cast<P*>(out) = std::move(*s);
    return {};
  };
  io.write_loader = [](MetaWriter& w, const void* s) { SettingsFormat<L>::write(w, *static_cast<const L*>(s)); };
  io.write_processor = [](MetaWriter& w, const void* s) { SettingsFormat<P>::write(w, *static_cast<const P*>(s)); };
  return io;
}
}  // namespace detail

template <class S>
notation::Result<S> SettingsFormat<S>::read(notation::Reader& reader) {
  if constexpr (detail::SelfDescribed<S>) {
    return S::read_settings(reader);
  } else {
    static_assert(std::is_empty_v<S>,
                  "give the settings type read_settings/write_settings or specialise SettingsFormat");
    auto done = detail::read_empty_record(reader);
    if (done.is_err()) return notation::Err(std::move(done).error());
    return S{};
  }
}

template <class S>
void SettingsFormat<S>::write(MetaWriter& writer, const S& settings) {
  if constexpr (detail::SelfDescribed<S>) {
    settings.write_settings(writer);
  } else {
    (void)settings;
    writer.begin_record();
    writer.end_record();
  }
}

// Meta texts are read as UTF-8 text of the notation.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

quorvel_utils::Result<AssetMetaMinimal, DeserializeMetaError> read_meta_minimal(std::span<const std::uint8_t> bytes);
quorvel_utils::Result<ProcessedInfoMinimal, DeserializeMetaError> read_processed_info_minimal(
    std::span<const std::uint8_t> bytes);

// The full record for the loader's settings type. Missing `meta_format_version` or `asset`,
// a field given twice, or bad notation: `DeserializeSettings` with the notation's error.
template <class L, class P = EmptySettings>
quorvel_utils::Result<AssetMeta<L, P>, DeserializeMetaError> read_asset_meta(std::span<const std::uint8_t> bytes) {
  using Action = AssetAction<L, P>;
  AssetMeta<L, P> meta;
  detail::MetaView view{&meta.meta_format_version, &meta.processed_info,
                        [](void* action, int variant) -> detail::ActionView {
                          auto& a = *static_cast<Action*>(action);
                          if (variant == 0) {
                            auto& load = a.value.template emplace<typename Action::Load>();
                            return {0, &load.loader, &load.settings};
                          }
                          if (variant == 1) {
                            auto& process = a.value.template emplace<typename Action::Process>();
                            return {1, &process.processor, &process.settings};
                          }
                          a.value.template emplace<typename Action::Ignore>();
                          return {2, nullptr, nullptr};
                        },
                        &meta.asset};
  auto read = detail::read_meta_record(as_text(bytes), view, detail::settings_io<L, P>());
  if (read.is_err()) {
    return quorvel_utils::Err(DeserializeMetaError{DeserializeMetaError::Kind::DeserializeSettings, read.error()});
  }
  return meta;
}

// The pretty text of a record. It is not checked against the reader: save what `serialize`
// gives, which is.
template <class L, class P>
std::string write_asset_meta(const AssetMeta<L, P>& meta) {
  using Action = AssetAction<L, P>;
  const detail::SettingsIo io = detail::settings_io<L, P>();
  if (const auto* load = std::get_if<typename Action::Load>(&meta.asset.value)) {
    return detail::write_meta_record(meta.meta_format_version, meta.processed_info, 0, &load->loader, &load->settings,
                                     io);
  }
  if (const auto* process = std::get_if<typename Action::Process>(&meta.asset.value)) {
    return detail::write_meta_record(meta.meta_format_version, meta.processed_info, 1, &process->processor,
                                     &process->settings, io);
  }
  return detail::write_meta_record(meta.meta_format_version, meta.processed_info, 2, nullptr, nullptr, io);
}

// A settings object whose type is known only at run time.
template <class Ptr>
class BasicSettingsRef {
 public:
  BasicSettingsRef(quorvel_reflect::TypeId type, Ptr value) : type_(type), value_(value) {}
  quorvel_reflect::TypeId type() const { return type_; }
  // The settings as `T`, or null when they are of another type.
  template <class T>
  auto downcast() const {
    using Out = std::conditional_t<std::is_const_v<std::remove_pointer_t<Ptr>>, const T*, T*>;
    return type_ == quorvel_reflect::type_id<T>() ? static_cast<Out>(value_) : nullptr;
  }

 private:
  quorvel_reflect::TypeId type_;
  Ptr value_;
};
using SettingsRef = BasicSettingsRef<const void*>;
using SettingsMut = BasicSettingsRef<void*>;

// One load's meta record with its types erased.
class DynAssetMeta {
 public:
  virtual ~DynAssetMeta() = default;
  virtual quorvel_reflect::TypeId type_id() const = 0;
  // The record as `M` (an `AssetMeta<L, P>`), or null when it is another one.
  template <class M>
  const M* downcast() const {
    return type_id() == quorvel_reflect::type_id<M>() ? static_cast<const M*>(record()) : nullptr;
  }
  template <class M>
  M* downcast_mut() {
    return type_id() == quorvel_reflect::type_id<M>() ? static_cast<M*>(const_cast<void*>(record())) : nullptr;
  }

  // The settings of a `Load` action; nothing for `Process` and `Ignore`.
  virtual std::optional<SettingsRef> loader_settings() const = 0;
  virtual std::optional<SettingsMut> loader_settings_mut() = 0;
  // The pretty text, as bytes; refused when the text would not read back, so what is saved
  // always loads.
  virtual quorvel_utils::Result<std::vector<std::uint8_t>, SerializeMetaError> serialize() const = 0;
  virtual const std::optional<ProcessedInfo>& processed_info() const = 0;
  virtual std::optional<ProcessedInfo>& processed_info_mut() = 0;

 protected:
  virtual const void* record() const = 0;
};

namespace detail {
template <class L, class P>
class TypedMeta final : public DynAssetMeta {
 public:
  explicit TypedMeta(AssetMeta<L, P> meta) : meta_(std::move(meta)) {}
  quorvel_reflect::TypeId type_id() const override { return quorvel_reflect::type_id<AssetMeta<L, P>>(); }
  std::optional<SettingsRef> loader_settings() const override {
    if (const auto* load = std::get_if<typename AssetAction<L, P>::Load>(&meta_.asset.value)) {
      return SettingsRef(quorvel_reflect::type_id<L>(), &load->settings);
    }
    return std::nullopt;
  }
  std::optional<SettingsMut> loader_settings_mut() override {
    if (auto* load = std::get_if<typename AssetAction<L, P>::Load>(&meta_.asset.value)) {
      return SettingsMut(quorvel_reflect::type_id<L>(), &load->settings);
    }
    return std::nullopt;
  }
  quorvel_utils::Result<std::vector<std::uint8_t>, SerializeMetaError> serialize() const override {
    const std::string text = write_asset_meta(meta_);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (auto minimal = read_meta_minimal(bytes); minimal.is_err())
      return quorvel_utils::Err(SerializeMetaError{minimal.error().display_format()});
    if (auto full = read_asset_meta<L, P>(bytes); full.is_err())
      return quorvel_utils::Err(SerializeMetaError{full.error().display_format()});
    return bytes;
  }
  const std::optional<ProcessedInfo>& processed_info() const override { return meta_.processed_info; }
  std::optional<ProcessedInfo>& processed_info_mut() override { return meta_.processed_info; }

 protected:
  const void* record() const override { return &meta_; }

 private:
  AssetMeta<L, P> meta_;
};
}  // namespace detail

template <class L, class P>
std::unique_ptr<DynAssetMeta> into_dyn(AssetMeta<L, P> meta) {
  return std::make_unique<detail::TypedMeta<L, P>>(std::move(meta));
}

// What a loader's `deserialize_meta` returns.
template <class L, class P = EmptySettings>
quorvel_utils::Result<std::unique_ptr<DynAssetMeta>, DeserializeMetaError> deserialize_meta(
    std::span<const std::uint8_t> bytes) {
  auto meta = read_asset_meta<L, P>(bytes);
  if (meta.is_err()) return quorvel_utils::Err(std::move(meta).error());
  return into_dyn(std::move(*meta));
}

// What a loader's `default_meta` returns: version "1.0", no processing information, and a
// `Load` action naming the loader with its default settings.
template <class L, class P = EmptySettings>
std::unique_ptr<DynAssetMeta> default_meta(std::string loader_name) {
  return into_dyn(AssetMeta<L, P>::load(std::move(loader_name)));
}

}  // namespace quorvel_asset::meta
