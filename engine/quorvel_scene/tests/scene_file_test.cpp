// Scene files: the reader's accepted shapes and refusals, the loader's error texts, and files
// loaded through the asset server and spawned.
#include <map>
#include <set>

#include "quorvel_asset/event/failed.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_scene/scene_file.hpp"
#include "quorvel_scene/scene_loader.hpp"
#include "scene_support.hpp"

namespace scene_support {
// Nests without bound, so only the reader's limit stops a deep file.
struct Tree {
  // A vector may hold the type still being defined, so a tree contains trees: `(kids: [(kids:
  // [])])` is two deep.
  std::vector<Tree> kids;
};
// Converts only from a value naming both fields; its registration has its default.
struct Gauge {
  // Neither default is the type's own empty value, so a field filled from the default can be told
  // from one left blank.
  int level = 3;
  std::string unit = "m";
};
// Containers whose keys have no hash of their own.
struct Keyed {
  std::map<float, int> by_float;
  std::set<double> doubles;
  std::map<std::pair<int, int>, int> by_pair;
  bool operator==(const Keyed&) const = default;
};
// A set of sets: its values cannot be placed by a hash.
struct Nested {
  std::set<std::set<int>> sets;
};
}  // namespace scene_support
// Written outside the namespace with full names; scene files use the same paths, such as
// `scene_support::Tree`, to name these types.
QUORVEL_REFLECT(scene_support::Tree, kids);
QUORVEL_REFLECT(scene_support::Gauge, level, unit);
QUORVEL_REFLECT(scene_support::Keyed, by_float, doubles, by_pair);
QUORVEL_REFLECT(scene_support::Nested, sets);

