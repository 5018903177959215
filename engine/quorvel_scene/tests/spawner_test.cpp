// Scene roots through the spawner: instances, despawns, waiting for assets, rewrites of
// modified dynamic scenes and readiness triggers.
#include <algorithm>

#include "scene_support.hpp"

namespace scene_support {
namespace {

using quorvel_ecs::PLACEHOLDER;

Handle<Scene> add_linked(SceneApp& a, LinkedScene& s) { return a.scenes().add(std::move(s.scene)); }

template <class A>
Handle<A> reserved(Assets<A>& assets) {
  // Hands out an id with no asset behind it. A test can spawn roots on the handle first and insert
  // the value under the same id later, which controls the moment of loading.
  return assets.handle_provider().reserve_handle(false, std::nullopt, nullptr).template typed<A>();
}

// Does not run an update; callers do that before they look for the copied entities.
Entity spawn_root(SceneApp& a, Handle<Scene> h) { return a.world().spawn(SceneRoot{std::move(h)}).id(); }

SceneInstanceId instance_of(SceneApp& a, Entity root) {
  const SceneInstance* i = a.world().get<SceneInstance>(root);
  EXPECT_NE(i, nullptr);
  // The expectation above is not fatal because a function with a return value cannot use ASSERT.
  // After a failure the caller goes on with a default id instead of a null pointer.
  return i ? i->id : SceneInstanceId{};
}

// The instance's copy of the scene root, the one entity attached to `parent`.
Entity copied_root(SceneApp& a, Entity parent) {
  std::vector<Entity> children = a.children_of(parent);
  EXPECT_EQ(children.size(), 1u);
  // Gives PLACEHOLDER when nothing is attached, so callers can stop on it before they read
  // components.
  return children.empty() ? PLACEHOLDER : children[0];
}

TEST(SceneSpawner, TwoRootsOfOneSceneGetTwoInstancesAndOneDespawnsAlone) {
  SceneApp a;
  LinkedScene s;
  Handle<Scene> h = add_linked(a, s);
  const Entity first = spawn_root(a, h), second = spawn_root(a, h);
  a.update();

  const SceneInstanceId id1 = instance_of(a, first), id2 = instance_of(a, second);
  EXPECT_NE(id1, id2);
  // Version 4, variant 10.
  EXPECT_EQ(id1.uuid.bytes[6] >> 4, 4);
  // The shift keeps the top two bits of the byte. Binary 10 is 2, so any byte from 0x80 to 0xBF
  // passes: 0xA7 >> 6 is 2.
  EXPECT_EQ(id1.uuid.bytes[8] >> 6, 2);
  for (Entity parent : {first, second}) {
    const Entity root = copied_root(a, parent);
    ASSERT_NE(root, PLACEHOLDER);
    EXPECT_EQ(a.world().get<Parent>(root)->get(), parent);
    EXPECT_EQ(a.world().get<Tag>(root)->value, 1);
    // The child stays under the copied root, and its references name its own instance.
    std::vector<Entity> below = a.children_of(root);
    ASSERT_EQ(below.size(), 1u);
    // In the scene, the link held target root, list {root, outside} and maybe outside, where
    // outside was already dead.
    const Link& link = *a.world().get<Link>(below[0]);
    EXPECT_EQ(link.target, root);
    EXPECT_EQ(link.list[0], root);
    // The dead entity has no copy, so its reference must not end up on some unrelated live entity
    // of this world.
    EXPECT_FALSE(a.world().contains_entity(link.list[1]));
    // Both fields named the same dead entity, so they must still agree after the remap, whatever
    // id it was given.
    EXPECT_EQ(link.maybe, std::optional<Entity>(link.list[1]));
  }
  // Ready after attachment, at the parent, in the order of the requests.
  ASSERT_EQ(ready_log().size(), 2u);
  EXPECT_EQ(ready_log()[0], std::make_pair(id1, first));
  EXPECT_EQ(ready_log()[1], std::make_pair(id2, second));

  // Collected before the removal, because the record that live_entities reads is gone afterwards.
  // The two are the copied root and its child.
  const std::vector<Entity> gone = a.live_entities(id1);
  ASSERT_EQ(gone.size(), 2u);
  a.world().entity_mut(first).remove<SceneRoot>();
  a.update();
  for (Entity e : gone) EXPECT_FALSE(a.world().contains_entity(e));
  EXPECT_TRUE(a.children_of(first).empty());
  // The root keeps its record of the old instance.
  EXPECT_EQ(instance_of(a, first), id1);
  EXPECT_EQ(a.spawner().instance(id1), nullptr);
  EXPECT_EQ(a.live_entities(id2).size(), 2u);
  EXPECT_EQ(copied_root(a, second), a.children_of(second)[0]);
  // Still the two entries from the spawns: a despawn adds no readiness trigger.
  EXPECT_EQ(ready_log().size(), 2u);
}

TEST(SceneSpawner, ASpawnWaitsForItsAssetAndARequestOfADeadParentIsDropped) {
  SceneApp a;
  Handle<Scene> h = reserved(a.scenes());
  const Entity waiting = spawn_root(a, h), dies = spawn_root(a, h);
  a.update();
  // The second run shows that an unserved request stays queued and is not queued twice: the queue
  // still holds two entries, one for each root.
  a.update();
  const SceneInstanceId id = instance_of(a, waiting);
  // The root already has its instance id while the spawner has no record for it; the id is given
  // with the request, the record comes with the copy.
  EXPECT_EQ(a.spawner().instance(id), nullptr);
  EXPECT_TRUE(a.children_of(waiting).empty());
  EXPECT_EQ(a.spawner().scene_spawn_queue.size(), 2u);
  EXPECT_TRUE(ready_log().empty());

  // Its request is still in the queue at this point. Once the asset arrives, that request has to
  // leave the queue without making an instance.
  a.world().despawn(dies);
  LinkedScene s;
  a.scenes().insert(h.id(), std::move(s.scene));
  a.update();
  EXPECT_NE(copied_root(a, waiting), PLACEHOLDER);
  ASSERT_EQ(ready_log().size(), 1u);
  // The id is the one handed out while the asset was missing, so waiting does not change it.
  EXPECT_EQ(ready_log()[0], std::make_pair(id, waiting));
  EXPECT_TRUE(a.spawner().scene_spawn_queue.empty());
  EXPECT_TRUE(a.spawner().parent_queue.empty());
  // One record for the surviving root. A copy made for the dead parent would make it two.
  EXPECT_EQ(a.spawner().instances.size(), 1u);
}

TEST(SceneSpawner, ARootsChangesRespawnUnderANewIdAndBothRootsSpawnNothing) {
  SceneApp a;
  LinkedScene s1, s2;
  Handle<Scene> h1 = add_linked(a, s1), h2 = add_linked(a, s2);
  // Gives the second scene an extra entity without a parent. A copy of h2 therefore attaches two
  // entities and a copy of h1 one, which lets the attached count tell the scenes apart.
  a.scenes().get_mut(h2.id())->world->spawn(Tag{9});
  const Entity root = spawn_root(a, h1);
  const Entity both = a.world().spawn(std::tuple{SceneRoot{h1}, DynamicSceneRoot{}}).id();
  a.update();
  EXPECT_EQ(a.world().get<SceneInstance>(both), nullptr);

  struct Step {
    const char* name;
    std::function<void()> change;
    // Number of direct children expected under the root after the step.
    std::size_t attached;
  };
  // The steps build on each other: the second expects 2 because the first left h2 in place. It
  // writes nothing, yet get_mut alone marks the component as changed, and that is enough for a
  // respawn.
  const std::vector<Step> steps = {
      {"new handle", [&] { a.world().get_mut<SceneRoot>(root)->handle = h2; }, 2},
      {"mutable access alone", [&] { (void)a.world().get_mut<SceneRoot>(root); }, 2},
      {"old handle again", [&] { a.world().get_mut<SceneRoot>(root)->handle = h1; }, 1},
  };
  for (const Step& step : steps) {
    const SceneInstanceId before = instance_of(a, root);
    // Read before the change, while the old id still has a record.
    const std::vector<Entity> old = a.live_entities(before);
    step.change();
    a.update();
    const SceneInstanceId after = instance_of(a, root);
    EXPECT_NE(after, before) << step.name;
    for (Entity e : old) EXPECT_FALSE(a.world().contains_entity(e)) << step.name;
    EXPECT_EQ(a.children_of(root).size(), step.attached) << step.name;
    // Old and new instance never add up: after each step one record remains. It belongs to root,
    // as the entity with both kinds of root has none.
    EXPECT_EQ(a.spawner().instances.size(), 1u) << step.name;
  }
  EXPECT_EQ(a.world().get<SceneInstance>(both), nullptr);
}

DynamicScene two_entities(int tag) {
  // The ids are fixed by hand, so a scene built by a second call names the same entities. That is
  // what lets a rewrite match a changed asset to the copies made from the earlier one.
  const Entity a = Entity::from_raw_parts(0, 1), b = Entity::from_raw_parts(1, 1);
  DynamicScene scene;
  scene.entities.push_back({a, {}});
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(Tag{tag}));
  scene.entities.push_back({b, {}});
  // Only the child names its parent; a carries no Children here. The copy must still hang b below
  // a, or copied_root would find two children under the scene's root entity.
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(Parent{a}));
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(Link{a, {a, b}, b}));
  return scene;
}

