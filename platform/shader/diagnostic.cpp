/*
 * Lays out a diagnostic as terminal text: a severity line, the location of the first label, the
 * source lines the labels touch with marks beneath them, then the notes. Labels arrive as byte
 * ranges; render splits the source into lines, turns the ranges into line numbers and display
 * columns, picks the lines to show and writes them through a small styling writer that drops
 * escape codes when colour is off. A range outside the source ends the work with an error before
 * any text is built. Two converters bring parse and validation errors into the same form.
 */
#include "shader/diagnostic.hpp"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "quorvel_utils/format.hpp"
#include "shader/valid/validator.hpp"
#include "shader/wgsl/parse.hpp"

namespace shader::diagnostic {
namespace {

constexpr const char* kTopLeft = "\xE2\x94\x8C\xE2\x94\x80";  // ┌─
constexpr const char* kBorder = "\xE2\x94\x82";               // │
constexpr const char* kBreak = "\xC2\xB7";                    // ·
constexpr const char* kMultiTop = "\xE2\x95\xAD";             // ╭
constexpr const char* kMultiBottom = "\xE2\x95\xB0";          // ╰
constexpr const char* kHorizontal = "\xE2\x94\x80";           // ─
// column_of and expand_tabs must share this width: the first places the marks, the second prints
// the text above them.
constexpr int kTabWidth = 4;

enum class Style { Reset, Severity, Message, Label, Blue };

// Appends to a string it does not own, so that string must outlive it. style clears the previous
// attributes before it sets new ones, so the bold of a message does not carry over into a blue
// gutter.
class Out {
 public:
  Out(bool ansi, std::string& s) : ansi_(ansi), s_(s) { s_.reserve(256); }
  void style(Style st) {
    if (!ansi_) return;
    s_ += "\x1b[0m";
    switch (st) {
      case Style::Reset: break;
      case Style::Severity: s_ += "\x1b[1m\x1b[38;5;9m"; break;  // bold, intense red
      case Style::Message: s_ += "\x1b[1m"; break;               // bold (intense has no colour to brighten)
      case Style::Label: s_ += "\x1b[31m"; break;
      case Style::Blue: s_ += "\x1b[34m"; break;
    }
  }
  void reset() {
    if (ansi_) s_ += "\x1b[0m";
  }
  Out& operator<<(std::string_view t) {
    s_.append(t);
    return *this;
  }
  Out& operator<<(char c) {
    s_.push_back(c);
    return *this;
  }
  void spaces(size_t n) { s_.append(n, ' '); }
  void repeat(const char* t, size_t n) {
    for (size_t i = 0; i < n; ++i) s_ += t;
  }

 private:
  bool ansi_;
  std::string& s_;
};

struct Line {
  uint32_t start, end;  // byte range without the line break
};

// Display column (tabs expanded, characters counted) of byte `pos` within a line.
size_t column_of(std::string_view line, size_t pos) {
  // A tab moves to the next multiple of 4 and UTF-8 continuation bytes add nothing. For an a, a
  // tab and a b, byte 2 gives 1 after the a, then (1 / 4 + 1) * 4 = 4, so the b stands in column
  // 4.
  size_t col = 0;
  for (size_t i = 0; i < pos && i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c & 0xC0) == 0x80) continue;
    col = c == '\t' ? (col / kTabWidth + 1) * kTabWidth : col + 1;
  }
  return col;
}

// Column in characters counted from 1, as the location line shows it.
size_t char_column(std::string_view line, size_t pos) {
  // A tab counts as one character here, unlike in column_of, so the printed location does not
  // depend on the tab width.
  size_t col = 1;
  for (size_t i = 0; i < pos && i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  return col;
}

std::string expand_tabs(std::string_view line) {
  std::string out;
  size_t col = 0;
  for (char ch : line) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\t') {
      size_t next = (col / kTabWidth + 1) * kTabWidth;
      out.append(next - col, ' ');
      col = next;
    } else {
      out.push_back(ch);
      if ((c & 0xC0) != 0x80) ++col;
    }
  }
  return out;
}

const char* severity_word(Severity s) {
  switch (s) {
    case Severity::Bug: return "bug";
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
    default: return "help";
  }
}

}  // namespace

std::string RenderError::debug_format() const {
  return quorvel_utils::DebugStruct("RenderError").field("message", quorvel_utils::debug_str(message)).finish();
}

bool colour_from_environment() {
  const char* term = std::getenv("TERM");
  // The null test has to come first, since a string_view cannot be built from a null pointer.
  if (!term || std::string_view(term) == "dumb") return false;
  return std::getenv("NO_COLOR") == nullptr;
}