namespace scene_support {
namespace {

using quorvel_scene::scene_file::read_scene_file;

// Builds the registry for the tests that use the reader or the loader directly: Tag, Link and
// Children as components, Score and Tree as resources. Gauge, Keyed and Nested are left to the
// LoadedFiles fixture and its tests, so they are not registered by name here.
quorvel_ecs::reflect::AppTypeRegistry test_registry() {
  quorvel_ecs::reflect::AppTypeRegistry shared;
  auto r = shared.write();
  namespace c = quorvel_ecs::reflect::component;
  c::register_reflected_component<Tag>(*r);
  r->register_type<Score>();
  c::register_resource_ops<Score>(*r);
  c::register_reflected_component<Link>(*r);
  r->register_type<Tree>();
  c::register_resource_ops<Tree>(*r);
  r->register_type<std::vector<Entity>>();
  r->register_type<std::optional<Entity>>();
  c::register_reflected_component<quorvel_hierarchy::components::children::Children>(*r);
  quorvel_scene::scene_file::register_file_readers(*r);
  return shared;
}

const char* const kTag = "scene_support::Tag";

TEST(SceneFile, AcceptedShapes) {
  auto shared = test_registry();
  auto registry = shared.read();
  struct Case {
    const char* name;
    std::string text;
    std::size_t resources;
    std::vector<std::uint64_t> entity_ids;
  };
  // An id holds the entity's index in its low 32 bits and a second part above them. 4294967296 is
  // 2^32, so index 0 with 1 above; 8589934593 is 2 * 2^32 + 1, so index 1 with 2 above. The
  // largest id accepted here is 2^63 - 1.
  const std::vector<Case> cases = {
      {"both maps empty", "(resources: {}, entities: {})", 0, {}},
      {"named, entities first", "Scene(entities: {}, resources: {},)", 0, {}},
      {"one of each, text after the end ignored",
       "(\n  resources: {\"scene_support::Score\": (points: 3, label: \"x\")},\n  entities: {\n    4294967296: "
       "Entity(components: {\"scene_support::Tag\": (value: 2)}),\n  },\n) trailing ][",
       1,
       {4294967296}},
      {"one type in two entities, a repeated id",
       "(resources: {}, entities: {4294967296: (components: {\"scene_support::Tag\": (value: 1)}), 8589934593: "
       "(components: {\"scene_support::Tag\": (value: 2)}), 4294967296: (components: {})})",
       0,
       {4294967296, 8589934593, 4294967296}},
      {"largest id", "(resources: {}, entities: {9223372036854775807: (components: {})})", 0, {9223372036854775807ull}},
  };
  for (const Case& c : cases) {
    auto scene = read_scene_file(c.text, *registry);
    ASSERT_TRUE(scene.is_ok()) << c.name << ": " << scene.error().display_format();
    EXPECT_EQ(scene.value().resources.size(), c.resources) << c.name;
    // Keeps file order and repeats, so the repeated id in the fourth case has to come back as
    // three separate entries, not merged into two.
    std::vector<std::uint64_t> ids;
    for (const auto& e : scene.value().entities) ids.push_back(e.entity_id.to_bits());
    EXPECT_EQ(ids, c.entity_ids) << c.name;
  }
}

TEST(SceneFile, ValuesBecomeConcreteWhereTheyConvert) {
  auto shared = test_registry();
  auto registry = shared.read();
  auto scene = read_scene_file(
      "(resources: {\"scene_support::Score\": (points: 4, label: \"hi\")}, entities: {4294967297: (components: "
      "{\"scene_support::Tag\": (value: 9), \"scene_support::Link\": (target: 4294967296, list: [], maybe: None)})})",
      *registry);
  ASSERT_TRUE(scene.is_ok()) << scene.error().display_format();
  // Null if the reader left a dynamic value in place of a Score, so this is the check that
  // conversion took place.
  const Score* score = scene.value().resources[0]->try_as_concrete<Score>();
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->points, 4);
  EXPECT_EQ(score->label, "hi");
  const auto& entity = scene.value().entities[0];
  EXPECT_EQ(entity.entity_id, Entity::from_raw_parts(1, 1));
  ASSERT_EQ(entity.components.size(), 2u);
  // Components keep the order of the file, Tag then Link. The `target` inside Link is still the
  // file's own id here; mapping to world entities comes with spawning.
  EXPECT_EQ(entity.components[0]->try_as_concrete<Tag>()->value, 9);
  EXPECT_EQ(entity.components[1]->try_as_concrete<Link>()->target, Entity::from_raw_parts(0, 1));
}

// Each depth opens a parenthesis and a bracket, and the text around them opens two more: depth 40
// gives 82 open levels and depth 80 gives 162, on either side of the reader's 128.
std::string nested_trees(int depth) {
  std::string value;
  for (int i = 0; i < depth; ++i) value += "(kids: [";
  for (int i = 0; i < depth; ++i) value += "])";
  return "(resources: {\"scene_support::Tree\": " + value + "}, entities: {})";
}

TEST(SceneFile, Refusals) {
  auto shared = test_registry();
  auto registry = shared.read();
  // Leaves the outer parenthesis and the entity map open, so each case that uses it closes them
  // with its own `})`.
  const std::string entity_prefix = "(resources: {}, entities: {";
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // the error's text after "line:column: "
  };
  // Ids below 2^32 have nothing in their upper half, and 0, 3, 12 and 4294967295 are all refused;
  // 9223372036854775808 is 2^63, one past the largest id accepted above. The same rule covers ids
  // inside values, Link's `target` and the entries of Children, as well as the map's keys.
  const std::vector<Case> cases = {
      {"missing entities", "(resources: {})", "missing field `entities`"},
      {"missing resources", "Scene(entities: {})", "missing field `resources`"},
      {"repeated field", "(resources: {}, resources: {}, entities: {})", "duplicate field `resources`"},
      {"unknown field", "(resources: {}, things: {})", "unknown field `things`, expected `resources` or `entities`"},
      {"id 0", entity_prefix + "0: (components: {})})", "The given id is not a valid entity."},
      {"id 2^32 - 1", entity_prefix + "4294967295: (components: {})})", "The given id is not a valid entity."},
      {"top bit set", entity_prefix + "9223372036854775808: (components: {})})", "The given id is not a valid entity."},
      {"a reference that is no entity",
       entity_prefix + "4294967296: (components: {\"scene_support::Link\": (target: 12, list: [], maybe: None)})})",
       "The given id is not a valid entity."},
      {"a child that is no entity",
       entity_prefix + "4294967296: (components: {\"quorvel_hierarchy::components::children::Children\": "
                       "([4294967297, 3])})})",
       "The given id is not a valid entity."},
      {"a child list that is no list",
       entity_prefix + "4294967296: (components: {\"quorvel_hierarchy::components::children::Children\": (7)})})",
       "expected"},
      {"entity without components", entity_prefix + "4294967296: ()})", "missing field `components`"},
      {"entity with another field", entity_prefix + "4294967296: (parts: {})})",
       "unknown field `parts`, expected `components`"},
      {"entity with components twice", entity_prefix + "4294967296: (components: {}, components: {})})",
       "duplicate field `components`"},
      {"one type twice in one entity",
       entity_prefix + "4294967296: (components: {\"" + kTag + "\": (value: 1), \"" + kTag + "\": (value: 2)})})",
       "duplicate reflect type: `scene_support::Tag`"},
      {"short type path", entity_prefix + "4294967296: (components: {\"Tag\": (value: 1)})})",
       "no registration found for `Tag` (stack: )"},
      {"unknown resource type", "(resources: {\"my::Nothing\": ()}, entities: {})",
       "no registration found for `my::Nothing` (stack: )"},
      {"nesting past the limit", nested_trees(80), "nesting deeper than 128 levels"},
      {"a value with fields missing", entity_prefix + "4294967296: (components: {\"" + kTag + "\": ()})})",
       "the value read does not make a `scene_support::Tag`: fields may be missing"},
      {"a resource with fields missing", "(resources: {\"scene_support::Score\": (points: 1)}, entities: {})",
       "the value read does not make a `scene_support::Score`: fields may be missing"},
  };
  for (const Case& c : cases) {
    auto scene = read_scene_file(c.text, *registry);
    ASSERT_TRUE(scene.is_err()) << c.name;
    const notation::Error& e = scene.error();
    // Compares the start only, so a case may give less than the full message: the child list case
    // pins just the word `expected`.
    EXPECT_EQ(e.message.substr(0, c.message.size()), c.message) << c.name << ": " << e.display_format();
    EXPECT_GE(e.position.line, 1u) << c.name;
    EXPECT_GE(e.position.column, 1u) << c.name;
  }
  // A value of the wrong shape names the type being read.
  auto bad =
      read_scene_file(entity_prefix + "4294967296: (components: {\"" + kTag + "\": (value: \"one\")})})", *registry);
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.error().message, "expected an integer, found a string");
  // A depth inside the limit reads.
  EXPECT_TRUE(read_scene_file(nested_trees(40), *registry).is_ok());
}

