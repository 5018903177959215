// `handle_internal_asset_events`: the one reader of the result channel.
#include <mutex>
#include <unordered_set>

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/detail/server_data.hpp"
#include "quorvel_asset/event/failed.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_asset::server {

namespace {

constexpr std::string_view kApplyTarget = "quorvel_asset::server";

using io::source::AssetSourceEvent;
using io::source::AssetSourceId;
using loader::LoadResultEvent;

// The asset path of a changed file; a meta file stands for its asset.
AssetPath changed_asset_path(const AssetSourceId& source, const std::filesystem::path& file, bool is_meta) {
  // generic_string writes forward slashes on every platform, the form the asset path is built
  // from.
  std::string text = file.generic_string();
  // The suffix goes only when the event says it is a meta file: "a.txt.meta" becomes "a.txt",
  // while an asset event for the same name keeps it. The size test also keeps `size() - 5` from
  // wrapping on names shorter than five characters.
  if (is_meta && text.size() >= 5 && text.compare(text.size() - 5, 5, ".meta") == 0) text.resize(text.size() - 5);
  return AssetPath(source.clone_shared(), path::SharedText::shared(text));
}

// Walks the read dependencies upwards with an explicit stack, collecting into `reloads`. If b read
// a and c read b, a change to a yields a, b and c. The caller must hold the records' lock, as the
// dependants map is read in place.
void add_with_dependants(const info::AssetInfos& infos, const AssetPath& path, std::unordered_set<AssetPath>& reloads) {
  std::vector<AssetPath> stack{path};
  std::unordered_set<AssetPath> seen{path};
  while (!stack.empty()) {
    AssetPath current = std::move(stack.back());
    stack.pop_back();
    auto dependants = infos.dependants_by_read_path.find(current);
    if (dependants == infos.dependants_by_read_path.end()) continue;
    for (const AssetPath& d : dependants->second) {
      // `seen` lets a path onto the stack once, so files that read each other cannot keep the loop
      // going.
      if (seen.insert(d).second) {
        reloads.insert(d);
        stack.push_back(d);
      }
    }
  }
  // The changed path goes in even when nothing read it. It was seeded into `seen`, so a cycle back
  // to it adds nothing above.
  reloads.insert(path);
}

// A load that began before the one whose result the asset holds read an older file.
void log_overtaken(const info::AssetRecord& record) {
  QUORVEL_DEBUG(kApplyTarget, "Dropping the result of an overtaken load of ",
                record.path ? record.path->display_format() : std::string("an asset"));
}

// A labelled load that held the file's record `Loading` was overtaken by a newer load applied
// before it: the record returns to what that newer load made it.
void release_overtaken_hold(const AssetServer& server, info::AssetInfos& infos, UntypedAssetId id,
                            std::uint64_t ticket) {
  const info::AssetRecord* record = infos.get(id);
  // A hold with another ticket belongs to a different load, which has yet to end it itself, so it
  // stays.
  if (!record || !record->held || record->held->ticket != ticket) return;
  // Copied out before the release changes the records, as the reload below still needs it.
  const std::optional<AssetPath> path = record->path;
  if (!infos.release_labelled_hold(id, ticket, server.data().result_sender) || !path) return;
  // The strong reference lives until `reload` returns, so the asset keeps a handle while its
  // reload starts. If the lock yields none, nobody wants the asset and nothing is loaded.
  if (handle::StrongRef strong = infos.get(id)->handle_ref.lock()) server.reload(*path);
}

// Whether an asset is loaded from the path or a loader read it.
bool in_use(const info::AssetInfos& infos, const AssetPath& path) {
  if (infos.path_needs_reload(path)) return true;
  auto dependants = infos.dependants_by_read_path.find(path);
  // A key may be left with an empty set of dependants, so finding it is not enough.
  return dependants != infos.dependants_by_read_path.end() && !dependants->second.empty();
}

// A file in use that is added has been replaced (renamed over, deleted and made again, moved
// in, saved beside a backup): it changed, as a write in place would have changed it.
void add_if_replaced(const info::AssetInfos& infos, const AssetPath& path, std::unordered_set<AssetPath>& reloads) {
  // A new file that nothing loaded or read is ignored here; the folder listing picks it up if a
  // loaded folder holds it.
  if (in_use(infos, path)) add_with_dependants(infos, path, reloads);
}

// The loaded folders to list again this run, each once however many of its files changed.
struct FolderReloads {
  std::vector<std::pair<UntypedAssetId, AssetPath>> folders;  // nearest first, as met
  std::unordered_set<UntypedAssetId> seen;

