/*
 * Takes each model from its asset handles to a playing clip and keeps that clip's speed current.
 * The check functions poll the asset server and log the outcome, while the start functions test
 * the clip's load state themselves, so neither waits for the other. A start function walks down
 * from the marked root to an AnimationPlayer, hands it a one-clip graph through play_clip and then
 * raises its own done flag; until that succeeds, each run tries again. The speed functions keep no
 * link to that player: they search the tree anew on each run.
 */
#include "velmora/src/scene3d/loading.hpp"

#include <string>
#include <vector>

#include "quorvel_utils/log.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/animation_tool/player_search.hpp"
#include "velmora/src/scene3d/tree_walk.hpp"

namespace velmora::scene3d::setup {

namespace {
constexpr const char* kLoadTarget = "velmora::scene3d::setup";
using quorvel_asset::server::info::LoadStateKind;
using quorvel_ecs::Entity;

// Takes an untyped id so that scene handles and clip handles, which differ in type, go through one
// path.
LoadStateKind state_of(const quorvel_asset::AssetServer& server, quorvel_asset::UntypedAssetId id) {
  return server.load_state(id).kind;
}

// Depth sets the indent, two spaces a level, so an entity two levels below the root gets four. The
// transform and mesh queries are asked only whether they hold the entity; no component value is
// read from them.
void log_entity_hierarchy(Entity root, const Query<const Children&>& children,
                          const Query<const quorvel_transform::components::Transform&>& transforms,
                          const Query<const quorvel_render::mesh::components::Mesh3d&>& meshes,
                          const Query<const quorvel_core::name::Name&>& names) {
  tree_walk::walk_pre_order(root, children, [&](Entity e, std::size_t depth) {
    auto name = names.get(e);
    const std::string label = name.is_ok() ? std::string(name.value().get().as_str()) : std::string("Sin nombre");
    QUORVEL_DEBUG(kLoadTarget, std::string(depth * 2, ' '), " entidad: ", label,
                  " (transform: ", transforms.contains(e) ? "true" : "false", ", mesh: ",
                  meshes.contains(e) ? "true" : "false", ")");
    return false;
  });
}

// A graph holding `clip` as one node under the root, played on `player` forever.
void play_clip(Entity entity, AnimationPlayer& player, const quorvel_asset::Handle<quorvel_animation::AnimationClip>& clip,
               quorvel_ecs::Commands& commands, quorvel_asset::Assets<quorvel_animation::AnimationGraph>& graphs) {
  // The node index must be taken before the graph is moved into the assets, since the player's
  // entry below is keyed by it. Graph handle and player entry belong together: the index has a
  // meaning only in the graph it came from.
  quorvel_animation::AnimationGraph graph;
  const auto node = graph.add_clip(clip, 1.0f, graph.root);
  auto handle = graphs.add(std::move(graph));
  commands.entity(entity).insert(quorvel_animation::AnimationGraphHandle{std::move(handle)});
  player.active_animation_entry(node).repeat = quorvel_animation::RepeatAnimation::forever();
}

// The first player found by an explicit stack (the last child pushed is looked at first).
std::optional<Entity> stack_search(Entity root, const Query<const Children&>& children,
                                   const Query<AnimationPlayer&>& players) {
  // The root itself is tested too. With children A and B that both lead to a player, B's is
  // returned, because B was pushed last and its whole subtree is looked at before A. Nothing
  // records visited entities, so the walk ends only because the hierarchy has no cycles.
  std::vector<Entity> stack{root};
  while (!stack.empty()) {
    const Entity e = stack.back();
    stack.pop_back();
    if (players.contains(e)) return e;
    if (auto list = children.get(e); list.is_ok())
      for (Entity child : list.value().get().span()) stack.push_back(child);
  }
  return std::nullopt;
}

// Each root gets its own search and at most one player. A root without a player, or whose player
// has nothing active yet, is skipped, so this may run before the clip has started. The speed goes
// to every active animation of the player, not just the node made by play_clip.
template <class Roots>
void set_speed(const Roots& roots, const Query<const Children&>& children, Query<AnimationPlayer&>& players, float v) {
  for (Entity root : roots) {
    auto found = stack_search(root, children, players);
    if (!found) continue;
    auto player = players.get(*found);
    if (player.is_err()) continue;
    auto& p = player.value().get();
    if (p->active_animations.empty()) continue;
    for (auto& [node, active] : p->active_animations) active.speed = v;
  }
}
}  // namespace

// Polls until the load is settled either way. A failure of scene or clip raises astronaut_loaded
// just as success does, so the flag means that the watch is over, not that the model is usable.
// The scene is tested first, so when both have failed only its message is logged.
void check_astronaut_loading(Res<quorvel_asset::AssetServer> server,
                             std::optional<Res<resources::AstronautAssetHandle>> scene,
                             std::optional<Res<resources::AstronautAnimationHandle>> clip,
                             ResMut<resources::LoadingStatus> status) {
  if (!scene || !clip || status.get().astronaut_loaded) return;
  const LoadStateKind s = state_of(*server, (*scene)->handle.id().untyped());
  const LoadStateKind a = state_of(*server, (*clip)->handle.id().untyped());
  if (s == LoadStateKind::Failed) {
    QUORVEL_WARN(kLoadTarget, "error cargando modelo astronauta");
  } else if (a == LoadStateKind::Failed) {
    QUORVEL_WARN(kLoadTarget, "error cargando animación astronauta");
  } else if (s == LoadStateKind::Loaded && a == LoadStateKind::Loaded) {
    QUORVEL_DEBUG(kLoadTarget, "astronauta y animación cargadas");
  } else {
    // Something is still loading: leaving before the flag is set makes the next run look again.
    return;
  }
  status->astronaut_loaded = true;
}

// The done flag here belongs to this system and keeps the success line from being logged more than
// once. It tells the animation start nothing, as that has its own flag.
void check_blackhole_loading(Res<quorvel_asset::AssetServer> server,
                             std::optional<Res<resources::BlackHoleAssetHandle>> scene,
                             std::optional<Res<resources::BlackHoleAnimationHandle>> clip,
                             ResMut<resources::LoadingStatus>, quorvel_ecs::Local<DoneFlag> done) {
  if (!scene || !clip) return;
  const LoadStateKind s = state_of(*server, (*scene)->handle.id().untyped());
  const LoadStateKind a = state_of(*server, (*clip)->handle.id().untyped());
  if (s == LoadStateKind::Failed) {
    QUORVEL_WARN(kLoadTarget, "error cargando modelo agujero negro");
  } else if (a == LoadStateKind::Failed) {
    QUORVEL_WARN(kLoadTarget, "error cargando animación agujero negro");
  } else if (s == LoadStateKind::Loaded && a == LoadStateKind::Loaded && !done->done) {
    QUORVEL_DEBUG(kLoadTarget, "agujero negro y animación cargadas");
    done->done = true;
  }
}

void inspect_astronaut_scene(Query<Entity, With<components::AstronautMarker>> roots, Query<const Children&> children,
                             Query<const quorvel_transform::components::Transform&> transforms,
                             Query<const quorvel_render::mesh::components::Mesh3d&> meshes,
                             Query<const quorvel_core::name::Name&> names, ResMut<resources::LoadingStatus> status) {
  if (status.get().astronaut_inspected) return;
  auto root = roots.single();
  // While the marked root can't be had, astronaut_inspected stays down and a later run tries
  // again.
  if (root.is_err()) return;
  QUORVEL_DEBUG(kLoadTarget, "inspeccionando astronauta");
  log_entity_hierarchy(root.value().get(), children, transforms, meshes, names);
  status->astronaut_inspected = true;
}

// Starts the clip on the first player found under any marked root, then stops for good. The search
// is written out here to log each step, but it visits entities in the same order as stack_search.
// The two orders must stay alike, or set_speed could reach a different player from the one started
// here.
void start_astronaut_animation(quorvel_ecs::Commands commands,
                               std::optional<Res<resources::AstronautAnimationHandle>> clip,
                               Query<Entity, With<components::AstronautMarker>> roots, Query<const Children&> children,
                               Query<AnimationPlayer&> players,
                               ResMut<quorvel_asset::Assets<quorvel_animation::AnimationGraph>> graphs,
                               Res<quorvel_asset::AssetServer> server, quorvel_ecs::Local<DoneFlag> done) {
  // Tested before the first log line, so the system falls silent once the clip plays.
  if (done->done) return;
  QUORVEL_DEBUG(kLoadTarget, "start_astronaut_animation");
  if (!clip) {
    QUORVEL_DEBUG(kLoadTarget, "sin animation handle");
    return;
  }
  QUORVEL_DEBUG(kLoadTarget, "animation handle ok, chequeando load state");
  if (state_of(*server, (*clip)->handle.id().untyped()) != LoadStateKind::Loaded) {
    QUORVEL_DEBUG(kLoadTarget, "animación no cargada aún");
    return;
  }
  QUORVEL_DEBUG(kLoadTarget, "animación cargada");
  for (Entity root : roots) {
    QUORVEL_DEBUG(kLoadTarget, "procesando scene root: ", root.debug_format());
    std::vector<Entity> stack{root};
    // Stays true only if the stack runs empty without meeting a player. A player that is met but
    // can't be fetched ends this root's search without the "sin AnimationPlayer" line, and the
    // loop goes on to the next root.
    bool searched_out = true;
    while (!stack.empty()) {
      const Entity e = stack.back();
      stack.pop_back();
      QUORVEL_DEBUG(kLoadTarget, "chequeando entidad: ", e.debug_format());
      if (players.contains(e)) {
        QUORVEL_DEBUG(kLoadTarget, "encontrado AnimationPlayer en ", e.debug_format());
        searched_out = false;
        auto player = players.get(e);
        if (player.is_err()) break;
        QUORVEL_DEBUG(kLoadTarget, "player en ", e.debug_format(), ", inicio animación");
        play_clip(e, *player.value().get(), (*clip)->handle, commands, *graphs);
        done->done = true;
        QUORVEL_DEBUG(kLoadTarget, "animación reproducida: morvek.gltf#Animation0");
        // Leaves the whole function, not just this root: with two marked roots, only the first one
        // with a usable player is started.
        return;
      }
      if (auto list = children.get(e); list.is_ok()) {
        const auto& c = list.value().get();
        QUORVEL_DEBUG(kLoadTarget, "entidad ", e.debug_format(), " con ", c.size(), " hijos");
        for (Entity child : c.span()) stack.push_back(child);
      }
    }
    if (searched_out) QUORVEL_DEBUG(kLoadTarget, "sin AnimationPlayer en jerarquía morvek.gltf");
  }
}

// Does the same job for the black hole, but for a single root and with find_animation_player doing
// the search. Each early return leaves the done flag down, so a missing clip, root or player only
// delays the start to a later run.
void start_blackhole_animation(quorvel_ecs::Commands commands,
                               std::optional<Res<resources::BlackHoleAnimationHandle>> clip,
                               Query<Entity, With<components::BlackHoleMarker>> roots, Query<const Children&> children,
                               Query<AnimationPlayer&> players,
                               ResMut<quorvel_asset::Assets<quorvel_animation::AnimationGraph>> graphs,
                               Res<quorvel_asset::AssetServer> server, quorvel_ecs::Local<DoneFlag> done) {
  if (done->done) return;
  QUORVEL_DEBUG(kLoadTarget, "start_blackhole_animation");
  // The test for an absent clip must come first, because the second half dereferences it.
  if (!clip || state_of(*server, (*clip)->handle.id().untyped()) != LoadStateKind::Loaded) return;
  auto root = roots.single();
  if (root.is_err()) return;
  const auto found = animation_tool::find_animation_player(root.value().get(), children, players);
  if (!found) return;
  auto player = players.get(*found);
  if (player.is_err()) return;
  QUORVEL_INFO(kLoadTarget, "player en ", found->debug_format(), ", inicio animación");
  play_clip(*found, *player.value().get(), (*clip)->handle, commands, *graphs);
  done->done = true;
}

float snapshot_blackhole_speed(const resources::AnimationTool& tool, float t) {
  // There must be at least one snapshot, since the last line calls back() on the list; the caller
  // tests for this before calling.
  const auto& snaps = tool.animation.snapshots;
  if (snaps.size() == 1) return snaps[0].blackhole_config.animation_speed;
  if (auto b = animation_tool::find_bracket(snaps, t)) {
    const float a = snaps[b->left].blackhole_config.animation_speed;
    // Linear blend from the left snapshot to its right neighbour: speeds 1.0 and 3.0 with f at
    // 0.25 give 1.0 + 0.25 * 2.0 = 1.5.
    return a + b->f * (snaps[b->left + 1].blackhole_config.animation_speed - a);
  }
  return snaps.back().blackhole_config.animation_speed;
}

void update_astronaut_model_animation_speed(Query<Entity, With<components::AstronautMarker>> roots,
                                            Query<const Children&> children, Query<AnimationPlayer&> players,
                                            Res<ui::UiConfigs> ui) {
  set_speed(roots, children, players, ui->astronaut.model_animation_speed);
}

void update_blackhole_model_animation_speed(Query<Entity, With<components::BlackHoleMarker>> roots,
                                            Query<const Children&> children, Query<AnimationPlayer&> players,
                                            Res<ui::UiConfigs> ui, Res<resources::AnimationTool> tool,
                                            Res<resources::MasterTimeline> timeline) {
  // All three conditions are needed for the snapshots to take over; with auto-play on but the tool
  // paused, the panel's speed applies. The emptiness test also keeps the precondition of
  // snapshot_blackhole_speed.
  const bool driven = timeline->auto_play_mode && tool->is_playing && !tool->animation.snapshots.empty();
  const float v = driven ? snapshot_blackhole_speed(*tool, tool->current_time) : ui->blackhole.model_animation_speed;
  set_speed(roots, children, players, v);
}

}  // namespace velmora::scene3d::setup