TEST(SceneFile, LoaderErrorTexts) {
  quorvel_scene::SceneLoader loader(test_registry());
  EXPECT_EQ(loader.extensions(), (std::vector<std::string>{"scn", "scn.ron"}));
  // The second line is ` entities: 5)`; with its leading space the `5` stands at column 12, which
  // is the 2:12 expected below.
  const std::string text = "(resources: {},\n entities: 5)";
  auto parsed = loader.load_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(parsed.is_err());
  const std::string display = parsed.error().display_format();
  // `rfind` with position 0 can match only at the start, so this tests a prefix and leaves the
  // reader's own wording open.
  EXPECT_EQ(display.rfind("Could not parse RON: 2:12: ", 0), 0u) << display;
  EXPECT_EQ(parsed.error().debug_format().rfind("ParseError(Error { kind: ", 0), 0u) << parsed.error().debug_format();

  const auto io = quorvel_scene::SceneFileError::io(quorvel_asset::io::source::IoError::from_errno(EACCES));
  EXPECT_EQ(io.display_format(), "Error while trying to read the scene file: Permission denied (os error 13)");
  EXPECT_EQ(io.debug_format().rfind("Io(Os { code: 13", 0), 0u) << io.debug_format();
}

// Files in a temporary asset folder, loaded through the server.
class LoadedFiles : public ::testing::Test {
 protected:
  // Registers types the files below name: Tree as a resource, Keyed and Nested as components, and
  // the containers their fields are made of. The fixture's `a` is already built when this runs,
  // and the write guard ends with it, before a test loads anything.
  void SetUp() override {
    auto r = a.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().write();
    r->register_type_data<Tree>(quorvel_ecs::reflect::component::resource_ops<Tree>());
    r->register_type<std::map<float, int>>();
    r->register_type<std::set<double>>();
    r->register_type<std::pair<int, int>>();
    r->register_type<std::map<std::pair<int, int>, int>>();
    r->register_type_data<Keyed>(quorvel_ecs::reflect::component::component_ops<Keyed>());
    r->register_type<std::set<int>>();
    r->register_type<std::set<std::set<int>>>();
    r->register_type_data<Nested>(quorvel_ecs::reflect::component::component_ops<Nested>());
  }
  // True once a load has ended either way, so waiting on it also stops for a failure. Tests must
  // then look in the asset store to learn which it was.
  bool settled(quorvel_asset::UntypedAssetId id) {
    auto state = a.app.world().resource<quorvel_asset::AssetServer>().load_state(id);
    return state.is_failed() || state.is_loaded();
  }
  // The handle does not mean the file has been read, so a caller has to run updates until the load
  // has ended.
  Handle<DynamicScene> load(const std::string& path) {
    return a.world().resource<quorvel_asset::AssetServer>().load<DynamicScene>(path);
  }
  // The failure texts by index of `handles`, once each has failed (or updates ran out).
  std::map<std::size_t, std::string> failures_of(const std::vector<Handle<DynamicScene>>& handles) {
    // Gathered every update: queues keep two updates' events.
    std::map<std::size_t, std::string> failures;
    // The lowest event id not yet looked at. An event stays queued for two updates, so without
    // this the same one would be read again: after ids 0 to 2 have been read, `seen` is 3.
    std::size_t seen = 0;
    auto collect = [&] {
      const auto& failed =
          a.world().resource<quorvel_ecs::event::Events<quorvel_asset::AssetLoadFailedEvent<DynamicScene>>>();
      // Older events come first, so ids rise through the loop. The other order would raise `seen`
      // past the older ones and skip them.
      for (const auto* seq : {&failed.older_events, &failed.newer_events}) {
        for (const auto& instance : seq->events) {
          if (instance.id < seen) continue;
          seen = instance.id + 1;
          for (std::size_t i = 0; i < handles.size(); ++i) {
            // Stored by the handle's place in the list, so failures may arrive in any order, and
            // those of other assets are passed over.
            if (instance.event.id == handles[i].id()) failures[i] = instance.event.error.display_format();
          }
        }
      }
      return failures.size() == handles.size();
    };
    // Whether the updates ran out is not passed on, so callers check the map themselves: a load
    // that did not fail in time has no entry.
    a.update_until(collect);
    return failures;
  }
  SceneApp a;
};

