/*
 * Moves sampled values from a clip's curves into components through type-erased interfaces. A
 * curve names its evaluator by key and can create it; sampling pushes a weighted value onto that
 * evaluator's stack, the node operations combine the entries, and write_back stores the outcome in
 * the target. Curves cast the evaluator to its concrete class without a check, so an evaluator
 * must be kept under the key of the curve that made it. Evaluators hold state between calls and
 * need a reset before they serve another target.
 */
#pragma once
// How clip curves reach entities: evaluator keys, property accessors, the evaluators that
// fold samples per graph node, and the curve wrappers a clip stores.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel_animation/clip.hpp"
#include "quorvel_animation/evaluators.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/query/entity_mut_except.hpp"
#include "quorvel_math/curve.hpp"
#include "quorvel_math/curve/cores.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_math/type_paths.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/result.hpp"

namespace quorvel_animation {
// Both types serve only as template arguments of AnimationEntityMut below, so a declaration is
// enough here.
class AnimationPlayer;
namespace graph {
struct AnimationGraphHandle;
}
}  // namespace quorvel_animation

namespace quorvel_animation::animation_curves {

using quorvel_ecs::change_detection::Mut;
using quorvel_ecs::component::type_id_of;
using quorvel_ecs::component::TypeId;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::curve::Interval;
using quorvel_mesh::morph::MorphWeights;
using quorvel_transform::components::transform::Transform;

// The type is the missing component for ComponentNotPresent, but the evaluator's own class when a
// PropertyEvaluator reports InconsistentEvaluatorImplementation.
struct AnimationEvaluationError {
  // The values index the name table in debug_format, so a new kind needs a name at the same
  // position there.
  enum class Kind : std::uint8_t {
    ComponentNotPresent = 0,
    PropertyNotPresent = 1,
    InconsistentEvaluatorImplementation = 2
  };
  Kind kind = Kind::ComponentNotPresent;
  TypeId type{};
  std::string type_name;

  template <class T>
  static AnimationEvaluationError of(Kind kind) {
    return {kind, type_id_of<T>(), quorvel_utils::type_path<T>()};
  }
  // The name is left out because the type id already identifies the type.
  bool operator==(const AnimationEvaluationError& o) const { return kind == o.kind && type == o.type; }
  // "ComponentNotPresent(quorvel_transform::components::transform::Transform)"
  std::string debug_format() const;
};

using EvalResult = quorvel_utils::Result<void, AnimationEvaluationError>;

// `Property` names one field of one component type; `Type` an evaluator that exists once per
// target. The hash is made once, so lookups during evaluation hash nothing.
struct EvaluatorKey {
  enum class Kind : std::uint8_t { Property = 0, Type = 1 };
  Kind kind = Kind::Type;
  TypeId type{};
  std::size_t field_index = 0;
  // Takes part in equality, so a key filled in by hand with another hash would not match one from
  // the factories below, even if the rest agrees.
  std::uint64_t hash = 0;

