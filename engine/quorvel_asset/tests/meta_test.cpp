/*
 * Checks that asset meta records survive being written and read, and that malformed texts fail
 * with the expected errors. Records are built in memory, written as text and read back, through
 * the typed functions as well as the type-erased view. The same texts also go through the minimal
 * readers, which extract just the action or the processing information and so accept texts that
 * the full reader refuses. SamplerSettings supplies its own reading and writing, and both sides
 * must agree on field names and value kinds for the round trips to hold.
 */
#include "quorvel_asset/meta.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meta_test_local {
namespace {

using namespace quorvel_asset::meta;
using quorvel_asset::AssetPath;

std::vector<std::uint8_t> meta_bytes(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Settings with fields of several kinds, read and written by themselves.
struct SamplerSettings {
  // Kept as a string but written as a bare identifier, without quotes, so the value has to be a
  // valid identifier to read back.
  std::string address_mode = "ClampToEdge";
  float lod_max_clamp = 32.0f;
  std::uint16_t anisotropy_clamp = 1;
  // Written only when set, which is why the default record has no label line.
  std::optional<std::string> label;
  friend bool operator==(const SamplerSettings&, const SamplerSettings&) = default;

  // Starts from the default values, so a field absent from the text keeps its default, and an
  // unknown field is skipped. The chain of comparisons accepts the keys in any order.
  static notation::Result<SamplerSettings> read_settings(notation::Reader& r) {
    SamplerSettings out;
    auto record = r.begin_struct("");
    if (record.is_err()) return notation::Err(record.error());
    for (;;) {
      auto key = r.next_key(*record);
      if (key.is_err()) return notation::Err(key.error());
      if (!*key) return out;
      if (**key == "address_mode") {
        auto v = r.read_identifier();
        if (v.is_err()) return notation::Err(v.error());
        out.address_mode = std::string(*v);
      } else if (**key == "lod_max_clamp") {
        auto v = r.read_f32();
        if (v.is_err()) return notation::Err(v.error());
        out.lod_max_clamp = *v;
      } else if (**key == "anisotropy_clamp") {
        auto v = r.read_u16();
        if (v.is_err()) return notation::Err(v.error());
        out.anisotropy_clamp = *v;
      } else if (**key == "label") {
        // Two layers come back: the outer one reports a syntax error, the inner one is empty when
        // the text holds no value, and then the label stays unset.
        auto some = r.begin_option();
        if (some.is_err()) return notation::Err(some.error());
        if (*some) {
          auto v = r.read_string();
          if (v.is_err()) return notation::Err(v.error());
          out.label = *v;
          // Closes the option that begin_option() opened; without it the reader would still be
          // inside the option when the next key is asked for.
          if (auto end = r.end(**some); end.is_err()) return notation::Err(end.error());
        }
      } else if (auto skipped = r.skip_value(); skipped.is_err()) {
        return notation::Err(skipped.error());
      }
    }
  }
  // The order of the calls is the order of the fields in the text, which the default record test
  // compares character by character.
  void write_settings(MetaWriter& w) const {
    w.begin_record();
    w.field("address_mode");
    w.identifier(address_mode);
    w.field("lod_max_clamp");
    // Widening a float to a double is exact, so 32.0f is written as 32.0.
    w.float64(lod_max_clamp);
    w.field("anisotropy_clamp");
    w.unsigned_integer(anisotropy_clamp);
    // An unset label is left out altogether, and the reader then restores the unset default.
    if (label) {
      w.field("label");
      w.begin_some();
      w.string(*label);
      w.end_some();
    }
    w.end_record();
  }
};

constexpr const char* kLoader = "quorvel_image::image_loader::ImageLoader";

TEST(MetaFiles, DefaultRecordWritesThePrettyFormAndReadsBack) {
  std::unique_ptr<DynAssetMeta> meta = default_meta<SamplerSettings>(kLoader);
  const std::vector<std::uint8_t> text = meta->serialize().value();
  // Pins the layout exactly: four spaces a level, a comma after the last field as well, and no
  // line break at the end.
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "(\n"
            "    meta_format_version: \"1.0\",\n"
            "    asset: Load(\n"
            "        loader: \"quorvel_image::image_loader::ImageLoader\",\n"
            "        settings: (\n"
            "            address_mode: ClampToEdge,\n"
            "            lod_max_clamp: 32.0,\n"
            "            anisotropy_clamp: 1,\n"
            "        ),\n"
            "    ),\n"
            ")");
  // The same text must also satisfy the minimal reader, which gives the action and its loader name
  // without knowing the settings type.
  auto minimal = read_meta_minimal(text);
  ASSERT_TRUE(minimal.is_ok()) << minimal.error().display_format();
  EXPECT_EQ(minimal->asset.value, (AssetActionMinimal{AssetActionMinimal::Load{kLoader}}.value));

  auto back = deserialize_meta<SamplerSettings>(text);
  ASSERT_TRUE(back.is_ok()) << back.error().display_format();
  // The view is type-erased, so the typed record is reached by a checked cast, which gives null
  // for a record with other settings, as the last check of this block shows.
  const auto* typed = (*back)->downcast<AssetMeta<SamplerSettings>>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(*typed, AssetMeta<SamplerSettings>::load(kLoader));
  EXPECT_EQ(typed->meta_format_version, "1.0");
  EXPECT_EQ((*back)->downcast<AssetMeta<EmptySettings>>(), nullptr);

  // Settings change through the erased view, as a meta transform does.
  std::optional<SettingsMut> settings = (*back)->loader_settings_mut();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->downcast<EmptySettings>(), nullptr);
  // Points into the record that the erased view owns, so the two assignments below show up in the
  // next serialization without being stored back.
  SamplerSettings* sampler = settings->downcast<SamplerSettings>();
  ASSERT_NE(sampler, nullptr);
  sampler->address_mode = "Repeat";
  // The quotes inside the label must be escaped on writing and restored on reading.
  sampler->label = "tunnel \"wall\"";
  const std::vector<std::uint8_t> changed = (*back)->serialize().value();
  auto reread = read_asset_meta<SamplerSettings>(changed);
  ASSERT_TRUE(reread.is_ok()) << reread.error().display_format();
  // std::get throws if the action read back is not Load, which fails the test.
  const auto& load = std::get<AssetAction<SamplerSettings>::Load>(reread->asset.value);
  EXPECT_EQ(load.settings.address_mode, "Repeat");
  EXPECT_EQ(load.settings.label, "tunnel \"wall\"");
}