TEST_F(LoadedFiles, BothExtensionsLoadAndAFileSpawnsWithItsReferencesMapped) {
  // The two entities refer to each other both ways, as the loader demands: the first lists the
  // second in Children, and the second names the first in Parent.
  const std::string body =
      "(\n"
      "  resources: {\"scene_support::Score\": (points: 7, label: \"file\")},\n"
      "  entities: {\n"
      "    4294967296: (components: {\n"
      "      \"scene_support::Tag\": (value: 1),\n"
      "      \"quorvel_hierarchy::components::children::Children\": ([4294967297]),\n"
      "    }),\n"
      "    4294967297: (components: {\n"
      "      \"quorvel_hierarchy::components::parent::Parent\": (4294967296),\n"
      "      \"scene_support::Link\": (target: 4294967296, list: [4294967297], maybe: Some(4294967296)),\n"
      "    }),\n"
      "  },\n"
      ")\n";
  a.dir.write("one.scn", body);
  a.dir.write("two.scn.ron", "(resources: {}, entities: {})");
  Handle<DynamicScene> one = load("one.scn"), two = load("two.scn.ron");
  ASSERT_TRUE(a.update_until([&] { return settled(one.id()) && settled(two.id()); }));
  ASSERT_NE(a.dynamic_scenes().get(two.id()), nullptr);
  const DynamicScene* scene = a.dynamic_scenes().get(one.id());
  // The text after `<<` runs only when the check fails; it reads the body again directly to show
  // the reader's own error.
  ASSERT_NE(scene, nullptr) << read_scene_file(body,
                                               *a.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read())
                                   .error()
                                   .display_format();
  ASSERT_EQ(scene->entities.size(), 2u);

  const Entity root = a.world().spawn(DynamicSceneRoot{one}).id();
  a.update();
  EXPECT_EQ(a.world().resource<Score>().points, 7);
  std::vector<Entity> children = a.children_of(root);
  ASSERT_EQ(children.size(), 1u);
  const Entity top = children[0];
  EXPECT_EQ(a.world().get<Tag>(top)->value, 1);
  // The second entity names its parent by `Parent` alone, so it is not attached to the root.
  const auto& mapping = a.spawner().instance(a.world().get<SceneInstance>(root)->id)->entity_mapping;
  const Entity second = mapping.at(Entity::from_raw_parts(1, 1));
  EXPECT_EQ(mapping.at(Entity::from_raw_parts(0, 1)), top);
  EXPECT_EQ(a.world().get<Parent>(second)->get(), top);
  // The first names the second as its child, read from the file and remapped.
  ASSERT_NE(a.world().get<quorvel_hierarchy::components::children::Children>(top), nullptr);
  EXPECT_EQ(std::vector<Entity>(a.world().get<quorvel_hierarchy::components::children::Children>(top)->begin(),
                                a.world().get<quorvel_hierarchy::components::children::Children>(top)->end()),
            std::vector<Entity>{second});
  // Each reference in Link was a file id and must now be an entity of this world: 4294967296
  // became `top` and 4294967297 became `second`, whether held in a plain field, a list or an
  // optional.
  const Link& link = *a.world().get<Link>(second);
  EXPECT_EQ(link.target, top);
  EXPECT_EQ(link.list, std::vector<Entity>{second});
  EXPECT_EQ(link.maybe, std::optional<Entity>(top));
  ASSERT_EQ(ready_log().size(), 1u);
  EXPECT_EQ(ready_log()[0].second, root);
}

