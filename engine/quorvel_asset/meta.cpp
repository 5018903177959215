/*
 * Reads and writes the parenthesised text records that describe an asset's action and processing
 * information. The three reading entries, minimal, processing-only and full, run through one loop,
 * read_record, and differ only in which pointers of RecordFields they set. That loop hands the
 * nested parts to read_processed_info and read_action, and settings of a type unknown here go
 * through the function pointers of SettingsIo. The first error ends a reading and is passed up
 * unchanged until an entry wraps it in DeserializeMetaError. Writing goes the other way:
 * write_meta_record drives a MetaWriter, whose frame stack decides separators and indentation, so
 * begin and end calls must pair up.
 */
#include "quorvel_asset/meta.hpp"

#include "quorvel_utils/format.hpp"

namespace quorvel_asset::meta {

namespace {

using notation::Err;
using notation::Reader;

notation::Error missing_field(const Reader& r, std::string_view name) {
  return r.custom_error("missing field `" + std::string(name) + "`");
}
notation::Error duplicate_field(const Reader& r, std::string_view name) {
  return r.custom_error("duplicate field `" + std::string(name) + "`");
}

// Marks a field as seen; an error the second time.
notation::Result<void> first_time(const Reader& r, bool& seen, std::string_view name) {
  if (seen) return Err(duplicate_field(r, name));
  seen = true;
  return {};
}

// Evaluates a Result<void> expression once and leaves the enclosing function with its error, if it
// has one. It works only in functions whose return type can be built from Err. The do/while
// wrapper makes it a single statement, so it can stand in an unbraced branch. A success value is
// dropped, which is why calls that yield one are checked by hand instead.
#define QUORVEL_META_TRY(expr)                             \
  do {                                                     \
    auto quorvel_meta_result_ = (expr);                    \
    if (quorvel_meta_result_.is_err()) {                   \
      return Err(std::move(quorvel_meta_result_).error()); \
    }                                                      \
  } while (0)

// Fills the hash in place, so on an error the bytes read so far stay in `out`; callers must not
// use it then.
notation::Result<void> read_hash(Reader& r, AssetHash& out) {
  auto tuple = r.begin_tuple();
  if (tuple.is_err()) return Err(std::move(tuple).error());
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto more = r.next_element(*tuple);
    if (more.is_err()) return Err(std::move(more).error());
    // The index equals the number of elements already read: a tuple that stops after 31 bytes is
    // reported with length 31.
    if (!*more) return Err(r.invalid_length(i, "an array of length 32"));
    auto byte = r.read_u8();
    if (byte.is_err()) return Err(std::move(byte).error());
    out[i] = *byte;
  }
  return r.end(*tuple);
}

// Accepts the two fields in any order and skips unknown ones. Both are required, which can be
// decided only after the last key has been read.
notation::Result<void> read_dependency(Reader& r, ProcessDependencyInfo& out) {
  auto record = r.begin_struct("");
  if (record.is_err()) return Err(std::move(record).error());
  bool have_hash = false;
  bool have_path = false;
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    const std::string_view name = **key;
    if (name == "full_hash") {
      QUORVEL_META_TRY(first_time(r, have_hash, name));
      QUORVEL_META_TRY(read_hash(r, out.full_hash));
    } else if (name == "path") {
      QUORVEL_META_TRY(first_time(r, have_path, name));
      auto text = r.read_string();
      if (text.is_err()) return Err(std::move(text).error());
      // The path is parsed here so that a bad one fails the whole reading, with the quoted text
      // and the parser's reason in the message.
      auto path = AssetPath::parse_contained(*text);
      if (path.is_err()) {
        return Err(r.custom_error("invalid asset path " + quorvel_utils::debug_str(*text) + ": " +
                                  path.error().display_format()));
      }
      out.path = std::move(*path);
    } else {
      QUORVEL_META_TRY(r.skip_value());
    }
  }
  if (!have_hash) return Err(missing_field(r, "full_hash"));
  if (!have_path) return Err(missing_field(r, "path"));
  return {};
}

