/*
 * Stores a set of layer numbers as bits in 64-bit words and does the set arithmetic on them. The
 * edits `with` and `without` leave the receiver alone: they copy its words into a plain vector,
 * change one bit and build a new set through `from_words`. The word list beneath keeps up to one
 * word inside the object and moves to a heap vector for more, so its own edits first settle which
 * of the two forms holds the data.
 */
#include "quorvel_render/view/visibility/render_layers.hpp"

#include <algorithm>

#include "quorvel_utils/format.hpp"

namespace quorvel_render::view::visibility::render_layers {

LayerWords::LayerWords(std::vector<std::uint64_t> words) {
  if (words.size() <= 1) {
    inline_count_ = std::uint8_t(words.size());
    inline_word_ = words.empty() ? 0 : words[0];
  } else {
    heap_ = std::make_unique<std::vector<std::uint64_t>>(std::move(words));
  }
}

LayerWords::LayerWords(const LayerWords& o)
    : inline_word_(o.inline_word_),
      inline_count_(o.inline_count_),
      heap_(o.heap_ ? std::make_unique<std::vector<std::uint64_t>>(*o.heap_) : nullptr) {}

LayerWords& LayerWords::operator=(const LayerWords& o) {
  if (this != &o) *this = LayerWords(o);
  return *this;
}

// Once moved, the words stay on the heap even if erasing leaves one or none; `clear` is what
// returns to the inline form. The copy must come before the inline count is zeroed, because
// `end()` is computed from it.
std::vector<std::uint64_t>& LayerWords::spill() {
  if (!heap_) {
    heap_ = std::make_unique<std::vector<std::uint64_t>>(begin(), end());
    inline_count_ = 0;
    inline_word_ = 0;
  }
  return *heap_;
}

void LayerWords::push_back(std::uint64_t word) {
  if (!heap_ && inline_count_ == 0) {
    inline_word_ = word;
    inline_count_ = 1;
    return;
  }
  spill().push_back(word);
}

void LayerWords::pop_back() {
  if (heap_) {
    heap_->pop_back();
  } else if (inline_count_ > 0) {
    inline_count_ = 0;
  }
}

void LayerWords::clear() {
  heap_.reset();
  inline_count_ = 0;
  inline_word_ = 0;
}

std::uint64_t* LayerWords::insert(const std::uint64_t* at, std::uint64_t word) {
  // The position is turned into an index first: `spill` may move the words to the heap, after
  // which `at` would still point at the inline word.
  const std::ptrdiff_t index = at - data();
  std::vector<std::uint64_t>& words = spill();
  return &*words.insert(words.begin() + index, word);
}

std::uint64_t* LayerWords::erase(const std::uint64_t* at) {
  const std::ptrdiff_t index = at - data();
  std::vector<std::uint64_t>& words = spill();
  return words.data() + (words.erase(words.begin() + index) - words.begin());
}

RenderLayers RenderLayers::from_words(std::vector<std::uint64_t> words) {
  RenderLayers out;
  out.words_ = LayerWords(std::move(words));
  return out;
}

RenderLayers RenderLayers::layer(Layer n) { return none().with(n); }

RenderLayers RenderLayers::from_layers(std::initializer_list<Layer> layers) {
  RenderLayers out = none();
  for (Layer l : layers) out = out.with(l);
  return out;
}

const RenderLayers& RenderLayers::shared_default() {
  static const RenderLayers value;
  return value;
}

RenderLayers RenderLayers::with(Layer n) const {
  std::vector<std::uint64_t> w = words_vec();
  // Layer 70 gives word 1 and bit 6, so a one-word set grows to two words before the bit is set.
  const std::size_t word = n / 64;
  if (w.size() <= word) w.resize(word + 1, 0);
  w[word] |= std::uint64_t(1) << (n % 64);
  return from_words(std::move(w));
}

RenderLayers RenderLayers::without(Layer n) const {
  std::vector<std::uint64_t> w = words_vec();
  const std::size_t word = n / 64;
  if (word < w.size()) w[word] &= ~(std::uint64_t(1) << (n % 64));
  return from_words(std::move(w));
}

bool RenderLayers::intersects(const RenderLayers& other) const {
  if (words() == other.words()) return true;
  const std::size_t n = std::min(word_count(), other.word_count());
  const std::uint64_t* a = words();
  const std::uint64_t* b = other.words();
  for (std::size_t i = 0; i < n; ++i) {
    if ((a[i] & b[i]) != 0) return true;
  }
  return false;
}

std::vector<RenderLayers::Layer> RenderLayers::iter() const {
  std::vector<Layer> out;
  const std::uint64_t* w = words();
  for (std::size_t i = 0; i < word_count(); ++i) {
    // `bits & (bits - 1)` clears the lowest set bit, so layers come out in ascending order. Bit 3
    // of word 1 yields 64 + 3 = 67.
    for (std::uint64_t bits = w[i]; bits != 0; bits &= bits - 1) {
      out.push_back(i * 64 + Layer(__builtin_ctzll(bits)));
    }
  }
  return out;
}

std::string RenderLayers::debug_format() const {
  quorvel_utils::DebugTuple tuple("RenderLayers");
  tuple.field(quorvel_utils::debug_text(iter()));
  return tuple.finish();
}

bool operator==(const RenderLayers& a, const RenderLayers& b) {
  // The stored word count is part of equality, and `std::equal` relies on both sides having the
  // same length.
  if (a.word_count() != b.word_count()) return false;
  return std::equal(a.words(), a.words() + a.word_count(), b.words());
}

}  // namespace quorvel_render::view::visibility::render_layers
