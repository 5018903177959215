/*
 * Sorts a C++ type into one Category at compile time, and that choice selects the code for its
 * type record, its views, its conversion and its registration. A Concrete view holds a pointer to
 * the value and makes views of its members on demand, keeping them in its own cache. from_reflect
 * goes the other way and builds a new value from a reflected one; enum views call the same
 * conversion when they switch variant. register_type ties these together and then walks the member
 * types. Declared names, member pointers, TypeInfo entries and variant_index share one order, so
 * an index found in one is used directly in the others.
 */
#pragma once
// What reflection builds from a type's declaration (quorvel_utils/type_path.hpp): its
// `TypeInfo`, the concrete reflected views of its values, conversion from reflected values and
// its registration. Heavy on templates: include it only where types are registered or
// converted, never from widely included headers.
//
//   QUORVEL_REFLECT(my::Spin, radians_per_second);   // beside the type
//   registry.register_type<my::Spin>();              // where the plugin registers its types
//   quorvel_reflect::Box value = quorvel_reflect::reflect_box(my::Spin{2.0f});
//   std::optional<my::Spin> back = quorvel_reflect::from_reflect<my::Spin>(*dynamic_value);
#include <array>
#include <concepts>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_reflect/array.hpp"
#include "quorvel_reflect/enums.hpp"
#include "quorvel_reflect/list.hpp"
#include "quorvel_reflect/map.hpp"
#include "quorvel_reflect/serde/de.hpp"
#include "quorvel_reflect/set.hpp"
#include "quorvel_reflect/std_paths.hpp"
#include "quorvel_reflect/struct_trait.hpp"
#include "quorvel_reflect/tuple.hpp"
#include "quorvel_reflect/tuple_struct.hpp"
#include "quorvel_reflect/type_info.hpp"
#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_utils/duration.hpp"
#include "quorvel_utils/format.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_reflect::reflect {

// ---- what a C++ type is to reflection ----

enum class Category { Opaque, Struct, TupleStruct, Tuple, List, Array, Map, Set, EnumClass, Variant, Tagged, Optional };

namespace detail {
// Holds when the type's declaration gives TypePathOf<T> a reflect_shape. A type without one is
// sorted by its Container specialisation instead.
template <class T>
concept HasShape = requires {
  quorvel_utils::TypePathOf<T>::reflect_shape;
};

// A type that matches no specialisation below is Opaque: one value without parts. A new container
// needs a specialisation with its Category and the aliases which that category's branches read:
// Item for lists, arrays, sets and optionals, Key and Value for maps.
template <class T>
struct Container {
  static constexpr Category category = Category::Opaque;
};
template <class E, class A>
struct Container<std::vector<E, A>> {
  static constexpr Category category = Category::List;
  using Item = E;
};
template <class E, std::size_t N>
struct Container<std::array<E, N>> {
  static constexpr Category category = Category::Array;
  using Item = E;
  static constexpr std::size_t size = N;
};
template <class... Ts>
struct Container<std::tuple<Ts...>> {
  static constexpr Category category = Category::Tuple;
};
// A pair shares the Tuple category with std::tuple. Code that needs its element types either uses
// std::tuple_element_t, which covers both, or tests for first_type to tell a pair apart.
template <class A, class B>
struct Container<std::pair<A, B>> {
  static constexpr Category category = Category::Tuple;
};
template <class K, class V, class C, class A>
struct Container<std::map<K, V, C, A>> {
  static constexpr Category category = Category::Map;
  using Key = K;
  using Value = V;
};
template <class K, class V, class H, class E, class A>
struct Container<std::unordered_map<K, V, H, E, A>> {
  static constexpr Category category = Category::Map;
  using Key = K;
  using Value = V;
};
template <class K, class C, class A>
struct Container<std::set<K, C, A>> {
  static constexpr Category category = Category::Set;
  using Item = K;
};
template <class K, class H, class E, class A>
struct Container<std::unordered_set<K, H, E, A>> {
  static constexpr Category category = Category::Set;
  using Item = K;
};
// Reflected as an enum with the variants None and Some, where Some carries the Item as its one
// field.
template <class E>
struct Container<std::optional<E>> {
  static constexpr Category category = Category::Optional;
  using Item = E;
};

// The std::variant a variant-shaped type is (or derives from).
template <class... Ts>
std::variant<Ts...> variant_base(const std::variant<Ts...>&);
}  // namespace detail

namespace detail {
// Holds for a type whose declaration counts variants itself, which is how a tag with separate
// payload members is recognised.
template <class T>
concept IsTagged = requires {
  quorvel_utils::TypePathOf<T>::reflect_variant_count;
};
}  // namespace detail

// The single decision that the rest of the header branches on. A declaration takes precedence over
// the container table, so a declared type that also matches a Container specialisation is treated
// by its declared shape.
template <class T>
constexpr Category category() {
  using quorvel_utils::ReflectShape;
  // Tested before the shape, so a type that offers both a variant count and a shape counts as
  // Tagged.
  if constexpr (detail::IsTagged<T>) {
    return Category::Tagged;
  } else if constexpr (detail::HasShape<T>) {
    constexpr ReflectShape s = quorvel_utils::TypePathOf<T>::reflect_shape;
    if constexpr (s == ReflectShape::Struct) return Category::Struct;
    if constexpr (s == ReflectShape::TupleStruct) return Category::TupleStruct;
    if constexpr (s == ReflectShape::Enum) return Category::EnumClass;
    if constexpr (s == ReflectShape::Variant) return Category::Variant;
    // A declared shape other than the four above is handled as Opaque.
    return Category::Opaque;
  } else {
    return detail::Container<T>::category;
  }
}

namespace detail {
// Holds for a type that keeps its std::variant in a data member. Without it the type must be a
// std::variant or derive from one.
template <class T>
concept HasVariantMember = requires {
  quorvel_utils::TypePathOf<T>::reflect_variant_member();
};
}  // namespace detail

// The std::variant of a variant-shaped type: the type itself or its declared member.
template <class T>
auto& variant_of(T& value) {
  // reflect_variant_member() yields a pointer to member, applied here to this value.
  if constexpr (detail::HasVariantMember<T>) {
    return value.*quorvel_utils::TypePathOf<T>::reflect_variant_member();
  } else {
    // variant_base is declared without a body because it is used for overload deduction alone:
    // passing a derived object makes the compiler deduce the std::variant base. decltype then
    // names that base and the cast reaches it in place, so the caller gets a reference into the
    // original value and not a copy.
    return static_cast<decltype(detail::variant_base(value))&>(value);
  }
}

// The std::variant type itself, without reference or const, for use with variant_size_v and
// variant_alternative_t.
template <class T>
using VariantOf = std::remove_cvref_t<decltype(variant_of(std::declval<T&>()))>;

// Declared members of a struct-shaped type.
template <class T>
struct Members {
  // A std::tuple of pointers to members in declared order. The position in this tuple is the field
  // index used in TypeInfo, in field_at and in from_reflect.
  static constexpr auto pointers = quorvel_utils::TypePathOf<T>::reflect_members();
  static constexpr std::size_t size = std::tuple_size_v<decltype(pointers)>;
  template <std::size_t I>
  using Type = std::remove_cvref_t<decltype(std::declval<T&>().*std::get<I>(pointers))>;
  // Member names start at slot 1 of reflect_names, so member 0 reads slot 1 and member 2 reads
  // slot 3. There is no range check: i must be below size.
  static constexpr std::string_view name(std::size_t i) { return quorvel_utils::TypePathOf<T>::reflect_names[i + 1]; }
};

// Calls `f(std::integral_constant<size_t, I>)` for I == i.
template <std::size_t N, class F>
void visit_index(std::size_t i, F&& f) {
  // Turns a run-time index into a compile-time one by comparing it with 0 to N-1 in a fold. The
  // body of f is compiled for each of those indices though it runs for one at most, so f must
  // compile for them all, often through if constexpr. With N = 3, i = 1 runs f once with constant
  // 1, while i = 3 runs nothing; callers use that to leave a null or zero result for an index out
  // of range.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((i == I ? (f(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
  }
  (std::make_index_sequence<N>{});
}

template <class T>
const TypeInfo& type_info_of();

template <class T>
std::string make_path() {
  return quorvel_utils::type_path<T>();
}

template <class T>
TypeDescriptor descriptor() {
  // The static reference keeps the interned record after the first call, so paths are interned
  // once per type and later descriptors share the same address. Views hand out references to this
  // record.
  static const TypePaths& paths = type_info::intern_type_paths(type_id<T>(), &make_path<T>);
  return TypeDescriptor{type_id<T>(), &paths};
}

// How alternative I of variant-shaped T appears: unit, named fields, the positions of a
// std::tuple, the fields of a tuple struct by position, or the alternative as one field.
enum class AltShape { Unit, Struct, Tuple, TupleStruct, Single };

template <class T, std::size_t I>
using AlternativeOf = std::variant_alternative_t<I, VariantOf<T>>;

// The one place that decides how an alternative is spread into fields. variant_info,
// alternative_from, the Variant view and register_alternative all ask it, which keeps the record,
// the conversion and the view in agreement on field counts and positions.
template <class T, std::size_t I>
constexpr AltShape alt_shape() {
  using A = AlternativeOf<T, I>;
  if constexpr (requires { quorvel_utils::TypePathOf<T>::reflect_variant_wrapped; }) {
    // An alternative marked as wrapped stays a single field even if it is a struct. For example, a
    // wrapped struct with three members gives one field of the struct's type, where an unwrapped
    // one gives three fields. Slot I + 1 is read, as with reflect_names.
    if (quorvel_utils::TypePathOf<T>::reflect_variant_wrapped[I + 1]) return AltShape::Single;
  }
  if constexpr (std::is_same_v<A, std::monostate>) {
    return AltShape::Unit;
  } else if constexpr (category<A>() == Category::Struct) {
    // A struct without members has nothing to show, so it becomes a unit variant just like
    // std::monostate.
    return Members<A>::size == 0 ? AltShape::Unit : AltShape::Struct;
  } else if constexpr (category<A>() == Category::TupleStruct) {
    return Members<A>::size == 0 ? AltShape::Unit : AltShape::TupleStruct;
  } else if constexpr (detail::Container<A>::category == Category::Tuple) {
    // Asks Container directly rather than category, since a declared shape has been dealt with
    // above.
    return AltShape::Tuple;
  } else {
    return AltShape::Single;
  }
}

