#pragma once
// Set and table forms beside quorvel_utils' record, tuple and list forms.
#include <string>
#include <string_view>

namespace quorvel_reflect::detail {

std::string indent_nested(std::string_view text);

// "{a, b}" or "{k: v, ...}"; the alternate form puts each entry on its own line.
class DebugBraces {
 public:
  explicit DebugBraces(bool alternate = false) : alternate_(alternate) {}
  DebugBraces& entry(std::string_view text);
  DebugBraces& entry(std::string_view key, std::string_view value);
  std::string finish();

 private:
  void open_entry();
  std::string out_ = "{";
  bool alternate_;
  bool any_ = false;
};

}  // namespace quorvel_reflect::detail