  static EvaluatorKey property(TypeId component, std::size_t field_index);
  // Takes one word of the type id as the hash, without further mixing; the field index stays 0
  // because no field is involved.
  static EvaluatorKey of_type(TypeId type) { return {Kind::Type, type, 0, type.word0}; }
  bool operator==(const EvaluatorKey& o) const {
    // The hash settles most unequal pairs early, but the type and index still have to be compared
    // since different keys can share a hash.
    return kind == o.kind && hash == o.hash && type == o.type && field_index == o.field_index;
  }
};

struct EvaluatorKeyHash {
  std::size_t operator()(const EvaluatorKey& k) const { return static_cast<std::size_t>(k.hash); }
};

// Mutable access to every component of a target entity but the three the evaluation reads
// through other queries; taking a component through it marks it changed.
using AnimationEntityMut = quorvel_ecs::EntityMutExcept<AnimationTarget, AnimationPlayer, graph::AnimationGraphHandle>;

// Hides the component type behind the field's type V, so that one PropertyEvaluator<V> can serve
// any component with such a field.
template <class V>
class PropertyAccessor {
 public:
  virtual ~PropertyAccessor() = default;
  // The pointer leads into the component itself and not to a copy. Write through it while the
  // target is still at hand, and do not store it.
  virtual quorvel_utils::Result<V*, AnimationEvaluationError> field_mut(AnimationEntityMut& target) const = 0;
  virtual const EvaluatorKey& evaluator_key() const = 0;
  virtual std::unique_ptr<PropertyAccessor> clone() const = 0;
};

// Declared here, defined in animated_field.hpp (it reads the component's reflected fields).
template <class C>
std::size_t reflected_field_index(std::string_view field_name);

// Pairs the identity of a field with the way to reach it. The key decides which curves share an
// evaluator, and the function decides where the result is written.
template <class C, class V>
class AnimatedField final : public PropertyAccessor<V> {
 public:
  using FieldFn = V& (*)(C&);
  AnimatedField(EvaluatorKey key, FieldFn field_fn) : key_(key), field_fn_(field_fn) {}
  // Stops on a name the component's reflected struct does not have.
  static AnimatedField new_unchecked(std::string_view field_name, FieldFn field_fn) {
    // The name goes only into the key and the function only into the access, so both must mean the
    // same field. A mismatch compiles, and curves for different fields could then end up in one
    // evaluator.
    return AnimatedField(EvaluatorKey::property(type_id_of<C>(), reflected_field_index<C>(field_name)), field_fn);
  }

  quorvel_utils::Result<V*, AnimationEvaluationError> field_mut(AnimationEntityMut& target) const override {
    std::optional<Mut<C>> component = target.template get_mut<C>();
    if (!component) {
      // A target without the component yields an error value and not a stop, so the caller decides
      // how to go on.
      return quorvel_utils::Err(AnimationEvaluationError::of<C>(AnimationEvaluationError::Kind::ComponentNotPresent));
    }
    return &field_fn_(component->get_mut());
  }
  const EvaluatorKey& evaluator_key() const override { return key_; }
  std::unique_ptr<PropertyAccessor<V>> clone() const override { return std::make_unique<AnimatedField>(*this); }

 private:
  EvaluatorKey key_;
  FieldFn field_fn_;
};

// The three `Transform` properties.
const AnimatedField<Transform, Vec3>& translation_field();
const AnimatedField<Transform, Quat>& rotation_field();
const AnimatedField<Transform, Vec3>& scale_field();

// Collects the samples of one property for one target. Pushing a sample is missing from the
// interface because the value type differs per evaluator; curves do it on the concrete class. The
// node passed to each call tells the stack which graph node the entries belong to.
class CurveEvaluator {
 public:
  virtual ~CurveEvaluator() = default;
  virtual TypeId type_id() const = 0;
  virtual EvalResult blend(AnimationNodeIndex node) = 0;
  virtual EvalResult add(AnimationNodeIndex node) = 0;
  virtual EvalResult push_accumulator(float weight, AnimationNodeIndex node) = 0;
  virtual EvalResult write_back(AnimationEntityMut& target) = 0;
  // Empties the stacks (storage kept) so nothing of one target reaches the next.
  virtual void reset() = 0;
};

// Left undefined on purpose of the lookup: a property type without a specialization fails to
// compile in PropertyEvaluator. Supporting another type means adding one here.
template <class T>
struct ArithmeticOf;
template <>
struct ArithmeticOf<Vec3> {
  using type = evaluators::VectorArithmetic;
};
template <>
struct ArithmeticOf<Quat> {
  using type = evaluators::RotationArithmetic;
};

// Evaluates one field of type T. It owns its accessor, so it does not depend on the curve that
// created it staying alive.
template <class T>
class PropertyEvaluator final : public CurveEvaluator {
 public:
  explicit PropertyEvaluator(std::unique_ptr<PropertyAccessor<T>> property) : property_(std::move(property)) {}