constexpr VariantType variant_type_of(AltShape shape) {
  switch (shape) {
    case AltShape::Unit: return VariantType::Unit;
    case AltShape::Struct: return VariantType::Struct;
    // Tuple, TupleStruct and Single all have fields reached by position, so all three report as a
    // tuple variant.
    default: return VariantType::Tuple;
  }
}

// The payloads of a tagged type.
template <class T>
using PayloadsOf = decltype(quorvel_utils::TypePathOf<T>::reflect_payloads());
template <class T, std::size_t K>
using PayloadAt = std::tuple_element_t<K, PayloadsOf<T>>;
// Declared for deduction alone: given a pointer to a one-parameter function it yields that
// function's result type. PayloadField uses it to learn what a payload's get returns.
template <class R, class A>
R payload_result(R (*)(A));
// The payload's own type. get returns a reference that callers read and assign through, so the
// reference is removed here before the type is used for from_reflect or type_info_of.
template <class T, std::size_t K>
using PayloadField = std::remove_reference_t<decltype(payload_result(PayloadAt<T, K>::get))>;
// An empty name means that the payload is reached by position 0 and its variant is a tuple
// variant. A non-empty name makes it a struct variant with that one field.
template <class T, std::size_t K>
constexpr std::string_view payload_name() {
  return std::get<K>(quorvel_utils::TypePathOf<T>::reflect_payloads()).name;
}
// Calls `f(std::integral_constant<size_t, K>)` for the payload of variant `index`; false
// when that variant has none.
template <class T, class F>
bool visit_payload(std::size_t index, F&& f) {
  // Payload position K and variant index are separate numberings, because a variant without
  // payload has no entry. With payloads for variants 1 and 3, index 3 runs f with K = 1, and index
  // 2 runs nothing and returns false. As in visit_index, f has to compile for every payload.
  return [&]<std::size_t... K>(std::index_sequence<K...>) {
    bool found = false;
    ((!found && PayloadAt<T, K>::index == index ? (f(std::integral_constant<std::size_t, K>{}), found = true) : false),
     ...);
    return found;
  }
  (std::make_index_sequence<std::tuple_size_v<PayloadsOf<T>>>{});
}

// ---- type information ----

namespace detail {

// Stores the address of type_info_of<F> and does not call it. The field's record is built when
// someone asks for it, so a type that contains a list of itself does not re-enter the
// initialisation of its own static record.
template <class F>
NamedField named_field(std::string_view name) {
  return NamedField{name, &type_info_of<F>, descriptor<F>()};
}
template <class F>
UnnamedField unnamed_field(std::size_t index) {
  return UnnamedField{index, &type_info_of<F>, descriptor<F>()};
}
template <class P>
GenericParam type_param(std::string_view name) {
  return TypeParamInfo{name, descriptor<P>(), std::nullopt};
}

template <class T>
std::vector<NamedField> named_fields() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<NamedField>{named_field<typename Members<T>::template Type<I>>(Members<T>::name(I))...};
  }
  (std::make_index_sequence<Members<T>::size>{});
}
template <class T>
std::vector<UnnamedField> unnamed_member_fields() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<UnnamedField>{unnamed_field<typename Members<T>::template Type<I>>(I)...};
  }
  (std::make_index_sequence<Members<T>::size>{});
}
template <class... Ts>
std::vector<UnnamedField> unnamed_type_fields() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) { return std::vector<UnnamedField>{unnamed_field<Ts>(I)...}; }
  (std::index_sequence_for<Ts...>{});
}

// Builds the record entry of alternative I. Its fields must come out in the order that
// alternative_from and the Variant view use to read them.
template <class T, std::size_t I>
EnumVariant variant_info(std::string_view name) {
  using A = AlternativeOf<T, I>;
  constexpr AltShape shape = alt_shape<T, I>();
  if constexpr (shape == AltShape::Unit) {
    return UnitVariantInfo{name};
  } else if constexpr (shape == AltShape::Struct) {
    return StructVariantInfo{name, type_info::NamedFields(named_fields<A>())};
  } else if constexpr (shape == AltShape::Tuple) {
    // The null A pointer is a way to let the lambda deduce the element types of the tuple; it is
    // not dereferenced.
    return TupleVariantInfo{
        name, []<class... Ts>(std::tuple<Ts...>*) { return unnamed_type_fields<Ts...>(); }(static_cast<A*>(nullptr))};
  } else if constexpr (shape == AltShape::TupleStruct) {
    return TupleVariantInfo{name, unnamed_member_fields<A>()};
  } else {
    return TupleVariantInfo{name, unnamed_type_fields<A>()};
  }
}

// Describes one variant of a tagged type: a payload becomes exactly one field, named or positional
// according to payload_name.
template <class T>
EnumVariant tagged_variant_info(std::size_t index) {
  const std::string_view name = quorvel_utils::TypePathOf<T>::reflect_variant_name(index);
  std::optional<EnumVariant> out;
  visit_payload<T>(index, [&](auto K) {
    using F = PayloadField<T, K>;
    constexpr std::string_view field = payload_name<T, K>();
    if constexpr (field.empty()) {
      out.emplace(TupleVariantInfo{name, unnamed_type_fields<F>()});
    } else {
      out.emplace(StructVariantInfo{name, type_info::NamedFields(std::vector<NamedField>{named_field<F>(field)})});
    }
  });
  // Still empty when visit_payload found no payload for this index, which makes it a unit variant.
  if (!out) out.emplace(UnitVariantInfo{name});
  return std::move(*out);
}

// Builds the record by value for type_info_of to keep. The branches are if constexpr because a
// branch for another category would name aliases or declarations that T does not have.
template <class T>
TypeInfo build_type_info() {
  constexpr Category c = category<T>();
  const TypeDescriptor ty = descriptor<T>();
  if constexpr (c == Category::Struct) {
    return TypeInfo(StructInfo{ty, {}, type_info::NamedFields(named_fields<T>())});
  } else if constexpr (c == Category::TupleStruct) {
    return TypeInfo(TupleStructInfo{ty, {}, unnamed_member_fields<T>()});
  } else if constexpr (c == Category::Tuple) {
    // A pair has first_type and a tuple does not. The pair has to be handled apart because the
    // lambda below deduces its types from std::tuple.
    if constexpr (requires { typename T::first_type; }) {
      return TypeInfo(TupleInfo{ty, {}, unnamed_type_fields<typename T::first_type, typename T::second_type>()});
    } else {
      return TypeInfo(TupleInfo{ty, {}, []<class... Ts>(std::tuple<Ts...>*) {
                                  return unnamed_type_fields<Ts...>();
                                }(static_cast<T*>(nullptr))});
    }
  } else if constexpr (c == Category::List) {
    using E = typename Container<T>::Item;
    return TypeInfo(ListInfo{ty, Generics{{type_param<E>("T")}}, &type_info_of<E>, descriptor<E>()});
  } else if constexpr (c == Category::Array) {
    using E = typename Container<T>::Item;
    Generics g{{type_param<E>("T"), ConstParamInfo{"N", descriptor<std::size_t>(), nullptr}}};
    return TypeInfo(ArrayInfo{ty, std::move(g), &type_info_of<E>, descriptor<E>(), Container<T>::size});
  } else if constexpr (c == Category::Map) {
    using K = typename Container<T>::Key;
    using V = typename Container<T>::Value;
    return TypeInfo(MapInfo{ty, Generics{{type_param<K>("K"), type_param<V>("V")}}, &type_info_of<K>, descriptor<K>(),
                            &type_info_of<V>, descriptor<V>()});
  } else if constexpr (c == Category::Set) {
    using E = typename Container<T>::Item;
    return TypeInfo(SetInfo{ty, Generics{{type_param<E>("T")}}, descriptor<E>()});
  } else if constexpr (c == Category::EnumClass) {
    constexpr auto values = quorvel_utils::TypePathOf<T>::reflect_values();
    std::vector<EnumVariant> variants;
    // Variant i is given the name of values[i]. from_reflect and try_apply rely on this when they
    // use the index found by name to pick the value.
    for (std::size_t i = 0; i < values.size(); ++i) {
      variants.emplace_back(UnitVariantInfo{quorvel_utils::TypePathOf<T>::reflect_names[i + 1]});
    }
    return TypeInfo(EnumInfo(ty, {}, std::move(variants)));
  } else if constexpr (c == Category::Variant) {
    using V = VariantOf<T>;
    std::vector<EnumVariant> variants = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::vector<EnumVariant>{variant_info<T, I>(quorvel_utils::TypePathOf<T>::reflect_names[I + 1])...};
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return TypeInfo(EnumInfo(ty, {}, std::move(variants)));
  } else if constexpr (c == Category::Tagged) {
    std::vector<EnumVariant> variants;
    for (std::size_t i = 0; i < quorvel_utils::TypePathOf<T>::reflect_variant_count; ++i) {
      variants.push_back(tagged_variant_info<T>(i));
    }
    return TypeInfo(EnumInfo(ty, {}, std::move(variants)));
  } else if constexpr (c == Category::Optional) {
    using E = typename Container<T>::Item;
    std::vector<EnumVariant> variants;
    // None must be entry 0 and Some entry 1, because the Optional view's variant_index returns 0
    // or 1 by has_value().
    variants.emplace_back(UnitVariantInfo{"None"});
    variants.emplace_back(TupleVariantInfo{"Some", unnamed_type_fields<E>()});
    return TypeInfo(EnumInfo(ty, Generics{{type_param<E>("T")}}, std::move(variants)));
  } else {
    return TypeInfo(OpaqueInfo{ty, {}});
  }
}

}  // namespace detail

