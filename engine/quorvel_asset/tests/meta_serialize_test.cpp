// A meta record is serialized only when its text reads back: what is saved always loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_asset/meta.hpp"

namespace meta_serialize_test_local {
namespace {

using namespace quorvel_asset::meta;

// A label and a value nested `depth` lists deep, as a settings type with nested records writes.
struct NestedSettings {
  std::string label;
  // Used for writing only: the reader skips the nested value, so a record read back has depth 0.
  int depth = 0;
  friend bool operator==(const NestedSettings&, const NestedSettings&) = default;

  // Reads keys until the record ends and skips those it does not know, among them "nested". The
  // skipped value still has to be parsed, which is how excessive depth is noticed on reading.
  static notation::Result<NestedSettings> read_settings(notation::Reader& r) {
    NestedSettings out;
    auto record = r.begin_struct("");
    if (record.is_err()) return notation::Err(record.error());
    for (;;) {
      auto key = r.next_key(*record);
      if (key.is_err()) return notation::Err(key.error());
      // An empty key marks the end of the record.
      if (!*key) return out;
      if (**key == "label") {
        auto v = r.read_string();
        if (v.is_err()) return notation::Err(v.error());
        out.label = *v;
      } else if (auto skipped = r.skip_value(); skipped.is_err()) {
        return notation::Err(skipped.error());
      }
    }
  }
  void write_settings(MetaWriter& w) const {
    w.begin_record();
    w.field("label");
    w.string(label);
    w.field("nested");
    // Every list holds the next one as its single item, so a depth of 3 gives [[[1]]].
    for (int i = 0; i < depth; ++i) {
      w.begin_list();
      w.item();
    }
    w.unsigned_integer(1);
    for (int i = 0; i < depth; ++i) w.end_list();
    w.end_record();
  }
};

TEST(MetaSerialize, RefusesWhatItsReaderWouldRefuse) {
  struct Case {
    const char* what;
    std::string loader;
    NestedSettings settings;
    const char* refused;  // in the message; null: serialized
  };
  // The byte FF never occurs in UTF-8, and C3 starts a two-byte sequence that is cut off here. A
  // depth of 100 leaves room under 128 for the records around the settings; 200 exceeds it by the
  // lists alone.
  const Case cases[] = {
      {"plain", "L", {"tunnel \"wall\"", 3}, nullptr},
      {"deep within the limit", "L", {"x", 100}, nullptr},
      {"a label that is not UTF-8", "L", {"bad \xFF byte", 0}, "invalid UTF-8 in a string"},
      {"a loader name that is not UTF-8", "L\xC3", {"x", 0}, "invalid UTF-8 in a string"},
      {"nesting past the reader's limit", "L", {"x", 200}, "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto meta = AssetMeta<NestedSettings>::load(c.loader, c.settings);
    auto bytes = into_dyn(meta)->serialize();
    if (!c.refused) {
      ASSERT_TRUE(bytes.is_ok()) << bytes.error().display_format();
      auto back = read_asset_meta<NestedSettings>(bytes.value());
      ASSERT_TRUE(back.is_ok()) << back.error().display_format();
      // Compares the label alone, since the depth does not survive reading.
      EXPECT_EQ(std::get<AssetAction<NestedSettings>::Load>(back.value().asset.value).settings.label, c.settings.label);
      continue;
    }
    ASSERT_TRUE(bytes.is_err());
    const std::string said = bytes.error().display_format();
    // rfind with position 0 tests for a prefix, so the message must begin with this text.
    EXPECT_EQ(said.rfind("Asset meta not serialized, since reading it back fails: ", 0), 0u) << said;
    EXPECT_NE(said.find(c.refused), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace meta_serialize_test_local