// Keys compare as their type does: -0.0 meets 0.0 (the later entry wins), tuples by their fields.
TEST_F(LoadedFiles, MapsAndSetsKeyedByFloatsAndTuplesReadAndSpawn) {
  // Four float entries leave three, since 0.0 replaces the 2 under -0.0 with 3. `doubles` keeps
  // one 0.25 of two, and the second (1, 2) turns 10 into 40.
  a.dir.write("keyed.scn",
              "(resources: {}, entities: {4294967296: (components: {\"scene_support::Keyed\": (\n"
              "  by_float: {1.5: 1, -0.0: 2, 0.0: 3, -7.25: 4},\n"
              "  doubles: [0.25, -3.5, 1e300, 0.25],\n"
              "  by_pair: {(1, 2): 10, (2, 1): 20, (-1, 0): 30, (1, 2): 40},\n"
              ")})})");
  Handle<DynamicScene> handle = load("keyed.scn");
  ASSERT_TRUE(a.update_until([&] { return settled(handle.id()); }));
  ASSERT_NE(a.dynamic_scenes().get(handle.id()), nullptr);
  const Entity root = a.world().spawn(DynamicSceneRoot{handle}).id();
  a.update();
  const std::vector<Entity> children = a.children_of(root);
  ASSERT_EQ(children.size(), 1u);
  const Keyed* read = a.world().get<Keyed>(children[0]);
  ASSERT_NE(read, nullptr);
  // Zero of either sign equals the other, so this does not tell which sign the stored key kept.
  const Keyed expected{
      {{-7.25f, 4}, {0.0f, 3}, {1.5f, 1}}, {-3.5, 0.25, 1e300}, {{{-1, 0}, 30}, {{1, 2}, 40}, {{2, 1}, 20}}};
  EXPECT_EQ(*read, expected);
}