// The type's record, built once on first request (thread-safe) and kept for the run.
template <class T>
const TypeInfo& type_info_of() {
  static const TypeInfo info = detail::build_type_info<T>();
  return info;
}

// ---- conversion from reflected values ----

template <class T>
std::optional<T> from_reflect(const ReflectedValue& value);

namespace detail {

// Builds alternative `Alt` of variant-shaped T from the fields of `value` (an enum); the
// failure as an ApplyFailure naming the variant.
template <class T, std::size_t Alt, class A = AlternativeOf<T, Alt>>
quorvel_utils::Result<A, ApplyFailure> alternative_from(const Enum& value, std::string_view variant) {
  using quorvel_utils::Err;
  constexpr AltShape shape = alt_shape<T, Alt>();
  auto missing = [&](std::string_view field) {
    return Err(ApplyFailure(reflected_value::MissingVariantField{std::string(variant), std::string(field)}));
  };
  // The pointer parameter carries the target type F into the lambda and its value is not used. The
  // failure records the path of the type found, followed by the path of the type wanted.
  auto mismatch = [&]<class F>(const ReflectedValue& field, F*) {
    return Err(ApplyFailure(reflected_value::TypeMismatch{field.type_path(), quorvel_utils::type_path<F>()}));
  };
  if constexpr (shape == AltShape::Unit) {
    // The name of the variant has matched already; fields that the source may carry are not looked
    // at.
    return A{};
  } else if constexpr (shape == AltShape::Struct) {
    // Starts from a value-initialised alternative and assigns the members one at a time, so the
    // alternative and its converted members must be default constructible and assignable as used
    // here.
    A out{};
    std::optional<ApplyFailure> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            // A fold over the comma operator cannot be left early. Testing the failure first turns
            // the remaining steps into no-ops and keeps the first failure as the one reported.
            if (failure) return;
            using F = typename Members<A>::template Type<I>;
            // Fields are matched by name, so the source may hold them in another order, and fields
            // unknown to A are not asked for.
            const ReflectedValue* f = value.field(Members<A>::name(I));
            if (!f) {
              failure = missing(Members<A>::name(I)).error;
              return;
            }
            std::optional<F> v = from_reflect<F>(*f);
            if (!v) {
              failure = mismatch(*f, static_cast<F*>(nullptr)).error;
              return;
            }
            out.*std::get<I>(Members<A>::pointers) = std::move(*v);
          }(),
          ...);
    }
    (std::make_index_sequence<Members<A>::size>{});
    if (failure) return Err(std::move(*failure));
    return out;
  } else if constexpr (shape == AltShape::Tuple || shape == AltShape::TupleStruct) {
    constexpr bool tuple = shape == AltShape::Tuple;
    A out{};
    std::optional<ApplyFailure> failure;
    auto at = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) -> auto& {
      if constexpr (tuple) {
        return std::get<I>(out);
      } else {
        return out.*std::get<I>(Members<A>::pointers);
      }
    };
    constexpr std::size_t n = [] {
      if constexpr (tuple) {
        return std::tuple_size_v<A>;
      } else {
        return Members<A>::size;
      }
    }();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (failure) return;
            auto& slot = at(std::integral_constant<std::size_t, I>{});
            using F = std::remove_cvref_t<decltype(slot)>;
            // Fields are matched by position. A missing one is reported by its number as text, so
            // a source with one field for a two-field alternative fails with the field name "1".
            const ReflectedValue* f = value.field_at(I);
            if (!f) {
              failure = missing(std::to_string(I)).error;
              return;
            }
            std::optional<F> v = from_reflect<F>(*f);
            if (!v) {
              failure = mismatch(*f, static_cast<F*>(nullptr)).error;
              return;
            }
            slot = std::move(*v);
          }(),
          ...);
    }
    (std::make_index_sequence<n>{});
    if (failure) return Err(std::move(*failure));
    return out;
  } else {
    // The whole alternative is the one field at position 0, converted as a value of type A.
    const ReflectedValue* f = value.field_at(0);
    if (!f) return missing("0");
    std::optional<A> v = from_reflect<A>(*f);
    if (!v) return mismatch(*f, static_cast<A*>(nullptr));
    return std::move(*v);
  }
}

}  // namespace detail

// A type whose fields must agree with each other (a cached hash, say) restores that after a
// reflected write through a member `void after_reflect_write()`.
template <class T>
concept HasReflectFixup = requires(T& t) {
  t.after_reflect_write();
};

namespace detail {
// A tagged value of the enum's variant, its payload built from the enum's field.
template <class T>
quorvel_utils::Result<T, ApplyFailure> tagged_from(const Enum& value) {
  using quorvel_utils::Err;
  const std::string_view variant = value.variant_name();
  // Looks the variant up by name, so the source enum may order its variants differently from T.
  std::optional<std::size_t> idx = type_info_of<T>().as_enum()->index_of(variant);
  if (!idx) {
    return Err(ApplyFailure(reflected_value::NoSuchVariant{quorvel_utils::type_path<T>(), std::string(variant)}));
  }
  // The value starts out in the wanted variant and the payload is then assigned through the
  // reference that get returns. A variant without payload skips the visitor, leaves failure empty
  // and is returned as made here.
  T out = quorvel_utils::TypePathOf<T>::reflect_make_variant(*idx);
  std::optional<ApplyFailure> failure;
  visit_payload<T>(*idx, [&](auto K) {
    using F = PayloadField<T, K>;
    constexpr std::string_view name = payload_name<T, K>();
    const ReflectedValue* f = name.empty() ? value.field_at(0) : value.field(name);
    if (!f) {
      failure = ApplyFailure(
          reflected_value::MissingVariantField{std::string(variant), std::string(name.empty() ? "0" : name)});
      return;
    }
    std::optional<F> v = from_reflect<F>(*f);
    if (!v) {
      failure = ApplyFailure(reflected_value::TypeMismatch{f->type_path(), quorvel_utils::type_path<F>()});
      return;
    }
    PayloadAt<T, K>::get(out) = std::move(*v);
  });
  if (failure) return Err(std::move(*failure));
  // Runs after the payload is in place, so the fix-up sees the final fields.
  if constexpr (HasReflectFixup<T>) out.after_reflect_write();
  return out;
}
}  // namespace detail

