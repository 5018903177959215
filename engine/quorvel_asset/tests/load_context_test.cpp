// A loader's labelled sub-assets: one entry per label, found by its label, kept and sent in the
// order the loader added them.
#include <gtest/gtest.h>

#include "server_support.hpp"

namespace server_test {

// "label: <name>" lines become labelled notes the file's note holds, so they stay loaded.
struct KeepingLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"labels"}; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader& reader, const Settings&, LoadContext& context) const {
    Note note;
    for (const std::string& line : lines_of(read_all(reader))) {
      // The prefix is 7 characters long, so substr(7) turns "label: zeta" into "zeta", which
      // serves as both the label and the note's text. Other lines are joined to the file's own
      // text with nothing between them.
      if (line.rfind("label: ", 0) == 0)
        note.deps.push_back(context.add_labeled_asset<Note>(line.substr(7), Note{line.substr(7)}));
      else
        note.text += line;
    }
    return note;
  }
};

}  // namespace server_test

QUORVEL_TYPE(server_test::KeepingLoader);

namespace server_test {
namespace {

using io_test::TempDir;
using io_test::write_file;

std::vector<std::string> labels_in_order(const std::vector<SubAsset>& subs) {
  std::vector<std::string> out;
  for (const SubAsset& s : subs) out.push_back(s.label);
  return out;
}

TEST(LoadContextTest, ALabelAddedAgainReplacesItsEntryInPlace) {
  TempDir dir;
  AssetApp a(dir.path());
  LoadContext ctx(a.server(), AssetPath::parse("m.note"), false, false);
  const Handle<Note> b = ctx.add_labeled_asset<Note>("b", Note{"b"});
  const Handle<Note> first_a = ctx.add_labeled_asset<Note>("a", Note{"a"});
  ctx.add_labeled_asset<Note>("c", Note{"c"});
  const Handle<Note> again_a = ctx.add_labeled_asset<Note>("a", Note{"a again"});
  // The same id comes back for a repeated label, so a handle given out earlier still names the
  // entry after its value is replaced.
  EXPECT_EQ(first_a.id(), again_a.id());
  EXPECT_NE(first_a.id(), b.id());
  EXPECT_EQ(labels_in_order(ctx.labelled_sub_assets()), (std::vector<std::string>{"b", "a", "c"}));
  for (const char* label : {"a", "b", "c"}) EXPECT_TRUE(ctx.has_labeled_asset(label)) << label;
  EXPECT_FALSE(ctx.has_labeled_asset("d"));
  // Labels are compared exactly; the trailing space makes this a different label.
  EXPECT_FALSE(ctx.has_labeled_asset("a "));

  // finish takes the context by move, so ctx must not be used after this line.
  LoadedAssetRecord record = std::move(ctx).finish(Note{"file"});
  EXPECT_EQ(labels_in_order(record.labelled_sub_assets), (std::vector<std::string>{"b", "a", "c"}));
  // labels() answers in sorted order, whereas labelled_sub_assets keeps b, a, c, with "a" still
  // second although it was replaced last.
  EXPECT_EQ(record.labels(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_NE(record.sub_asset("a"), nullptr);
  EXPECT_EQ(record.sub_asset("a")->record.value->downcast<Note>()->text, "a again");
}

TEST(LoadContextTest, LabelledNotesArriveInTheOrderTheLoaderAddedThemBeforeTheirFile) {
  TempDir dir;
  // alpha appears twice to show that a repeat brings neither a second Added event nor a later
  // position.
  write_file(dir.path() / "l.labels", "body\nlabel: zeta\nlabel: alpha\nlabel: mid\nlabel: alpha\n");
  AssetApp a(dir.path());
  register_asset_loader(a.app, server::erase_loader(KeepingLoader{}));
  Handle<Note> h = a.server().load<Note>("l.labels");
  ASSERT_TRUE(a.update_until([&] { return a.settled(h.id()); }));
  std::vector<std::string> added;
  for (const AssetEvent<Note>& e : a.log.events) {
    if (e.kind != AssetEvent<Note>::Kind::Added) continue;
    // The text is looked up by id once loading has settled, so a note already dropped would show
    // as "?". Holding h keeps the file's note, and the handles in its deps keep the labelled ones.
    const Note* note = a.notes().get(e.id);
    added.push_back(note ? note->text : "?");
  }
  EXPECT_EQ(added, (std::vector<std::string>{"zeta", "alpha", "mid", "body"}));
}

}  // namespace
}  // namespace server_test