  TypeId type_id() const override { return type_id_of<PropertyEvaluator>(); }
  EvalResult blend(AnimationNodeIndex node) override {
    stack_.blend(node);
    return {};
  }
  EvalResult add(AnimationNodeIndex node) override {
    stack_.add(node);
    return {};
  }
  EvalResult push_accumulator(float weight, AnimationNodeIndex node) override {
    stack_.push_accumulator(weight, node);
    return {};
  }
  EvalResult write_back(AnimationEntityMut& target) override {
    // The field is fetched before the result is popped, so when the component is missing the stack
    // keeps its entries until reset.
    auto field = property_->field_mut(target);
    if (field.is_err()) return quorvel_utils::Err(field.error());
    std::optional<T> value = stack_.pop_result();
    if (!value) {
      // Reached when the stack has no result to give, for example when write_back is called
      // without a sample having been pushed. The target's value stays as it was.
      return quorvel_utils::Err(AnimationEvaluationError::of<PropertyEvaluator>(
          AnimationEvaluationError::Kind::InconsistentEvaluatorImplementation));
    }
    *field.value() = *value;
    return {};
  }
  void reset() override { stack_.reset(); }

  // Called by AnimatableCurve after its cast. The weight and node are stored with the value, and
  // nothing reaches the entity before write_back.
  void push(const T& value, float weight, AnimationNodeIndex node) { stack_.push(value, weight, node); }
  const evaluators::PropertyStack<typename ArithmeticOf<T>::type>& stack() const { return stack_; }

 private:
  evaluators::PropertyStack<typename ArithmeticOf<T>::type> stack_;
  std::unique_ptr<PropertyAccessor<T>> property_;
};

// Stacks whole lists of weights, one list per sample. Unlike PropertyEvaluator it treats an empty
// stack in write_back as nothing to do and not as an error.
class MorphWeightsEvaluator final : public CurveEvaluator {
 public:
  TypeId type_id() const override { return type_id_of<MorphWeightsEvaluator>(); }
  EvalResult blend(AnimationNodeIndex node) override {
    stack_.blend(node);
    return {};
  }
  EvalResult add(AnimationNodeIndex node) override {
    stack_.add(node);
    return {};
  }
  EvalResult push_accumulator(float weight, AnimationNodeIndex node) override {
    stack_.push_accumulator(weight, node);
    return {};
  }
  EvalResult write_back(AnimationEntityMut& target) override;
  void reset() override { stack_.reset(); }

  // Sampling writes here first; then `push_scratch` stacks it as one entry.
  std::vector<float>& scratch() { return scratch_; }
  // Whoever samples must have replaced the contents of the scratch list first, because the list is
  // not emptied here and would be stacked again.
  void push_scratch(float weight, AnimationNodeIndex node) { stack_.push(scratch_, weight, node); }
  const evaluators::MorphWeightsStack& stack() const { return stack_; }