// Tries an exact copy first and otherwise rebuilds T from the parts of the value. An empty result
// means that the conversion failed, including for a T that can itself be empty. Apart from lenient
// structs, one part that does not convert fails the whole value.
template <class T>
std::optional<T> from_reflect(const ReflectedValue& value) {
  // A value that already holds a T is copied whole, without visiting its fields and without
  // calling the fix-up.
  if (const T* same = value.try_as_concrete<T>()) return *same;
  constexpr Category c = category<T>();
  if constexpr (std::is_same_v<T, CowStr>) {
    // An owned text converts to it.
    if (const std::string* s = value.try_as_concrete<std::string>()) return CowStr(*s);
    return std::nullopt;
  } else if constexpr (c == Category::Struct || c == Category::TupleStruct) {
    constexpr ValueKind want = c == Category::Struct ? ValueKind::Struct : ValueKind::TupleStruct;
    // Declared with QUORVEL_REFLECT_DEFAULT: missing or unconvertible fields keep the default.
    constexpr bool lenient = quorvel_utils::ReflectFromDefault<T>::value;
    // The kind must match even for a lenient type. It also makes the casts to Struct and
    // TupleStruct below valid, so a class that returns one of these kinds has to derive from the
    // matching interface.
    if (value.kind() != want) return std::nullopt;
    T out{};
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (!ok) return;
            using F = typename Members<T>::template Type<I>;
            const ReflectedValue* f = nullptr;
            if constexpr (c == Category::Struct) {
              f = static_cast<const Struct&>(value).field(Members<T>::name(I));
            } else {
              f = static_cast<const TupleStruct&>(value).field(I);
            }
            std::optional<F> v = f ? from_reflect<F>(*f) : std::nullopt;
            if (!v) {
              // A strict type stops here and the conversion fails. A lenient one carries on: if
              // field 1 of three is missing, field 1 keeps the value from T{} and fields 0 and 2
              // are still converted.
              ok = lenient;
              return;
            }
            out.*std::get<I>(Members<T>::pointers) = std::move(*v);
          }(),
          ...);
    }
    (std::make_index_sequence<Members<T>::size>{});
    if (!ok) return std::nullopt;
    // Called once all fields are set, so derived members are recomputed from the complete value.
    if constexpr (HasReflectFixup<T>) out.after_reflect_write();
    return out;
  } else if constexpr (c == Category::Tuple) {
    if (value.kind() != ValueKind::Tuple) return std::nullopt;
    const auto& t = static_cast<const Tuple&>(value);
    T out{};
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            if (!ok) return;
            using F = std::tuple_element_t<I, T>;
            // Fields are read by position up to the size of T, and the source's own length is not
            // compared. A source with three fields therefore converts to a pair from its first
            // two, while a source with one field fails at position 1.
            const ReflectedValue* f = t.field(I);
            std::optional<F> v = f ? from_reflect<F>(*f) : std::nullopt;
            if (!v) {
              ok = false;
              return;
            }
            std::get<I>(out) = std::move(*v);
          }(),
          ...);
    }
    (std::make_index_sequence<std::tuple_size_v<T>>{});
    if (!ok) return std::nullopt;
    return out;
  } else if constexpr (c == Category::List || c == Category::Array) {
    using E = typename detail::Container<T>::Item;
    // Lists and arrays are distinct kinds and do not convert into each other here.
    if (value.kind() != (c == Category::List ? ValueKind::List : ValueKind::Array)) return std::nullopt;
    const std::size_t len =
        c == Category::List ? static_cast<const List&>(value).len() : static_cast<const Array&>(value).len();
    T out{};
    if constexpr (c == Category::Array) {
      // An array cannot grow or shrink, so the lengths must be equal. Four elements do not convert
      // to a std::array of three.
      if (len != out.size()) return std::nullopt;
    }
    for (std::size_t i = 0; i < len; ++i) {
      const ReflectedValue* item =
          c == Category::List ? static_cast<const List&>(value).get(i) : static_cast<const Array&>(value).get(i);
      std::optional<E> v = from_reflect<E>(*item);
      if (!v) return std::nullopt;
      if constexpr (c == Category::List) {
        // A list starts empty and grows by push_back, whereas an array already has its elements
        // and is assigned by index.
        out.push_back(std::move(*v));
      } else {
        out[i] = std::move(*v);
      }
    }
    return out;
  } else if constexpr (c == Category::Map) {
    using K = typename detail::Container<T>::Key;
    using V = typename detail::Container<T>::Value;
    if (value.kind() != ValueKind::Map) return std::nullopt;
    const auto& m = static_cast<const Map&>(value);
    T out;
    for (auto [k, v] : m.iter()) {
      std::optional<K> key = from_reflect<K>(*k);
      std::optional<V> val = from_reflect<V>(*v);
      if (!key || !val) return std::nullopt;
      // Different source keys can convert to equal K values; the later entry then replaces the
      // earlier one.
      out.insert_or_assign(std::move(*key), std::move(*val));
    }
    return out;
  } else if constexpr (c == Category::Set) {
    using E = typename detail::Container<T>::Item;
    if (value.kind() != ValueKind::Set) return std::nullopt;
    T out;
    for (const ReflectedValue* v : static_cast<const Set&>(value).iter()) {
      std::optional<E> e = from_reflect<E>(*v);
      if (!e) return std::nullopt;
      // When two source elements convert to equal values, the set keeps the first and the result
      // is smaller than the source.
      out.insert(std::move(*e));
    }
    return out;
  } else if constexpr (c == Category::EnumClass) {
    if (value.kind() != ValueKind::Enum) return std::nullopt;
    const auto& e = static_cast<const Enum&>(value);
    std::optional<std::size_t> idx = type_info_of<T>().as_enum()->index_of(e.variant_name());
    // A variant of the right name that carries fields is refused, since a plain enum value has
    // nowhere to put them.
    if (!idx || e.variant_type() != VariantType::Unit) return std::nullopt;
    return quorvel_utils::TypePathOf<T>::reflect_values()[*idx];
  } else if constexpr (c == Category::Variant) {
    using V = VariantOf<T>;
    if (value.kind() != ValueKind::Enum) return std::nullopt;
    const auto& e = static_cast<const Enum&>(value);
    std::optional<std::size_t> idx = type_info_of<T>().as_enum()->index_of(e.variant_name());
    // An unknown name ends here. Past this line an empty result can come only from
    // alternative_from, whose detailed failure is dropped because this function reports no reason.
    if (!idx) return std::nullopt;
    std::optional<T> out;
    visit_index<std::variant_size_v<V>>(*idx, [&](auto I) {
      auto alt = detail::alternative_from<T, I>(e, e.variant_name());
      if (alt.is_err()) return;
      // With the variant in a member, T is default constructed first and the alternative is then
      // emplaced in that member. Otherwise T is built directly from in_place_index, so a type
      // deriving from std::variant has to accept that constructor. Selecting by index keeps two
      // alternatives of the same type apart.
      if constexpr (detail::HasVariantMember<T>) {
        out.emplace();
        variant_of(*out).template emplace<I>(std::move(alt).value());
      } else {
        out.emplace(std::in_place_index<I>, std::move(alt).value());
      }
    });
    return out;
  } else if constexpr (c == Category::Tagged) {
    if (value.kind() != ValueKind::Enum) return std::nullopt;
    auto built = detail::tagged_from<T>(static_cast<const Enum&>(value));
    if (built.is_err()) return std::nullopt;
    return std::move(built).value();
  } else if constexpr (c == Category::Optional) {
    using E = typename detail::Container<T>::Item;
    if (value.kind() != ValueKind::Enum) return std::nullopt;
    const auto& e = static_cast<const Enum&>(value);
    // T is itself an optional here. std::in_place makes a successful result that holds an empty
    // optional; returning std::nullopt would report a failed conversion instead.
    if (e.variant_name() == "None") return std::optional<T>(std::in_place);
    if (e.variant_name() != "Some" || !e.field_at(0)) return std::nullopt;
    std::optional<E> inner = from_reflect<E>(*e.field_at(0));
    if (!inner) return std::nullopt;
    return std::optional<T>(std::in_place, std::move(*inner));
  } else {
    // An opaque type has no parts to build from, so the exact copy at the top is its one way to
    // convert.
    return std::nullopt;
  }
}

// ---- concrete views ----

template <class T>
Box reflect_box(T value);
template <class T>
Box reflect_view(T* address);

// How an opaque type compares, hashes and prints; specialise for types that need more.
template <class T>
struct OpaqueTraits {
  static std::optional<std::uint64_t> hash(const T& v) {
    // Floating-point types report no hash even though std::hash accepts them, and so does a type
    // without a std::hash.
    if constexpr (!std::is_floating_point_v<T> && requires { std::hash<T>{}(v); }) {
      return static_cast<std::uint64_t>(std::hash<T>{}(v));
    } else {
      return std::nullopt;
    }
  }
  // A type without operator== is NotComparable even against itself, which callers can tell from a
  // real difference.
  static Equality equals(const T& a, const T& b) {
    if constexpr (std::equality_comparable<T>) {
      return a == b ? Equality::Equal : Equality::NotEqual;
    } else {
      return Equality::NotComparable;
    }
  }
  static std::string debug(const T& v) {
    // A debug form of the type's own is preferred. Without one, a type with x and y members prints
    // them, adding z and w where they exist, and anything else prints just its type path.
    if constexpr (quorvel_utils::HasDebug<T>) {
      return quorvel_utils::debug_text(v);
    } else if constexpr (requires { v.x, v.y; }) {
      // Vectors and quaternions: "Vec3(1.0, 2.0, 3.0)"
      quorvel_utils::DebugTuple t(quorvel_utils::short_type_path<T>());
      t.field(quorvel_utils::debug_text(v.x)).field(quorvel_utils::debug_text(v.y));
      if constexpr (requires { v.z; }) t.field(quorvel_utils::debug_text(v.z));
      if constexpr (requires { v.w; }) t.field(quorvel_utils::debug_text(v.w));
      return t.finish();
    } else {
      return quorvel_utils::type_path<T>();
    }
  }
};

namespace detail {

// Views of the members of one value, made on first access and kept while the member's
// address and type stay the same.
class ViewCache {
 public:
  // Returns the cached view for this address and type or makes one. The view object lives behind
  // its Box, so a rehash of the map leaves returned pointers valid; they end when trim clears the
  // cache or the owning view is destroyed.
  template <class F>
  ReflectedValue* view(const F* address) const {
    // The address alone does not identify a member. Two alternatives of a std::variant can occupy
    // the same storage, so after a switch from int to float the same address needs a different
    // view.
    const Key key{address, type_id<F>().words[1]};
    auto it = views_.find(key);
    if (it != views_.end()) return it->second.get();
    // Views are made mutable even when reached through a const accessor. Constness is kept by the
    // accessors, which return const pointers from const methods, and this is what lets the mutable
    // accessors reuse the const ones with a const_cast.
    return views_.emplace(key, reflect_view(const_cast<F*>(address))).first->second.get();
  }
  // Forgets views of members that may no longer exist (containers that grew or shrank).
  void trim(std::size_t live) const {
    // Insertions and reallocation leave views of old addresses behind, so the cache is dropped
    // whole once it outgrows the live count. With 10 live elements it may hold 36 views and is
    // cleared at 37. Clearing ends the pointers handed out before, so callers trim before they
    // fetch the views they return.
    if (views_.size() > 2 * live + 16) views_.clear();
  }

 private:
  struct Key {
    const void* address;
    std::uint64_t type;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<const void*>{}(k.address) ^ static_cast<std::size_t>(k.type);
    }
  };
  // Mutable because const accessors fill it: reading a member through a view can write to this
  // map.
  mutable std::unordered_map<Key, Box, KeyHash> views_;
};

// Common part of the views, with Kind as the interface it implements. It points at the value
// without owning it, so the value must stay at that address for as long as the view is used.
template <class T, class Kind>
class ConcreteBase : public Kind {
 public:
  explicit ConcreteBase(T* address) : ptr_(address) {}
  // Deletes the cached member views and leaves the viewed value alone.
  ~ConcreteBase() override { delete cache_; }
  // The cache is an owned raw pointer and the member views refer to this value's members, so a
  // copy would lead to a double delete.
  ConcreteBase(const ConcreteBase&) = delete;
  ConcreteBase& operator=(const ConcreteBase&) = delete;

