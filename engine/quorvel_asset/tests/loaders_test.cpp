// The loader registry's choices, its warnings, and pending slots.
#include <gtest/gtest.h>

#include <thread>

#include "server_support.hpp"

namespace server_test {

// The number N gives otherwise identical loaders distinct C++ types, so that two loaders of the
// same asset type can be registered under different type names.
template <int N>
struct FakeLoader {
  using Asset = Note;
  using Settings = meta::EmptySettings;
  // Set for each instance, so a test picks the extensions in the braces: FakeLoader<1>{{"note",
  // "txt"}} claims both.
  std::vector<std::string> exts;
  std::vector<std::string> extensions() const { return exts; }
  quorvel_utils::Result<Note, NoteError> load(io::source::Reader&, const Settings&, LoadContext&) const {
    return Note{};
  }
};
// A loader of a second asset type with one simple and one compound extension, which lets a lookup
// match either the full extension or a shorter one.
struct OtherFake {
  using Asset = Other;
  using Settings = meta::EmptySettings;
  std::vector<std::string> extensions() const { return {"animgraph", "animgraph.ron"}; }
  quorvel_utils::Result<Other, NoteError> load(io::source::Reader&, const Settings&, LoadContext&) const {
    return Other{};
  }
};

}  // namespace server_test

// These names are what loader_type_name() reports, so the strings expected in the tests, and the
// one given to preregister(), must match them. OtherFake gets no name of its own and is expected
// under its qualified C++ name.
QUORVEL_TYPE_AS(server_test::FakeLoader<1>, "fake::One");
QUORVEL_TYPE_AS(server_test::FakeLoader<2>, "fake::Two");
QUORVEL_TYPE(server_test::OtherFake);

namespace server_test {
namespace {

using quorvel_utils::testing::ScopedLogCapture;
using server::AssetLoaders;
using server::erase_loader;

const TypeId kNote = quorvel_ecs::component::type_id_of<Note>();
const TypeId kOther = quorvel_ecs::component::type_id_of<Other>();

// Turns a lookup into a comparable name, with "none" for no slot. It dereferences the result of
// get() unchecked, so the slot must hold a loader, and a pending slot would make the call wait.
std::string name_of(const std::optional<server::LoaderSlot>& slot) {
  if (!slot) return "none";
  return (*slot->get())->loader_type_name();
}

TEST(LoaderRegistryTest, Choices) {
  AssetLoaders loaders;
  loaders.register_loader(erase_loader(FakeLoader<1>{{"note"}}));
  loaders.register_loader(erase_loader(OtherFake{}));
  struct Case {
    std::optional<TypeId> type;
    const char* path;
    const char* expected;
  };
  // The full extension of walk.animgraph.ron, animgraph.ron, is registered as it stands, while
  // x.y.animgraph matches only once the leading y is dropped. In the last row the extension alone
  // would find fake::One, but a type without a loader still gives none.
  const Case cases[] = {
      {kNote, "a.note", "fake::One"},
      {kNote, "a.wav", "fake::One"},  // the only loader of the type, whatever the extension
      {std::nullopt, "graphs/walk.animgraph.ron", "server_test::OtherFake"},
      {std::nullopt, "x.y.animgraph", "server_test::OtherFake"},  // a shorter extension
      {kOther, "model.note#Scene0", "fake::One"},                 // a label: the extension decides
      {std::nullopt, "plain", "none"},
      {quorvel_ecs::component::type_id_of<Unregistered>(), "a.note", "none"},
  };
  // Starts after the registrations, so the check for no messages covers the lookups alone.
  ScopedLogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(name_of(loaders.find(c.type, AssetPath::parse(c.path))), c.expected);
  }
  EXPECT_TRUE(capture->messages().empty());
  // Two loaders take the indices 0 and 1, so 2 is the first one out of range.
  EXPECT_FALSE(loaders.loader_at(2));
  EXPECT_FALSE(loaders.find_by_type_name("fake::Nobody"));
  EXPECT_EQ(name_of(loaders.find_by_type_name("server_test::OtherFake")), "server_test::OtherFake");
}

TEST(LoaderRegistryTest, DuplicatesWarnAndTheLatestWins) {
  // Must exist before the registrations, because the second register_loader() call is what warns.
  ScopedLogCapture capture;
  AssetLoaders loaders;
  loaders.register_loader(erase_loader(FakeLoader<1>{{"note", "txt"}}));
  loaders.register_loader(erase_loader(FakeLoader<2>{{"note", "md"}}));
  // Only the shared extension is named: txt and md each belong to one loader and cause no
  // conflict.
  EXPECT_EQ(capture->messages(),
            std::vector<std::string>{
                "Duplicate AssetLoader registered for Asset type `server_test::Note` with extensions `[\"note\"]`. "
                "Loader must be specified in a .meta file in order to load assets of this type with these "
                "extensions."});
  EXPECT_EQ(capture->records()[0].target, "quorvel_asset::server::loaders");
  // Drops the registration warning, so that what follows counts messages of the lookups.
  capture->clear();
  EXPECT_EQ(name_of(loaders.find(kNote, AssetPath::parse("a.note"))), "fake::Two");
  // The later loader wins only where both claim the extension; txt still leads to the first one.
  EXPECT_EQ(name_of(loaders.find(kNote, AssetPath::parse("a.txt"))), "fake::One");
  EXPECT_TRUE(capture->messages().empty());
  // Neither loader claims wav, so the type leaves two candidates: the latest is taken, and this
  // time the lookup itself warns.
  EXPECT_EQ(name_of(loaders.find(kNote, AssetPath::parse("a.wav"))), "fake::Two");
  ASSERT_EQ(capture->messages().size(), 1u);
  EXPECT_EQ(capture->messages()[0], "Multiple AssetLoaders found for Asset: Some(" + id::detail::type_id_text(kNote) +
                                        "); Path: Some(a.wav); Extension: None");
}

TEST(LoaderRegistryTest, PendingSlotWaitsForTheRegistration) {
  AssetLoaders loaders;
  loaders.preregister("fake::One", kNote, "server_test::Note", {"note"});
  // Taken while the slot is still pending. The copy has to see the later registration, so it must
  // share its state with the registry's slot.
  std::optional<server::LoaderSlot> copied = loaders.find(kNote, AssetPath::parse("a.note"));
  ASSERT_TRUE(copied);
  EXPECT_FALSE(copied->is_ready());
  std::optional<server::SharedLoader> got;
  // The thread may reach get() before or after the registration, and both orders must give the
  // loader. The variable is read only after join(), which makes the access free of a race.
  std::thread waiter([&] { got = copied->get(); });
  loaders.register_loader(erase_loader(FakeLoader<1>{{"note"}}));
  waiter.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->loader_type_name(), "fake::One");
  // Lookups after the registration find the slot ready at the same index.
  EXPECT_TRUE(loaders.find_by_type_name("fake::One")->is_ready());
  // The registration filled the reserved slot instead of adding a second one.
  EXPECT_EQ(loaders.len(), 1u);
}

TEST(LoaderRegistryTest, PendingSlotOfAGoneRegistryFailsInsteadOfWaiting) {
  std::optional<server::LoaderSlot> copied;
  {
    // Destroyed at the end of this block with its slot still pending, while the copy lives on.
    AssetLoaders loaders;
    loaders.preregister("fake::One", kNote, "server_test::Note", {"note"});
    copied = loaders.loader_at(0);
  }
  // No registration can come any more, so get() has to return empty; waiting would hang the test.
  EXPECT_FALSE(copied->get());
}

}  // namespace
}  // namespace server_test