// Takes an int and returns an asset by value like two_entities, so either can be passed as the
// make argument of the template below.
Scene one_tagged(int tag) {
  Scene scene;
  scene.world->spawn(Tag{tag});
  return scene;
}

template <class A>
Assets<A>& assets_of(SceneApp& a) {
  return a.world().resource<Assets<A>>();
}

// A root whose first scene has not loaded when its handle changes (or the root goes): the first
// request is withdrawn, so once both assets exist only the second scene hangs under the root.
template <class Root, class A>
void expect_first_request_withdrawn(const char* root_name, A (*make)(int)) {
  enum class Change { NewHandle, RootRemoved };
  for (Change change : {Change::NewHandle, Change::RootRemoved}) {
    // Whether the first asset arrives only after the change's run, or just before it.
    for (bool first_loads_late : {true, false}) {
      SCOPED_TRACE(::testing::Message() << root_name
                                        << (change == Change::NewHandle ? ", new handle" : ", root removed")
                                        << (first_loads_late ? ", first loads late" : ", first loads with the change"));
      SceneApp a;
      // Neither asset exists yet, so the first update can do no more than queue the request.
      Handle<A> first = reserved(assets_of<A>(a)), second = reserved(assets_of<A>(a));
      const Entity root = a.world().spawn(Root{first}).id();
      a.update();
      const SceneInstanceId waiting = instance_of(a, root);
      EXPECT_EQ(a.spawner().instance(waiting), nullptr);
      // Now the asset is there in the very run that handles the change. The old request could be
      // served in that run, so it must be withdrawn before the queue is worked through.
      if (!first_loads_late) assets_of<A>(a).insert(first.id(), make(1));
      if (change == Change::NewHandle) {
        a.world().get_mut<Root>(root)->handle = second;
      } else {
        a.world().entity_mut(root).remove<Root>();
      }
      a.update();
      // In the late case the withdrawal has already run. A request left behind would find its
      // asset now and spawn a scene that no root asks for.
      if (first_loads_late) assets_of<A>(a).insert(first.id(), make(1));
      assets_of<A>(a).insert(second.id(), make(2));
      a.update();
      // A second run gives any leftover request another chance to show up before the checks.
      a.update();

      std::vector<int> tags;
      // Reads direct children only. In two_entities just the first entity has a Tag, and the
      // second hangs below it, so each child seen here has one to read.
      for (Entity child : a.children_of(root)) tags.push_back(a.world().get<Tag>(child)->value);
      // make(1) and make(2) mark the scenes: a stray copy of the first would add a 1, giving {1,
      // 2} or {2, 1} in place of {2}.
      EXPECT_EQ(tags, change == Change::NewHandle ? std::vector<int>{2} : std::vector<int>{});
      EXPECT_EQ(a.spawner().instance(waiting), nullptr);
      EXPECT_EQ(a.spawner().instances.size(), change == Change::NewHandle ? 1u : 0u);
      EXPECT_TRUE(a.spawner().scene_spawn_queue.empty());
      EXPECT_TRUE(a.spawner().dynamic_spawn_queue.empty());
      EXPECT_TRUE(a.spawner().parent_queue.empty());
      // The log was cleared by this round's SceneApp, so the count covers this combination alone.
      EXPECT_EQ(ready_log().size(), change == Change::NewHandle ? 1u : 0u);
    }
  }
}