  const TypePaths& reflect_type_paths() const final { return *descriptor<T>().paths; }
  const TypeInfo* represented_type_info() const final { return &type_info_of<T>(); }
  std::optional<TypeId> concrete_type_id() const final { return type_id<T>(); }
  // Answers for the exact type alone. This is what an exact-type lookup needs before it may treat
  // the address as a T.
  const void* concrete_address(TypeId id) const final { return id == type_id<T>() ? ptr_ : nullptr; }
  Box clone_value() const final {
    // The clone is an owned copy with its own storage, not another view of the same value. A type
    // that cannot be copied panics at run time, so its view can still be compiled and used
    // otherwise.
    if constexpr (std::is_copy_constructible_v<T>) {
      return reflect_box<T>(*ptr_);
    } else {
      quorvel_utils::panic(quorvel_utils::concat("type `", quorvel_utils::type_path<T>(), "` cannot be cloned"));
    }
  }
  bool is_dynamic() const final { return false; }

 protected:
  template <class F>
  ReflectedValue* view(const F& member) const {
    return cache().view(&member);
  }
  // Made on first use: leaves (the most numerous values) never need one.
  ViewCache& cache() const {
    // Allocated by the first member access and kept until the destructor.
    if (!cache_) cache_ = new ViewCache;
    return *cache_;
  }
  T* ptr_;
  mutable ViewCache* cache_ = nullptr;
};

template <class T, Category C = category<T>()>
class Concrete;

template <class T>
class Concrete<T, Category::Opaque> : public ConcreteBase<T, ReflectedValue> {
  using Base = ConcreteBase<T, ReflectedValue>;

 public:
  using Base::Base;
  // Copies from a value of exactly T. CowStr has one more route through from_reflect, which also
  // takes a std::string; other sources give a TypeMismatch and leave the value unchanged.
  ApplyResult try_apply(const ReflectedValue& other) override {
    if (const T* v = other.try_as_concrete<T>()) {
      if constexpr (std::is_copy_assignable_v<T>) {
        *this->ptr_ = *v;
        return {};
      }
    }
    if constexpr (std::is_same_v<T, CowStr>) {
      if (std::optional<T> v = from_reflect<T>(other)) {
        *this->ptr_ = std::move(*v);
        return {};
      }
    }
    return quorvel_utils::Err(
        ApplyFailure(reflected_value::TypeMismatch{other.type_path(), quorvel_utils::type_path<T>()}));
  }
  ValueKind kind() const override { return ValueKind::Opaque; }
  std::optional<std::uint64_t> hash_value() const override { return OpaqueTraits<T>::hash(*this->ptr_); }
  Equality equals_value(const ReflectedValue& other) const override {
    const T* v = other.try_as_concrete<T>();
    // A value of another type compares as NotEqual, while NotComparable is left for two values of
    // T that have no operator==.
    return v ? OpaqueTraits<T>::equals(*this->ptr_, *v) : Equality::NotEqual;
  }
  void write_debug(std::string& out) const override { out += OpaqueTraits<T>::debug(*this->ptr_); }
  // Refers to this view and owns nothing, so the view must outlive the result.
  std::optional<Serializable> serializable() const override { return Serializable{this, nullptr}; }
};

template <class T>
class Concrete<T, Category::Struct> : public ConcreteBase<T, Struct> {
  using Base = ConcreteBase<T, Struct>;
  using M = Members<T>;

 public:
  using Base::Base;
  const ReflectedValue* field(std::string_view name) const override {
    // The record was built from the same member list, so the position it finds for a name is the
    // right one for field_at.
    std::optional<std::size_t> i = type_info_of<T>().as_struct()->index_of(name);
    return i ? field_at(*i) : nullptr;
  }
  ReflectedValue* field_mut(std::string_view name) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).field(name));
  }
  const ReflectedValue* field_at(std::size_t index) const override {
    ReflectedValue* out = nullptr;
    // An index past the last member runs nothing and the result stays null.
    visit_index<M::size>(index, [&](auto I) { out = this->view(this->ptr_->*std::get<I>(M::pointers)); });
    return out;
  }
  ReflectedValue* field_at_mut(std::size_t index) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).field_at(index));
  }
  std::optional<std::string_view> name_at(std::size_t index) const override {
    if (index >= M::size) return std::nullopt;
    return M::name(index);
  }
  std::size_t field_len() const override { return M::size; }
  ApplyResult try_apply(const ReflectedValue& other) override {
    ApplyResult r = struct_try_apply(*this, other);
    // Runs after a failed apply as well, because fields written before the failure stay written
    // and derived members must match them.
    if constexpr (HasReflectFixup<T>) this->ptr_->after_reflect_write();
    return r;
  }
  ValueKind kind() const override { return ValueKind::Struct; }
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override { return struct_equals(*this, other); }
  void write_debug(std::string& out) const override { write_struct_debug(out, this->type_path(), *this); }
};

template <class T>
class Concrete<T, Category::TupleStruct> : public ConcreteBase<T, TupleStruct> {
  using Base = ConcreteBase<T, TupleStruct>;
  using M = Members<T>;

 public:
  using Base::Base;
  const ReflectedValue* field(std::size_t index) const override {
    ReflectedValue* out = nullptr;
    // Null for an index past the last field, because visit_index then calls nothing.
    visit_index<M::size>(index, [&](auto I) { out = this->view(this->ptr_->*std::get<I>(M::pointers)); });
    return out;
  }
  ReflectedValue* field_mut(std::size_t index) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).field(index));
  }
  std::size_t field_len() const override { return M::size; }
  ApplyResult try_apply(const ReflectedValue& other) override { return tuple_struct_try_apply(*this, other); }
  ValueKind kind() const override { return ValueKind::TupleStruct; }
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override { return tuple_struct_equals(*this, other); }
  void write_debug(std::string& out) const override { write_tuple_struct_debug(out, this->type_path(), *this); }
};

template <class T>
class Concrete<T, Category::Tuple> : public ConcreteBase<T, Tuple> {
  using Base = ConcreteBase<T, Tuple>;
  static constexpr std::size_t N = std::tuple_size_v<T>;

 public:
  using Base::Base;
  const ReflectedValue* field(std::size_t index) const override {
    ReflectedValue* out = nullptr;
    // std::get and tuple_size_v work for a pair as well as a tuple, so one class serves both.
    visit_index<N>(index, [&](auto I) { out = this->view(std::get<I>(*this->ptr_)); });
    return out;
  }
  ReflectedValue* field_mut(std::size_t index) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).field(index));
  }
  std::size_t field_len() const override { return N; }
  // Moves the elements out in order. The tuple keeps its size, so its elements remain in their
  // moved-from state.
  std::vector<Box> drain() override {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::vector<Box> out;
      (out.push_back(reflect_box(std::move(std::get<I>(*this->ptr_)))), ...);
      return out;
    }
    (std::make_index_sequence<N>{});
  }
  ApplyResult try_apply(const ReflectedValue& other) override { return tuple_try_apply(*this, other); }
  ValueKind kind() const override { return ValueKind::Tuple; }
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override { return tuple_equals(*this, other); }
  void write_debug(std::string& out) const override { write_tuple_debug(out, *this); }
};

// For operations that have no way to return a conversion failure. The verb in `what` goes into the
// message, for example "Attempted to push invalid value of type" followed by the type path.
template <class E>
E value_or_panic(const ReflectedValue& value, std::string_view what) {
  std::optional<E> v = from_reflect<E>(value);
  if (!v)
    quorvel_utils::panic(
        quorvel_utils::concat("Attempted to ", what, " invalid value of type ", value.type_path(), "."));
  return std::move(*v);
}

template <class T>
class Concrete<T, Category::List> : public ConcreteBase<T, List> {
  using Base = ConcreteBase<T, List>;
  using E = typename Container<T>::Item;
  static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no addressable elements; use another list type");

 public:
  using Base::Base;
  const ReflectedValue* get(std::size_t index) const override {
    if (index >= this->ptr_->size()) return nullptr;
    // Trimmed before the view is fetched, so the returned pointer is not affected. A pointer from
    // an earlier get can end here if the cache has outgrown the list.
    this->cache().trim(this->ptr_->size());
    return this->view((*this->ptr_)[index]);
  }
  ReflectedValue* get_mut(std::size_t index) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).get(index));
  }
  void insert(std::size_t index, Box value) override {
    // Converted before the index is checked and before the list changes, so a panic for a wrong
    // type comes first. The index may equal the length: with three elements, 3 appends and 4
    // panics.
    E v = value_or_panic<E>(*value, "insert");
    if (index > this->ptr_->size()) {
      quorvel_utils::panic(
          quorvel_utils::concat("insertion index (is ", index, ") should be <= len (is ", this->ptr_->size(), ")"));
    }
    this->ptr_->insert(this->ptr_->begin() + static_cast<std::ptrdiff_t>(index), std::move(v));
  }
  Box remove(std::size_t index) override {
    if (index >= this->ptr_->size()) {
      quorvel_utils::panic(
          quorvel_utils::concat("removal index (is ", index, ") should be < len (is ", this->ptr_->size(), ")"));
    }
    // The element is moved into its own box before erase shifts the later ones down over its slot.
    Box out = reflect_box(std::move((*this->ptr_)[index]));
    this->ptr_->erase(this->ptr_->begin() + static_cast<std::ptrdiff_t>(index));
    return out;
  }
  void push(Box value) override { this->ptr_->push_back(value_or_panic<E>(*value, "push")); }
  Box pop() override {
    // An empty list gives a null box, unlike remove, which panics on a bad index.
    if (this->ptr_->empty()) return nullptr;
    Box out = reflect_box(std::move(this->ptr_->back()));
    this->ptr_->pop_back();
    return out;
  }
  std::size_t len() const override { return this->ptr_->size(); }
  std::vector<Box> drain() override {
    std::vector<Box> out;
    for (E& e : *this->ptr_) out.push_back(reflect_box(std::move(e)));
    // The elements have been moved from, so they are cleared and the list ends empty.
    this->ptr_->clear();
    return out;
  }
  ApplyResult try_apply(const ReflectedValue& other) override { return list_try_apply(*this, other); }
  ValueKind kind() const override { return ValueKind::List; }
  std::optional<std::uint64_t> hash_value() const override { return list_hash(*this); }
  Equality equals_value(const ReflectedValue& other) const override { return list_equals(*this, other); }
  void write_debug(std::string& out) const override { write_list_debug(out, this->iter()); }
};