TEST_F(LoadedFiles, AComponentWithADefaultLoadsFromSomeOfItsFields) {
  {
    // The braces end the write guard before the load starts, as reading the scene needs the
    // registry too.
    auto r = a.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().write();
    r->register_type_data<Gauge>(quorvel_ecs::reflect::component::component_ops<Gauge>());
    r->register_type_data<Gauge>(quorvel_reflect::reflect::default_data<Gauge>());
  }
  a.dir.write("gauge.scn",
              "(resources: {}, entities: {4294967296: (components: {\"scene_support::Gauge\": (level: 9)}), "
              "4294967297: (components: {\"scene_support::Gauge\": (unit: \"km\")}), "
              "4294967298: (components: {\"scene_support::Gauge\": (level: 1, unit: \"cm\")})})");
  Handle<DynamicScene> handle = load("gauge.scn");
  ASSERT_TRUE(a.update_until([&] { return settled(handle.id()); }));
  ASSERT_NE(a.dynamic_scenes().get(handle.id()), nullptr);
  const Entity root = a.world().spawn(DynamicSceneRoot{handle}).id();
  a.update();
  const auto& mapping = a.spawner().instance(a.world().get<SceneInstance>(root)->id)->entity_mapping;
  struct Case {
    // The low half of the id in the file: 0 is 4294967296, which names `level` 9 and keeps the
    // default "m"; 1 names "km" and keeps 3; 2 names both fields.
    std::uint32_t index;
    int level;
    const char* unit;
  };
  // The fields the file names over the default.
  for (const Case& c : {Case{0, 9, "m"}, Case{1, 3, "km"}, Case{2, 1, "cm"}}) {
    const Gauge* gauge = a.world().get<Gauge>(mapping.at(Entity::from_raw_parts(c.index, 1)));
    ASSERT_NE(gauge, nullptr) << c.index;
    EXPECT_EQ(gauge->level, c.level) << c.index;
    EXPECT_EQ(gauge->unit, c.unit) << c.index;
  }
}

TEST_F(LoadedFiles, DroppingTheLastHandleOfALoadedSceneFreesIt) {
  a.dir.write("gone.scn",
              "(resources: {}, entities: {4294967296: (components: {\"scene_support::Tag\": (value: 3)})})");
  std::optional<Handle<DynamicScene>> handle = load("gone.scn");
  // Taken while the handle exists; an id does not keep its asset alive, so it can still be used
  // for lookups after the drop.
  const quorvel_asset::AssetId<DynamicScene> id = handle->id();
  // The scene has to be in the store before the handle goes, or there would be no loaded asset to
  // free.
  ASSERT_TRUE(a.update_until([&] { return a.dynamic_scenes().get(id) != nullptr; }));
  using Event = quorvel_asset::AssetEvent<DynamicScene>;
  std::vector<Event> events;
  std::size_t seen = 0;
  auto collect = [&] {
    const auto& queue = a.world().resource<quorvel_ecs::event::Events<Event>>();
    for (const auto* seq : {&queue.older_events, &queue.newer_events}) {
      for (const auto& instance : seq->events) {
        // Guards against reading an event twice, as in `failures_of`; here a repeat would put a
        // duplicate in `events` and upset the comparison.
        if (instance.id < seen) continue;
        seen = instance.id + 1;
        if (instance.event.id == id && (instance.event.is_unused(id) || instance.event.is_removed(id))) {
          events.push_back(instance.event);
        }
      }
    }
    return events.size() >= 2;
  };
  handle.reset();
  // The drop takes effect over later updates, so up to 50 are allowed for both events to arrive.
  ASSERT_TRUE(a.update_until(collect, 50));
  EXPECT_EQ(events, (std::vector<Event>{Event::unreferenced(id), Event::removed(id)}));
  EXPECT_EQ(a.dynamic_scenes().get(id), nullptr);
}

// One line per entity: `{id, components}`, so an error's line tells which entity it names.
std::string hierarchy_file(const std::vector<std::pair<std::uint64_t, std::string>>& entities) {
  std::string text = "(\n  resources: {},\n  entities: {\n";
  for (const auto& [id, components] : entities) {
    text += "    " + std::to_string(id) + ": (components: {" + components + "}),\n";
  }
  return text + "  },\n)\n";
}
// Four consecutive ids from 2^32 up. No file below gives `kOut` an entry, so a link to it points
// outside the scene.
const std::uint64_t kA = 4294967296, kB = 4294967297, kC = 4294967298, kOut = 4294967299;
// The trailing comma lets these texts be joined with `+`; the reader accepts one before the
// closing brace.
std::string parent_of(std::uint64_t id) {
  return "\"quorvel_hierarchy::components::parent::Parent\": (" + std::to_string(id) + "), ";
}
std::string children_of(const std::vector<std::uint64_t>& ids) {
  std::string list;
  for (std::uint64_t id : ids) list += std::to_string(id) + ", ";
  return "\"quorvel_hierarchy::components::children::Children\": ([" + list + "]), ";
}

