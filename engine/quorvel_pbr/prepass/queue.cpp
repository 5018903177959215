/*
 * Turns what is known about a view and a mesh into the mesh key for a prepass pipeline and the
 * phase the mesh is drawn in. choose_prepass starts from prepass_view_key, adds the mesh's and the
 * alpha mode's bits, and then reads the finished key back to pick the phase. Shadow casters take a
 * separate path through shadow_caster_key, which picks no phase. The key functions keep no state,
 * so the same inputs give the same key.
 */
#include "quorvel_pbr/prepass/queue.hpp"

#include <bit>

#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_pbr::prepass::queue {

using Key = quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;
using quorvel_render::alpha::AlphaMode;

std::uint64_t prepass_view_key(const PrepassView& view) {
  // The field stores the base-two logarithm of the sample count, so the count must be a power of
  // two: 1 gives 0 and 4 gives 2.
  std::uint64_t key = std::uint64_t(std::countr_zero(view.msaa_samples)) << Key::MSAA_SHIFT;
  if (view.depth) key |= Key::DEPTH_PREPASS;
  if (view.normal) key |= Key::NORMAL_PREPASS;
  if (view.motion_vectors) key |= Key::MOTION_VECTOR_PREPASS;
  return key;
}

std::optional<PrepassChoice> choose_prepass(const PrepassView& view, const PrepassMesh& mesh) {
  std::uint64_t alpha_bits = 0;
  switch (mesh.alpha_mode.index()) {
    case AlphaMode::kOpaque: break;
    case AlphaMode::kMask: alpha_bits = Key::MAY_DISCARD; break;
    case AlphaMode::kAlphaToCoverage:
      // With one sample there is no coverage to vary, so the mesh discards fragments as a masked
      // one does. With 4 samples it carries the blend value instead and is sorted with the opaque
      // meshes below.
      alpha_bits = view.msaa_samples == 1 ? Key::MAY_DISCARD
                                          : std::uint64_t(Key::Blend::AlphaToCoverage) << Key::BLEND_SHIFT;
      break;
    default: return std::nullopt;  // blended modes have no depth of their own to lay down
  }
  if (mesh.reads_view_transmission_texture) return std::nullopt;
  PrepassChoice choice;
  choice.key = prepass_view_key(view) | mesh.mesh_key_bits | alpha_bits;
  const bool deferred =
      mesh.render_method == quorvel_pbr::material::OpaqueRendererMethod::Deferred && view.deferred;
  if (deferred) choice.key |= Key::DEFERRED_PREPASS;
  if (mesh.lightmapped) choice.key |= Key::LIGHTMAP;
  if (view.motion_vectors) {
    using Bits = quorvel_pbr::render::mesh_instances::RenderMeshInstanceBits;
    if (mesh.instance_bits & Bits::HAS_PREVIOUS_SKIN) choice.key |= Key::HAS_PREVIOUS_SKIN;
    if (mesh.instance_bits & Bits::HAS_PREVIOUS_MORPH) choice.key |= Key::HAS_PREVIOUS_MORPH;
  }
  // Read from the combined key, not from the alpha mode, so bits that came in with the mesh's own
  // key count too.
  const auto blend = Key::Blend((choice.key >> Key::BLEND_SHIFT) & 0x7);
  const bool may_discard = choice.key & Key::MAY_DISCARD;
  const bool opaque_like = blend == Key::Blend::Opaque || blend == Key::Blend::AlphaToCoverage;
  // The phase stays empty for a mesh that is not deferred when the view lacks the prepass phases.
  if (opaque_like && !may_discard) {
    if (deferred) {
      choice.phase = PrepassPhase::Opaque3dDeferred;
    } else if (view.prepass_phases) {
      choice.phase = PrepassPhase::Opaque3dPrepass;
    }
  } else if (blend == Key::Blend::Opaque && may_discard) {
    if (deferred) {
      choice.phase = PrepassPhase::AlphaMask3dDeferred;
    } else if (view.prepass_phases) {
      choice.phase = PrepassPhase::AlphaMask3dPrepass;
    }
  }
  return choice;
}

std::uint64_t shadow_caster_key(std::uint64_t light_key, std::uint64_t mesh_key_bits, const AlphaMode& alpha_mode,
                                bool lightmapped) {
  std::uint64_t key = light_key | mesh_key_bits;
  if (lightmapped) key |= Key::LIGHTMAP;
  const auto mode = alpha_mode.index();
  // Blended modes are not turned away here as they are in choose_prepass; they cast shadows with
  // holes.
  if (mode != AlphaMode::kOpaque && mode != AlphaMode::kMultiply) key |= Key::MAY_DISCARD;
  return key;
}

}  // namespace quorvel_pbr::prepass::queue

namespace quorvel_pbr::prepass {
void log_prepass_specialize_error(const std::string& text) { QUORVEL_ERROR("quorvel_pbr::prepass", text); }
// Shadow casters are queued by the light code, so their failures are reported under it.
void log_shadow_specialize_error(const std::string& text) { QUORVEL_ERROR("quorvel_pbr::render::light", text); }
}  // namespace quorvel_pbr::prepass
