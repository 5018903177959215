#pragma once
// The reader of scene files: one `DynamicScene` in the textual object notation,
//
//   (
//     resources: { "my::Score": (points: 3) },
//     entities: {
//       4294967296: (components: { "my::Spin": (speed: 1.0) }),
//     },
//   )
//
// every resource and component keyed by its full type path and read by the reflection
// deserializer into a value of the concrete type; a value that does not convert (fields
// missing) is refused. Errors carry the line and column where reading stopped.
#include <string_view>

#include "notation/reader.hpp"
#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_scene/dynamic_scene.hpp"

namespace quorvel_scene::scene_file {

// Nesting deeper than this is refused, so hostile files never exhaust the stack.
inline constexpr std::uint32_t kRecursionLimit = 128;

// Entity references in a file are the entities' 64-bit forms; this gives `Entity`, and the
// child list of `Children`, their readers.
void register_file_readers(quorvel_reflect::TypeRegistry& registry);

// Reads the file's scene struct; nothing after its closing parenthesis is looked at.
notation::Result<DynamicScene> read_scene_file(std::string_view text, const quorvel_reflect::TypeRegistry& registry);

}  // namespace quorvel_scene::scene_file
