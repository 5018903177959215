// SCRATCH (not for commit): parses cases in describe() form from $SCRATCH_CASES, runs chromium,
// prints every node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oracle.hpp"

namespace scratch_local {
namespace {
using namespace layout;
using oracle::Case;
using oracle::CaseNode;

// A string of nothing but spaces comes back empty: find_first_not_of() gives npos, and erase(0,
// npos) clears it all. Tabs are kept.
std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// The depth count keeps a function with its arguments in one word: "minmax(0px, 1fr) auto" gives
// "minmax(0px, 1fr)" and "auto". tracks() needs this for the outer list and again for the list
// inside repeat().
std::vector<std::string> words(const std::string& v) {
  // splits on spaces outside parentheses
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char ch : v) {
    if (ch == '(') ++depth;
    if (ch == ')') --depth;
    if (ch == ' ' && depth == 0) {
      // Runs of spaces leave cur empty and add no word, so an empty string gives an empty list.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}
// stof() reads the leading number and ignores the unit, so "12px" is 12. Percentages are held as
// fractions: "50%" becomes 0.5. The value must have at least one character, as back() reads it.
LengthPercentageAuto lpa(const std::string& v) {
  if (v == "auto" || v == "none") return LengthPercentageAuto::auto_();
  if (v.back() == '%') return LengthPercentageAuto::percent(std::stof(v) / 100);
  return LengthPercentageAuto::length(std::stof(v));
}
// Has no keyword branch, unlike lpa(): a word such as "auto" makes stof() throw.
LengthPercentage lp(const std::string& v) {
  if (v.back() == '%') return LengthPercentage::percent(std::stof(v) / 100);
  return LengthPercentage::length(std::stof(v));
}
AlignItems ai(const std::string& v) {
  // The index of the match is cast to the enum, so these names must stand in the order of the
  // enum's values.
  const char* names[] = {"start", "end", "flex-start", "flex-end", "center", "baseline", "stretch"};
  for (int i = 0; i < 7; ++i)
    if (v == names[i]) return static_cast<AlignItems>(i);
  // The failure is recorded without ending the test; the fallback lets parsing go on.
  ADD_FAILURE() << "align " << v;
  return AlignItems::Start;
}
AlignContent ac(const std::string& v) {
  // This order is not that of ai(): "stretch" is 5 here and 6 there, so the two tables cannot be
  // shared.
  const char* names[] = {"start",   "end",           "flex-start",   "flex-end",   "center",
                         "stretch", "space-between", "space-evenly", "space-around"};
  for (int i = 0; i < 9; ++i)
    if (v == names[i]) return static_cast<AlignContent>(i);
  ADD_FAILURE() << "align-content " << v;
  return AlignContent::Start;
}
// Whatever is no keyword is taken for a length or percentage. track() deals with a lone fr or
// fit-content() before it gets here.
MinTrackSizing mint(const std::string& v) {
  if (v == "auto") return {MinTrackSizing::Kind::Auto, {}};
  if (v == "min-content") return {MinTrackSizing::Kind::MinContent, {}};
  if (v == "max-content") return {MinTrackSizing::Kind::MaxContent, {}};
  return {MinTrackSizing::Kind::Fixed, lp(v)};
}
MaxTrackSizing maxt(const std::string& v) {
  if (v == "auto") return {MaxTrackSizing::Kind::Auto, {}, 0};
  if (v == "min-content") return {MaxTrackSizing::Kind::MinContent, {}, 0};
  if (v == "max-content") return {MaxTrackSizing::Kind::MaxContent, {}, 0};
  // The size check demands a character before the unit; "1.5fr" gives a factor of 1.5.
  if (v.size() > 2 && v.substr(v.size() - 2) == "fr") return {MaxTrackSizing::Kind::Fraction, {}, std::stof(v)};
  // The prefix is 12 characters and the closing parenthesis one more: "fit-content(50%)" has 16,
  // so substr(12, 3) leaves "50%".
  if (v.rfind("fit-content(", 0) == 0)
    return {MaxTrackSizing::Kind::FitContent, lp(v.substr(12, v.size() - 13)), 0};
  return {MaxTrackSizing::Kind::Fixed, lp(v), 0};
}
TrackSizing track(const std::string& v) {
  if (v.rfind("minmax(", 0) == 0) {
    // The prefix is 7 characters: "minmax(0px, 1fr)" leaves "0px, 1fr", which splits at its comma
    // into the minimum "0px" and, once trimmed, the maximum "1fr".
    std::string in = v.substr(7, v.size() - 8);
    size_t comma = in.find(',');
    return TrackSizing::minmax(mint(trim(in.substr(0, comma))), maxt(trim(in.substr(comma + 1))));
  }
  if (v.rfind("fit-content(", 0) == 0) return TrackSizing::minmax({MinTrackSizing::Kind::Auto, {}}, maxt(v));
  if (v.size() > 2 && v.substr(v.size() - 2) == "fr") return TrackSizing::fr(std::stof(v));
  // A single value is both bounds, so "100px" has a fixed minimum and a fixed maximum of 100.
  MaxTrackSizing mx = maxt(v);
  return TrackSizing::minmax(mint(v), mx);
}
std::vector<TrackDefinition> tracks(const std::string& v) {
  std::vector<TrackDefinition> out;
  // No tracks at all, where "auto" would be one track.
  if (v == "none") return out;
  for (const std::string& w : words(v)) {
    if (w.rfind("repeat(", 0) == 0) {
      std::string in = w.substr(7, w.size() - 8);
      // Only the first comma ends the count. Later ones belong to the tracks: "repeat(2,
      // minmax(0px, 1fr) 10px)" gives the count "2" and two tracks.
      size_t comma = in.find(',');
      std::string count = trim(in.substr(0, comma));
      std::vector<TrackSizing> ts;
      for (const std::string& t : words(trim(in.substr(comma + 1)))) ts.push_back(track(t));
      if (count == "auto-fill")
        out.push_back(TrackDefinition::auto_fill(ts));
      else if (count == "auto-fit")
        out.push_back(TrackDefinition::auto_fit(ts));
      else
        out.push_back(TrackDefinition::repeat(static_cast<uint16_t>(std::stoi(count)), ts));
    } else {
      out.push_back(TrackDefinition::track(track(w)));
    }
  }
  return out;
}
GridLine gl(const std::string& v) {
  if (v == "auto") return GridLine::auto_();
  // Tested before the plain number, as stoi() would throw on "span 2". Negative line numbers such
  // as "-1" pass through the last return.
  if (v.rfind("span ", 0) == 0) return GridLine::span(static_cast<int16_t>(std::stoi(v.substr(5))));
  return GridLine::line(static_cast<int16_t>(std::stoi(v)));
}
template <class T, class F>
Rect<T> four(const std::string& v, F f) {
  // The words come in CSS order (top, right, bottom, left) and Rect takes left, right, top,
  // bottom: "1px 2px 3px 4px" becomes {4, 2, 1, 3}. All four must be written out, since each is
  // indexed.
  auto w = words(v);
  return {f(w[3]), f(w[1]), f(w[0]), f(w[2])};
}
Overflow ov(const std::string& v) {
  if (v == "visible") return Overflow::Visible;
  if (v == "clip") return Overflow::Clip;
  if (v == "hidden") return Overflow::Hidden;
  return Overflow::Scroll;
}

// Sets one property of the style and leaves the others, so a later declaration of the same key
// wins. Values are compared exactly, without trimming, so they must follow the colon directly.
void apply(Style& s, const std::string& k, const std::string& v) {
  if (k == "display") {
    // Block takes all the remaining words, "flow-root" among them.
    s.display = v == "flex" ? Display::Flex : v == "grid" ? Display::Grid : v == "none" ? Display::None : Display::Block;
  } else if (k == "position") {
    s.position = v == "absolute" ? Position::Absolute : Position::Relative;
  } else if (k == "overflow-x") {
    s.overflow.x = ov(v);
  } else if (k == "overflow-y") {
    s.overflow.y = ov(v);
  } else if (k == "left") {
    s.inset.left = lpa(v);
  } else if (k == "right") {
    s.inset.right = lpa(v);
  } else if (k == "top") {
    s.inset.top = lpa(v);
  } else if (k == "bottom") {
    s.inset.bottom = lpa(v);
  } else if (k == "margin") {
    s.margin = four<LengthPercentageAuto>(v, lpa);
  } else if (k == "padding") {
    s.padding = four<LengthPercentage>(v, lp);
  } else if (k == "border-width") {
    s.border = four<LengthPercentage>(v, lp);
  } else if (k == "width") {
    s.size.width = lpa(v);
  } else if (k == "height") {
    s.size.height = lpa(v);
  } else if (k == "min-width") {
    s.min_size.width = lpa(v);
  } else if (k == "min-height") {
    s.min_size.height = lpa(v);
  } else if (k == "max-width") {
    s.max_size.width = lpa(v);
  } else if (k == "max-height") {
    s.max_size.height = lpa(v);
  } else if (k == "aspect-ratio") {
    s.aspect_ratio = std::stof(v);
  } else if (k == "column-gap") {
    s.gap.width = lp(v);
  } else if (k == "row-gap") {
    s.gap.height = lp(v);
  } else if (k == "flex-direction") {
    s.flex_direction = v == "row"           ? FlexDirection::Row
                       : v == "column"      ? FlexDirection::Column
                       : v == "row-reverse" ? FlexDirection::RowReverse
                                            : FlexDirection::ColumnReverse;
  } else if (k == "flex-wrap") {
    s.flex_wrap = v == "nowrap" ? FlexWrap::NoWrap : v == "wrap" ? FlexWrap::Wrap : FlexWrap::WrapReverse;
  } else if (k == "flex-grow") {
    s.flex_grow = std::stof(v);
  } else if (k == "flex-shrink") {
    s.flex_shrink = std::stof(v);
  } else if (k == "flex-basis") {
    s.flex_basis = lpa(v);
  } else if (k == "align-items") {
    s.align_items = ai(v);
  } else if (k == "justify-items") {
    s.justify_items = ai(v);
  } else if (k == "align-self") {
    s.align_self = ai(v);
  } else if (k == "justify-self") {
    s.justify_self = ai(v);
  } else if (k == "align-content") {
    s.align_content = ac(v);
  } else if (k == "justify-content") {
    s.justify_content = ac(v);
  } else if (k == "grid-auto-flow") {
    s.grid_auto_flow = v == "row"          ? GridAutoFlow::Row
                       : v == "column"     ? GridAutoFlow::Column
                       : v == "row dense"  ? GridAutoFlow::RowDense
                                           : GridAutoFlow::ColumnDense;
  } else if (k == "grid-template-rows") {
    s.grid_template_rows = tracks(v);
  } else if (k == "grid-template-columns") {
    s.grid_template_columns = tracks(v);
  } else if (k == "grid-auto-rows" || k == "grid-auto-columns") {
    // "auto" is stored as an empty list, not as a list of one auto track.
    std::vector<TrackSizing> ts;
    if (v != "auto")
      for (const std::string& w : words(v)) ts.push_back(track(w));
    (k == "grid-auto-rows" ? s.grid_auto_rows : s.grid_auto_columns) = ts;
  } else if (k == "grid-row" || k == "grid-column") {
    // "1 / 3" splits into "1 " and " 3"; gl() needs them trimmed to recognise "auto" and "span".
    size_t slash = v.find('/');
    Line<GridLine> l{gl(trim(v.substr(0, slash))), gl(trim(v.substr(slash + 1)))};
    (k == "grid-row" ? s.grid_row : s.grid_column) = l;
  } else if (k == "scrollbar-width" || k == "border-style" || k == "border-color") {
  } else {
    ADD_FAILURE() << "unknown property " << k;
  }
}

// Reads a heading such as "name in 800x600:" and then one "node" line per box, indented two spaces
// per level. The stack holds the path from the root to the latest node, each with its depth.
std::vector<Case> parse(std::istream& in) {
  std::vector<Case> out;
  std::vector<std::pair<int, CaseNode*>> stack;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t depth = line.find_first_not_of(' ');
    // Lines that are neither a node nor a heading are skipped.
    if (line.compare(depth, 4, "node") != 0) {
      if (line.find(" in ") != std::string::npos && line.back() == ':') {
        Case c;
        // The last " in " counts, so a name may hold one itself: "gap in row in 800x600:" gives
        // the name "gap in row" and the size "800x600".
        size_t at = line.rfind(" in ");
        c.name = line.substr(0, at);
        std::string dims = line.substr(at + 4, line.size() - at - 5);
        c.width = std::stof(dims.substr(0, dims.find('x')));
        c.height = std::stof(dims.substr(dims.find('x') + 1));
        out.push_back(c);
        // The pointers lead into the previous case, and the push above may have moved the cases.
        stack.clear();
      }
      continue;
    }
    int d = static_cast<int>(depth / 2);
    CaseNode n;
    std::string rest = line.substr(depth + 4);
    // "[measured 30x10]" makes the node a measured one of 30 by 10. It is cut off here so that
    // only declarations remain.
    if (size_t m = rest.find("[measured "); m != std::string::npos) {
      size_t e = rest.find(']');
      std::string dims = rest.substr(m + 10, e - m - 10);
      n.measured = Size<float>{std::stof(dims.substr(0, dims.find('x'))), std::stof(dims.substr(dims.find('x') + 1))};
      rest = rest.substr(e + 1);
    }
    bool parent_block = false;
    if (d > 0) {
      while (!stack.empty() && stack.back().first >= d) stack.pop_back();
      parent_block = stack.back().second->style.display == Display::Block;
    }
    // describe() prints flow-root for a block that is a root or not in block flow
    std::istringstream decls(rest);
    for (std::string decl; std::getline(decls, decl, ';');) {
      decl = trim(decl);
      if (decl.empty()) continue;
      size_t colon = decl.find(':');
      apply(n.style, decl.substr(0, colon), decl.substr(colon + 1));
    }
    // a node printed without display is a flex box (the default)
    (void)parent_block;
    if (d == 0) {
      // A root goes to the latest heading's case, so a heading must come before the first node.
      out.back().root = n;
      stack.push_back({0, &out.back().root});
    } else {
      CaseNode* p = stack.back().second;
      p->children.push_back(n);
      // The pointer is taken after the push, which may move the siblings. No pointer to a moved
      // sibling is left on the stack, because the loop above has popped everything at this depth
      // or deeper.
      stack.push_back({d, &p->children.back()});
    }
  }
  return out;
}

TEST(Scratch, Cases) {
  const char* f = std::getenv("SCRATCH_CASES");
  if (!f) GTEST_SKIP();
  std::ifstream in(f);
  std::vector<Case> cases = parse(in);
  setenv("LAYOUT_CASE", "1", 1);  // full per-node output
  auto boxes = oracle::run_chromium(cases);
  // Stops here without boxes, as the loop dereferences them.
  ASSERT_TRUE(boxes);
  for (size_t i = 0; i < cases.size(); ++i) {
    std::printf("=== %s\n%s", cases[i].name.c_str(), oracle::describe(cases[i]).c_str());
    std::string d = oracle::compare(cases[i], (*boxes)[i]);
    std::printf("%s", d.c_str());
    // The verdict hangs on the wording of compare(): the text ": ours" marks a difference.
    std::printf("%s\n", d.find(": ours") != std::string::npos ? "DIFFERS" : "AGREES");
  }
}

}  // namespace
}  // namespace scratch_local
