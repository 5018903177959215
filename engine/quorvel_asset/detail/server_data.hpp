#pragma once
// The data every clone of one `AssetServer` shares.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "quorvel_asset/detail/channel.hpp"
#include "quorvel_asset/io/source.hpp"
#include "quorvel_asset/loader.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_asset/server/info.hpp"
#include "quorvel_asset/server/loaders.hpp"

namespace quorvel_asset::server::detail {

struct ServerData {
  // Taken for writing by requests, drop processing and the applying of results.
  mutable std::shared_mutex infos_mutex;
  info::AssetInfos infos;
  mutable std::shared_mutex loaders_mutex;
  AssetLoaders loaders;
  quorvel_asset::detail::Receiver<loader::LoadResultEvent> result_receiver;
  quorvel_asset::detail::Sender<loader::LoadResultEvent> result_sender = result_receiver.sender();
  // Change receivers are drained only by the applying system, under the records' lock.
  io::source::AssetSources sources;
  MetaFileCheck meta_check;
  AssetReadMode mode = AssetReadMode::Unprocessed;
  // The last ticket a load took (LoadResultEvent).
  mutable std::atomic<std::uint64_t> load_tickets{0};
  // The names of the types loads were started for, for the error of a type no loader makes.
  mutable std::mutex type_names_mutex;
  mutable std::unordered_map<TypeId, std::string, info::TypeIdHashFn> type_names;
};

}  // namespace quorvel_asset::server::detail
