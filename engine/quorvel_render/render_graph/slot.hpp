#pragma once
// Typed values that flow along slot edges between render-graph nodes.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_render::render_graph::slot {

using quorvel_ecs::Entity;

enum class SlotType : std::uint8_t { Buffer, TextureView, Sampler, Entity };
// "Buffer", "TextureView", "Sampler", "Entity"
std::string to_string(SlotType type);

class SlotValue {
 public:
  using Value = std::variant<render_resource::Buffer, render_resource::TextureView, render_resource::Sampler, Entity>;
  SlotValue(render_resource::Buffer v) : value_(std::move(v)) {}       // NOLINT
  SlotValue(render_resource::TextureView v) : value_(std::move(v)) {}  // NOLINT
  SlotValue(render_resource::Sampler v) : value_(std::move(v)) {}      // NOLINT
  SlotValue(Entity v) : value_(v) {}                                   // NOLINT
  SlotType slot_type() const { return static_cast<SlotType>(value_.index()); }
  const Value& value() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }

 private:
  Value value_;
};

struct SlotInfo {
  std::string name;
  SlotType slot_type = SlotType::Buffer;
};

// A slot by position or by name.
struct SlotLabel {
  std::variant<std::size_t, std::string> value;
  static SlotLabel index(std::size_t i) { return SlotLabel{i}; }
  static SlotLabel name(std::string n) { return SlotLabel{std::move(n)}; }
  // "Index(2)" / "Name(\"view\")"
  std::string debug_format() const;
  bool operator==(const SlotLabel&) const = default;
};

// The position of the slot a label names, or nothing.
std::optional<std::size_t> find_slot(const std::vector<SlotInfo>& slots, const SlotLabel& label);

}  // namespace quorvel_render::render_graph::slot

namespace quorvel_render::render_graph {
using slot::SlotInfo;
using slot::SlotLabel;
using slot::SlotType;
using slot::SlotValue;
}  // namespace quorvel_render::render_graph
