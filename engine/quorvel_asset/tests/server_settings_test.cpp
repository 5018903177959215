// Loader settings: from a meta file, changed by a request's settings function, and a settings
// function of the wrong type.
#include <gtest/gtest.h>

#include "server_support.hpp"

namespace server_test {

struct PrefixSettings {
  std::string prefix;
  // Reads keys until the record ends. A missing prefix stays empty, a repeated one takes the last
  // value, and the first error is returned at once.
  static notation::Result<PrefixSettings> read_settings(notation::Reader& r) {
    PrefixSettings out;
    auto record = r.begin_struct("");
    if (record.is_err()) return notation::Err(record.error());
    for (;;) {
      auto key = r.next_key(*record);
      if (key.is_err()) return notation::Err(key.error());
      if (!*key) return out;
      if (**key == "prefix") {
        auto v = r.read_string();
        if (v.is_err()) return notation::Err(v.error());
        out.prefix = *v;
      } else if (auto skipped = r.skip_value(); skipped.is_err()) {
        return notation::Err(skipped.error());
      }
    }
  }
  // Writes the same key that read_settings looks for; the two must change together.
  void write_settings(meta::MetaWriter& w) const {
    w.begin_record();
    w.field("prefix");
    w.string(prefix);
    w.end_record();
  }
};
// Differs from PrefixLoader's Settings, so a settings function taking it cannot apply to that
// loader.
struct WrongSettings {
  int value = 0;
};

struct PrefixLoader {
  using Asset = Note;
  using Settings = PrefixSettings;
  std::vector<std::string> extensions() const { return {"pre"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings& s, LoadContext&) const {
    return Note{s.prefix + read_all(reader)};
  }
};

}  // namespace server_test

// The names given here are matched as text below: the meta file names the loader, and the expected
// log message names WrongSettings.
QUORVEL_TYPE(server_test::PrefixSettings);
QUORVEL_TYPE(server_test::WrongSettings);
QUORVEL_TYPE(server_test::PrefixLoader);

namespace server_test {
namespace {

using io_test::TempDir;
using io_test::write_file;

TEST(ServerSettingsTest, MetaSettingsAndRequestSettings) {
  TempDir dir;
  write_file(dir.path() / "plain.pre", "body");
  write_file(dir.path() / "changed.pre", "body");
  write_file(dir.path() / "meta.pre", "body");
  // Only meta.pre has a meta file; the other three start from default settings, with an empty
  // prefix.
  write_file(dir.path() / "meta.pre.meta",
             "(meta_format_version: \"1.0\", asset: Load(loader: \"server_test::PrefixLoader\", settings: (prefix: "
             "\"M:\")))");
  write_file(dir.path() / "wrong.pre", "body");
  AssetApp a(dir.path());
  register_asset_loader(a.app, server::erase_loader(PrefixLoader{}));
  // Must exist before the loads, as the mismatch is logged while they run.
  quorvel_utils::testing::ScopedLogCapture capture;
  Handle<Note> plain = a.server().load<Note>("plain.pre");
  Handle<Note> changed =
      a.server().load_configured<Note, PrefixSettings>("changed.pre", [](PrefixSettings& s) { s.prefix = "R:"; });
  // Appending shows the order: the meta file sets "M:" first, then the function makes it "M:R:".
  // Were the function run before the meta settings were read, its "R:" would not follow "M:".
  Handle<Note> both =
      a.server().load_configured<Note, PrefixSettings>("meta.pre", [](PrefixSettings& s) { s.prefix += "R:"; });
  Handle<Note> wrong =
      a.server().load_configured<Note, WrongSettings>("wrong.pre", [](WrongSettings& s) { s.value = 1; });
  ASSERT_TRUE(a.update_until([&] {
    return a.settled(plain.id()) && a.settled(changed.id()) && a.settled(both.id()) && a.settled(wrong.id());
  }));
  EXPECT_EQ(a.notes().get(plain)->text, "body");
  EXPECT_EQ(a.notes().get(changed)->text, "R:body");
  EXPECT_EQ(a.notes().get(both)->text, "M:R:body");
  // A settings function of the wrong type does not fail the load: it is passed over with a log
  // message, and the body loads with no prefix.
  EXPECT_EQ(a.notes().get(wrong)->text, "body");
  bool logged = false;
  for (const auto& record : capture->records()) {
    logged |= record.target == "quorvel_asset::meta" &&
              record.message ==
                  "Configured settings type server_test::WrongSettings does not match AssetLoader settings type";
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace server_test
