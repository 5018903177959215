#pragma once
// The set of render layers an entity belongs to, or a view renders.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::view::visibility::render_layers {

// Layer L is bit (L mod 64) of word (L div 64). One word lives inline; larger sets keep
// their words on the heap.
class RenderLayers {
 public:
  using Layer = std::size_t;

  RenderLayers() = default;  // layer 0 only
  static RenderLayers layer(Layer n);
  static RenderLayers none() { return from_words({}); }
  static RenderLayers from_layers(std::initializer_list<Layer> layers);
  static RenderLayers from_words(std::vector<std::uint64_t> words);
  // The one value every entity and view without the component stands for.
  static const RenderLayers& shared_default();

  RenderLayers with(Layer n) const;
  RenderLayers without(Layer n) const;

  std::size_t word_count() const { return heap_ ? heap_->size() : inline_count_; }
  const std::uint64_t* words() const { return heap_ ? heap_->data() : &inline_word_; }
  std::vector<std::uint64_t> words_vec() const { return {words(), words() + word_count()}; }

  // True when some layer is in both; the very same stored set always intersects itself.
  bool intersects(const RenderLayers& other) const;
  std::vector<Layer> iter() const;
  std::string debug_format() const;

  friend bool operator==(const RenderLayers& a, const RenderLayers& b);

 private:
  std::uint64_t inline_word_ = 1;
  std::uint8_t inline_count_ = 1;
  std::unique_ptr<std::vector<std::uint64_t>> heap_;

 public:
  RenderLayers(const RenderLayers& o);
  RenderLayers& operator=(const RenderLayers& o);
  RenderLayers(RenderLayers&&) noexcept = default;
  RenderLayers& operator=(RenderLayers&&) noexcept = default;
};

}  // namespace quorvel_render::view::visibility::render_layers

QUORVEL_TYPE(quorvel_render::view::visibility::render_layers::RenderLayers);

namespace quorvel_render::view::visibility {
using render_layers::RenderLayers;
}  // namespace quorvel_render::view::visibility
