/*
 * Blanks out comments line by line with a small state machine for code, nested block comments and
 * quoted text. `Lines` cuts the text, the search functions find the next marker that matters in
 * the current state, and `CommentStripIter` copies or blanks the stretch before it. State and
 * nesting depth carry over from line to line, so an unstripped text has to be read in order from
 * its start. `strip_comments` runs this once and yields a copy that a later iterator can read
 * without searching again.
 */
#include "kestrin/compose/comment_strip_iter.hpp"

namespace kestrin::compose::comment_strip_iter {
namespace {

enum class Marker { None, LineComment, BlockStart, BlockEnd, Quote };

struct Found {
  Marker marker = Marker::None;
  size_t start = 0;
  size_t end = 0;
};

// The leftmost marker of the state's set in `line` from `p` on.
Found search_code(std::string_view line, size_t p) {
  for (size_t i = p; i < line.size(); ++i) {
    if (line[i] == '"') return {Marker::Quote, i, i + 1};
    if (line[i] == '/' && i + 1 < line.size()) {
      if (line[i + 1] == '/') return {Marker::LineComment, i, i + 2};
      if (line[i + 1] == '*') return {Marker::BlockStart, i, i + 2};
    }
  }
  return {};
}

// Quotes and `//` mean nothing inside a block comment, so only its two markers are looked for.
Found search_block(std::string_view line, size_t p) {
  for (size_t i = p; i + 1 < line.size(); ++i) {
    if (line[i] == '/' && line[i + 1] == '*') return {Marker::BlockStart, i, i + 2};
    if (line[i] == '*' && line[i + 1] == '/') return {Marker::BlockEnd, i, i + 2};
  }
  return {};
}

Found search_quoted(std::string_view line, size_t p) {
  const size_t i = line.find('"', p);
  if (i == std::string_view::npos) return {};
  return {Marker::Quote, i, i + 1};
}

}  // namespace

std::optional<std::string_view> Lines::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  const size_t lf = text_.find('\n', pos_);
  std::string_view line;
  if (lf == std::string_view::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
    return line;
  }
  line = text_.substr(pos_, lf - pos_);
  pos_ = lf + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<std::string_view> CommentStripIter::next() {
  std::optional<std::string_view> next_line = lines_.next();
  if (!next_line) return std::nullopt;
  const std::string_view line = *next_line;
  if (prestripped_) {
    // The copy keeps every line end, so a line sits at the same place in both texts.
    raw_ = raw_text_.substr(static_cast<size_t>(line.data() - stripped_text_.data()), line.size());
    // An unchanged line is returned as a view of the source text, not of the copy.
    return line == raw_ ? raw_ : line;
  }
  raw_ = line;
  if (state_ == State::Code && search_code(line, 0).marker == Marker::None) return line;

  buffer_.clear();
  buffer_.reserve(line.size());
  size_t p = 0;
  while (true) {
    const Found f = state_ == State::Code           ? search_code(line, p)
                    : state_ == State::BlockComment ? search_block(line, p)
                                                    : search_quoted(line, p);
    const size_t upto = f.marker == Marker::None ? line.size() : f.start;
    if (state_ == State::BlockComment) {
      // Blanks are counted in bytes, so a two-byte character becomes two blanks and columns stay
      // equal.
      buffer_.append(upto - p, ' ');
    } else {
      buffer_.append(line.substr(p, upto - p));
    }
    // The state is left as it is, so an open block comment or string goes on in the next line.
    if (f.marker == Marker::None) break;
    switch (f.marker) {
      // The rest of the line is blanked and the state stays `Code`, because a line comment ends
      // with its line.
      case Marker::LineComment: buffer_.append(line.size() - f.start, ' '); return std::string_view(buffer_);
      case Marker::BlockStart:
        if (state_ == State::Code) {
          state_ = State::BlockComment;
          depth_ = 1;
        } else {
          ++depth_;
        }
        buffer_.append(2, ' ');
        break;
      case Marker::BlockEnd:
        if (--depth_ == 0) state_ = State::Code;
        buffer_.append(2, ' ');
        break;
      case Marker::Quote:
        state_ = state_ == State::Code ? State::Quoted : State::Code;
        buffer_.push_back('"');
        break;
      case Marker::None: break;
    }
    p = f.end;
  }
  return std::string_view(buffer_);
}

std::string strip_comments(std::string_view text) {
  // Each stripped line replaces as many bytes as it has, so offsets taken from `text` stay valid
  // in `out`.
  std::string out(text);
  CommentStripIter lines(text);
  while (std::optional<std::string_view> line = lines.next())
    out.replace(static_cast<size_t>(lines.raw().data() - text.data()), line->size(), *line);
  return out;
}

}  // namespace kestrin::compose::comment_strip_iter