 private:
  evaluators::MorphWeightsStack stack_;
  std::vector<float> scratch_;
};

// A curve as a clip stores it, with its value type hidden. Curves with equal keys are meant to
// feed one evaluator, so their new_evaluator must produce the same class; sample_into relies on
// that.
class ClipCurve {
 public:
  virtual ~ClipCurve() = default;
  virtual std::string debug_format() const = 0;
  // Clips hold curves by unique_ptr, so copying a clip needs this to copy a curve whose concrete
  // type it does not know.
  virtual std::unique_ptr<ClipCurve> clone_curve() const = 0;
  virtual Interval domain() const = 0;
  virtual EvaluatorKey evaluator_key() const = 0;
  virtual std::unique_ptr<CurveEvaluator> new_evaluator() const = 0;
  virtual EvalResult sample_into(CurveEvaluator& evaluator, float t, float weight, AnimationNodeIndex node) const = 0;
  // Starts reading the keyframe times the next sample searches, so that the curves of one
  // target wait for memory together rather than one after the other.
  virtual void prefetch() const {}
  // Starts reading the samples that sampling at `t` reads; cheap once the times are cached.
  virtual void prefetch_at(float /*t*/) const {}
};

namespace detail {
// Accepts curves that offer the domain as a method as well as those that have it as a plain
// member; the choice is made at compile time.
template <class Curve>
Interval domain_of(const Curve& c) {
  if constexpr (requires { c.domain(); })
    return c.domain();
  else
    return c.domain;
}
template <class Curve>
void prefetch_times(const Curve& c) {
  // A curve without a core that lists its times has nothing to fetch, and the function is then
  // empty.
  if constexpr (requires { c.core.times(); }) {
    const std::vector<float>& times = c.core.times();
    const char* p = reinterpret_cast<const char*>(times.data());
    const char* end = p + times.size() * sizeof(float);
    // One request per 64 bytes: 40 times take 160 bytes and are requested at offsets 0, 64 and
    // 128.
    for (; p < end; p += 64) __builtin_prefetch(p);
  }
}
template <class T>
void prefetch_range(const T* first, std::size_t count) {
  const char* p = reinterpret_cast<const char*>(first);
  const char* end = reinterpret_cast<const char*>(first + count);
  for (; p < end; p += 64) __builtin_prefetch(p);
  // The steps start at the first element, which need not begin a cache line. With 32 bytes
  // starting 48 into a line, the loop requests only that line; the last byte lies in the next one
  // and is requested here.
  __builtin_prefetch(end - 1);
}
template <class Curve>
void prefetch_samples(const Curve& c, float t) {
  if constexpr (requires { c.core.times(); }) {
    const std::vector<float>& times = c.core.times();
    // Without this, the subtraction and the index below would work on a list with no keys.
    if (times.empty()) return;
    const quorvel_math::curve::cores::KeyBracket k = quorvel_math::curve::cores::bracket_times(times, t);
    // Past the last key only the final sample matters, so its index is used in place of the
    // bracket's.
    const std::size_t i =
        k.kind == quorvel_math::curve::cores::KeyBracket::Kind::AfterLast ? times.size() - 1 : k.index;
    // Two neighbouring keys are what interpolation reads, cut off at the end of the list: with 5
    // keys, i = 2 gives 2 and i = 4 gives 1.
    const std::size_t keys = std::min<std::size_t>(2, times.size() - i);
    if constexpr (requires { c.core.samples(); }) {
      prefetch_range(c.core.samples().data() + i, keys);
    } else if constexpr (requires { c.core.values(); }) {
      // The values lie flat, width of them per key: with a width of 3 and i = 2, two keys are the
      // 6 values from position 6 on.
      const std::size_t width = c.core.width();
      prefetch_range(c.core.values().data() + i * width, keys * width);
    }
  }
}
template <class Curve>
std::string debug_of(const Curve& c) {
  // Curves that cannot describe themselves print as two dots, so any curve can be wrapped.
  if constexpr (requires { c.debug_format(); })
    return c.debug_format();
  else
    return "..";
}
}  // namespace detail

// One field of one component, driven by a value curve of the field's type.
template <class C, class V, class Curve>
class AnimatableCurve final : public ClipCurve {
 public:
  AnimatableCurve(AnimatedField<C, V> accessor, Curve curve) : curve_(std::move(curve)), accessor_(accessor) {}