TEST(SceneSpawner, AChangeBeforeTheFirstSceneLoadedWithdrawsItsRequest) {
  expect_first_request_withdrawn<SceneRoot, Scene>("scene root", &one_tagged);
  expect_first_request_withdrawn<DynamicSceneRoot, DynamicScene>("dynamic scene root", &two_entities);
}

TEST(SceneSpawner, AModifiedDynamicSceneRewritesItsLiveInstancesInPlace) {
  SceneApp a;
  Handle<DynamicScene> h = a.dynamic_scenes().add(two_entities(1));
  const Entity r1 = a.world().spawn(DynamicSceneRoot{h}).id(), r2 = a.world().spawn(DynamicSceneRoot{h}).id();
  a.update();
  const SceneInstanceId id1 = instance_of(a, r1), id2 = instance_of(a, r2);
  const Entity copy1 = copied_root(a, r1), copy2 = copied_root(a, r2);
  EXPECT_EQ(a.world().get<Tag>(copy1)->value, 1);
  ASSERT_EQ(a.spawner().dynamic_scene_instances.at(h.id()).size(), 2u);
  ASSERT_EQ(ready_log().size(), 2u);

  // The second root goes; its instance leaves the asset's set.
  a.world().entity_mut(r2).remove<DynamicSceneRoot>();
  // Checked before any update: the instance leaves the set at the removal itself, while its
  // entities are checked after the following run.
  EXPECT_EQ(a.spawner().dynamic_scene_instances.at(h.id()).size(), 1u);
  a.update();
  EXPECT_FALSE(a.world().contains_entity(copy2));

  DynamicScene changed = two_entities(5);
  // two_entities uses the first numbers 0 and 1, so 2 makes an entity the live instance has no
  // copy of yet.
  const Entity gained = Entity::from_raw_parts(2, 1);
  changed.entities.push_back({gained, {}});
  changed.entities.back().components.push_back(quorvel_reflect::reflect_box(Tag{7}));
  // The id already holds an asset, so this insert counts as a modification and not as a first
  // load.
  a.dynamic_scenes().insert(h.id(), std::move(changed));
  a.update();  // the modified event is published in Last
  a.update();
  // copy1 is the entity from before the change; its value going from 1 to 5 shows that it was
  // rewritten and not replaced.
  EXPECT_EQ(a.world().get<Tag>(copy1)->value, 5);
  const auto& mapping = a.spawner().instance(id1)->entity_mapping;
  ASSERT_EQ(mapping.count(gained), 1u);
  const Entity made = mapping.at(gained);
  EXPECT_EQ(a.world().get<Tag>(made)->value, 7);
  // The gained entity has no Parent in the scene, and a rewrite does not attach it to the
  // instance's root, so it stays without one.
  EXPECT_EQ(a.world().get<Parent>(made), nullptr);
  // Nothing attached again, nothing ready again, the despawned instance not revived.
  EXPECT_EQ(a.children_of(r1).size(), 1u);
  EXPECT_EQ(ready_log().size(), 2u);
  // The removed root's instance was made from the same asset; the rewrite must not bring it back.
  EXPECT_EQ(a.spawner().instance(id2), nullptr);
}

