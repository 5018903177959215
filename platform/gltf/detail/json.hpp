#pragma once
// A small JSON reader that keeps, for every value, the byte span it was written in, so that
// members the reader does not model can be handed on as the exact text of the document.
// Values live in one flat array linked by sibling indices; strings without escapes point into
// the source text, which must outlive the tree.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace gltf::detail {

enum class JsonKind : unsigned char { Null, Bool, Number, String, Array, Object };

inline constexpr std::uint32_t kNoNode = 0xffffffffu;

struct JsonNode {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  bool integral = false;     // written without fraction or exponent and fits in int64
  std::int64_t integer = 0;  // valid when integral
  double number = 0.0;
  std::string_view text;    // decoded string value, or the key of an object member
  std::string_view key;     // for object members
  std::uint32_t begin = 0;  // byte span in the source text
  std::uint32_t end = 0;
  std::uint32_t first = kNoNode;  // first child (array element or object member)
  std::uint32_t next = kNoNode;   // next sibling
  std::uint32_t count = 0;        // number of children
};

struct JsonError {
  std::uint32_t offset = 0;
  std::string message;
};

class JsonTree {
 public:
  // Parses `source` (kept by reference). Returns false and fills `error` on malformed input.
  bool parse(std::string_view source, JsonError& error);

  const JsonNode& node(std::uint32_t i) const { return nodes_[i]; }
  std::uint32_t root() const { return 0; }
  std::string_view source() const { return source_; }
  std::string_view raw(std::uint32_t i) const {
    return source_.substr(nodes_[i].begin, nodes_[i].end - nodes_[i].begin);
  }
  // The member named `key` of an object node, or kNoNode.
  std::uint32_t member(std::uint32_t object, std::string_view key) const;

 private:
  friend struct JsonParser;
  std::string_view source_;
  std::vector<JsonNode> nodes_;
  std::deque<std::string> decoded_;
};

}  // namespace gltf::detail
