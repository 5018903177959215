#pragma once
// Lines of a shader text, and the same lines with their comments overwritten by spaces (each
// stripped line has the byte length of its source line).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::compose::comment_strip_iter {

// Lines cut at LF; neither the LF nor a CR right before it belongs to a line. A last piece
// after the final LF counts only when it is not empty.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next();
  void seek(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

class CommentStripIter {
 public:
  explicit CommentStripIter(std::string_view text) : lines_(text) {}
  // Over a text and its `strip_comments` copy: the lines are read from the copy, not stripped
  // again.
  CommentStripIter(std::string_view text, std::string_view stripped)
      : lines_(stripped), raw_text_(text), stripped_text_(stripped), prestripped_(true) {}

  // The next stripped line; valid until the following call. Lines that touch no comment and
  // no string are the source line itself.
  std::optional<std::string_view> next();
  // The source line of the last stripped line returned.
  std::string_view raw() const { return raw_; }
  // Over a text and its copy only: the next line starts at `pos`, the start of a line.
  void seek(size_t pos) { lines_.seek(pos); }

 private:
  enum class State { Code, BlockComment, Quoted };
  Lines lines_;
  std::string_view raw_text_, stripped_text_;
  bool prestripped_ = false;
  State state_ = State::Code;
  size_t depth_ = 0;
  std::string buffer_;
  std::string_view raw_;
};

// The text with every line stripped in place: same length, line ends untouched.
std::string strip_comments(std::string_view text);

}  // namespace kestrin::compose::comment_strip_iter