TEST(SceneSpawner, AParentThatDiesInTheRunTakesItsNewInstanceAlong) {
  SceneApp a;
  LinkedScene s;
  Handle<Scene> h = add_linked(a, s);
  const Entity root = spawn_root(a, h);
  a.update();
  const SceneInstanceId first = instance_of(a, root);
  // This entity belongs to the first instance, so despawning that instance also kills the parent
  // requested for the second.
  const Entity inside = copied_root(a, root);
  // In one run: the instance holding the new parent goes first, then the new instance spawns.
  const SceneInstanceId second = a.spawner().queue_spawn_as_child(h, inside);
  a.spawner().queue_instance_despawn(first);
  // Counted after both requests are queued but before either is carried out.
  const std::size_t entities = a.world().entities().len();
  a.update();
  EXPECT_FALSE(a.world().contains_entity(inside));
  EXPECT_EQ(a.spawner().instance(second), nullptr);
  EXPECT_TRUE(a.spawner().parent_queue.empty());
  // The first instance loses its root and child. The second copies the same two-entity scene, so
  // if its copies stayed behind, the count would be back at the old value.
  EXPECT_EQ(a.world().entities().len(), entities - 2);
  ASSERT_EQ(ready_log().size(), 1u);
  // The one entry dates from the first update; the second instance never reports ready.
  EXPECT_EQ(ready_log()[0].first, first);
}

