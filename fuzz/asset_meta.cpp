// Meta side files: any text read as the minimal record, the processing record and the full
// record ends in a value or an error, never a crash; a record that reads writes a text that
// reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "quorvel_asset/meta.hpp"

namespace {

using namespace quorvel_asset::meta;

void check(bool condition) {
  if (!condition) std::abort();
}

// Settings with nested values, read and written by themselves.
struct Settings {
  std::vector<std::string> names;
  std::optional<std::int64_t> level;
  friend bool operator==(const Settings&, const Settings&) = default;

  // Pulls keys one at a time until next_key gives none, which ends the record. Both fields may be
  // absent and then keep their defaults, an empty list and no level. Each step's result is checked
  // before its value is used, and the first error goes straight up to the caller.
  static notation::Result<Settings> read_settings(notation::Reader& r) {
    Settings out;
    auto record = r.begin_struct("");
    if (record.is_err()) return notation::Err(record.error());
    for (;;) {
      auto key = r.next_key(*record);
      if (key.is_err()) return notation::Err(key.error());
      if (!*key) return out;
      if (**key == "names") {
        auto list = r.begin_seq();
        if (list.is_err()) return notation::Err(list.error());
        for (;;) {
          auto more = r.next_element(*list);
          if (more.is_err()) return notation::Err(more.error());
          if (!*more) break;
          auto name = r.read_string();
          if (name.is_err()) return notation::Err(name.error());
          out.names.push_back(*name);
        }
      } else if (**key == "level") {
        auto some = r.begin_option();
        if (some.is_err()) return notation::Err(some.error());
        if (*some) {
          auto v = r.read_i64();
          if (v.is_err()) return notation::Err(v.error());
          out.level = *v;
          // begin_option holds an inner value only for a present option, and that value must be
          // handed to end once the number is read. An absent option leaves level empty, with
          // nothing to close.
          if (auto end = r.end(**some); end.is_err()) return notation::Err(end.error());
        }
      } else if (auto skipped = r.skip_value(); skipped.is_err()) {
        return notation::Err(skipped.error());
      }
    }
  }
  // An empty level writes no field at all, and reading then leaves it empty again, so both states
  // compare equal after a round trip. The names list is written even when it has no items.
  void write_settings(MetaWriter& w) const {
    w.begin_record();
    w.field("names");
    w.begin_list();
    for (const std::string& name : names) {
      w.item();
      w.string(name);
    }
    w.end_list();
    if (level) {
      w.field("level");
      w.begin_some();
      w.signed_integer(*level);
      w.end_some();
    }
    w.end_record();
  }
};

template <class L, class P>
void round_trip(std::span<const std::uint8_t> bytes) {
  auto meta = read_asset_meta<L, P>(bytes);
  if (meta.is_err()) {
    (void)meta.error().display_format();
    (void)meta.error().debug_format();
    return;
  }
  const std::string text = write_asset_meta(*meta);
  const std::vector<std::uint8_t> written(text.begin(), text.end());
  auto back = read_asset_meta<L, P>(written);
  // The input's own bytes are not compared, because a key that read_settings skips is not written
  // back. What must agree is the record read back and, below, the bytes the type-erased form
  // serializes to.
  check(back.is_ok() && *back == *meta);
  auto serialized = into_dyn(*back)->serialize();
  check(serialized.is_ok() && serialized.value() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto minimal = read_meta_minimal(bytes); minimal.is_err()) (void)minimal.error().display_format();
  if (auto info = read_processed_info_minimal(bytes); info.is_err()) (void)info.error().display_format();
  round_trip<EmptySettings, EmptySettings>(bytes);
  // The same bytes are read again with Settings, so the list and option code above runs too.
  round_trip<Settings, Settings>(bytes);
  return 0;
}
