// The prepass queue's choice per view and mesh: the key's prepass bits and the phase, by alpha
// mode, render method, the view's markers and phases, lightmaps and last frame's skin and morph.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "quorvel_pbr/prepass/queue.hpp"
#include "quorvel_pbr/render/mesh_instances.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_utils/testing.hpp"

namespace prepass_queue_test {
namespace {

namespace q = quorvel_pbr::prepass::queue;
using K = quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;
using Bits = quorvel_pbr::render::mesh_instances::RenderMeshInstanceBits;
using quorvel_pbr::material::OpaqueRendererMethod;
using quorvel_render::alpha::AlphaMode;
using Phase = q::PrepassPhase;

// 3 in the topology field is the triangle list. Each expected key of a queued mesh carries it,
// which shows that the mesh's own bits are kept.
constexpr std::uint64_t kTriangles = 3ull << K::TOPOLOGY_SHIFT;
// The enum value is widened to 64 bits before the shift, so the blend field cannot be lost in a
// narrower type.
constexpr std::uint64_t kA2c = std::uint64_t(K::Blend::AlphaToCoverage) << K::BLEND_SHIFT;

// The sample count comes last here so it can default to 1, but first in PrepassView. The braces
// below reorder it, and a new field in PrepassView must be placed there with care, as four of its
// neighbours are plain bools.
q::PrepassView view(bool depth, bool normal, bool motion, bool deferred, bool prepass_phases = true,
                    std::uint32_t samples = 1) {
  return {samples, depth, normal, motion, deferred, prepass_phases};
}
// Sets what the cases vary and leaves the other fields at their defaults; lightmaps, transmission
// and instance bits are switched on by the tests that need them.
q::PrepassMesh mesh(AlphaMode mode, OpaqueRendererMethod method = OpaqueRendererMethod::Forward) {
  q::PrepassMesh m;
  m.alpha_mode = mode;
  m.render_method = method;
  m.mesh_key_bits = kTriangles;
  return m;
}

// An empty phase has two readings. With queued false it is a filler and is not compared; with
// queued true it says that the mesh gets a key but no phase to go into.
struct Case {
  const char* name;
  q::PrepassView view;
  q::PrepassMesh mesh;
  bool queued;
  std::uint64_t key = 0;
  std::optional<Phase> phase;
};

TEST(PrepassQueue, KeyAndPhasePerViewAndMesh) {
  const auto depth_only = view(true, false, false, false);
  const auto all = view(true, true, true, false);
  // The deferred marker makes the deferred path possible, but the mesh's render method still
  // decides: a forward material in this view keeps to the ordinary prepass.
  const auto deferred_view = view(true, false, false, true);
  q::PrepassMesh transmissive = mesh(AlphaMode::Opaque());
  transmissive.reads_view_transmission_texture = true;
  q::PrepassMesh lightmapped = mesh(AlphaMode::Opaque());
  lightmapped.lightmapped = true;
  q::PrepassMesh deformed = mesh(AlphaMode::Opaque());
  // AUTO_BATCHABLE is mixed in to show that it does not reach the key. The two previous-frame bits
  // reach it just when the view has motion vectors.
  deformed.instance_bits = Bits::HAS_PREVIOUS_SKIN | Bits::HAS_PREVIOUS_MORPH | Bits::AUTO_BATCHABLE;
  // Alpha to coverage depends on samples. With 1 sample it falls back to masking: MAY_DISCARD and
  // the alpha mask phase. With 4 it keeps its blend bits, drops MAY_DISCARD and goes to the opaque
  // phase; the MSAA field then holds 2, as 1 << 2 is 4.
  const Case cases[] = {
      {"depth only, opaque", depth_only, mesh(AlphaMode::Opaque()), true, K::DEPTH_PREPASS | kTriangles,
       Phase::Opaque3dPrepass},
      {"all three markers, mask", all, mesh(AlphaMode::Mask(0.5f)), true,
       K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::MOTION_VECTOR_PREPASS | K::MAY_DISCARD | kTriangles,
       Phase::AlphaMask3dPrepass},
      {"alpha to coverage, one sample", depth_only, mesh(AlphaMode::AlphaToCoverage()), true,
       K::DEPTH_PREPASS | K::MAY_DISCARD | kTriangles, Phase::AlphaMask3dPrepass},
      {"alpha to coverage, four samples", view(true, false, false, false, true, 4), mesh(AlphaMode::AlphaToCoverage()),
       true, K::DEPTH_PREPASS | (2ull << K::MSAA_SHIFT) | kA2c | kTriangles, Phase::Opaque3dPrepass},
      {"blend", all, mesh(AlphaMode::Blend()), false, 0, std::nullopt},
      {"premultiplied", all, mesh(AlphaMode::Premultiplied()), false, 0, std::nullopt},
      {"add", all, mesh(AlphaMode::Add()), false, 0, std::nullopt},
      {"multiply", all, mesh(AlphaMode::Multiply()), false, 0, std::nullopt},
      {"reads the transmission texture", all, transmissive, false, 0, std::nullopt},
      {"deferred material without the deferred marker", depth_only,
       mesh(AlphaMode::Opaque(), OpaqueRendererMethod::Deferred), true, K::DEPTH_PREPASS | kTriangles,
       Phase::Opaque3dPrepass},
      {"forward material in a deferred view", deferred_view, mesh(AlphaMode::Opaque()), true,
       K::DEPTH_PREPASS | kTriangles, Phase::Opaque3dPrepass},
      {"deferred opaque in a deferred view", deferred_view, mesh(AlphaMode::Opaque(), OpaqueRendererMethod::Deferred),
       true, K::DEPTH_PREPASS | K::DEFERRED_PREPASS | kTriangles, Phase::Opaque3dDeferred},
      {"deferred mask in a deferred view", deferred_view,
       mesh(AlphaMode::Mask(0.3f), OpaqueRendererMethod::Deferred), true,
       K::DEPTH_PREPASS | K::DEFERRED_PREPASS | K::MAY_DISCARD | kTriangles, Phase::AlphaMask3dDeferred},
      {"forward material, deferred phases only", view(false, false, false, true, false), mesh(AlphaMode::Opaque()), true,
       kTriangles, std::nullopt},
      {"lightmapped", depth_only, lightmapped, true, K::DEPTH_PREPASS | K::LIGHTMAP | kTriangles,
       Phase::Opaque3dPrepass},
      {"last frame's skin and morph, motion vectors", all, deformed, true,
       K::DEPTH_PREPASS | K::NORMAL_PREPASS | K::MOTION_VECTOR_PREPASS | K::HAS_PREVIOUS_SKIN | K::HAS_PREVIOUS_MORPH |
           kTriangles,
       Phase::Opaque3dPrepass},
      {"last frame's skin and morph, no motion vectors", depth_only, deformed, true, K::DEPTH_PREPASS | kTriangles,
       Phase::Opaque3dPrepass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = q::choose_prepass(c.view, c.mesh);
    ASSERT_EQ(choice.has_value(), c.queued);
    // A mesh that is not queued has no key or phase to look at, so the loop moves on before
    // dereferencing an empty optional.
    if (!choice) continue;
    EXPECT_EQ(choice->key, c.key);
    EXPECT_EQ(choice->phase, c.phase);
  }
}

// Shadow casters follow other rules than the camera prepass. Blend, premultiplied and add are left
// out of the camera prepass but do get a shadow key, with discard on.
TEST(PrepassQueue, ShadowCastersDiscardForEveryModeThatCutsHoles) {
  const std::uint64_t light = K::DEPTH_PREPASS | K::ORTHO_DEPTH_CLAMP;
  // Alpha to coverage always discards here, since shadow_caster_key is given no sample count to
  // choose by. Multiply goes with opaque and casts a solid shadow.
  const std::pair<AlphaMode, bool> modes[] = {
      {AlphaMode::Opaque(), false},        {AlphaMode::Mask(0.5f), true}, {AlphaMode::Blend(), true},
      {AlphaMode::Premultiplied(), true},  {AlphaMode::AlphaToCoverage(), true}, {AlphaMode::Add(), true},
      {AlphaMode::Multiply(), false},
  };
  for (const auto& [mode, discards] : modes) {
    SCOPED_TRACE(mode.debug_format());
    // The light's bits and the mesh's bits must both survive unchanged; MAY_DISCARD is the one bit
    // the alpha mode may add.
    EXPECT_EQ(q::shadow_caster_key(light, kTriangles, mode, false),
              light | kTriangles | (discards ? K::MAY_DISCARD : 0));
  }
  // The last argument is the lightmap flag. This light has no ORTHO_DEPTH_CLAMP, and the result
  // must not gain it.
  EXPECT_EQ(q::shadow_caster_key(K::DEPTH_PREPASS, kTriangles, AlphaMode::Opaque(), true),
            K::DEPTH_PREPASS | K::LIGHTMAP | kTriangles);
}

// The camera prepass and the shadow casters report a failed specialisation under their own code.
TEST(PrepassQueue, SpecialisationErrorsNameTheQueueThatFailed) {
  const std::pair<void (*)(const std::string&), const char*> cases[] = {
      {&quorvel_pbr::prepass::log_prepass_specialize_error, "quorvel_pbr::prepass"},
      {&quorvel_pbr::prepass::log_shadow_specialize_error, "quorvel_pbr::render::light"},
  };
  for (const auto& [log_error, target] : cases) {
    // A new capture for each round keeps the records of the first function out of the second
    // round's count.
    quorvel_utils::testing::ScopedLogCapture logs;
    log_error("Mesh is missing requested attribute");
    const auto records = logs->records();
    // Fatal on purpose: the checks below index records[0], which an empty list does not have.
    ASSERT_EQ(records.size(), 1u) << target;
    EXPECT_EQ(records[0].target, target);
    EXPECT_EQ(records[0].level, quorvel_utils::log::Level::Error);
    EXPECT_EQ(records[0].message, "Mesh is missing requested attribute");
  }
}

}  // namespace
}  // namespace prepass_queue_test
