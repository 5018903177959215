#pragma once
// The set of render layers an entity belongs to, or a view renders.
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "quorvel_utils/type_path.hpp"

namespace quorvel_render::view::visibility::render_layers {

// A list of 64-bit words that keeps one word inline and moves to the heap beyond that. It
// offers the vector operations reflection edits a list through.
class LayerWords {
 public:
  using value_type = std::uint64_t;
  using iterator = std::uint64_t*;
  using const_iterator = const std::uint64_t*;

  LayerWords() = default;
  explicit LayerWords(std::vector<std::uint64_t> words);
  LayerWords(const LayerWords& o);
  LayerWords& operator=(const LayerWords& o);
  LayerWords(LayerWords&&) noexcept = default;
  LayerWords& operator=(LayerWords&&) noexcept = default;

  std::size_t size() const { return heap_ ? heap_->size() : inline_count_; }
  bool empty() const { return size() == 0; }
  std::uint64_t* data() { return heap_ ? heap_->data() : &inline_word_; }
  const std::uint64_t* data() const { return heap_ ? heap_->data() : &inline_word_; }
  std::uint64_t* begin() { return data(); }
  std::uint64_t* end() { return data() + size(); }
  const std::uint64_t* begin() const { return data(); }
  const std::uint64_t* end() const { return data() + size(); }
  std::uint64_t& operator[](std::size_t i) { return data()[i]; }
  const std::uint64_t& operator[](std::size_t i) const { return data()[i]; }
  std::uint64_t& back() { return data()[size() - 1]; }

  void push_back(std::uint64_t word);
  void pop_back();
  void clear();
  std::uint64_t* insert(const std::uint64_t* at, std::uint64_t word);
  std::uint64_t* erase(const std::uint64_t* at);

 private:
  std::vector<std::uint64_t>& spill();

  std::uint64_t inline_word_ = 0;
  std::uint8_t inline_count_ = 0;
  std::unique_ptr<std::vector<std::uint64_t>> heap_;
};

// Layer L is bit (L mod 64) of word (L div 64).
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

  std::size_t word_count() const { return words_.size(); }
  const std::uint64_t* words() const { return words_.data(); }
  std::vector<std::uint64_t> words_vec() const { return {words_.begin(), words_.end()}; }

  // True when some layer is in both; the very same stored set always intersects itself.
  bool intersects(const RenderLayers& other) const;
  std::vector<Layer> iter() const;
  std::string debug_format() const;

  friend bool operator==(const RenderLayers& a, const RenderLayers& b);

 private:
  friend struct quorvel_utils::TypePathOf<RenderLayers>;
  LayerWords words_{std::vector<std::uint64_t>{1}};
};

}  // namespace quorvel_render::view::visibility::render_layers

// The words reflect as a list of u64 (quorvel_render/view/visibility/render_layers_reflect.hpp).
QUORVEL_TYPE(quorvel_render::view::visibility::render_layers::LayerWords);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_render::view::visibility::render_layers::RenderLayers, words_);
QUORVEL_REFLECT_DEFAULT(quorvel_render::view::visibility::render_layers::RenderLayers);

namespace quorvel_render::view::visibility {
using render_layers::RenderLayers;
}  // namespace quorvel_render::view::visibility
