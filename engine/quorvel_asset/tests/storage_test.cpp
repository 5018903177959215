/*
 * Tests asset storage by itself, with no application or server: how ids and handles print and
 * compare, which events each change queues, and when an index is freed and issued again. Most
 * tests change an Assets<Note>, empty its event queue with take and compare the result exactly, so
 * events left over from one step would spoil the next. Dropping the last copy of a strong handle
 * only sends a drop message; the storage acts on it when drain runs, which is why drain comes
 * before the checks on events and freed slots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "quorvel_asset/assets.hpp"
#include "quorvel_utils/testing.hpp"

namespace quorvel_asset::tests {

struct Note {
  std::string text;
};
// A second asset type, needed only to show that ids of different types do not mix.
struct Other {};

}  // namespace quorvel_asset::tests

QUORVEL_TYPE(quorvel_asset::tests::Note);
QUORVEL_TYPE(quorvel_asset::tests::Other);

namespace quorvel_asset::tests {
namespace {

using Kind = AssetEvent<Note>::Kind;
using quorvel_utils::testing::expect_panic;

std::vector<AssetEvent<Note>> take(Assets<Note>& assets) {
  std::vector<AssetEvent<Note>> out = std::move(assets.queued_events());
  // A moved-from vector has an unspecified content, so the clear is what guarantees an empty queue
  // for the next step.
  assets.queued_events().clear();
  return out;
}

// Accepts every server-managed drop.
void drain(Assets<Note>& assets) {
  assets.handle_drops([](UntypedAssetId) { return true; });
}

TEST(AssetIdTest, TextFormsAndEquality) {
  AssetId<Note> def;
  EXPECT_EQ(def.debug_format(), "AssetId<quorvel_asset::tests::Note>{uuid: 97128bb1-2588-480b-bdc6-87b4adbec477}");
  // AssetIndex takes the generation first, so {3, 5} is index 5 at generation 3, while the text
  // names the index first.
  EXPECT_EQ(AssetId<Note>(AssetIndex{3, 5}).debug_format(),
            "AssetId<quorvel_asset::tests::Note>{ index: 5, generation: 3}");
  EXPECT_EQ(AssetIndex({0, 5}).debug_format(), "AssetIndex { generation: 0, index: 5 }");
  EXPECT_EQ(AssetKey::of_index({0, 5}).debug_format(), "Index(AssetIndex { generation: 0, index: 5 })");
  EXPECT_EQ(Handle<Note>().id(), def);
  EXPECT_NE(AssetId<Note>(AssetIndex{0, 0}), def);
  // The same index at another generation is another id, which keeps an old id from matching
  // whatever later reuses its slot.
  EXPECT_NE(AssetId<Note>(AssetIndex{0, 1}), AssetId<Note>(AssetIndex{1, 1}));
  // A UUID whose bytes spell the index is still another id.
  Uuid spelled = Uuid::from_u128(0, 1);
  EXPECT_NE(AssetId<Note>(AssetIndex{0, 1}), AssetId<Note>(spelled));
  UntypedAssetId untyped = AssetId<Note>(AssetIndex{2, 7});
  EXPECT_EQ(AssetId<Note>::from_untyped(untyped), AssetId<Note>(AssetIndex{2, 7}));
  // Converting back checks the type: the line above succeeds for Note, while Other panics although
  // the key itself is valid.
  EXPECT_TRUE(expect_panic([&] { (void)AssetId<Other>::from_untyped(untyped); },
                           "The target AssetId<quorvel_asset::tests::Other>'s TypeId does not match the TypeId of "
                           "this UntypedAssetId"));
  // Same key, other type: other hash input.
  EXPECT_NE(untyped, (UntypedAssetId{AssetId<Other>::type_id(), untyped.key}));
}

TEST(HandleTest, StrongAndWeakCompareByIdAndPrint) {
  Assets<Note> assets;
  Handle<Note> strong = assets.add(Note{"a"});
  Handle<Note> weak = strong.clone_weak();
  EXPECT_EQ(strong, weak);
  // Equal handles must hash alike, or a weak handle could not find an entry stored under a strong
  // one in a hashed container.
  EXPECT_EQ(std::hash<Handle<Note>>{}(strong), std::hash<Handle<Note>>{}(weak));
  EXPECT_EQ(
      strong.debug_format(),
      "StrongHandle<quorvel_asset::tests::Note>{ id: Index(AssetIndex { generation: 0, index: 0 }), path: None }");
  EXPECT_EQ(Handle<Note>().debug_format(),
            "WeakHandle<quorvel_asset::tests::Note>(Uuid(97128bb1-2588-480b-bdc6-87b4adbec477))");
  HandleProvider provider = assets.handle_provider();
  // The add above took index 0, so the reserved one is 1. The path is only attached to the handle;
  // nothing is loaded.
  Handle<Note> pathed(provider.make_strong(AssetKey::of_index(provider.reserve_index()), true,
                                           AssetPath::parse("a/b.txt#x").into_shared(), nullptr));
  EXPECT_EQ(pathed.debug_format(),
            "StrongHandle<quorvel_asset::tests::Note>{ id: Index(AssetIndex { generation: 0, index: 1 }), path: "
            "Some(a/b.txt#x) }");
}

TEST(HandleTest, DropSendsOncePerRecord) {
  Assets<Note> assets;
  HandleProvider provider = assets.handle_provider();
  Handle<Note> a = assets.add(Note{"a"});
  {
    // The copy shares the record of a, and the weak handle keeps none alive, so neither sends a
    // drop when the block ends.
    Handle<Note> b = a;
    Handle<Note> w = a.clone_weak();
  }
  EXPECT_EQ(provider.drop_receiver().len(), 0u);
  // Copied now, because the next line replaces the handle that holds it.
  AssetKey key = a.id().key;
  a = Handle<Note>();
  std::optional<HandleDropEvent> drop = provider.drop_receiver().try_recv();
  ASSERT_TRUE(drop);
  EXPECT_EQ(drop->key, key);
  EXPECT_FALSE(drop->server_managed);
  // One record sends one message, however many copies it had.
  EXPECT_FALSE(provider.drop_receiver().try_recv());
}

TEST(HandleTest, DropAfterStorageIsGoneDoesNotFail) {
  Handle<Note> survivor;
  {
    // The storage dies before the handle, so the later drop has nobody left to handle it. The test
    // passes by reaching its end.
    Assets<Note> assets;
    survivor = assets.add(Note{"a"});
  }
  survivor = Handle<Note>();
  SUCCEED();
}

TEST(AssetsTest, AddGetInsertMutateRemove) {
  Assets<Note> assets;
  Handle<Note> h = assets.add(Note{"a"});
  EXPECT_EQ(h.id(), AssetId<Note>(AssetIndex{0, 0}));
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::added(h.id())});

  // The slot already holds a value, so this counts as Modified, not Added.
  assets.insert(h.id(), Note{"b"});
  EXPECT_EQ(assets.get(h)->text, "b");
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::modified(h.id())});

  // Asking for an id without a value gives null and queues no event, unlike the successful call
  // below.
  EXPECT_EQ(assets.get_mut(AssetId<Note>(AssetIndex{0, 9})), nullptr);
  EXPECT_TRUE(take(assets).empty());
  ASSERT_NE(assets.get_mut(h), nullptr);  // no change made, still Modified
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::modified(h.id())});

  // Hands the value back without an event. The slot is then empty, so the next insert reports
  // Added.
  EXPECT_EQ(assets.remove_untracked(h)->text, "b");
  EXPECT_TRUE(take(assets).empty());
  assets.insert(h.id(), Note{"c"});
  EXPECT_EQ(assets.remove(h)->text, "c");
  EXPECT_EQ(take(assets), (std::vector{AssetEvent<Note>::added(h.id()), AssetEvent<Note>::removed(h.id())}));
  EXPECT_EQ(assets.get(h), nullptr);
  // Removing the value does not free the index while a handle lives, so the same id can be filled
  // again.
  assets.insert(h.id(), Note{"d"});
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::added(h.id())});
  // Freed by the drop, with the one Removed.
  assets.remove(h);
  take(assets);
  AssetId<Note> id = h.id();
  h = Handle<Note>();
  drain(assets);
  // The value was already gone, so the drop reports no second Removed.
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::unreferenced(id)});
  EXPECT_EQ(assets.dense().slots()[0].live, false);
}

TEST(AssetsTest, DroppedIndexIsReusedWithNextGeneration) {
  Assets<Note> assets;
  Handle<Note> h = assets.add(Note{"a"});
  AssetId<Note> old = h.id();
  take(assets);
  h = Handle<Note>();
  drain(assets);
  // Unreferenced comes before Removed for the same id.
  EXPECT_EQ(take(assets), (std::vector{AssetEvent<Note>::unreferenced(old), AssetEvent<Note>::removed(old)}));
  EXPECT_EQ(assets.len(), 0u);
  Handle<Note> next = assets.add(Note{"b"});
  // Index 0 comes back at generation 1, so the old id finds nothing although its slot is filled
  // again.
  EXPECT_EQ(next.id(), AssetId<Note>(AssetIndex{1, 0}));
  EXPECT_EQ(assets.get(old), nullptr);
  EXPECT_EQ(assets.get(next)->text, "b");
  EXPECT_TRUE(expect_panic([&] { assets.insert(old, Note{"stale"}); },
                           "InvalidGenerationError { index: AssetIndex { generation: 0, index: 0 }, "
                           "current_generation: 1 }"));
}

// Index ids this storage never issued, or whose slot was freed, are refused without touching the slots.
TEST(AssetsTest, InsertUnderAnIndexWithoutLiveSlotStops) {
  struct Case {
    const char* name;
    // Each add issues the next index, starting at 0. Two adds issue 0 and 1, which makes 2 the
    // first index never issued.
    std::uint32_t adds;  // assets added before the insert
    // Runs after the adds and may change both the storage and the kept handles to bring about its
    // case.
    std::function<AssetId<Note>(Assets<Note>&, std::vector<Handle<Note>>&)> id;
  };
  auto never_issued = [](std::uint32_t index) {
    // The index is captured by value because the returned function outlives this call.
    return [index](Assets<Note>&, std::vector<Handle<Note>>&) { return AssetId<Note>(AssetIndex{0, index}); };
  };
  const Case cases[] = {
      {"empty storage", 0, never_issued(0)},
      {"past the issued indices", 2, never_issued(2)},
      {"far past them", 1, never_issued(1u << 20)},
      {"from another storage", 1,
       [](Assets<Note>&, std::vector<Handle<Note>>& kept) {
         Assets<Note> other;
         // Five adds there issue indices 0 to 4, so the last id has index 4, while the storage
         // under test has issued only index 0. The handles may outlive the other storage.
         for (int i = 0; i < 5; ++i) kept.push_back(other.add(Note{"other"}));
         return kept.back().id();
       }},
      {"freed slot", 1,
       [](Assets<Note>& assets, std::vector<Handle<Note>>& kept) {
         // Read before the clear, which drops the only handle; drain then frees the slot.
         AssetId<Note> id = kept[0].id();
         kept.clear();
         drain(assets);
         return id;
       }},
  };
  for (const Case& c : cases) {
    Assets<Note> assets;
    std::vector<Handle<Note>> kept;
    for (std::uint32_t i = 0; i < c.adds; ++i) kept.push_back(assets.add(Note{"kept"}));
    AssetId<Note> id = c.id(assets, kept);
    // Discards the events of the adds and of the drain, so the last check sees only what the
    // refused insert queued.
    take(assets);
    // Measured after the id is made, since the freed slot case lowers the length on the way.
    const std::size_t slots = assets.dense().slot_count();
    const std::size_t len = assets.len();
    // The freed slot has not been issued again, so it gives this message and not the generation
    // error of a reused one.
    EXPECT_TRUE(expect_panic([&] { assets.insert(id, Note{"x"}); },
                             "internal error: entered unreachable code: entries should always be valid after a flush"))
        << c.name;
    EXPECT_EQ(assets.dense().slot_count(), slots) << c.name;
    EXPECT_EQ(assets.len(), len) << c.name;
    EXPECT_TRUE(take(assets).empty()) << c.name;
  }
}

TEST(AssetsTest, ReservedIndexSeenOnlyAfterInsertAndRecycledWhenDroppedEmpty) {
  Assets<Note> assets;
  HandleProvider provider = assets.handle_provider();
  UntypedHandle reserved;
  // Reserving needs only the provider, so it can happen on another thread. The join comes before
  // the handle is read here.
  std::thread([&] { reserved = provider.reserve_handle(false, std::nullopt, nullptr); }).join();
  AssetId<Note> id = AssetId<Note>::from_untyped(reserved.id());
  EXPECT_EQ(assets.get(id), nullptr);
  reserved = UntypedHandle();
  drain(assets);
  // No value was ever inserted, so there is no Removed.
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::unreferenced(id)});
  // The dropped index returns at the next generation. This call also uses it up, so the handle
  // reserved next gets another index.
  EXPECT_EQ(provider.reserve_index(), (AssetIndex{1, 0}));

  UntypedHandle later = provider.reserve_handle(false, std::nullopt, nullptr);
  AssetId<Note> later_id = AssetId<Note>::from_untyped(later.id());
  EXPECT_EQ(assets.get(later_id), nullptr);
  assets.insert(later_id, Note{"x"});
  EXPECT_EQ(assets.get(later_id)->text, "x");
}

TEST(AssetsTest, UuidEntries) {
  Assets<Note> assets;
  AssetId<Note> id(Uuid::from_u128(1, 2));
  assets.insert(id, Note{"a"});
  assets.insert(id, Note{"b"});
  EXPECT_EQ(take(assets), (std::vector{AssetEvent<Note>::added(id), AssetEvent<Note>::modified(id)}));
  // Inserting under a UUID made no handle, so one is made here and dropped at once. Its drop
  // removes the value just as for an index id.
  HandleProvider provider = assets.handle_provider();
  { Handle<Note> h(provider.make_strong(id.key, false, std::nullopt, nullptr)); }
  drain(assets);
  EXPECT_EQ(take(assets), (std::vector{AssetEvent<Note>::unreferenced(id), AssetEvent<Note>::removed(id)}));
  EXPECT_EQ(assets.get(id), nullptr);
}

TEST(AssetsTest, DuplicateCountAbsorbsOneDrop) {
  Assets<Note> assets;
  Handle<Note> h = assets.add(Note{"a"});
  // Unlike copying h, this makes a second record for the same id, so two drops will arrive.
  std::optional<Handle<Note>> second = assets.get_strong_handle(h.id());
  ASSERT_TRUE(second);
  AssetId<Note> id = h.id();
  take(assets);
  h = Handle<Note>();
  drain(assets);
  // The first drop is reported but leaves the value, as the other record still counts. Only the
  // second one also gives Removed.
  EXPECT_EQ(take(assets), std::vector{AssetEvent<Note>::unreferenced(id)});
  EXPECT_NE(assets.get(id), nullptr);
  second.reset();
  drain(assets);
  EXPECT_EQ(take(assets), (std::vector{AssetEvent<Note>::unreferenced(id), AssetEvent<Note>::removed(id)}));
}

TEST(AssetsTest, RejectedServerDropYieldsNothing) {
  Assets<Note> assets;
  HandleProvider provider = assets.handle_provider();
  // The first argument marks the handle as managed by the server, so the callback below decides
  // about its drop. Its refusal leaves the value in place and queues nothing.
  UntypedHandle h = provider.reserve_handle(true, std::nullopt, nullptr);
  AssetId<Note> id = AssetId<Note>::from_untyped(h.id());
  assets.insert(id, Note{"a"});
  take(assets);
  h = UntypedHandle();
  assets.handle_drops([](UntypedAssetId) { return false; });
  EXPECT_TRUE(take(assets).empty());
  EXPECT_NE(assets.get(id), nullptr);
}

// Clones dropped on many threads at once: exactly one drop per record, every asset freed,
// every index reissued once.
TEST(AssetsTest, DropsFromManyThreads) {
  constexpr int kAssets = 2000;
  constexpr int kThreads = 8;
  Assets<Note> assets;
  std::vector<Handle<Note>> handles;
  for (int i = 0; i < kAssets; ++i) handles.push_back(assets.add(Note{std::to_string(i)}));
  take(assets);
  std::vector<std::vector<Handle<Note>>> per_thread(kThreads);
  // Eight copies of the list give 16000 handles on 2000 records. Clearing the original leaves the
  // threads with the only ones, so the last drop of each asset happens on one of them.
  for (auto& list : per_thread) list = handles;
  handles.clear();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& list : per_thread) {
    threads.emplace_back([&go, &list] {
      // All threads wait for the flag, so their clears overlap instead of running one after
      // another.
      while (!go.load()) {
      }
      list.clear();
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  drain(assets);
  std::vector<AssetEvent<Note>> events = take(assets);
  // Two events per asset, 4000 in all.
  ASSERT_EQ(events.size(), 2u * kAssets);
  std::unordered_set<AssetId<Note>> removed;
  // Which asset is dropped first depends on the threads, so only each neighbouring pair is
  // checked: Unreferenced, then Removed for the same id.
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].kind, Kind::Unreferenced);
    EXPECT_EQ(events[i + 1], AssetEvent<Note>::removed(events[i].id));
    removed.insert(events[i].id);
  }
  EXPECT_EQ(removed.size(), std::size_t(kAssets));
  EXPECT_EQ(assets.len(), 0u);

  // Reserving from several threads hands every freed index out once, at generation 1.
  HandleProvider provider = assets.handle_provider();
  // Each thread fills its own list; only the provider is shared.
  std::vector<std::vector<AssetIndex>> got(kThreads);
  threads.clear();
  for (auto& out : got) {
    threads.emplace_back([&provider, &out] {
      // Each of the 8 threads reserves 250, together exactly the 2000 freed indices. kAssets must
      // stay a multiple of kThreads for the final count to hold.
      for (int i = 0; i < kAssets / kThreads; ++i) out.push_back(provider.reserve_index());
    });
  }
  for (auto& t : threads) t.join();
  std::unordered_set<std::uint32_t> seen;
  for (const auto& out : got) {
    for (AssetIndex index : out) {
      // A new index would start at generation 0, so 1 shows that it was recycled.
      EXPECT_EQ(index.generation, 1u);
      // The insert reports false if two threads were given the same index.
      EXPECT_TRUE(seen.insert(index.index).second);
    }
  }
  EXPECT_EQ(seen.size(), std::size_t(kAssets));
}

}  // namespace
}  // namespace quorvel_asset::tests