// Reads an optional record. An explicit none resets `out`, which gives the same result as a record
// without the field when the caller starts from an empty optional.
notation::Result<void> read_processed_info(Reader& r, std::optional<ProcessedInfo>& out) {
  auto some = r.begin_option();
  if (some.is_err()) return Err(std::move(some).error());
  if (!*some) {
    out.reset();
    return {};
  }
  // Filled locally and moved into `out` only after the last check, so a failed reading leaves
  // `out` as it was.
  ProcessedInfo info;
  auto record = r.begin_struct("");
  if (record.is_err()) return Err(std::move(record).error());
  bool have_hash = false;
  bool have_full = false;
  bool have_deps = false;
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    const std::string_view name = **key;
    if (name == "hash") {
      QUORVEL_META_TRY(first_time(r, have_hash, name));
      QUORVEL_META_TRY(read_hash(r, info.hash));
    } else if (name == "full_hash") {
      QUORVEL_META_TRY(first_time(r, have_full, name));
      QUORVEL_META_TRY(read_hash(r, info.full_hash));
    } else if (name == "process_dependencies") {
      QUORVEL_META_TRY(first_time(r, have_deps, name));
      auto list = r.begin_seq();
      if (list.is_err()) return Err(std::move(list).error());
      for (;;) {
        auto more = r.next_element(*list);
        if (more.is_err()) return Err(std::move(more).error());
        if (!*more) break;
        // The element is added before it is read; if reading fails, the half-filled entry goes
        // away with the local `info`.
        QUORVEL_META_TRY(read_dependency(r, info.process_dependencies.emplace_back()));
      }
    } else {
      QUORVEL_META_TRY(r.skip_value());
    }
  }
  if (!have_hash) return Err(missing_field(r, "hash"));
  if (!have_full) return Err(missing_field(r, "full_hash"));
  if (!have_deps) return Err(missing_field(r, "process_dependencies"));
  // The option wraps the record, so it is closed after the record's keys have run out.
  QUORVEL_META_TRY(r.end(**some));
  out = std::move(info);
  return {};
}

// `settings` null: the settings are skipped (minimal reading).
using SettingsReader = notation::Result<void> (*)(Reader&, void*);

// Reads the variant name, lets `choose` create that alternative in the caller's action, then fills
// it through the returned pointers. `action` must be of the type `choose` casts to. A null `io`
// means minimal reading, where settings are neither read nor required.
notation::Result<void> read_action(Reader& r, void* action, detail::ActionView (*choose)(void*, int),
                                   const detail::SettingsIo* io) {
  auto variant = r.read_variant();
  if (variant.is_err()) return Err(std::move(variant).error());
  const std::string_view name = *variant;
  int index;
  if (name == "Load") {
    index = 0;
  } else if (name == "Process") {
    index = 1;
  } else if (name == "Ignore") {
    index = 2;
  } else {
    return Err(
        r.custom_error("unknown variant `" + std::string(name) + "`, expected one of `Load`, `Process`, `Ignore`"));
  }
  // This replaces whatever the action held, and the returned pointers refer into the new
  // alternative. It has to come before the fields are read, since they are stored through those
  // pointers.
  const detail::ActionView view = choose(action, index);
  // Ignore carries no fields, and its view has null pointers, so it must leave before the record
  // loop.
  if (index == 2) return r.read_unit_variant();

  // The name field depends on the variant: in a Process, `processor` is required and a `loader`
  // key is skipped as unknown.
  const std::string_view name_field = index == 0 ? "loader" : "processor";
  SettingsReader settings_reader = nullptr;
  if (io) settings_reader = index == 0 ? io->read_loader : io->read_processor;
  auto record = r.begin_struct_variant();
  if (record.is_err()) return Err(std::move(record).error());
  bool have_name = false;
  bool have_settings = false;
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    const std::string_view field = **key;
    if (field == name_field) {
      QUORVEL_META_TRY(first_time(r, have_name, field));
      auto text = r.read_string();
      if (text.is_err()) return Err(std::move(text).error());
      *view.name = std::move(*text);
    } else if (field == "settings" && settings_reader) {
      QUORVEL_META_TRY(first_time(r, have_settings, field));
      QUORVEL_META_TRY(settings_reader(r, view.settings));
    } else {
      QUORVEL_META_TRY(r.skip_value());
    }
  }
  if (!have_name) return Err(missing_field(r, name_field));
  // Settings are demanded only when there is a reader for them. Load(loader: "x") therefore passes
  // the minimal reading but fails the full one with a missing field.
  if (settings_reader && !have_settings) return Err(missing_field(r, "settings"));
  return {};
}