TEST(MetaFiles, EmptySettingsAndTheOtherActions) {
  AssetMeta<EmptySettings> ignore;
  ignore.asset.value = AssetAction<EmptySettings>::Ignore{};
  // The action Ignore carries neither a loader nor settings, so it is written as a bare name.
  EXPECT_EQ(write_asset_meta(ignore), "(\n    meta_format_version: \"1.0\",\n    asset: Ignore,\n)");
  EXPECT_EQ(write_asset_meta(AssetMeta<EmptySettings>::load("L")),
            "(\n    meta_format_version: \"1.0\",\n    asset: Load(\n        loader: \"L\",\n        settings: (),\n"
            "    ),\n)");
  // The second template argument is the type of the settings for the action Process, while the
  // first remains that of the loader settings.
  AssetMeta<EmptySettings, SamplerSettings> process;
  process.asset.value = AssetAction<EmptySettings, SamplerSettings>::Process{"P", {}};
  const std::string text = write_asset_meta(process);
  // Both settings types must be given again, since the text does not name them.
  auto back = read_asset_meta<EmptySettings, SamplerSettings>(meta_bytes(text));
  ASSERT_TRUE(back.is_ok()) << back.error().display_format();
  EXPECT_EQ(*back, process);
  // A Process action has no loader settings to offer, so the erased view returns an empty result.
  EXPECT_FALSE(into_dyn(process)->loader_settings());

  struct Case {
    const char* text;
    AssetActionMinimal expected;
  };
  // The minimal reader tolerates a missing or empty version, settings of any shape, comments,
  // unknown fields and even a repeated processed_info. Inside Load the settings may also come
  // before the loader name.
  const Case cases[] = {
      {"(asset: Ignore)", {AssetActionMinimal::Ignore{}}},
      {"(meta_format_version: \"\", asset: Process(processor: \"P\", settings: (x: 1)))",
       {AssetActionMinimal::Process{"P"}}},
      {"(asset: Load(loader: \"L\"), unknown: [1, 2])", {AssetActionMinimal::Load{"L"}}},
      {"// a comment\n(\n  asset: Load(settings: (a: (b: 3)), loader: \"L\",),\n)\n", {AssetActionMinimal::Load{"L"}}},
      {"(asset: Load(loader: \"L\"), processed_info: 7, processed_info: 8)", {AssetActionMinimal::Load{"L"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto minimal = read_meta_minimal(meta_bytes(c.text));
    ASSERT_TRUE(minimal.is_ok()) << minimal.error().display_format();
    EXPECT_EQ(minimal->asset, c.expected);
  }
}

TEST(MetaFiles, MalformedTextsAndTheirErrors) {
  struct Case {
    const char* text;
    // When this is false, the full reading is expected to fail too, even with no error text given.
    bool minimal_ok;
    std::string full_error;  // the full reading's display text; empty when it succeeds
  };
  // Columns count from 1. In the text with the version alone, the missing asset is reported at
  // column 28, the closing parenthesis, while the duplicate asset is reported at column 45, where
  // the second key begins. A repeated version passes the minimal reader but not the full one.
  const Case cases[] = {
      {"(asset: Load(loader: \"L\", settings: ()))", true,
       "Failed to deserialize asset meta: Error { kind: Custom, message: \"missing field `meta_format_version`\", "
       "line: 1, column: 40 }"},
      {"(meta_format_version: \"1.0\", asset: Load(loader: \"L\"))", true,
       "Failed to deserialize asset meta: Error { kind: Custom, message: \"missing field `settings`\", line: 1, "
       "column: 53 }"},
      {"(meta_format_version: \"1.0\")", false,
       "Failed to deserialize asset meta: Error { kind: Custom, message: \"missing field `asset`\", line: 1, "
       "column: 28 }"},
      {"(meta_format_version: \"1.0\", asset: Ignore, asset: Ignore)", false,
       "Failed to deserialize asset meta: Error { kind: Custom, message: \"duplicate field `asset`\", line: 1, "
       "column: 45 }"},
      {"(meta_format_version: \"1.0\", meta_format_version: \"2\", asset: Ignore)", true,
       "Failed to deserialize asset meta: Error { kind: Custom, message: \"duplicate field `meta_format_version`\", "
       "line: 1, column: 30 }"},
      {"(meta_format_version: \"1.0\", asset: Skip)", false,
       "Failed to deserialize asset meta: Error { kind: Custom, message: \"unknown variant `Skip`, expected one of "
       "`Load`, `Process`, `Ignore`\", line: 1, column: 37 }"},
      {"(meta_format_version: \"1.0\", asset: Load(loader: 5, settings: ()))", false, ""},
      {"(meta_format_version: \"1.0\", asset: Ignore) trailing", false, ""},
      {"(meta_format_version: \"1.0\", asset: Ignore", false, ""},
      {"", false, ""},
      {"\xff\xfe", false, ""},
      {"(meta_format_version: \"1.0\", asset: Ignore, extra: (nested: [1, {2: 3}]))", true, ""},
      {"(meta_format_version: \"\", asset: Ignore)", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto minimal = read_meta_minimal(meta_bytes(c.text));
    EXPECT_EQ(minimal.is_ok(), c.minimal_ok);
    if (minimal.is_err()) {
      EXPECT_EQ(minimal.error().kind, DeserializeMetaError::Kind::DeserializeMinimal);
      EXPECT_TRUE(minimal.error().display_format().starts_with("Failed to deserialize minimal asset meta: Error {"))
          << minimal.error().display_format();
    }
    auto full = read_asset_meta<EmptySettings>(meta_bytes(c.text));
    // An empty error text has two meanings: with minimal_ok set the full reading succeeds, and
    // without it the reading fails with a message that is not compared.
    const bool full_ok = c.minimal_ok && c.full_error.empty();
    ASSERT_EQ(full.is_ok(), full_ok) << (full.is_err() ? full.error().display_format() : "ok");
    if (!full_ok) {
      // Every failure of the full reading has this kind, even when the fault lies outside the
      // settings, as with a missing version.
      EXPECT_EQ(full.error().kind, DeserializeMetaError::Kind::DeserializeSettings);
      if (!c.full_error.empty()) {
        EXPECT_EQ(full.error().display_format(), c.full_error);
      }
    }
  }
}

// Writes a hash as a tuple with the given first number and zeros after it: hash_text(5, 3) gives
// (5, 0, 0). Counts other than 32, or a first number above 255, make a hash that must be refused.
std::string hash_text(int first, int count = 32) {
  std::string out = "(";
  for (int i = 0; i < count; ++i) out += (i ? ", " : "") + std::to_string(i == 0 ? first : 0);
  return out + ")";
}

TEST(MetaFiles, ProcessedInfoRoundTripsAndItsPathsStayInside) {
  AssetMeta<EmptySettings> meta = AssetMeta<EmptySettings>::load("L");
  ProcessedInfo info;
  // One marked byte at the start of one hash and one at the end of the other, so reversed or cut
  // hashes would not compare equal.
  info.hash[0] = 255;
  info.full_hash[31] = 7;
  info.process_dependencies.push_back({{1}, AssetPath::from_owned("textures/skin.png")});
  // This path has a source and a label, so both have to survive the round trip.
  info.process_dependencies.push_back({{2}, AssetPath::from_owned("embedded://shaders/a.wgsl#L")});
  meta.processed_info = info;
  const std::string text = write_asset_meta(meta);
  EXPECT_NE(text.find("    processed_info: Some((\n        hash: (255, 0,"), std::string::npos) << text;
  EXPECT_NE(text.find("        process_dependencies: [\n            (\n                full_hash: (1, 0,"),
            std::string::npos)
      << text;
  auto back = read_asset_meta<EmptySettings>(meta_bytes(text));
  ASSERT_TRUE(back.is_ok()) << back.error().display_format();
  EXPECT_EQ(*back, meta);
  EXPECT_EQ(into_dyn(*back)->processed_info(), info);
  auto minimal = read_processed_info_minimal(meta_bytes(text));
  ASSERT_TRUE(minimal.is_ok());
  EXPECT_EQ(minimal->processed_info, info);
  // Missing processing information is a valid state and reads as an empty optional, not as an
  // error.
  auto none = read_processed_info_minimal(meta_bytes("(asset: Ignore)"));
  ASSERT_TRUE(none.is_ok());
  EXPECT_EQ(none->processed_info, std::nullopt);

  // Builds a record that is valid but for the given path or hash, so a failure comes from these.
  // The path is inserted without escaping and must not contain quotes or backslashes.
  const auto with_dependency = [](const std::string& path, const std::string& hash) {
    return "(meta_format_version: \"1.0\", processed_info: Some((hash: " + hash_text(0) +
           ", full_hash: " + hash_text(0) + ", process_dependencies: [(full_hash: " + hash + ", path: \"" + path +
           "\")])), asset: Ignore)";
  };
  struct Case {
    std::string path;
    std::string hash;
    std::string message;
  };
  // The path a/../../outside.png goes down once and up twice, so it ends above the root. A byte
  // holds at most 255, which makes 256 the first value out of range. The row with 33 numbers has
  // an empty message, which find() matches in any text, so it checks just that reading fails.
  const Case cases[] = {
      {"../outside.png", hash_text(0),
       "invalid asset path \\\"../outside.png\\\": asset path '../outside.png' climbs above the root of its asset "
       "source with '..'"},
      {"a/../../outside.png", hash_text(0), "climbs above the root"},
      {"/etc/passwd", hash_text(0), "is absolute"},
      {"x#", hash_text(0), "MissingLabel"},
      {"ok.png", hash_text(0, 31), "invalid length 31, expected an array of length 32"},
      {"ok.png", hash_text(0, 33), ""},
      {"ok.png", hash_text(256), "out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.hash);
    const std::string meta_text = with_dependency(c.path, c.hash);
    auto read = read_asset_meta<EmptySettings>(meta_bytes(meta_text));
    ASSERT_TRUE(read.is_err());
    EXPECT_NE(read.error().display_format().find(c.message), std::string::npos) << read.error().display_format();
    // Both readers that look at processing information must refuse the same texts.
    EXPECT_TRUE(read_processed_info_minimal(meta_bytes(meta_text)).is_err());
    // The minimal record does not look at processing information.
    EXPECT_TRUE(read_meta_minimal(meta_bytes(meta_text)).is_ok());
  }
  // Going up is allowed as long as the path does not leave the root: a and .. cancel out here.
  EXPECT_TRUE(read_asset_meta<EmptySettings>(meta_bytes(with_dependency("a/../inside.png", hash_text(0)))).is_ok());
}

}  // namespace
}  // namespace meta_test_local