bool colour_for_stream(int fd) { return ::isatty(fd) == 1 && colour_from_environment(); }

quorvel_utils::Result<std::string, RenderError> render(const Diagnostic& d, std::string_view path, std::string_view src,
                                                       bool ansi) {
  std::vector<Line> lines;
  {
    // Lines as WGSL breaks them, so a location agrees with what the lexer read.
    uint32_t start = 0;
    for (uint32_t i = 0; i < src.size();)
      if (const size_t k = wgsl::line_break_size(src, i)) {
        lines.push_back({start, i});
        i += uint32_t(k);
        start = i;
      } else {
        ++i;
      }
    // The text after the last break is a line too, even when empty, so there is at least one line
    // and line_of has an answer for an empty source.
    lines.push_back({start, uint32_t(src.size())});
  }
  // Checked before any range is used: the subtractions and substr calls below rely on start <= end
  // <= size. A label may end exactly at the end of the source.
  for (const auto& l : d.labels)
    if (l.start > l.end || l.end > src.size()) {
      return quorvel_utils::Err(RenderError{"label range " + std::to_string(l.start) + ".." + std::to_string(l.end) +
                                            " is outside the source"});
    }
  auto line_of = [&](uint32_t pos) {
    size_t lo = 0, hi = lines.size();
    while (hi - lo > 1) {
      size_t mid = (lo + hi) / 2;
      if (lines[mid].start <= pos)
        lo = mid;
      else
        hi = mid;
    }
    return lo;
  };
  auto text = [&](size_t li) { return src.substr(lines[li].start, lines[li].end - lines[li].start); };

  struct Placed {
    size_t first, last;  // lines
    size_t c0, c1;       // display columns on first / last line
    const Label* label;
  };
  std::vector<Placed> placed;
  bool any_multi = false;
  for (const auto& l : d.labels) {
    Placed p;
    p.first = line_of(l.start);
    // The last byte covered, not the one after it, so a label that ends with a line break stays on
    // that line. An empty label has no last byte and uses its own position.
    uint32_t end_pos = l.end > l.start ? l.end - 1 : l.end;
    p.last = std::max(p.first, line_of(end_pos));
    if (l.end > l.start && l.end == lines[p.last].start && p.last > p.first) p.last--;
    p.c0 = column_of(text(p.first), l.start - lines[p.first].start);
    // c1 is the column after the last covered character. It is cut to the line's text, because a
    // label may run on over the line break, which has no column.
    p.c1 = column_of(text(p.last), std::min<size_t>(l.end - lines[p.last].start, text(p.last).size()));
    p.label = &l;
    if (p.last > p.first) any_multi = true;
    placed.push_back(p);
  }

  // Lines to show: each single-line label's line; for a multi-line label the first line and
  // up to three after it, the line before the last and the last.
  std::vector<size_t> shown;
  for (const auto& p : placed) {
    if (p.first == p.last) {
      shown.push_back(p.first);
      continue;
    }
    for (size_t li = p.first; li <= p.last && li <= p.first + 3; ++li) shown.push_back(li);
    if (p.last >= 1) shown.push_back(p.last - 1);
    shown.push_back(p.last);
  }
  std::sort(shown.begin(), shown.end());
  shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
  // Digits of the largest number shown, which is the last after sorting; the gutter is aligned to
  // it.
  size_t width = shown.empty() ? 1 : std::to_string(shown.back() + 1).size();

  std::string result;
  Out o(ansi, result);
  o.style(Style::Severity);
  o << severity_word(d.severity);
  o.style(Style::Message);
  o << ": " << d.message;
  o.reset();
  o << '\n';

  auto gutter_empty = [&]() {
    o.spaces(width + 1);
    o.style(Style::Blue);
    o << kBorder;
    o.reset();
  };
  if (!placed.empty()) {
    const Placed& first = placed[0];
    o.spaces(width + 1);
    o.style(Style::Blue);
    o << kTopLeft;
    o.reset();
    o << ' ' << path << ':' << std::to_string(first.first + 1) << ':'
      << std::to_string(char_column(text(first.first), first.label->start - lines[first.first].start)) << '\n';
    gutter_empty();
    o << '\n';
    size_t prev = SIZE_MAX;
    for (size_t li : shown) {
      if (prev != SIZE_MAX && li > prev + 1) {
        o.spaces(width + 1);
        o.style(Style::Blue);
        o << kBreak;
        o.reset();
        o << '\n';
      }
      prev = li;
      // Source line, with the multi-line marker column when a label spans it.
      std::string num = std::to_string(li + 1);
      o.style(Style::Blue);
      o.spaces(width - num.size());
      o << num << ' ' << kBorder;
      o.reset();
      o << ' ';
      // Once one label spans lines, all source lines give up two columns to its marker, so that
      // the text stays aligned; the caret and message lines below add the same two.
      if (any_multi) {
        bool inside = false;
        for (const auto& p : placed)
          if (p.first < li && li <= p.last) inside = true;
        if (inside) {
          o.style(Style::Label);
          o << kBorder;
          o.reset();
          o << ' ';
        } else {
          o << "  ";
        }
      }
      o << expand_tabs(text(li)) << '\n';
      // Single-line labels on this line: one caret line, the rightmost message inline and
      // the others on lines of their own below.
      std::vector<const Placed*> here;
      for (const auto& p : placed)
        if (p.first == li && p.last == li) here.push_back(&p);
      std::sort(here.begin(), here.end(), [](const Placed* a, const Placed* b) { return a->c0 < b->c0; });
      if (!here.empty()) {
        gutter_empty();
        o << ' ';
        if (any_multi) o << "  ";
        // Overlapping labels share one caret line, and col is the column reached so far. Columns
        // 2..5 and 4..8 give two spaces and three carets, then 8 - 5 = 3 more carets. A label
        // inside an earlier one adds none, and an empty label standing clear still gets one.
        std::string carets;
        size_t col = 0;
        for (const Placed* p : here) {
          if (p->c0 > col) carets.append(p->c0 - col, ' ');
          size_t n = std::max<size_t>(1, p->c1 > p->c0 ? p->c1 - p->c0 : 1);
          if (col > p->c0) n = p->c1 > col ? p->c1 - col : 0;
          carets.append(n, '^');
          col = std::max(col, p->c0) + n;
        }
        o.style(Style::Label);
        o << carets;
        if (!here.back()->label->message.empty()) o << ' ' << here.back()->label->message;
        o.reset();
        o << '\n';
        // Starts at the label before the rightmost, whose message is already on the caret line,
        // and goes leftwards.
        for (size_t k = here.size() - 1; k-- > 0;) {
          if (here[k]->label->message.empty()) continue;
          gutter_empty();
          o << ' ';
          if (any_multi) o << "  ";
          o.spaces(here[k]->c0);
          o.style(Style::Label);
          o << here[k]->label->message;
          o.reset();
          o << '\n';
        }
      }
      for (const auto& p : placed) {
        if (p.first == p.last) continue;
        if (li == p.first) {
          gutter_empty();
          o << ' ';
          o.style(Style::Label);
          o << kMultiTop;
          // The corner stands two columns before the text, so c0 + 1 dashes put the caret under
          // column c0: for c0 = 4 it lands at 6 = 2 + 4. The message waits for the closing line.
          o.repeat(kHorizontal, p.c0 + 1);
          o << '^';
          o.reset();
          o << '\n';
        } else if (li == p.last) {
          gutter_empty();
          o << ' ';
          o.style(Style::Label);
          o << kMultiBottom;
          // c1 is exclusive, so c1 dashes put the caret under the last covered character, column
          // c1 - 1. With c1 = 0 one dash keeps it under the first column.
          o.repeat(kHorizontal, p.c1 > 0 ? p.c1 : 1);
          o << '^';
          if (!p.label->message.empty()) o << ' ' << p.label->message;
          o.reset();
          o << '\n';
        }
      }
    }
    if (!d.notes.empty()) {
      gutter_empty();
      o << '\n';
    }
  }
  // A note may hold several lines: the first gets the equals sign and the rest are indented to
  // match it.
  for (const auto& note : d.notes) {
    size_t pos = 0;
    bool first = true;
    while (true) {
      size_t nl = note.find('\n', pos);
      std::string_view part =
          std::string_view(note).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      o.spaces(width + 1);
      if (first) {
        o.style(Style::Blue);
        o << '=';
        o.reset();
        o << ' ';
      } else {
        o << "  ";
      }
      o << part << '\n';
      first = false;
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  o << '\n';
  return result;
}

// The severity keeps its default, Error; the same holds for validation errors below.
Diagnostic from_parse_error(const wgsl::ParseError& e) {
  Diagnostic d;
  d.message = e.message;
  for (const auto& l : e.labels) d.labels.push_back(Label{l.span.start, l.span.end, l.text});
  d.notes = e.notes;
  return d;
}

Diagnostic from_validation_error(const valid::ValidationError& e) {
  Diagnostic d;
  d.message = e.display_format();
  for (const auto& [span, text] : e.spans) d.labels.push_back(Label{span.start, span.end, text});
  d.notes = e.causes;
  return d;
}

}  // namespace shader::diagnostic
