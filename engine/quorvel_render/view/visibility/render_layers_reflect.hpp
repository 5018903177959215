#pragma once
// What reflection needs of `RenderLayers` beyond its declaration: its words form a list. Include
// this, not quorvel_reflect/reflect.hpp alone, wherever `RenderLayers` is reflected or registered.
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/view/visibility/render_layers.hpp"

template <>
struct quorvel_reflect::reflect::detail::Container<quorvel_render::view::visibility::render_layers::LayerWords> {
  static constexpr Category category = Category::List;
  using Item = std::uint64_t;
};