// The fields a record reading knows; any it leaves null are skipped as unknown.
struct RecordFields {
  // A null pointer here also lifts the requirement, so the minimal readings accept a record
  // without a version.
  std::string* version = nullptr;
  std::optional<ProcessedInfo>* processed_info = nullptr;
  void* action = nullptr;
  // Must be set whenever `action` is, because read_action calls it without a check.
  detail::ActionView (*choose)(void*, int) = nullptr;
  const detail::SettingsIo* io = nullptr;
};

// Goes through the top-level fields in any order and stores those that `fields` asks for. On
// failure, targets already reached may have been changed, so callers give up their half-read
// object.
notation::Result<void> read_record(std::string_view text, const RecordFields& fields) {
  auto opened = Reader::open(text);
  if (opened.is_err()) return Err(std::move(opened).error());
  Reader r = *opened;
  auto record = r.begin_struct("");
  if (record.is_err()) return Err(std::move(record).error());
  bool have_version = false;
  bool have_processed = false;
  bool have_asset = false;
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) break;
    const std::string_view name = **key;
    // The pointer test is part of the condition so that an unwanted field falls through to the
    // skip. Such a field does not pass through first_time either, so its repetition goes unnoticed
    // by this loop.
    if (name == "meta_format_version" && fields.version) {
      QUORVEL_META_TRY(first_time(r, have_version, name));
      auto version = r.read_string();
      if (version.is_err()) return Err(std::move(version).error());
      *fields.version = std::move(*version);
    } else if (name == "processed_info" && fields.processed_info) {
      QUORVEL_META_TRY(first_time(r, have_processed, name));
      QUORVEL_META_TRY(read_processed_info(r, *fields.processed_info));
    } else if (name == "asset" && fields.action) {
      QUORVEL_META_TRY(first_time(r, have_asset, name));
      QUORVEL_META_TRY(read_action(r, fields.action, fields.choose, fields.io));
    } else {
      QUORVEL_META_TRY(r.skip_value());
    }
  }
  // Only the version and the action can be missing errors; `processed_info` is optional even when
  // asked for, and its target then keeps its value.
  if (fields.version && !have_version) return Err(missing_field(r, "meta_format_version"));
  if (fields.action && !have_asset) return Err(missing_field(r, "asset"));
  return r.finish();
}

// Creates the alternative that holds only a name. The null settings pointer is not followed,
// because read_meta_minimal leaves `io` null and read_action then skips the settings.
detail::ActionView choose_minimal(void* action, int variant) {
  auto& a = *static_cast<AssetActionMinimal*>(action);
  if (variant == 0) return {0, &a.value.emplace<AssetActionMinimal::Load>().loader, nullptr};
  if (variant == 1) return {1, &a.value.emplace<AssetActionMinimal::Process>().processor, nullptr};
  a.value.emplace<AssetActionMinimal::Ignore>();
  return {2, nullptr, nullptr};
}

