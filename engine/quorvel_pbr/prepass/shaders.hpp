#pragma once
// Prepass shader modules carried in the program, with their fixed shader handles.
#include <cstdint>
#include <string_view>

#include "quorvel_app/app.hpp"

namespace quorvel_pbr::prepass::shaders {

// The default "vertex" and "fragment" stages of every prepass pipeline.
extern const std::string_view PREPASS_WGSL;
inline constexpr std::uint64_t PREPASS_SHADER_HANDLE = 921124473254008983ull;
// `quorvel_pbr::prepass_bindings`: last frame's view record.
extern const std::string_view PREPASS_BINDINGS_WGSL;
inline constexpr std::uint64_t PREPASS_BINDINGS_SHADER_HANDLE = 5533152893177403494ull;
// `quorvel_pbr::prepass_utils`: later passes read the view's prepass textures with it.
extern const std::string_view PREPASS_UTILS_WGSL;
inline constexpr std::uint64_t PREPASS_UTILS_SHADER_HANDLE = 4603948296044544ull;
// `quorvel_pbr::prepass_io`: the vertex and fragment records of prepass pipelines.
extern const std::string_view PREPASS_IO_WGSL;
inline constexpr std::uint64_t PREPASS_IO_SHADER_HANDLE = 81212356509530944ull;

// Inserts the four modules into the app's shaders under their handles (again on every call).
void register_prepass_shaders(quorvel_app::App& app);

}  // namespace quorvel_pbr::prepass::shaders