  void add_above(const AssetServer& server, const std::filesystem::path& changed, const AssetSourceId& source) {
    // The id decides what counts as a repeat: two changed files in one folder give one entry,
    // placed where the folder was first met.
    for (auto& [id, path] : server.folders_above(changed, source)) {
      if (seen.insert(id).second) folders.emplace_back(id, std::move(path));
    }
  }
};

// Sorts one change into work for later and starts nothing itself. A changed asset or meta file
// reloads its paths and their dependants; a change in what a folder holds lists the folders above
// it again.
void on_source_change(const AssetServer& server, const info::AssetInfos& infos, const AssetSourceId& source,
                      const AssetSourceEvent& event, std::unordered_set<AssetPath>& reloads, FolderReloads& folders) {
  using Kind = AssetSourceEvent::Kind;
  const bool meta = event.kind == Kind::ModifiedMeta || event.kind == Kind::AddedMeta;
  // The watcher names a file one way; every spelling it was loaded by is the same file.
  const std::vector<AssetPath> spellings = infos.spellings_of(changed_asset_path(source, event.path, meta));
  switch (event.kind) {
    case Kind::ModifiedAsset:
    case Kind::ModifiedMeta:
      for (const AssetPath& spelling : spellings) add_with_dependants(infos, spelling, reloads);
      break;
    case Kind::AddedMeta:
      for (const AssetPath& spelling : spellings) add_if_replaced(infos, spelling, reloads);
      break;
    // An added file can matter twice: as the replacement of one in use, and as a new entry in a
    // folder's listing.
    case Kind::AddedAsset:
      for (const AssetPath& spelling : spellings) add_if_replaced(infos, spelling, reloads);
      folders.add_above(server, event.path, source);
      break;
    // A removal queues no reload of the asset itself, only of the listings above it.
    case Kind::RemovedAsset:
    case Kind::AddedFolder:
    case Kind::RemovedFolder: folders.add_above(server, event.path, source); break;
    default: break;
  }
}

}  // namespace