// Writes what read_processed_info expects inside the option; the caller puts the surrounding Some(
// and ) around it.
void write_processed_info(MetaWriter& w, const ProcessedInfo& info) {
  w.begin_record();
  w.field("hash");
  w.bytes_tuple(info.hash);
  w.field("full_hash");
  w.bytes_tuple(info.full_hash);
  w.field("process_dependencies");
  w.begin_list();
  for (const ProcessDependencyInfo& dependency : info.process_dependencies) {
    w.item();
    w.begin_record();
    w.field("full_hash");
    w.bytes_tuple(dependency.full_hash);
    w.field("path");
    w.string(dependency.path.display_format());
    w.end_record();
  }
  w.end_list();
  w.end_record();
}

}  // namespace

// This text also becomes the `refusal` of a SerializeMetaError when a freshly written record fails
// to read back.
std::string DeserializeMetaError::display_format() const {
  if (kind == Kind::DeserializeMinimal) return "Failed to deserialize minimal asset meta: " + error.debug_format();
  return "Failed to deserialize asset meta: " + error.debug_format();
}

std::string DeserializeMetaError::debug_format() const {
  return quorvel_utils::DebugTuple(kind == Kind::DeserializeMinimal ? "DeserializeMinimal" : "DeserializeSettings")
      .field(error.debug_format())
      .finish();
}

std::string SerializeMetaError::display_format() const {
  return "Asset meta not serialized, since reading it back fails: " + refusal;
}

std::string SerializeMetaError::debug_format() const {
  return quorvel_utils::DebugStruct("SerializeMetaError").field("refusal", quorvel_utils::debug_str(refusal)).finish();
}

void MetaWriter::indent(std::size_t level) { out_.append(4 * level, ' '); }

// The frame pushed here counts the fields written so far, and the depth of the stack gives their
// indentation.
void MetaWriter::begin_record(std::string_view name) {
  out_.append(name);
  out_ += '(';
  frames_.push_back(Frame{false});
}

// Needs an open frame, and must be followed by exactly one value. The separator goes before the
// field: a bare line break for the first, a comma and a line break for later ones.
void MetaWriter::field(std::string_view name) {
  Frame& frame = frames_.back();
  out_ += frame.count == 0 ? "\n" : ",\n";
  ++frame.count;
  // The open record is already on the stack, so fields of the outermost record get 1 level, or 4
  // blanks, and those of a record inside it get 8.
  indent(frames_.size());
  out_.append(name);
  out_ += ": ";
}

void MetaWriter::end_record() {
  const Frame frame = frames_.back();
  // Popping before indenting puts the closing parenthesis one level left of the fields. A record
  // without fields skips the line break and comes out as "()".
  frames_.pop_back();
  if (frame.count != 0) {
    out_ += ",\n";
    indent(frames_.size());
  }
  out_ += ')';
}

void MetaWriter::begin_list() {
  out_ += '[';
  frames_.push_back(Frame{true});
}

// Same separator rule as `field`, without a name; the element's value has to be written next.
void MetaWriter::item() {
  Frame& frame = frames_.back();
  out_ += frame.count == 0 ? "\n" : ",\n";
  ++frame.count;
  indent(frames_.size());
}

void MetaWriter::end_list() {
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.count != 0) {
    out_ += ",\n";
    indent(frames_.size());
  }
  out_ += ']';
}

void MetaWriter::string(std::string_view text) {
  out_ += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters
    // where char is signed. The bytes of multi-byte UTF-8 characters are thus copied unchanged.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out_ += "\\u{";
          if (c >= 0x10) out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
          out_ += '}';
        } else {
          out_ += static_cast<char>(c);
        }
    }
  }
  out_ += '"';
}

void MetaWriter::unsigned_integer(std::uint64_t value) { out_ += std::to_string(value); }
void MetaWriter::signed_integer(std::int64_t value) { out_ += std::to_string(value); }
void MetaWriter::float64(double value) { out_ += quorvel_utils::debug_f64(value); }
void MetaWriter::boolean(bool value) { out_ += value ? "true" : "false"; }
void MetaWriter::identifier(std::string_view name) { out_.append(name); }

