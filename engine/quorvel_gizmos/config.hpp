#pragma once
// Per-group line configuration and the store that keeps one entry per registered group.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quorvel_reflect/type_info.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_gizmos::config {

using quorvel_reflect::type_info::TypeId;

enum class GizmoLineStyle : std::uint8_t { Solid = 0, Dotted = 1 };

// `Round` carries the number of triangles drawn per joint.
struct GizmoLineJoint {
  enum class Kind : std::uint8_t { None = 0, Miter = 1, Round = 2, Bevel = 3 };
  Kind kind = Kind::None;
  std::uint32_t resolution = 0;

  static GizmoLineJoint none() { return {}; }
  static GizmoLineJoint miter() { return {Kind::Miter, 0}; }
  static GizmoLineJoint round(std::uint32_t resolution) { return {Kind::Round, resolution}; }
  static GizmoLineJoint bevel() { return {Kind::Bevel, 0}; }
  // The most triangles a rounded joint is drawn with: finer fans are no longer seen (under a
  // pixel of arc for lines up to 650 pixels wide) and only cost vertices, and three times a
  // larger count would wrap the draw's 32-bit vertex count.
  static constexpr std::uint32_t MAX_ROUND_RESOLUTION = 1024;
  // As drawn: a `Round` resolution above the maximum is the maximum.
  GizmoLineJoint drawn() const {
    return kind == Kind::Round && resolution > MAX_ROUND_RESOLUTION ? round(MAX_ROUND_RESOLUTION) : *this;
  }
  // Only `Round` has a resolution; the others compare by kind alone.
  bool operator==(const GizmoLineJoint& o) const {
    return kind == o.kind && (kind != Kind::Round || resolution == o.resolution);
  }
};

struct GizmoConfig {
  bool enabled = true;
  float line_width = 2.0f;
  bool line_perspective = false;
  GizmoLineStyle line_style = GizmoLineStyle::Solid;
  float depth_bias = 0.0f;
  quorvel_render::view::visibility::render_layers::RenderLayers render_layers{};
  GizmoLineJoint line_joints{};
};

// A group type: default-constructible, copyable, with a declared type path.
template <class G>
concept GizmoConfigGroup = std::default_initializable<G> && std::copy_constructible<G> && requires {
  quorvel_utils::type_path<G>();
};

struct DefaultGizmoConfigGroup {
  bool operator==(const DefaultGizmoConfigGroup&) const = default;
};

class GizmoConfigStore {
 public:
  struct Entry {
    GizmoConfig config;
    std::any group;  // always a value of the key's type
  };

  template <GizmoConfigGroup G>
  void register_group() {
    store_.insert_or_assign(quorvel_reflect::type_info::type_id<G>(), Entry{GizmoConfig{}, std::any(G{})});
  }

  template <GizmoConfigGroup G>
  std::pair<const GizmoConfig&, const G&> config_of() const {
    const Entry* e = find(quorvel_reflect::type_info::type_id<G>());
    if (!e) panic_missing(quorvel_utils::type_path<G>());
    const G* g = std::any_cast<G>(&e->group);
    if (!g) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
    return {e->config, *g};
  }
  template <GizmoConfigGroup G>
  std::pair<GizmoConfig&, G&> config_mut() {
    Entry* e = find_mut(quorvel_reflect::type_info::type_id<G>());
    if (!e) panic_missing(quorvel_utils::type_path<G>());
    G* g = std::any_cast<G>(&e->group);
    if (!g) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
    return {e->config, *g};
  }

  const Entry* config_by_type_id(TypeId id) const { return find(id); }
  std::size_t size() const { return store_.size(); }

 private:
  const Entry* find(TypeId id) const {
    auto it = store_.find(id);
    return it == store_.end() ? nullptr : &it->second;
  }
  Entry* find_mut(TypeId id) {
    auto it = store_.find(id);
    return it == store_.end() ? nullptr : &it->second;
  }
  [[noreturn]] static void panic_missing(const std::string& group_path);

  std::unordered_map<TypeId, Entry, quorvel_reflect::type_info::TypeIdHash> store_;
};

}  // namespace quorvel_gizmos::config

QUORVEL_REFLECT_ENUM(quorvel_gizmos::config::GizmoLineStyle, Solid, Dotted);
// `Round` carries its resolution as one unnamed field; the other variants carry nothing.
template <>
struct quorvel_utils::TypePathOf<quorvel_gizmos::config::GizmoLineJoint> {
  using T = quorvel_gizmos::config::GizmoLineJoint;
  static std::string make() { return "quorvel_gizmos::config::GizmoLineJoint"; }
  static constexpr std::size_t reflect_variant_count = 4;
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"None", "Miter", "Round", "Bevel"};
    return names[i];
  }
  static std::size_t reflect_variant_index(const T& v) { return std::size_t(v.kind); }
  static T reflect_make_variant(std::size_t i) { return T{T::Kind(i), 0}; }
  static std::uint32_t& resolution(T& v) { return v.resolution; }
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<2, &resolution>{}}; }
};
QUORVEL_REFLECT(quorvel_gizmos::config::GizmoConfig, enabled, line_width, line_perspective, line_style, depth_bias,
                render_layers, line_joints);
QUORVEL_REFLECT_DEFAULT(quorvel_gizmos::config::GizmoConfig);
QUORVEL_REFLECT(quorvel_gizmos::config::DefaultGizmoConfigGroup);
QUORVEL_REFLECT_DEFAULT(quorvel_gizmos::config::DefaultGizmoConfigGroup);
// The map stays out of reflection: a store made from a reflected value is empty.
QUORVEL_REFLECT(quorvel_gizmos::config::GizmoConfigStore);
QUORVEL_REFLECT_DEFAULT(quorvel_gizmos::config::GizmoConfigStore);
