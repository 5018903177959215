// glTF animations into `AnimationClip`s keyed by ids derived from node-name paths.
#include "gltf/accessor.hpp"
#include "gltf/blake3.hpp"
#include "quorvel_animation/animation_curves.hpp"
#include "quorvel_animation/gltf_curves.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_math/curve.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader::context {

namespace {

using quorvel_animation::animation_curves::animatable_curve;
using quorvel_animation::animation_curves::ClipCurve;
using quorvel_animation::animation_curves::weights_curve;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using quorvel_math::curve::ConstantCurve;
using quorvel_math::curve::Interval;
using quorvel_math::curve::cores::ChunkedUnevenCore;
using quorvel_math::curve::cores::UnevenCore;
namespace gc = quorvel_animation::gltf_curves;

// Hashed ahead of the names in `target_id_from_name_path`. Changing one byte changes the ids, and
// they would no longer match ids computed with the old bytes.
constexpr std::uint8_t kTargetNamespace[16] = {0x31, 0x79, 0xf5, 0x19, 0xd9, 0x27, 0x4f, 0xf2,
                                               0xb5, 0x96, 0x6f, 0xd0, 0x77, 0x02, 0x39, 0x11};

// Packs a flat float list into vectors of N components. An incomplete tail is dropped: 7 floats
// with N = 3 give 2 vectors and the last float is ignored. N must be 3 or 4, as the else branch
// reads four components.
template <class T, std::size_t N>
std::vector<T> anim_group(const std::vector<float>& flat) {
  std::vector<T> out;
  out.reserve(flat.size() / N);
  for (std::size_t i = 0; i + N <= flat.size(); i += N) {
    if constexpr (N == 3) {
      out.push_back(T{flat[i], flat[i + 1], flat[i + 2]});
    } else {
      out.push_back(T{flat[i], flat[i + 1], flat[i + 2], flat[i + 3]});
    }
  }
  return out;
}

// Pairs each time with the value at the same index and cuts to the shorter list: 5 times and 4
// values give 4 pairs.
template <class T>
std::vector<std::pair<float, T>> anim_pairs(const std::vector<float>& times, const std::vector<T>& values) {
  std::vector<std::pair<float, T>> out;
  const std::size_t n = std::min(times.size(), values.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(times[i], values[i]);
  return out;
}

// A curve for a translation or scale channel; nullptr when the keyframes form none.
template <class Field>
std::unique_ptr<ClipCurve> anim_vec3_curve(const Field& field, gltf::Interpolation interp,
                                           const std::vector<float>& times, std::vector<Vec3> values) {
  // One keyframe cannot span an interval, so it becomes a constant. A cubic spline stores
  // in-tangent, value and out-tangent per keyframe, which puts the value at index 1; the other
  // modes have it at 0.
  if (times.size() == 1) {
    const std::size_t at = interp == gltf::Interpolation::CubicSpline ? 1 : 0;
    if (values.size() <= at) return nullptr;
    return animatable_curve(field, ConstantCurve<Vec3>{Interval::UNBOUNDED, values[at]});
  }
  switch (interp) {
    case gltf::Interpolation::Linear: {
      // A core that rejects the keyframes leads to nullptr, which `import_animations` turns into a
      // warning and a skipped channel.
      auto core = UnevenCore<Vec3>::create(anim_pairs(times, values));
      if (core.is_err()) return nullptr;
      return animatable_curve(field, gc::UnevenSampleAutoCurve<Vec3>{std::move(core).value()});
    }
    case gltf::Interpolation::Step: {
      auto core = UnevenCore<Vec3>::create(anim_pairs(times, values));
      if (core.is_err()) return nullptr;
      return animatable_curve(field, gc::SteppedKeyframeCurve<Vec3>{std::move(core).value()});
    }
    case gltf::Interpolation::CubicSpline: {
      // Takes the values unpaired, since there are three per keyframe: 2 times go with 6 vectors.
      // `anim_pairs` would match times with tangents.
      auto core = ChunkedUnevenCore<Vec3>::create_width3(times, std::move(values));
      if (core.is_err()) return nullptr;
      return animatable_curve(field, gc::CubicKeyframeCurve{std::move(core).value()});
    }
  }
  return nullptr;
}

// Mirrors `anim_vec3_curve` for quaternions, with the glTF component order x, y, z, w.
std::unique_ptr<ClipCurve> anim_rotation_curve(gltf::Interpolation interp, const std::vector<float>& times,
                                               const std::vector<Vec4>& raw) {
  const auto& field = quorvel_animation::animation_curves::rotation_field();
  std::vector<Quat> values;
  values.reserve(raw.size());
  for (const Vec4& v : raw) values.push_back(Quat::from_xyzw(v.x, v.y, v.z, v.w));
  if (times.size() == 1) {
    const std::size_t at = interp == gltf::Interpolation::CubicSpline ? 1 : 0;
    if (values.size() <= at) return nullptr;
    return animatable_curve(field, ConstantCurve<Quat>{Interval::UNBOUNDED, values[at]});
  }
  switch (interp) {
    case gltf::Interpolation::Linear: {
      auto core = UnevenCore<Quat>::create(anim_pairs(times, values));
      if (core.is_err()) return nullptr;
      return animatable_curve(field, gc::UnevenSampleAutoCurve<Quat>{std::move(core).value()});
    }
    case gltf::Interpolation::Step: {
      auto core = UnevenCore<Quat>::create(anim_pairs(times, values));
      if (core.is_err()) return nullptr;
      return animatable_curve(field, gc::SteppedKeyframeCurve<Quat>{std::move(core).value()});
    }
    case gltf::Interpolation::CubicSpline: {
      // Uses the raw vectors instead of the quaternions, because two of each three entries are
      // tangents and do not represent rotations.
      auto core = ChunkedUnevenCore<Vec4>::create_width3(times, raw);
      if (core.is_err()) return nullptr;
      return animatable_curve(field, gc::CubicRotationCurve{std::move(core).value()});
    }
  }
  return nullptr;
}

// Builds one curve for all morph weights of a node. `values` is flat, with the weights of a
// keyframe side by side, so the number of weights follows from the counts: 3 times and 6 values
// make 2 weights per keyframe.
std::unique_ptr<ClipCurve> anim_weights_curve(gltf::Interpolation interp, const std::vector<float>& times,
                                              std::vector<float> values) {
  if (times.size() == 1) {
    if (values.empty()) return nullptr;
    if (interp == gltf::Interpolation::CubicSpline) {
      if (values.size() % 3 != 0) return nullptr;
      // The single keyframe holds all in-tangents, then all values, then all out-tangents. With 6
      // floats k is 2, and the weights are the elements at 2 and 3.
      const std::size_t k = values.size() / 3;
      values = std::vector<float>(values.begin() + k, values.begin() + 2 * k);
    }
    return weights_curve(ConstantCurve<std::vector<float>>{Interval::UNBOUNDED, std::move(values)});
  }
  switch (interp) {
    case gltf::Interpolation::Linear: {
      auto core = ChunkedUnevenCore<float>::create(times, std::move(values));
      if (core.is_err()) return nullptr;
      return weights_curve(gc::WideLinearKeyframeCurve{std::move(core).value()});
    }
    case gltf::Interpolation::Step: {
      auto core = ChunkedUnevenCore<float>::create(times, std::move(values));
      if (core.is_err()) return nullptr;
      return weights_curve(gc::WideSteppedKeyframeCurve{std::move(core).value()});
    }
    case gltf::Interpolation::CubicSpline: {
      // Each weight needs three floats per keyframe: with 2 times, 12 floats fit 2 weights, while
      // 8 split evenly over the times but not into triples and are refused. `times` must not be
      // empty here, or the modulo divides by zero; the importer skips empty inputs beforehand.
      if (values.size() % (3 * times.size()) != 0) return nullptr;
      auto core = ChunkedUnevenCore<float>::create(times, std::move(values));
      if (core.is_err()) return nullptr;
      return weights_curve(gc::WideCubicKeyframeCurve{std::move(core).value()});
    }
  }
  return nullptr;
}

}  // namespace

// Derives the id from the names alone, so the same path gives the same id in any file and on any
// run. The order of the names counts.
quorvel_animation::AnimationTargetId target_id_from_name_path(std::span<const quorvel_core::Name> names) {
  gltf::Blake3 hasher;
  hasher.update(std::span<const std::uint8_t>(kTargetNamespace, 16));
  for (const quorvel_core::Name& n : names) hasher.update(n.as_str());
  const std::array<std::uint8_t, 32> digest = hasher.finalize();
  quorvel_animation::AnimationTargetId id;
  // The hash yields 32 bytes and a UUID holds 16, so the first half is kept.
  std::copy(digest.begin(), digest.begin() + 16, id.uuid.bytes.begin());
  // Sets the UUID version to 5 in the high four bits and keeps the low ones: 0xab becomes 0x5b.
  // The next line sets the variant in the top two bits of byte 8, so 0xc7 becomes 0x87.
  id.uuid.bytes[6] = static_cast<std::uint8_t>((id.uuid.bytes[6] & 0x0f) | 0x50);
  id.uuid.bytes[8] = static_cast<std::uint8_t>((id.uuid.bytes[8] & 0x3f) | 0x80);
  return id;
}

// Makes one clip per document animation from those channels that yield a usable curve. An
// unreadable sampler input or output fails the load with the animation's index; other problems
// cost just the channel and leave a warning. Needs `state.node_paths` and the buffers to be filled
// already.
GltfResult<void> import_animations(LoadState& state, Gltf& out) {
  const gltf::Document& doc = state.doc;
  for (std::size_t a = 0; a < doc.animations.size(); ++a) {
    const gltf::Animation& anim = doc.animations[a];
    quorvel_animation::AnimationClip clip;
    float duration = 0.0f;
    for (const gltf::AnimationChannel& channel : anim.channels) {
      // A channel without a node targets something of an extension; nothing of ours.
      if (!channel.node) continue;
      const gltf::Index n = *channel.node;
      const gltf::AnimationSampler& sampler = anim.samplers[channel.sampler];
      const gltf::Accessor& input = doc.accessors[sampler.input];
      if (input.sparse) {
        QUORVEL_WARN(kLogTarget, "Sparse accessor not supported for animation sampler input");
        continue;
      }
      auto times = gltf::read_f32(doc, state.buffers, sampler.input);
      if (times.is_err()) {
        QUORVEL_WARN(kLogTarget, "Animations without a sampler input are not supported");
        return quorvel_utils::Err(GltfError::missing_animation_sampler(a));
      }
      // This also guarantees the curve helpers at least one keyframe time.
      if (times.value().empty()) {
        QUORVEL_WARN(kLogTarget, "Tried to load animation with no keyframe timestamps");
        continue;
      }
      auto output = gltf::read_f32(doc, state.buffers, sampler.output);
      if (output.is_err()) {
        QUORVEL_WARN(kLogTarget, "Animations without a sampler output are not supported");
        return quorvel_utils::Err(GltfError::missing_animation_sampler(a));
      }
      const std::vector<float>& t = times.value();
      std::vector<float>& v = output.value();
      // Checked against the channel's path below, as grouping the flat floats is right just for a
      // matching accessor type. A mismatch, such as a VEC3 output on a rotation, leaves `curve`
      // null and ends in the warning after the switch.
      const std::size_t comps = gltf::component_count(doc.accessors[sampler.output].type);
      std::unique_ptr<ClipCurve> curve;
      switch (channel.path) {
        case gltf::TargetPath::Translation:
          if (comps == 3)
            curve = anim_vec3_curve(quorvel_animation::animation_curves::translation_field(), sampler.interpolation, t,
                                    anim_group<Vec3, 3>(v));
          break;
        case gltf::TargetPath::Scale:
          if (comps == 3)
            curve = anim_vec3_curve(quorvel_animation::animation_curves::scale_field(), sampler.interpolation, t,
                                    anim_group<Vec3, 3>(v));
          break;
        case gltf::TargetPath::Rotation:
          if (comps == 4) curve = anim_rotation_curve(sampler.interpolation, t, anim_group<Vec4, 4>(v));
          break;
        case gltf::TargetPath::Weights:
          if (comps == 1) curve = anim_weights_curve(sampler.interpolation, t, std::move(v));
          break;
      }
      if (!curve) {
        QUORVEL_WARN(kLogTarget, "Invalid keyframe data for node ", n, "; curve could not be constructed");
        continue;
      }
      // Without a full path of names no target id can be formed, so the finished curve is dropped.
      if (!state.node_paths[n]) {
        QUORVEL_WARN(kLogTarget, "Animation ignored for node ", n, ": part of its hierarchy is missing a name");
        continue;
      }
      // Recorded after the checks above, so a root enters the set just when a curve beneath it is
      // kept.
      state.animation_roots.insert(state.node_paths[n]->root);
      const std::vector<quorvel_core::Name> names = node_path_names(state, n);
      const float end = curve->domain().end;
      // Constant curves have an unbounded domain and would make the clip infinite. Ends of 1.5,
      // infinity and 2.0 give a duration of 2.0; a clip with constant curves alone keeps 0.
      if (std::isfinite(end)) duration = std::max(duration, end);
      clip.add_curve_to_target(target_id_from_name_path(names), std::move(curve));
    }
    clip.set_duration(duration);
    // Added even when no channel survived, which keeps `out.animations` aligned with the
    // document's animation indices.
    Handle<quorvel_animation::AnimationClip> h =
        state.ctx.add_labeled_asset(GltfSubAssetLabel::animation(a).to_string(), std::move(clip));
    // A repeated name maps to the last animation that carries it.
    if (anim.name) out.named_animations.insert_or_assign(*anim.name, h);
    out.animations.push_back(std::move(h));
  }
  return {};
}

}  // namespace quorvel_gltf::loader::context