// Stays on one line and uses no frame, so it has no trailing comma, unlike records and lists.
void MetaWriter::bytes_tuple(std::span<const std::uint8_t> bytes) {
  out_ += '(';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out_ += ", ";
    // The byte is promoted to int, so 65 is written as the digits 65 and not as a letter.
    out_ += std::to_string(bytes[i]);
  }
  out_ += ')';
}

namespace detail {

// Takes either the unit value or a record with fields. Peeking first lets the right reading call
// be chosen before anything is consumed.
notation::Result<void> read_empty_record(notation::Reader& reader) {
  auto kind = reader.peek_kind();
  if (kind.is_err()) return Err(std::move(kind).error());
  if (*kind == notation::ValueKind::Unit) return reader.read_unit();
  auto record = reader.begin_struct("");
  if (record.is_err()) return Err(std::move(record).error());
  for (;;) {
    auto key = reader.next_key(*record);
    if (key.is_err()) return Err(std::move(key).error());
    if (!*key) return {};
    QUORVEL_META_TRY(reader.skip_value());
  }
}

// The full reading: each of the view's targets is handed on together with `io`, which makes the
// settings required. `io` is kept by address only, for the length of this call.
notation::Result<void> read_meta_record(std::string_view text, MetaView view, const SettingsIo& io) {
  return read_record(text, RecordFields{view.version, view.processed_info, view.action, view.choose, &io});
}

// For variants 0 and 1 `name` must not be null, and `settings` must point to the type that the
// matching writer in `io` casts to. For variant 2 neither is touched.
std::string write_meta_record(const std::string& version, const std::optional<ProcessedInfo>& processed_info,
                              int variant, const std::string* name, const void* settings, const SettingsIo& io) {
  MetaWriter w;
  w.begin_record();
  w.field("meta_format_version");
  w.string(version);
  // Absent information is left out entirely instead of being written as a none; reading accepts
  // both.
  if (processed_info) {
    w.field("processed_info");
    w.begin_some();
    write_processed_info(w, *processed_info);
    w.end_some();
  }
  w.field("asset");
  if (variant == 2) {
    w.identifier("Ignore");
  } else {
    w.begin_record(variant == 0 ? "Load" : "Process");
    w.field(variant == 0 ? "loader" : "processor");
    w.string(*name);
    w.field("settings");
    if (variant == 0) {
      io.write_loader(w, settings);
    } else {
      io.write_processor(w, settings);
    }
    w.end_record();
  }
  w.end_record();
  return std::move(w).finish();
}

}  // namespace detail

// Sets only the action, so version and processing information are skipped, and a missing version
// is no error here.
quorvel_utils::Result<AssetMetaMinimal, DeserializeMetaError> read_meta_minimal(std::span<const std::uint8_t> bytes) {
  AssetMetaMinimal minimal;
  RecordFields fields;
  fields.action = &minimal.asset;
  fields.choose = choose_minimal;
  auto read = read_record(as_text(bytes), fields);
  if (read.is_err()) {
    return quorvel_utils::Err(DeserializeMetaError{DeserializeMetaError::Kind::DeserializeMinimal, read.error()});
  }
  return minimal;
}

// Sets only the processing information, so the record needs no `asset` field. Success with an
// empty optional means that the record carried none.
quorvel_utils::Result<ProcessedInfoMinimal, DeserializeMetaError> read_processed_info_minimal(
    std::span<const std::uint8_t> bytes) {
  ProcessedInfoMinimal minimal;
  RecordFields fields;
  fields.processed_info = &minimal.processed_info;
  auto read = read_record(as_text(bytes), fields);
  if (read.is_err()) {
    return quorvel_utils::Err(DeserializeMetaError{DeserializeMetaError::Kind::DeserializeMinimal, read.error()});
  }
  return minimal;
}

}  // namespace quorvel_asset::meta
#undef QUORVEL_META_TRY