// Applies load results first, then sends the gathered untyped failures, then turns source changes
// into reloads, and last drops finished tasks. Results come first so that the reload decisions see
// up-to-date records.
void handle_internal_asset_events(quorvel_ecs::world::World& world) {
  quorvel_app::world_ops::resource_scope<AssetServer>(world, [](quorvel_ecs::world::World& world, AssetServer& server) {
    detail::ServerData& data = server.data();
    // Held to the end of the scope, so event senders, waiters, storage inserts and `reload` all
    // run under it. None of them may take this mutex again on this thread.
    std::unique_lock lock(data.infos_mutex);
    info::AssetInfos& infos = data.infos;
    std::vector<event::UntypedAssetLoadFailedEvent> failures;
    // Runs until the channel is empty, so messages that `apply_loaded_asset` sends while a result
    // is applied are taken in this same run.
    while (std::optional<LoadResultEvent> message = data.result_receiver.try_recv()) {
      if (auto* loaded = std::get_if<LoadResultEvent::Loaded>(&message->value)) {
        info::AssetRecord* record = infos.get_mut(loaded->id);
        if (!record) continue;  // every handle went while it loaded
        // With 5 applied, a result with ticket 4 is dropped, while 5 or 6 goes through. Tickets
        // therefore stand for the order in which loads began, not ended.
        if (loaded->ticket < record->applied_ticket) {
          log_overtaken(*record);
          release_overtaken_hold(server, infos, loaded->id, loaded->ticket);
          continue;
        }
        record->applied_ticket = loaded->ticket;
        // The value enters its storage before the state moves on, so whoever sees the asset as
        // loaded can find it there.
        loaded->record.value->insert_into(loaded->id, world);
        infos.apply_loaded_asset(loaded->id, std::move(loaded->record.dependencies),
                                 std::move(loaded->record.read_dependencies), data.result_sender);
      } else if (auto* all = std::get_if<LoadResultEvent::AllDependenciesLoaded>(&message->value)) {
        auto sender = infos.loaded_event_senders.find(all->id.type_id);
        // An asset type must have registered its senders before a load of it finishes; otherwise
        // the run stops here.
        if (sender == infos.loaded_event_senders.end()) quorvel_utils::panic("Asset event sender should exist");
        sender->second(world, all->id);
        if (info::AssetRecord* record = infos.get_mut(all->id)) {
          // Taken off the record before they are called, so a waiter is woken once. The event has
          // already been sent by then.
          std::vector<std::function<void()>> waiters = std::move(record->waiters);
          record->waiters.clear();
          for (auto& wake : waiters) wake();
        }
      } else {
        auto& failed = std::get<LoadResultEvent::Failed>(message->value);
        // Unlike a loaded value, a failure whose record is gone is still reported through both
        // events.
        if (info::AssetRecord* record = infos.get_mut(failed.id)) {
          if (failed.ticket < record->applied_ticket) {
            log_overtaken(*record);
            release_overtaken_hold(server, infos, failed.id, failed.ticket);
            continue;
          }
          record->applied_ticket = failed.ticket;
        }
        infos.apply_load_failure(failed.id, failed.error);
        // The untyped event copies path and error, so it must be built before the typed sender
        // below moves them away.
        failures.push_back(event::UntypedAssetLoadFailedEvent{failed.id, failed.path, failed.error});
        auto sender = infos.failed_event_senders.find(failed.id.type_id);
        if (sender == infos.failed_event_senders.end()) quorvel_utils::panic("Asset failed event sender should exist");
        sender->second(world, failed.id, std::move(failed.path), std::move(failed.error));
      }
    }
    if (!failures.empty()) {
      using Queue = quorvel_ecs::event::Events<event::UntypedAssetLoadFailedEvent>;
      // Without the queue the untyped events are dropped with one logged error; the typed ones
      // have already gone out.
      if (Queue* queue = world.get_resource_mut<Queue>()) {
        queue->newer_events.events.reserve(queue->newer_events.events.size() + failures.size());
        for (auto& f : failures) queue->send(std::move(f));
      } else {
        QUORVEL_ERROR("quorvel_ecs::world", "Unable to send event `",
                      quorvel_utils::type_path<event::UntypedAssetLoadFailedEvent>(),
                      "`: the event must be added to the app with `add_event()`");
      }
    }

    // Sets gather the whole run's changes first, so a file written three times since the last
    // frame reloads once.
    std::unordered_set<AssetPath> reloads;
    FolderReloads folders;
    auto drain_source = [&](io::source::AssetSource& source) {
      // The mode picks one receiver per source: in processed mode, changes to the unprocessed
      // files are left unread here.
      auto& receiver = data.mode == AssetReadMode::Processed ? source.processed_event_receiver : source.event_receiver;
      if (!receiver) return;
      while (std::optional<AssetSourceEvent> event = receiver->try_recv()) {
        on_source_change(server, infos, source.id, *event, reloads, folders);
      }
    };
    for (auto& [name, source] : data.sources.sources) drain_source(source);
    // The default source is kept apart from the named ones and needs its own call.
    drain_source(data.sources.default_source);
    for (const AssetPath& path : reloads) {
      QUORVEL_INFO(kApplyTarget, "Reloading ", path.display_format(), " because it has changed");
      server.reload(path);
    }
    for (auto& [id, path] : folders.folders) {
      QUORVEL_INFO(kApplyTarget, "Reloading folder ", path.display_format(), " because the content has changed");
      server.start_folder_load(id, std::move(path));
    }

    for (auto it = infos.load_tasks.begin(); it != infos.load_tasks.end();) {
      if (it->second.is_finished()) {
        // `erase` returns the next element, so the loop must not advance again; tasks still
        // running stay for a later frame.
        it = infos.load_tasks.erase(it);
      } else {
        ++it;
      }
    }
  });
}

}  // namespace quorvel_asset::server