// A weapon placed on a character instance's hand, with a gem in the weapon: when the character's
// root goes, or gets another scene, both go too, and a later change of the weapon's asset finds
// no instance of it to copy again.
TEST(SceneSpawner, InstancesUnderTheEntitiesOfAnotherGoWithItBothWays) {
  enum class Change { RootRemoved, NewHandle };
  for (Change change : {Change::RootRemoved, Change::NewHandle}) {
    SCOPED_TRACE(change == Change::RootRemoved ? "root removed" : "new handle");
    SceneApp a;
    LinkedScene character;
    Handle<Scene> body = add_linked(a, character), other = a.scenes().add(one_tagged(9)),
                  gem = a.scenes().add(one_tagged(8));
    Handle<DynamicScene> weapon = a.dynamic_scenes().add(two_entities(3));
    const Entity root = spawn_root(a, body);
    a.update();
    const Entity top = copied_root(a, root);
    ASSERT_EQ(a.children_of(top).size(), 1u);
    const Entity hand = a.children_of(top)[0];
    // The hand is itself a copy, so this nests one instance under an entity of another. The gem
    // does the same one level further down.
    a.world().entity_mut(hand).insert(DynamicSceneRoot{weapon});
    a.update();
    const SceneInstanceId weapon_id = instance_of(a, hand);
    const Entity blade = copied_root(a, hand);
    a.world().entity_mut(blade).insert(SceneRoot{gem});
    a.update();
    const SceneInstanceId gem_id = instance_of(a, blade);
    std::vector<Entity> inner = a.live_entities(weapon_id);
    for (Entity e : a.live_entities(gem_id)) inner.push_back(e);
    // Two entities of the weapon and one of the gem. They are gathered now because their records
    // vanish with the character.
    ASSERT_EQ(inner.size(), 3u);

    if (change == Change::RootRemoved) {
      a.world().entity_mut(root).remove<SceneRoot>();
    } else {
      a.world().get_mut<SceneRoot>(root)->handle = other;
    }
    // A single run has to take down all three levels.
    a.update();
    for (Entity e : inner) EXPECT_FALSE(a.world().contains_entity(e));
    EXPECT_EQ(a.spawner().instance(weapon_id), nullptr);
    EXPECT_EQ(a.spawner().instance(gem_id), nullptr);
    // With a new handle, the one record left is the replacement scene on root.
    EXPECT_EQ(a.spawner().instances.size(), change == Change::NewHandle ? 1u : 0u);
    // The asset keeps its entry in the map, since at() would throw without one; only the instance
    // id has left the set.
    EXPECT_FALSE(a.spawner().dynamic_scene_instances.at(weapon.id()).contains(weapon_id));

    const std::size_t entities = a.world().entities().len();
    a.dynamic_scenes().insert(weapon.id(), two_entities(4));
    a.update();
    a.update();
    // A stale id in the set would make the modified weapon spawn its two entities again and raise
    // the count.
    EXPECT_EQ(a.world().entities().len(), entities);
  }
}

// Two entities linked both ways: the first lists the second, which names the first.
DynamicScene linked_pair(int tag) {
  // The second entity gets tag + 1, so linked_pair(5) holds 5 and 6. Children is the second
  // component of the first entity, a position the test below relies on when it replaces the list.
  const Entity top = Entity::from_raw_parts(0, 1), below = Entity::from_raw_parts(1, 1);
  DynamicScene scene;
  scene.entities.push_back({top, {}});
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(Tag{tag}));
  scene.entities.back().components.push_back(
      quorvel_reflect::reflect_box(Children{quorvel_hierarchy::components::children::ChildList{below}}));
  scene.entities.push_back({below, {}});
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(Parent{top}));
  scene.entities.back().components.push_back(quorvel_reflect::reflect_box(Tag{tag + 1}));
  return scene;
}