template <class T>
class Concrete<T, Category::Array> : public ConcreteBase<T, Array> {
  using Base = ConcreteBase<T, Array>;

 public:
  using Base::Base;
  const ReflectedValue* get(std::size_t index) const override {
    // No trim is needed: the elements of a std::array keep their addresses, so the cache does not
    // outgrow one view per element.
    return index < this->ptr_->size() ? this->view((*this->ptr_)[index]) : nullptr;
  }
  ReflectedValue* get_mut(std::size_t index) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).get(index));
  }
  std::size_t len() const override { return this->ptr_->size(); }
  std::vector<Box> drain() override {
    std::vector<Box> out;
    // The length is fixed, so unlike a list the array keeps its elements in the moved-from state.
    for (auto& e : *this->ptr_) out.push_back(reflect_box(std::move(e)));
    return out;
  }
  void apply(const ReflectedValue& other) override { array_apply(*this, other); }
  ApplyResult try_apply(const ReflectedValue& other) override { return array_try_apply(*this, other); }
  ValueKind kind() const override { return ValueKind::Array; }
  std::optional<std::uint64_t> hash_value() const override { return array_hash(*this); }
  Equality equals_value(const ReflectedValue& other) const override { return array_equals(*this, other); }
  void write_debug(std::string& out) const override { write_list_debug(out, this->iter()); }
};

template <class T>
class Concrete<T, Category::Map> : public ConcreteBase<T, Map> {
  using Base = ConcreteBase<T, Map>;
  using K = typename Container<T>::Key;
  using V = typename Container<T>::Value;

 public:
  using Base::Base;
  // A key that cannot be converted to K cannot be in the map, so it gives null just like an absent
  // key.
  const ReflectedValue* get(const ReflectedValue& key) const override {
    std::optional<K> k = from_reflect<K>(key);
    if (!k) return nullptr;
    auto it = this->ptr_->find(*k);
    if (it == this->ptr_->end()) return nullptr;
    // The live count is doubled because each entry can have a view of its key and one of its
    // value. With 10 entries the cache is cleared once it exceeds 56 views.
    this->cache().trim(2 * this->ptr_->size());
    return this->view(it->second);
  }
  ReflectedValue* get_mut(const ReflectedValue& key) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).get(key));
  }
  std::optional<Map::Entry> get_at(std::size_t index) const override {
    if (index >= this->ptr_->size()) return std::nullopt;
    this->cache().trim(2 * this->ptr_->size());
    // Walks from the beginning, so the cost grows with the index; to visit the whole map, iter is
    // cheaper. The position follows the container's own order, and an insertion or removal can
    // change which entry it names.
    auto it = std::next(this->ptr_->begin(), static_cast<std::ptrdiff_t>(index));
    return Map::Entry{this->view(it->first), this->view(it->second)};
  }
  std::optional<std::pair<const ReflectedValue*, ReflectedValue*>> get_at_mut(std::size_t index) override {
    std::optional<Map::Entry> e = std::as_const(*this).get_at(index);
    if (!e) return std::nullopt;
    return std::pair<const ReflectedValue*, ReflectedValue*>{e->first, const_cast<ReflectedValue*>(e->second)};
  }
  std::size_t len() const override { return this->ptr_->size(); }
  std::vector<Map::Entry> iter() const override {
    // Trimmed once before the loop and not within it, since clearing halfway would end pointers
    // already placed in the result.
    this->cache().trim(2 * this->ptr_->size());
    std::vector<Map::Entry> out;
    out.reserve(this->ptr_->size());
    for (const auto& [k, v] : *this->ptr_) out.emplace_back(this->view(k), this->view(v));
    return out;
  }
  // Only the value side becomes mutable. Keys stay const because changing one in place would break
  // the container's order or hash lookup.
  std::vector<std::pair<const ReflectedValue*, ReflectedValue*>> iter_mut() override {
    std::vector<std::pair<const ReflectedValue*, ReflectedValue*>> out;
    out.reserve(this->ptr_->size());
    for (auto [k, v] : std::as_const(*this).iter()) out.emplace_back(k, const_cast<ReflectedValue*>(v));
    return out;
  }
  std::vector<std::pair<Box, Box>> drain() override {
    std::vector<std::pair<Box, Box>> out;
    // Keys are const inside the map and have to be copied, whereas values can be moved out.
    for (auto& [k, v] : *this->ptr_) out.emplace_back(reflect_box(K(k)), reflect_box(std::move(v)));
    this->ptr_->clear();
    return out;
  }
  Box insert(Box key, Box value) override {
    // Key and value are both converted before the map is touched, so a panic over either leaves it
    // unchanged.
    K k = value_or_panic<K>(*key, "insert");
    V v = value_or_panic<V>(*value, "insert");
    auto it = this->ptr_->find(k);
    // An existing key keeps its entry and its old value is returned in a box. A null result means
    // that the key was new.
    if (it != this->ptr_->end()) {
      Box old = reflect_box(std::move(it->second));
      it->second = std::move(v);
      return old;
    }
    this->ptr_->emplace(std::move(k), std::move(v));
    return nullptr;
  }
  Box remove(const ReflectedValue& key) override {
    std::optional<K> k = from_reflect<K>(key);
    if (!k) return nullptr;
    auto it = this->ptr_->find(*k);
    if (it == this->ptr_->end()) return nullptr;
    // The value is boxed before erase destroys the entry. The result is null when the key is
    // absent or cannot be converted.
    Box old = reflect_box(std::move(it->second));
    this->ptr_->erase(it);
    return old;
  }
  ApplyResult try_apply(const ReflectedValue& other) override { return map_try_apply(*this, other); }
  ValueKind kind() const override { return ValueKind::Map; }
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override { return map_equals(*this, other); }
  void write_debug(std::string& out) const override { write_map_debug(out, *this); }
};

template <class T>
class Concrete<T, Category::Set> : public ConcreteBase<T, Set> {
  using Base = ConcreteBase<T, Set>;
  using E = typename Container<T>::Item;

 public:
  using Base::Base;
  const ReflectedValue* get(const ReflectedValue& value) const override {
    std::optional<E> e = from_reflect<E>(value);
    if (!e) return nullptr;
    auto it = this->ptr_->find(*e);
    return it == this->ptr_->end() ? nullptr : this->view(*it);
  }
  std::size_t len() const override { return this->ptr_->size(); }
  // Returns const views alone, because changing an element in place would break the set's order or
  // hashing.
  std::vector<const ReflectedValue*> iter() const override {
    this->cache().trim(this->ptr_->size());
    std::vector<const ReflectedValue*> out;
    for (const E& e : *this->ptr_) out.push_back(this->view(e));
    return out;
  }
  std::vector<Box> drain() override {
    std::vector<Box> out;
    // Set elements are const, so they are copied out before the set is cleared.
    for (const E& e : *this->ptr_) out.push_back(reflect_box(E(e)));
    this->ptr_->clear();
    return out;
  }
  // Returns true if the value was new. One that does not convert to the element type panics, while
  // get and remove treat it as absent.
  bool insert(Box value) override { return this->ptr_->insert(value_or_panic<E>(*value, "insert")).second; }
  bool remove(const ReflectedValue& value) override {
    std::optional<E> e = from_reflect<E>(value);
    // The conversion is tested first, so erase runs only with a valid element.
    return e && this->ptr_->erase(*e) > 0;
  }
  void apply(const ReflectedValue& other) override { set_apply(*this, other); }
  ApplyResult try_apply(const ReflectedValue& other) override { return set_try_apply(*this, other); }
  ValueKind kind() const override { return ValueKind::Set; }
  std::optional<std::uint64_t> hash_value() const override { return std::nullopt; }
  Equality equals_value(const ReflectedValue& other) const override { return set_equals(*this, other); }
  void write_debug(std::string& out) const override { write_set_debug(out, *this); }
};

// Shared by the three enum shapes.
template <class T>
class EnumBase : public ConcreteBase<T, Enum> {
  using Base = ConcreteBase<T, Enum>;

