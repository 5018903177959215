#pragma once
// What the prepass queue decides per view and mesh, apart from the lookups and the pipeline
// cache: the mesh key's prepass bits and the phase the mesh goes to.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_pbr/material.hpp"
#include "quorvel_render/alpha.hpp"

namespace quorvel_pbr::prepass::queue {

enum class PrepassPhase : std::uint8_t { Opaque3dPrepass, AlphaMask3dPrepass, Opaque3dDeferred, AlphaMask3dDeferred };

struct PrepassView {
  std::uint32_t msaa_samples = 1;
  bool depth = false, normal = false, motion_vectors = false, deferred = false;
  // Whether the view has the two prepass phases (it always has both deferred ones with `deferred`).
  bool prepass_phases = false;
};

// The view's part of the key: sample count and the three prepass markers.
std::uint64_t prepass_view_key(const PrepassView& view);

struct PrepassMesh {
  quorvel_render::alpha::AlphaMode alpha_mode;
  bool reads_view_transmission_texture = false;
  quorvel_pbr::material::OpaqueRendererMethod render_method = quorvel_pbr::material::OpaqueRendererMethod::Forward;
  std::uint64_t mesh_key_bits = 0;  // the prepared mesh's
  bool lightmapped = false;
  std::uint8_t instance_bits = 0;  // RenderMeshInstanceBits
};

struct PrepassChoice {
  std::uint64_t key = 0;
  // Absent: specialised and given its material group, but drawn in no phase of this view.
  std::optional<PrepassPhase> phase;
};

// Absent when the mesh takes no part in any prepass: a blended material, or one that reads the
// view's transmission texture.
std::optional<PrepassChoice> choose_prepass(const PrepassView& view, const PrepassMesh& mesh);

// A shadow caster's key: the light's bits, the mesh's own, a lightmap, and `MAY_DISCARD` for
// every alpha mode that can cut holes (all but opaque and multiply).
std::uint64_t shadow_caster_key(std::uint64_t light_key, std::uint64_t mesh_key_bits,
                                const quorvel_render::alpha::AlphaMode& alpha_mode, bool lightmapped);

}  // namespace quorvel_pbr::prepass::queue

namespace quorvel_pbr::prepass {
// A failed prepass specialisation, at error level under "quorvel_pbr::prepass".
void log_prepass_specialize_error(const std::string& text);
// A failed shadow caster specialisation, at error level under "quorvel_pbr::render::light".
void log_shadow_specialize_error(const std::string& text);
}  // namespace quorvel_pbr::prepass
