/*
 * Builds the messages for commands and entity handles that name an entity which cannot be used.
 * The functions are not templates: the command templates pass the bundle's name as text, so this
 * code is not repeated for each bundle type. Two of them end in a panic, while the batch case logs
 * and returns.
 */
#include "quorvel_ecs/system/commands/command.hpp"

#include "quorvel_ecs/system/commands.hpp"

#include "quorvel_utils/format.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::system::commands::command {

std::string caller_text(const std::source_location& caller) {
  return std::string(caller.file_name()) + ":" + std::to_string(caller.line()) + ":" + std::to_string(caller.column());
}

void panic_insert_into_missing(const std::source_location& caller, const std::string& bundle_name, Entity entity) {
  // This runs when the command is applied, so the place that queued it is known just from the
  // saved `caller`.
  quorvel_utils::panic("error[B0003]: " + caller_text(caller) + ": Could not insert a bundle (of type `" + bundle_name +
                       "`) for entity " + entity.debug_format() +
                       " because it doesn't exist in this World. See: " + world::error_page_url("b0003"));
}

void log_invalid_insert_or_spawn(const std::string& bundle_name, const std::vector<Entity>& invalid) {
  QUORVEL_ERROR("quorvel_ecs::system::commands", "Failed to 'insert or spawn' bundle of type ", bundle_name,
                " into the following invalid entities: ", quorvel_utils::debug_text(invalid));
}

}  // namespace quorvel_ecs::system::commands::command

namespace quorvel_ecs::system::commands {

void Commands::panic_no_such_entity(Entity entity) {
  quorvel_utils::panic("Attempting to create an EntityCommands for entity " + entity.debug_format() +
                       ", which doesn't exist.");
}

}  // namespace quorvel_ecs::system::commands