 public:
  using Base::Base;
  ValueKind kind() const override { return ValueKind::Enum; }
  std::optional<std::uint64_t> hash_value() const override { return enum_hash(*this); }
  Equality equals_value(const ReflectedValue& other) const override { return enum_equals(*this, other); }
  void write_debug(std::string& out) const override { write_enum_debug(out, *this); }
  std::string_view variant_name() const override {
    // Uses the subclass's variant_index directly as a position in the record, so each subclass
    // must number its variants in the order build_type_info lists them.
    return type_info_of<T>().as_enum()->variant_names[this->variant_index()];
  }
  std::optional<std::size_t> index_of(std::string_view name) const override {
    const EnumVariant& v = type_info_of<T>().as_enum()->variants[this->variant_index()];
    // Only struct variants have field names. For unit and tuple variants the result is empty, and
    // field by name is then null.
    if (const StructVariantInfo* s = v.as_struct()) return s->named.index_of(name);
    return std::nullopt;
  }
  std::optional<std::string_view> name_at(std::size_t index) const override {
    const EnumVariant& v = type_info_of<T>().as_enum()->variants[this->variant_index()];
    const StructVariantInfo* s = v.as_struct();
    if (!s || index >= s->named.field_len()) return std::nullopt;
    return s->named.field_names[index];
  }
  const ReflectedValue* field(std::string_view name) const override {
    // Turns the name into a position and leaves the access to the subclass's field_at.
    std::optional<std::size_t> i = index_of(name);
    return i ? this->field_at(*i) : nullptr;
  }
  ReflectedValue* field_mut(std::string_view name) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).field(name));
  }
  ReflectedValue* field_at_mut(std::size_t index) override {
    return const_cast<ReflectedValue*>(std::as_const(*this).field_at(index));
  }

 protected:
  quorvel_utils::Err<ApplyFailure> no_such_variant(const Enum& other) const {
    return quorvel_utils::Err(
        ApplyFailure(reflected_value::NoSuchVariant{quorvel_utils::type_path<T>(), std::string(other.variant_name())}));
  }
  // Same variant: the fields of `other` go into ours.
  ApplyResult apply_fields(const Enum& other) {
    if (this->variant_type() == VariantType::Struct) {
      for (std::size_t i = 0; i < other.field_len(); ++i) {
        std::optional<std::string_view> name = other.name_at(i);
        ReflectedValue* mine = name ? this->field_mut(*name) : nullptr;
        // A field that this variant does not have is skipped, and fields that the source lacks
        // keep their values.
        if (!mine) continue;
        ApplyResult r = mine->try_apply(*other.field_at(i));
        if (r.is_err()) return r;
      }
    } else {
      // Runs to the shorter of the two lengths: with two fields here and three in the source, the
      // first two are applied. A unit variant has no fields, so nothing happens and the apply
      // succeeds.
      for (std::size_t i = 0; i < this->field_len() && i < other.field_len(); ++i) {
        ApplyResult r = this->field_at_mut(i)->try_apply(*other.field_at(i));
        if (r.is_err()) return r;
      }
    }
    return {};
  }
};

template <class T>
class Concrete<T, Category::EnumClass> : public EnumBase<T> {
  using Base = EnumBase<T>;
  static constexpr auto values = quorvel_utils::TypePathOf<T>::reflect_values();

 public:
  using Base::Base;
  const ReflectedValue* field_at(std::size_t) const override { return nullptr; }
  std::size_t field_len() const override { return 0; }
  std::size_t variant_index() const override {
    // Searches the declared values, since enumerators need not count up from zero. If two entries
    // share a value the first is reported, and a value that was not declared panics.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] == *this->ptr_) return i;
    }
    quorvel_utils::panic(
        quorvel_utils::concat("value of `", quorvel_utils::type_path<T>(), "` has no declared variant"));
  }
  VariantType variant_type() const override { return VariantType::Unit; }
  ApplyResult try_apply(const ReflectedValue& other) override {
    if (other.kind() != ValueKind::Enum) {
      return quorvel_utils::Err(ApplyFailure(reflected_value::KindMismatch{other.kind(), ValueKind::Enum}));
    }
    const auto& o = static_cast<const Enum&>(other);
    // The variant name alone decides which value is stored; fields of the source are not looked
    // at.
    std::optional<std::size_t> idx = type_info_of<T>().as_enum()->index_of(o.variant_name());
    if (!idx) return this->no_such_variant(o);
    *this->ptr_ = values[*idx];
    return {};
  }
};

template <class T>
class Concrete<T, Category::Variant> : public EnumBase<T> {
  using Base = EnumBase<T>;
  using V = VariantOf<T>;
  static constexpr std::size_t N = std::variant_size_v<V>;
  // Const yet returns a mutable reference, which the pointer to the value allows. The const
  // accessors need it to make views that the mutable accessors can reuse.
  V& as_variant() const { return variant_of(*this->ptr_); }

 public:
  using Base::Base;
  std::size_t variant_index() const override { return as_variant().index(); }
  VariantType variant_type() const override {
    VariantType out = VariantType::Unit;
    visit_index<N>(variant_index(), [&](auto I) { out = variant_type_of(alt_shape<T, I>()); });
    return out;
  }
  std::size_t field_len() const override {
    // A unit alternative matches none of the branches below and keeps this zero.
    std::size_t out = 0;
    visit_index<N>(variant_index(), [&](auto I) {
      using A = std::variant_alternative_t<I, V>;
      constexpr AltShape shape = alt_shape<T, I>();
      if constexpr (shape == AltShape::Struct || shape == AltShape::TupleStruct) {
        out = Members<A>::size;
      } else if constexpr (shape == AltShape::Tuple) {
        out = std::tuple_size_v<A>;
      } else if constexpr (shape == AltShape::Single) {
        out = 1;
      }
    });
    return out;
  }
  const ReflectedValue* field_at(std::size_t index) const override {
    const ReflectedValue* out = nullptr;
    visit_index<N>(variant_index(), [&](auto I) {
      using A = std::variant_alternative_t<I, V>;
      constexpr AltShape shape = alt_shape<T, I>();
      A& alt = std::get<I>(as_variant());
      if constexpr (shape == AltShape::Struct || shape == AltShape::TupleStruct) {
        // The outer visit picks the alternative and the inner one its field. An index past the
        // last field runs nothing and leaves the result null.
        visit_index<Members<A>::size>(index, [&](auto F) { out = this->view(alt.*std::get<F>(Members<A>::pointers)); });
      } else if constexpr (shape == AltShape::Tuple) {
        visit_index<std::tuple_size_v<A>>(index, [&](auto F) { out = this->view(std::get<F>(alt)); });
      } else if constexpr (shape == AltShape::Single) {
        if (index == 0) out = this->view(alt);
      }
    });
    return out;
  }
  ApplyResult try_apply(const ReflectedValue& other) override {
    if (other.kind() != ValueKind::Enum) {
      return quorvel_utils::Err(ApplyFailure(reflected_value::KindMismatch{other.kind(), ValueKind::Enum}));
    }
    const auto& o = static_cast<const Enum&>(other);
    // For the same variant the fields are applied in place, so a source with some of the fields
    // updates those and keeps the rest. A different variant has nothing to keep and must supply
    // all its fields.
    if (o.variant_name() == this->variant_name()) return this->apply_fields(o);
    std::optional<std::size_t> idx = type_info_of<T>().as_enum()->index_of(o.variant_name());
    if (!idx) return this->no_such_variant(o);
    ApplyResult result;
    visit_index<N>(*idx, [&](auto I) {
      // The new alternative is complete before emplace replaces the old one, so a failed
      // conversion leaves the value as it was.
      auto alt = alternative_from<T, I>(o, o.variant_name());
      if (alt.is_err()) {
        result = quorvel_utils::Err(std::move(alt).error());
      } else {
        as_variant().template emplace<I>(std::move(alt).value());
      }
    });
    return result;
  }
};

// A tag with payloads: the variant is the tag, its one field the payload member.
template <class T>
class Concrete<T, Category::Tagged> : public EnumBase<T> {
  using Base = EnumBase<T>;
  using Path = quorvel_utils::TypePathOf<T>;

 public:
  using Base::Base;
  // Must return the position used by reflect_variant_name, which ordered the record.
  std::size_t variant_index() const override { return Path::reflect_variant_index(*this->ptr_); }
  VariantType variant_type() const override {
    VariantType out = VariantType::Unit;
    visit_payload<T>(variant_index(), [&](auto K) {
      // Follows the same name test as tagged_variant_info, so the view and the record agree.
      // Without a payload the visitor does not run and the variant stays Unit.
      out = payload_name<T, K>().empty() ? VariantType::Tuple : VariantType::Struct;
    });
    return out;
  }
  // The visitor is empty because only the return value matters here: whether this variant has a
  // payload.
  std::size_t field_len() const override { return visit_payload<T>(variant_index(), [](auto) {}) ? 1 : 0; }
  const ReflectedValue* field_at(std::size_t index) const override {
    const ReflectedValue* out = nullptr;
    if (index == 0) {
      visit_payload<T>(variant_index(), [&](auto K) { out = this->view(PayloadAt<T, K>::get(*this->ptr_)); });
    }
    return out;
  }
  ApplyResult try_apply(const ReflectedValue& other) override {
    if (other.kind() != ValueKind::Enum) {
      return quorvel_utils::Err(ApplyFailure(reflected_value::KindMismatch{other.kind(), ValueKind::Enum}));
    }
    const auto& o = static_cast<const Enum&>(other);
    if (o.variant_name() == this->variant_name()) {
      ApplyResult r = this->apply_fields(o);
      // Called even if apply_fields failed, since the payload may be partly written by then. The
      // path for another variant needs no call here because tagged_from makes it on the new value.
      if constexpr (HasReflectFixup<T>) this->ptr_->after_reflect_write();
      return r;
    }
    // Built apart from the current value, which is replaced only once the build has succeeded.
    auto built = tagged_from<T>(o);
    if (built.is_err()) return quorvel_utils::Err(std::move(built).error());
    *this->ptr_ = std::move(built).value();
    return {};
  }
};

template <class T>
class Concrete<T, Category::Optional> : public EnumBase<T> {
  using Base = EnumBase<T>;
  using E = typename Container<T>::Item;