// Links no link operation makes would stop transform propagation once spawned, so such a file
// fails its load, naming the entity at its line; the application goes on and loads the rest.
TEST_F(LoadedFiles, AFileWhoseLinksDisagreeFailsNamingTheEntity) {
  struct Case {
    const char* file;
    std::vector<std::pair<std::uint64_t, std::string>> entities;
    std::string message;  // after "Could not parse RON: "
  };
  const std::vector<Case> refused = {
      {"self.scn", {{kA, children_of({kA})}}, "4:5: entity 4294967296 lists itself among its children"},
      {"self_agreeing.scn",
       {{kB, ""}, {kA, parent_of(kA) + children_of({kA})}},
       "5:5: entity 4294967296 lists itself among its children"},
      {"each_other.scn",
       {{kA, children_of({kB})}, {kB, children_of({kA})}},
       "5:5: entity 4294967297 is among the children of 4294967296 but it has no `Parent`"},
      {"other_parent.scn",
       {{kA, children_of({kB})}, {kB, parent_of(kC)}, {kC, children_of({kB})}},
       "5:5: entity 4294967297 is among the children of 4294967296 but its `Parent` names 4294967298"},
      {"outside_parent.scn",
       {{kA, children_of({kB})}, {kB, parent_of(kOut)}},
       "5:5: entity 4294967297 is among the children of 4294967296 but its `Parent` names 4294967299"},
      {"unlisted.scn",
       {{kA, "\"scene_support::Tag\": (value: 1)"}, {kB, parent_of(kA)}},
       "5:5: entity 4294967297 names 4294967296 as its `Parent`, which does not list it among its children"},
      {"twice.scn",
       {{kA, children_of({kB, kC, kB})}, {kB, parent_of(kA)}, {kC, parent_of(kA)}},
       "5:5: entity 4294967297 is listed twice among the children of 4294967296"},
      {"cycle.scn",
       {{kA, parent_of(kC) + children_of({kB})},
        {kB, parent_of(kA) + children_of({kC})},
        {kC, parent_of(kB) + children_of({kA})}},
       "4:5: entity 4294967296 is its own ancestor"},
      // A repeated id's later entry is what the copy leaves.
      {"repeated.scn",
       {{kA, children_of({kB})}, {kB, parent_of(kA)}, {kB, parent_of(kC)}, {kC, ""}},
       "6:5: entity 4294967297 is among the children of 4294967296 but its `Parent` names 4294967298"},
  };
  // Links that agree, children and parents outside the scene (never alive once copied), and a
  // repeated id whose later entry agrees load as they are.
  const std::vector<Case> accepted = {
      {"tree.scn",
       {{kC, parent_of(kB)}, {kA, children_of({kB, kOut})}, {kB, parent_of(kA) + children_of({kC})}},
       ""},
      {"outside.scn", {{kA, parent_of(kOut) + children_of({kB})}, {kB, parent_of(kA)}}, ""},
      {"repeated_ok.scn", {{kA, children_of({kB})}, {kB, parent_of(kC)}, {kB, parent_of(kA)}, {kC, ""}}, ""},
  };
  // Holds the handles to the end of the test in the order of `refused`, which ties an index in
  // `failures` to its case.
  std::vector<Handle<DynamicScene>> handles;
  for (const Case& c : refused) {
    a.dir.write(c.file, hierarchy_file(c.entities));
    handles.push_back(load(c.file));
  }
  std::map<std::size_t, std::string> failures = failures_of(handles);
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(a.dynamic_scenes().get(handles[i].id()), nullptr) << refused[i].file;
    // The full text is compared, path and loader included. If a load did not fail, `failures[i]`
    // makes an empty string and the check reports the difference.
    EXPECT_EQ(failures[i], std::string("Failed to load asset '") + refused[i].file +
                               "' with asset loader 'quorvel_scene::scene_loader::SceneLoader': Could not parse RON: " +
                               refused[i].message);
  }

  // Loaded one at a time in the same app, after the refusals. In `tree.scn` kC comes before its
  // parent kB, so the link check must not depend on the order of entries, and `kOut` in kA's list
  // has no entry yet is let through.
  for (const Case& c : accepted) {
    a.dir.write(c.file, hierarchy_file(c.entities));
    Handle<DynamicScene> handle = load(c.file);
    ASSERT_TRUE(a.update_until([&] { return settled(handle.id()); })) << c.file;
    ASSERT_NE(a.dynamic_scenes().get(handle.id()), nullptr) << c.file;
    const Entity root = a.world().spawn(DynamicSceneRoot{handle}).id();
    a.update();
    EXPECT_NE(a.world().get<SceneInstance>(root), nullptr) << c.file;
  }
  EXPECT_EQ(ready_log().size(), accepted.size());
}