// The game attaches a child of its own under an instance entity and moves another instance entity
// under an entity of its own; a rewrite of the modified asset writes the scene's values and links
// the entity the asset gained, and leaves those links as the game made them.
TEST(SceneSpawner, ARewriteKeepsTheLinksTheGameMade) {
  SceneApp a;
  Handle<DynamicScene> h = a.dynamic_scenes().add(linked_pair(1));
  const Entity root = a.world().spawn(DynamicSceneRoot{h}).id();
  a.update();
  const SceneInstanceId id = instance_of(a, root);
  const Entity top = copied_root(a, root);
  ASSERT_EQ(a.children_of(top).size(), 1u);
  const Entity below = a.children_of(top)[0];
  const Entity own_child = a.world().spawn(Tag{50}).id();
  quorvel_hierarchy::child_builder::attach_child(a.world(), top, own_child);
  const Entity holder = a.world().spawn_empty().id();
  // Attaching to holder takes below out of top's list, so before the rewrite top has own_child as
  // its one child.
  quorvel_hierarchy::child_builder::attach_child(a.world(), holder, below);

  DynamicScene changed = linked_pair(5);
  const Entity gained = Entity::from_raw_parts(2, 1);
  // Index 1 is the Children component pushed by linked_pair. The new list names the old second
  // entity and the gained one.
  changed.entities[0].components[1] = quorvel_reflect::reflect_box(Children{
      quorvel_hierarchy::components::children::ChildList{Entity::from_raw_parts(1, 1), gained}});
  changed.entities.push_back({gained, {}});
  changed.entities.back().components.push_back(quorvel_reflect::reflect_box(Parent{Entity::from_raw_parts(0, 1)}));
  changed.entities.back().components.push_back(quorvel_reflect::reflect_box(Tag{7}));
  a.dynamic_scenes().insert(h.id(), std::move(changed));
  a.update();  // the modified event is published in Last
  a.update();

  EXPECT_EQ(a.world().get<Tag>(top)->value, 5);
  EXPECT_EQ(a.world().get<Tag>(below)->value, 6);
  const Entity made = a.spawner().instance(id)->entity_mapping.at(gained);
  EXPECT_EQ(a.world().get<Tag>(made)->value, 7);
  // The scene lists below and gained, the world had own_child. The rewrite adds the gained entity
  // after the game's child and does not pull below back from holder.
  EXPECT_EQ(a.children_of(top), (std::vector<Entity>{own_child, made}));
  EXPECT_EQ(a.world().get<Parent>(own_child)->get(), top);
  EXPECT_EQ(a.world().get<Parent>(made)->get(), top);
  EXPECT_EQ(a.world().get<Parent>(below)->get(), holder);
  EXPECT_EQ(a.children_of(holder), std::vector<Entity>{below});
  // The rewrite does not attach top a second time.
  EXPECT_EQ(a.children_of(root), std::vector<Entity>{top});

  // The instance goes with everything below its entities, the game's child too.
  a.world().entity_mut(root).remove<DynamicSceneRoot>();
  a.update();
  // below goes because it belongs to the instance, even though it hangs under holder; own_child
  // goes because it hangs under top.
  for (Entity e : {top, below, made, own_child}) EXPECT_FALSE(a.world().contains_entity(e));
  // holder must not keep the id of the despawned entity in its list.
  EXPECT_TRUE(a.children_of(holder).empty());
  EXPECT_TRUE(a.children_of(root).empty());
}