 public:
  using Base::Base;
  // The same numbering as the record: None is 0 and Some is 1.
  std::size_t variant_index() const override { return this->ptr_->has_value() ? 1 : 0; }
  VariantType variant_type() const override { return this->ptr_->has_value() ? VariantType::Tuple : VariantType::Unit; }
  std::size_t field_len() const override { return this->ptr_->has_value() ? 1 : 0; }
  const ReflectedValue* field_at(std::size_t index) const override {
    return this->ptr_->has_value() && index == 0 ? this->view(**this->ptr_) : nullptr;
  }
  ApplyResult try_apply(const ReflectedValue& other) override {
    if (other.kind() != ValueKind::Enum) {
      return quorvel_utils::Err(ApplyFailure(reflected_value::KindMismatch{other.kind(), ValueKind::Enum}));
    }
    const auto& o = static_cast<const Enum&>(other);
    // Covers None onto None, which has no fields and changes nothing, and Some onto Some, which
    // applies into the value already held.
    if (o.variant_name() == this->variant_name()) return this->apply_fields(o);
    if (o.variant_name() == "None") {
      this->ptr_->reset();
      return {};
    }
    // Past this test the source is Some and this optional is empty, because Some onto Some
    // returned above. The inner value must therefore be built in full.
    if (o.variant_name() != "Some") return this->no_such_variant(o);
    const ReflectedValue* field = o.field_at(0);
    if (!field) return quorvel_utils::Err(ApplyFailure(reflected_value::MissingVariantField{"Some", "0"}));
    std::optional<E> inner = from_reflect<E>(*field);
    if (!inner) {
      return quorvel_utils::Err(
          ApplyFailure(reflected_value::TypeMismatch{field->type_path(), quorvel_utils::type_path<E>()}));
    }
    // Reached only after the conversion succeeded, so a failure leaves the optional empty.
    this->ptr_->emplace(std::move(*inner));
    return {};
  }
};

// A Concrete view whose value lives inside the same object, so the box owns both and the pointer
// in the base stays valid as long as the box.
template <class T>
class Owned final : public Concrete<T> {
 public:
  // The base is constructed before value_, so it is given an address that holds no value yet. That
  // works because the base constructor stores the pointer without reading through it, and must go
  // on doing so.
  explicit Owned(T value) : Concrete<T>(&value_), value_(std::move(value)) {}

 private:
  T value_;
};

}  // namespace detail

// An owned reflected value holding `value`.
// g++ 12 reports the moved-from parameter of a variant holding texts as maybe uninitialised
// when it is destroyed (a known false positive of that release).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
Box reflect_box(T value) {
  // The parameter is taken by value, so an lvalue argument is copied and an rvalue is moved into
  // the box.
  return std::make_unique<detail::Owned<T>>(std::move(value));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A reflected view of the value at `address`, which must outlive the view.
template <class T>
Box reflect_view(T* address) {
  return std::make_unique<detail::Concrete<T>>(address);
}

// ---- registration ----

// Type data every registered type carries.
template <class T>
ReflectFromPtr from_ptr_data() {
  ReflectFromPtr data{type_id<T>(), [](void* address) { return reflect_view(static_cast<T*>(address)); }};
  if constexpr (std::is_copy_constructible_v<T>) {
    // Constructs in place and does not assign, so `out` must be storage of the right size and
    // alignment for T that holds no live object. The function is set only for types that can be
    // copied.
    data.copy_construct = [](void* out, const void* source) { ::new (out) T(*static_cast<const T*>(source)); };
  }
  return data;
}

// Wraps from_reflect for callers that know the type only at run time; a failed conversion becomes
// a null box.
template <class T>
ReflectFromReflect from_reflect_data() {
  return ReflectFromReflect{[](const ReflectedValue& value) -> Box {
    std::optional<T> v = from_reflect<T>(value);
    return v ? reflect_box(std::move(*v)) : nullptr;
  }};
}

template <class T>
ReflectSerialize serialize_data() {
  return ReflectSerialize{[](const ReflectedValue& value) {
    // A value that is already a T is borrowed, so it must outlive the result. Otherwise a
    // converted copy is made and the Serializable owns it. A value that does not convert panics,
    // since this function has no failure result.
    if (value.try_as_concrete<T>()) return Serializable{&value, nullptr};
    std::optional<T> v = from_reflect<T>(value);
    if (!v) {
      quorvel_utils::panic(quorvel_utils::concat("FromReflect::from_reflect failed when called on type `",
                                                 quorvel_utils::type_path<T>(),
                                                 "` with this value: ", value.debug_format()));
    }
    return Serializable{nullptr, reflect_box(std::move(*v))};
  }};
}

template <class T>
ReflectDefault default_data() {
  return ReflectDefault{[] { return reflect_box(T{}); }};
}

namespace detail {
template <class... Ts>
void register_all(TypeRegistry& registry, std::tuple<Ts...>*) {
  (registry.register_type<Ts>(), ...);
}
// Registers the types of the fields an alternative is spread into. The alternative's own type is
// registered only in the Single case, where it is the field; a unit alternative adds nothing.
template <class T, std::size_t I>
void register_alternative(TypeRegistry& registry) {
  using A = AlternativeOf<T, I>;
  constexpr AltShape shape = alt_shape<T, I>();
  if constexpr (shape == AltShape::Struct || shape == AltShape::TupleStruct) {
    [&]<std::size_t... F>(std::index_sequence<F...>) {
      (registry.register_type<typename Members<A>::template Type<F>>(), ...);
    }
    (std::make_index_sequence<Members<A>::size>{});
  } else if constexpr (shape == AltShape::Tuple) {
    register_all(registry, static_cast<A*>(nullptr));
  } else if constexpr (shape == AltShape::Single) {
    registry.register_type<A>();
  }
}
}  // namespace detail

// The types a registration of T refers to: its field, element, key and value types, in
// declaration order.
template <class T>
void register_dependencies(TypeRegistry& registry) {
  constexpr Category c = category<T>();
  // The branches mirror build_type_info, so the field types named by a record get registered.
  // Opaque types and plain enums match no branch and bring no further types.
  if constexpr (c == Category::Struct || c == Category::TupleStruct) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (registry.register_type<typename Members<T>::template Type<I>>(), ...);
    }
    (std::make_index_sequence<Members<T>::size>{});
  } else if constexpr (c == Category::Tuple) {
    if constexpr (requires { typename T::first_type; }) {
      registry.register_type<typename T::first_type>();
      registry.register_type<typename T::second_type>();
    } else {
      detail::register_all(registry, static_cast<T*>(nullptr));
    }
  } else if constexpr (c == Category::List || c == Category::Array || c == Category::Set || c == Category::Optional) {
    registry.register_type<typename detail::Container<T>::Item>();
  } else if constexpr (c == Category::Map) {
    registry.register_type<typename detail::Container<T>::Key>();
    registry.register_type<typename detail::Container<T>::Value>();
  } else if constexpr (c == Category::Variant) {
    using V = VariantOf<T>;
    [&]<std::size_t... I>(std::index_sequence<I...>) { (detail::register_alternative<T, I>(registry), ...); }
    (std::make_index_sequence<std::variant_size_v<V>>{});
  } else if constexpr (c == Category::Tagged) {
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      (registry.register_type<PayloadField<T, K>>(), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<PayloadsOf<T>>>{});
  }
}

// Further type data a type brings when registered; specialise `TypeDataOf<T>::add` for a
// type of your own.
template <class T>
struct TypeDataOf {
  static void add(TypeRegistration& registration);
};

// Opaque values serialise as themselves (the instant has no serialisable form) and carry
// their default value.
template <class T>
void TypeDataOf<T>::add(TypeRegistration& registration) {
  // Gives types declared to build from their default a default entry whatever their category; the
  // opaque branch below adds one for default-constructible opaque types.
  if constexpr (quorvel_utils::ReflectFromDefault<T>::value) registration.insert(default_data<T>());
  if constexpr (category<T>() == Category::Opaque) {
    if constexpr (!std::is_same_v<T, quorvel_utils::Instant> && std::is_copy_constructible_v<T>) {
      registration.insert(serialize_data<T>());
    }
    if constexpr (std::is_default_constructible_v<T>) registration.insert(default_data<T>());
    // The lookup gives null for a type without a built-in reader, and the registration then
    // carries no deserialiser.
    if (const ReflectDeserialize* read = serde::de::builtin_deserialize(type_id<T>())) registration.insert(*read);
  }
}

}  // namespace quorvel_reflect::reflect

namespace quorvel_reflect {

namespace reflect {
// T's registration alone: its type information and type data, none of its field types.
template <class T>
TypeRegistration registration_of() {
  TypeRegistration registration(type_info_of<T>());
  registration.insert(from_ptr_data<T>());
  registration.insert(from_reflect_data<T>());
  // Comes after the two standard entries, so a specialisation of add receives a registration that
  // already holds them.
  TypeDataOf<T>::add(registration);
  return registration;
}
}  // namespace reflect

template <class T>
void type_registry::TypeRegistry::register_type() {
  // Ends the recursion and keeps an existing registration, including data added to it later, when
  // the type is named again.
  if (contains(type_id<T>())) return;
  // Must come before the dependencies. For a Node with a std::vector<Node> member, Node is added
  // first, then the vector, whose element Node is found by contains and stops there. In the
  // opposite order this would recurse without end.
  add_registration(reflect::registration_of<T>());
  reflect::register_dependencies<T>(*this);
}

// For callers that hold only a forward declaration of the registry (quorvel_reflect/fwd.hpp).
template <class T>
void register_type_into(TypeRegistry& registry) {
  registry.register_type<T>();
}

template <class T, class D>
void type_registry::TypeRegistry::register_type_data(D data) {
  // Makes sure that an entry exists, so get_mut has one to return. For a type already registered
  // this changes nothing and the data goes into its current entry.
  register_type<T>();
  get_mut(type_id<T>())->insert(std::move(data));
}

template <class V>
requires(!std::is_convertible_v<V, Box>) void struct_trait::DynamicStruct::insert(std::string_view name, V&& value) {
  // reflect_box takes its argument by value, so arrays decay: a string literal arrives as a const
  // char pointer. Pass a std::string to store text.
  insert(name, reflect::reflect_box(std::forward<V>(value)));
}

using reflect::from_reflect;
using reflect::reflect_box;
using reflect::reflect_view;
using reflect::registration_of;
using reflect::type_info_of;

}  // namespace quorvel_reflect
