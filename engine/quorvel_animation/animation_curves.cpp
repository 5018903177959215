/*
 * Implements the parts of curve evaluation that need no template: error text, property keys, the
 * Transform accessors and the write-back of morph weights.
 */
#include "quorvel_animation/animation_curves.hpp"

#include <algorithm>

#include "quorvel_animation/animated_field.hpp"

namespace quorvel_animation::animation_curves {

std::string AnimationEvaluationError::debug_format() const {
  // Indexed by the numeric value of Kind, so the order here has to follow the enum.
  static constexpr const char* kNames[] = {"ComponentNotPresent", "PropertyNotPresent",
                                           "InconsistentEvaluatorImplementation"};
  return std::string(kNames[static_cast<int>(kind)]) + "(" + type_name + ")";
}

EvaluatorKey EvaluatorKey::property(TypeId component, std::size_t field_index) {
  // splitmix64 over both halves and the index.
  auto mix = [](std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  // Each mix is invertible, so two fields of one component never share a hash; nesting the calls
  // makes the order of the inputs count.
  const std::uint64_t h = mix(component.word0 ^ mix(component.word1 ^ mix(field_index)));
  return {Kind::Property, component, field_index, h};
}

const AnimatedField<Transform, Vec3>& translation_field() {
  // Built on the first call and shared from then on, so the key is hashed once.
  static const auto field =
      AnimatedField<Transform, Vec3>::new_unchecked("translation", [](Transform& t) -> Vec3& { return t.translation; });
  return field;
}
const AnimatedField<Transform, Quat>& rotation_field() {
  static const auto field =
      AnimatedField<Transform, Quat>::new_unchecked("rotation", [](Transform& t) -> Quat& { return t.rotation; });
  return field;
}
const AnimatedField<Transform, Vec3>& scale_field() {
  static const auto field =
      AnimatedField<Transform, Vec3>::new_unchecked("scale", [](Transform& t) -> Vec3& { return t.scale; });
  return field;
}

EvalResult MorphWeightsEvaluator::write_back(AnimationEntityMut& target) {
  // With nothing stacked the component is not touched: it is not marked changed, and an entity
  // without morph weights is no error.
  if (stack_.values().empty()) return {};
  std::optional<Mut<MorphWeights>> weights = target.get_mut<MorphWeights>();
  if (!weights) {
    return quorvel_utils::Err(
        AnimationEvaluationError::of<MorphWeights>(AnimationEvaluationError::Kind::ComponentNotPresent));
  }
  (void)stack_.write_into(weights->get_mut().weights_mut());
  return {};
}

}  // namespace quorvel_animation::animation_curves