// The roots are linked as they are copied; what the hierarchy sees must be what one attachment of them shows.
TEST(SceneSpawner, RootsUnderAParentAreReportedAttachedOnceAndFollowItsEarlierChildren) {
  SceneApp a;
  Scene scene;
  const Entity r1 = scene.world->spawn(Tag{1}).id();
  const Entity r2 = scene.world->spawn(Tag{2}).id();
  const Entity below = scene.world->spawn(Tag{3}).id();
  quorvel_hierarchy::child_builder::attach_child(*scene.world, r1, below);
  Handle<Scene> h = a.scenes().add(std::move(scene));
  const Entity parent = a.world().spawn_empty().id();
  const Entity earlier = a.world().spawn_empty().id();
  quorvel_hierarchy::child_builder::attach_child(a.world(), parent, earlier);
  using quorvel_hierarchy::events::HierarchyEvent;
  // Events sit in two buffers, older and newer. Two calls of update() empty both, which drops the
  // report of attaching earlier.
  auto& events = a.world().resource<quorvel_ecs::event::Events<HierarchyEvent>>();
  events.update();
  events.update();
  const SceneInstanceId id = a.spawner().queue_spawn_as_child(h, parent);
  // Runs the spawner step alone, so the buffers hold what this step sent and no other part of an
  // app update turns them over.
  quorvel_scene::scene_spawner::scene_spawner_system(a.world());

  const auto& mapping = a.spawner().instance(id)->entity_mapping;
  const Entity w1 = mapping.at(r1), w2 = mapping.at(r2), wbelow = mapping.at(below);
  std::vector<Entity> children = a.children_of(parent);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0], earlier);
  // The order between the two copied roots is not fixed, but they must come after the earlier
  // child.
  EXPECT_TRUE((children[1] == w1 && children[2] == w2) || (children[1] == w2 && children[2] == w1));
  for (Entity root : {w1, w2}) EXPECT_EQ(a.world().get<Parent>(root)->get(), parent);
  EXPECT_EQ(a.world().get<Parent>(wbelow)->get(), w1);
  EXPECT_EQ(a.children_of(w1), std::vector<Entity>{wbelow});
  std::vector<HierarchyEvent> sent;
  // Older events are read before newer ones, which gives the order in which they were sent.
  for (const auto* sequence : {&events.older_events, &events.newer_events}) {
    for (const auto& instance : sequence->events) sent.push_back(instance.event);
  }
  // Built from the children's actual order, so the reports must match the list. The link of wbelow
  // to w1 comes from the scene and must not be reported.
  const std::vector<HierarchyEvent> expected{HierarchyEvent::attached(children[1], parent),
                                             HierarchyEvent::attached(children[2], parent)};
  EXPECT_EQ(sent, expected);

  // Despawning the instance detaches its roots from the parent, with one report each.
  events.update();
  events.update();
  // Takes effect at once, without the queue or an update.
  a.spawner().despawn_instance_now(a.world(), id);
  EXPECT_EQ(a.children_of(parent), std::vector<Entity>{earlier});
  std::size_t detached = 0;
  for (const auto* sequence : {&events.older_events, &events.newer_events}) {
    for (const auto& instance : sequence->events) {
      detached += std::holds_alternative<HierarchyEvent::ChildDetached>(instance.event.value) ? 1 : 0;
    }
  }
  // Three entities go but two reports are expected, one for each root; wbelow disappears with w1
  // and has none of its own.
  EXPECT_EQ(detached, 2u);
}

TEST(SceneSpawner, QueuedRequestsOfBothKindsAndWithoutParent) {
  SceneApp a;
  LinkedScene s;
  Handle<Scene> scene = add_linked(a, s);
  Handle<DynamicScene> dynamic = a.dynamic_scenes().add(two_entities(3));
  const Entity p1 = a.world().spawn_empty().id(), p2 = a.world().spawn_empty().id();
  SceneSpawner& sp = a.spawner();
  const SceneInstanceId first = sp.queue_spawn_as_child(scene, p1);
  const SceneInstanceId second = sp.queue_dynamic_spawn_as_child(dynamic, p2);
  const SceneInstanceId loose = SceneInstanceId::new_random();
  // Pushed straight into the queue with no parent, under an id chosen here so that the log can be
  // checked for it.
  sp.scene_spawn_queue.push_back({scene, loose, std::nullopt});
  sp.queue_instance_despawn(SceneInstanceId::new_random());  // no record: nothing happens
  a.update();
  // The untargeted trigger is queued in the spawn step, the targeted ones in parent order.
  ASSERT_EQ(ready_log().size(), 3u);
  // This request was queued last but reports first, because it waits for no attachment. A trigger
  // without a target reads as PLACEHOLDER.
  EXPECT_EQ(ready_log()[0], std::make_pair(loose, PLACEHOLDER));
  EXPECT_EQ(ready_log()[1], std::make_pair(first, p1));
  EXPECT_EQ(ready_log()[2], std::make_pair(second, p2));
  EXPECT_EQ(a.children_of(p1).size(), 1u);
  EXPECT_EQ(a.children_of(p2).size(), 1u);
  // The loose instance's roots stay roots.
  for (Entity e : a.live_entities(loose)) {
    // An entity without a Parent must be the copy of the scene's root, and that one has a child.
    // The child itself has a Parent and is passed over.
    if (!a.world().get<Parent>(e)) {
      EXPECT_NE(a.world().get<Children>(e), nullptr);
    }
  }
}

}  // namespace
}  // namespace scene_support