TEST_F(LoadedFiles, MalformedFilesFailTheirLoadWithTheirMessage) {
  struct Case {
    const char* file;
    std::string text;
    // Looked for anywhere in the full text, so a case may leave out the position and the asset
    // server's opening words.
    std::string message;
  };
  // Positions can be counted by hand: `(resources: {` is 13 characters, so `syntax.scn` ends at
  // 1:14, and in `bad_id.scn` the `7` is character 28. Score and Tag are registered, but each is
  // used here in the other's role, a resource as a component and a component as a resource. NaN is
  // refused as a key or set value because comparison could not find it again.
  const std::vector<Case> cases = {
      {"syntax.scn", "(resources: {", "Could not parse RON: 1:14: "},
      {"unknown.scn", "(resources: {\"no::Such\": ()}, entities: {})",
       "Could not parse RON: 1:14: no registration found for `no::Such` (stack: )"},
      {"bad_id.scn", "(resources: {}, entities: {7: (components: {})})",
       "Could not parse RON: 1:28: The given id is not a valid entity."},
      {"deep.scn", nested_trees(200), "Could not parse RON: "},
      {"empty.scn", "", "Could not parse RON: "},
      {"nan_key.scn",
       "(resources: {}, entities: {4294967296: (components: {\"scene_support::Keyed\": (by_float: {NaN: 1}, "
       "doubles: [], by_pair: {})})})",
       "map key `NaN` does not equal itself"},
      {"nan_value.scn",
       "(resources: {}, entities: {4294967296: (components: {\"scene_support::Keyed\": (by_float: {}, "
       "doubles: [1.0, NaN], by_pair: {})})})",
       "set value `NaN` does not equal itself"},
      {"bool_component.scn", "(resources: {}, entities: {4294967296: (components: {\"bool\": true})})",
       "Could not parse RON: 1:54: scene contains the unregistered component `bool`. consider adding "},
      {"resource_component.scn",
       "(resources: {}, entities: {4294967296: (components: {\"scene_support::Score\": (points: 1, label: \"\")})})",
       "scene contains the unregistered component `scene_support::Score`. consider adding "},
      {"component_resource.scn", "(resources: {\"scene_support::Tag\": (value: 1)}, entities: {})",
       "scene contains the unregistered resource `scene_support::Tag`. consider adding "},
      {"set_of_sets.scn",
       "(resources: {}, entities: {4294967296: (components: {\"scene_support::Nested\": (sets: [[1]])})})",
       "set value of type `alloc::collections::btree::set::BTreeSet<i32>` has no hash to be looked up by"},
  };
  std::vector<Handle<DynamicScene>> handles;
  for (const Case& c : cases) {
    a.dir.write(c.file, c.text);
    handles.push_back(load(c.file));
  }
  std::map<std::size_t, std::string> failures = failures_of(handles);
  // Checked before the loop, so a load that did not fail shows up in the count; past this point
  // `failures[i]` has an entry for every case.
  ASSERT_EQ(failures.size(), handles.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a.dynamic_scenes().get(handles[i].id()), nullptr) << cases[i].file;
    EXPECT_NE(failures[i].find(cases[i].message), std::string::npos) << cases[i].file << ": " << failures[i];
  }
}

}  // namespace
}  // namespace scene_support