  std::string debug_format() const override { return "AnimatableCurve { curve: " + detail::debug_of(curve_) + " }"; }
  std::unique_ptr<ClipCurve> clone_curve() const override { return std::make_unique<AnimatableCurve>(*this); }
  Interval domain() const override { return detail::domain_of(curve_); }
  // The key comes from the field alone, so two curves for the same field meet in one evaluator and
  // blend there, whatever their curve types.
  EvaluatorKey evaluator_key() const override { return accessor_.evaluator_key(); }
  std::unique_ptr<CurveEvaluator> new_evaluator() const override {
    // The evaluator gets its own copy of the accessor, so it may outlive this curve.
    return std::make_unique<PropertyEvaluator<V>>(accessor_.clone());
  }
  EvalResult sample_into(CurveEvaluator& evaluator, float t, float weight, AnimationNodeIndex node) const override {
    // The evaluator under this key was made by a curve of the same value type.
    static_cast<PropertyEvaluator<V>&>(evaluator).push(curve_.sample(t), weight, node);
    return {};
  }
  void prefetch() const override { detail::prefetch_times(curve_); }
  void prefetch_at(float t) const override { detail::prefetch_samples(curve_, t); }
  const Curve& curve() const { return curve_; }

 private:
  Curve curve_;
  AnimatedField<C, V> accessor_;
};

// Lets the component, value and curve types be deduced from the arguments, as in passing
// translation_field() and a curve of Vec3.
template <class C, class V, class Curve>
std::unique_ptr<ClipCurve> animatable_curve(const AnimatedField<C, V>& accessor, Curve curve) {
  return std::make_unique<AnimatableCurve<C, V, Curve>>(accessor, std::move(curve));
}

// Morph target weights; the inner curve yields one list of weights per time.
template <class Curve>
class WeightsCurve final : public ClipCurve {
 public:
  explicit WeightsCurve(Curve curve) : curve_(std::move(curve)) {}

  std::string debug_format() const override { return "WeightsCurve(" + detail::debug_of(curve_) + ")"; }
  std::unique_ptr<ClipCurve> clone_curve() const override { return std::make_unique<WeightsCurve>(*this); }
  Interval domain() const override { return detail::domain_of(curve_); }
  // The key is the same for every weights curve, so a target has a single morph evaluator and all
  // its weights curves blend in it.
  EvaluatorKey evaluator_key() const override { return EvaluatorKey::of_type(type_id_of<MorphWeightsEvaluator>()); }
  std::unique_ptr<CurveEvaluator> new_evaluator() const override { return std::make_unique<MorphWeightsEvaluator>(); }
  EvalResult sample_into(CurveEvaluator& evaluator, float t, float weight, AnimationNodeIndex node) const override {
    auto& morph = static_cast<MorphWeightsEvaluator&>(evaluator);
    std::vector<float>& out = morph.scratch();
    // The list still holds the previous sample. Clearing drops it but keeps the storage for this
    // one.
    out.clear();
    // A curve that can write into the list is used that way, which saves a temporary; otherwise
    // the result is copied over. Binding it to a const reference keeps a returned temporary alive
    // until then.
    if constexpr (requires { curve_.sample_into(t, out); }) {
      curve_.sample_into(t, out);
    } else {
      const auto& values = curve_.sample(t);
      out.assign(values.begin(), values.end());
    }
    morph.push_scratch(weight, node);
    return {};
  }
  void prefetch() const override { detail::prefetch_times(curve_); }
  void prefetch_at(float t) const override { detail::prefetch_samples(curve_, t); }

 private:
  Curve curve_;
};

template <class Curve>
std::unique_ptr<ClipCurve> weights_curve(Curve curve) {
  return std::make_unique<WeightsCurve<Curve>>(std::move(curve));
}

}  // namespace quorvel_animation::animation_curves

QUORVEL_TYPE(quorvel_animation::animation_curves::MorphWeightsEvaluator);
// PropertyEvaluator asks for the type path of its own class when it reports an inconsistent stack.
QUORVEL_TYPE_TEMPLATE(quorvel_animation::animation_curves::PropertyEvaluator);
QUORVEL_TYPE(quorvel_animation::animation_curves::AnimationEvaluationError);
