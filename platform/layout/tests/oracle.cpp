/*
 * Checks a layout engine against real browsers and shrinks the trees on which they disagree. Cases
 * are written as one HTML page, whose script measures the boxes in the browser; the printed
 * numbers are read back and set beside the engine's own layout of the same trees. Every stage
 * numbers a tree's nodes in preorder, and that shared index is what pairs an engine box with a
 * browser box. The reducer generates cases that are one edit simpler, sends them through the same
 * path in batches and keeps those that still differ. Browser runs return nullopt when a browser or
 * its output is not available.
 */
#include "oracle.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace oracle {

using namespace layout;

namespace {

// Nine significant digits are enough to bring any float back unchanged, so the browser gets the
// same value as the engine: 0.1f is written as 0.100000001.
std::string num(float v) {
  std::ostringstream o;
  o.precision(9);
  o << v;
  return o.str();
}
// Percentages are held as fractions, hence the factor 100: a value of 0.5 becomes "50%".
std::string lp(LengthPercentage v) {
  return v.kind == LengthPercentage::Kind::Length ? num(v.value) + "px" : num(v.value * 100) + "%";
}
std::string lpa(LengthPercentageAuto v) {
  switch (v.kind) {
    case LengthPercentageAuto::Kind::Length: return num(v.value) + "px";
    case LengthPercentageAuto::Kind::Percent: return num(v.value * 100) + "%";
    case LengthPercentageAuto::Kind::Auto: return "auto";
  }
  return "auto";
}
// The max-width and max-height properties do not accept "auto"; an automatic maximum means no
// limit, which CSS spells "none".
std::string dim_or_none(Dimension v) { return v.is_auto() ? "none" : lpa(v); }
// The enumerator's number is the index, so the names must stand in the enum's declaration order,
// and a new enumerator needs its name here or the lookup runs past the table. The other name
// tables in these functions follow the same rule.
const char* align_items(AlignItems a) {
  static const char* names[] = {"start", "end", "flex-start", "flex-end", "center", "baseline", "stretch"};
  return names[static_cast<int>(a)];
}
const char* align_content(AlignContent a) {
  static const char* names[] = {"start",   "end",           "flex-start",   "flex-end",    "center",
                                "stretch", "space-between", "space-evenly", "space-around"};
  return names[static_cast<int>(a)];
}
// Writes one track as its CSS sizing function. A minimum of 10px with a maximum of one fraction
// gives "minmax(10px,1fr)", while a fit-content maximum stands alone and throws
// std::invalid_argument with any minimum but auto.
std::string track(const TrackSizing& t) {
  auto min = [&]() -> std::string {
    switch (t.min.kind) {
      case MinTrackSizing::Kind::Fixed: return lp(t.min.fixed);
      case MinTrackSizing::Kind::MinContent: return "min-content";
      case MinTrackSizing::Kind::MaxContent: return "max-content";
      case MinTrackSizing::Kind::Auto: return "auto";
    }
    return "auto";
  };
  auto max = [&]() -> std::string {
    switch (t.max.kind) {
      case MaxTrackSizing::Kind::Fixed: return lp(t.max.fixed);
      case MaxTrackSizing::Kind::MinContent: return "min-content";
      case MaxTrackSizing::Kind::MaxContent: return "max-content";
      case MaxTrackSizing::Kind::FitContent: return "fit-content(" + lp(t.max.fixed) + ")";
      case MaxTrackSizing::Kind::Auto: return "auto";
      case MaxTrackSizing::Kind::Fraction: return num(t.max.fraction) + "fr";
    }
    return "auto";
  };
  if (t.max.kind == MaxTrackSizing::Kind::FitContent) {
    // CSS has no minmax() of a fit-content() maximum: browsers would drop the whole declaration
    // and lay out another grid than the engine's.
    if (t.min.kind != MinTrackSizing::Kind::Auto)
      throw std::invalid_argument("minmax(" + min() + ", " + max() +
                                  ") is no CSS track: fit-content() takes an auto minimum");
    return max();
  }
  std::string a = min(), b = max();
  // Equal ends need no minmax(): auto with auto is plain "auto", and 100px with 100px is "100px".
  // A fraction never ends up here, since no minimum is written in fr.
  if (a == b) return a;
  return "minmax(" + a + "," + b + ")";
}
// Joins the definitions with spaces; a repetition of 2 over a 10px track becomes "repeat(2,
// 10px)". An empty list is "none", the keyword for a template without explicit tracks.
std::string tracks(const std::vector<TrackDefinition>& defs) {
  std::string out;
  for (const TrackDefinition& d : defs) {
    if (!out.empty()) out += " ";
    if (d.kind == TrackDefinition::Kind::Single) {
      out += track(d.single);
      continue;
    }
    out += "repeat(";
    out += d.repetition == TrackDefinition::Repetition::Count      ? std::to_string(d.count)
           : d.repetition == TrackDefinition::Repetition::AutoFill ? "auto-fill"
                                                                   : "auto-fit";
    out += ",";
    // Each track brings its own leading space, which both separates the tracks and follows the
    // comma harmlessly.
    for (const TrackSizing& t : d.tracks) out += " " + track(t);
    out += ")";
  }
  return out.empty() ? "none" : out;
}
std::string line(GridLine l) {
  switch (l.kind) {
    case GridLine::Kind::Auto: return "auto";
    case GridLine::Kind::Line: return std::to_string(l.value);
    case GridLine::Kind::Span: return "span " + std::to_string(l.value);
  }
  return "auto";
}
const char* overflow(Overflow o) {
  static const char* names[] = {"visible", "clip", "hidden", "scroll"};
  return names[static_cast<int>(o)];
}

}  // namespace

// Turns a style into an inline declaration list. Each declaration ends in a semicolon and no value
// contains one; describe() depends on that to split the text again. Throws std::invalid_argument
// for styles CSS cannot express, so a case holding one never reaches a browser.
std::string css_of(const Style& s, bool parent_is_block, bool is_root) {
  std::ostringstream c;
  // A block box is a formatting context root here unless it sits in block flow.
  const char* display = s.display == Display::Flex      ? "flex"
                        : s.display == Display::Grid    ? "grid"
                        : s.display == Display::None    ? "none"
                        : (parent_is_block && !is_root) ? "block"
                                                        : "flow-root";
  // A box that is not absolute is written as relative rather than static, which makes it the
  // containing block of its absolute children.
  c << "display:" << display << ";position:" << (s.position == Position::Absolute ? "absolute" : "relative") << ";";
  // Hiding the scrollbars keeps them from taking room away from the content of a scrolling box,
  // which would shift the browser's numbers.
  c << "overflow-x:" << overflow(s.overflow.x) << ";overflow-y:" << overflow(s.overflow.y) << ";scrollbar-width:none;";
  // CSS would move a relative box by its insets, so they are written for absolute boxes alone.
  if (s.position == Position::Absolute)
    c << "left:" << lpa(s.inset.left) << ";right:" << lpa(s.inset.right) << ";top:" << lpa(s.inset.top)
      << ";bottom:" << lpa(s.inset.bottom) << ";";
  // The shorthands for margin, padding and border width read clockwise from the top: top, right,
  // bottom, left.
  c << "margin:" << lpa(s.margin.top) << " " << lpa(s.margin.right) << " " << lpa(s.margin.bottom) << " "
    << lpa(s.margin.left) << ";";
  c << "padding:" << lp(s.padding.top) << " " << lp(s.padding.right) << " " << lp(s.padding.bottom) << " "
    << lp(s.padding.left) << ";";
  // CSS border widths take no percentages: the browsers would draw medium borders instead.
  for (const LengthPercentage& b : {s.border.top, s.border.right, s.border.bottom, s.border.left})
    if (b.kind == LengthPercentage::Kind::Percent) throw std::invalid_argument("a border width in % is no CSS");
  // The solid style is needed for the widths to count: with the initial style "none", CSS computes
  // a border width of 0.
  c << "border-style:solid;border-color:#000;border-width:" << lp(s.border.top) << " " << lp(s.border.right) << " "
    << lp(s.border.bottom) << " " << lp(s.border.left) << ";";
  c << "width:" << lpa(s.size.width) << ";height:" << lpa(s.size.height) << ";";
  c << "min-width:" << lpa(s.min_size.width) << ";min-height:" << lpa(s.min_size.height) << ";";
  c << "max-width:" << dim_or_none(s.max_size.width) << ";max-height:" << dim_or_none(s.max_size.height) << ";";
  // An unset ratio is left out, which leaves the property at its initial "auto".
  if (s.aspect_ratio) c << "aspect-ratio:" << num(*s.aspect_ratio) << ";";
  c << "column-gap:" << lp(s.gap.width) << ";row-gap:" << lp(s.gap.height) << ";";
  static const char* dirs[] = {"row", "column", "row-reverse", "column-reverse"};
  static const char* wraps[] = {"nowrap", "wrap", "wrap-reverse"};
  c << "flex-direction:" << dirs[static_cast<int>(s.flex_direction)]
    << ";flex-wrap:" << wraps[static_cast<int>(s.flex_wrap)] << ";";
  c << "flex-grow:" << num(s.flex_grow) << ";flex-shrink:" << num(s.flex_shrink) << ";flex-basis:" << lpa(s.flex_basis)
    << ";";
  // Unset alignments write nothing, so the browser applies CSS's own defaults, which depend on the
  // kind of container and on the parent.
  if (s.align_items) c << "align-items:" << align_items(*s.align_items) << ";";
  if (s.justify_items) c << "justify-items:" << align_items(*s.justify_items) << ";";
  if (s.align_self) c << "align-self:" << align_items(*s.align_self) << ";";
  if (s.justify_self) c << "justify-self:" << align_items(*s.justify_self) << ";";
  if (s.align_content) c << "align-content:" << align_content(*s.align_content) << ";";
  if (s.justify_content) c << "justify-content:" << align_content(*s.justify_content) << ";";
  static const char* flows[] = {"row", "column", "row dense", "column dense"};
  c << "grid-auto-flow:" << flows[static_cast<int>(s.grid_auto_flow)] << ";";
  c << "grid-template-rows:" << tracks(s.grid_template_rows)
    << ";grid-template-columns:" << tracks(s.grid_template_columns) << ";";
  // An empty list means "auto" for implicit tracks, not "none" as for the templates, so tracks()
  // cannot serve here.
  auto autos = [](const std::vector<TrackSizing>& ts) {
    std::string o;
    for (const TrackSizing& t : ts) o += (o.empty() ? "" : " ") + track(t);
    return o.empty() ? std::string("auto") : o;
  };
  c << "grid-auto-rows:" << autos(s.grid_auto_rows) << ";grid-auto-columns:" << autos(s.grid_auto_columns) << ";";
  c << "grid-row:" << line(s.grid_row.start) << " / " << line(s.grid_row.end) << ";";
  c << "grid-column:" << line(s.grid_column.start) << " / " << line(s.grid_column.end) << ";";
  return c.str();
}

namespace {
// Writes a node and its descendants as nested divs. The class "n" marks the divs that stand for
// nodes; the page's script walks those and nothing else.
void emit(std::ostringstream& h, const CaseNode& n, bool parent_is_block, bool is_root) {
  h << "<div class=\"n\" style=\"" << css_of(n.style, parent_is_block, is_root) << "\">";
  // Measured content becomes a block of fixed size inside the node. It carries no class "n", so it
  // gives the node its content size without adding a box to the result.
  if (n.measured)
    h << "<div style=\"display:block;width:" << num(n.measured->width) << "px;height:" << num(n.measured->height)
      << "px\"></div>";
  // The children learn whether this node is a block container, since css_of() picks "block" or
  // "flow-root" for a block child by that.
  for (const CaseNode& c : n.children) emit(h, c, n.style.display == Display::Block, false);
  h << "</div>";
}
}  // namespace

// Builds one page for all cases. For each case the script prints the number of boxes, then a line
// per box with six numbers: position relative to the parent node, width, height, and position
// relative to the case's container. The boxes come in preorder, the order build() records for the
// engine.
std::string html_page(const std::vector<Case>& cases) {
  std::ostringstream h;
  // With border-box sizing, width and height include padding and border, and
  // getBoundingClientRect() reports that same outer box. The container is a formatting context and
  // positioned, so margins do not collapse through it and an absolute root is placed against it.
  h << "<!DOCTYPE html><html><head><style>*{box-sizing:border-box}body{margin:0}"
       ".case{display:flow-root;position:relative;overflow:hidden}</style></head><body>";
  for (const Case& c : cases) {
    // The container has the size that lay_out() hands to the engine as available space, so
    // percentages on the root have the same base on both sides.
    h << "<div class=\"case\" style=\"width:" << num(c.width) << "px;height:" << num(c.height) << "px\">";
    emit(h, c.root, false, true);
    h << "</div>";
  }
  // Replacing the body's content removes the test boxes and leaves the result as plain text. In
  // the script's source the marker is followed by a backslash and an n, not by a real line break,
  // so a search for the marker plus line break finds the output and not the source.
  h << "<script>"
       "const out=[];"
       "for(const c of document.querySelectorAll('.case')){"
       "const base=c.getBoundingClientRect();const boxes=[];"
       "const walk=(e,px,py)=>{const r=e.getBoundingClientRect();"
       "boxes.push([r.x-px,r.y-py,r.width,r.height,r.x-base.x,r.y-base.y].join(' '));"
       "for(const k of e.children)if(k.classList.contains('n'))walk(k,r.x,r.y);};"
       "walk(c.firstElementChild,base.x,base.y);out.push(boxes.length+'\\n'+boxes.join('\\n'));}"
       "document.body.innerHTML='<pre>RESULT\\n'+out.join('\\n')+'\\nEND</pre>';"
       "</script></body></html>";
  return h.str();
}

namespace {

// The boxes of a page's result text, case by case; nullopt when it has none.
std::optional<std::vector<std::vector<BrowserBox>>> parse_result(const std::string& text, size_t cases) {
  // The 7 skipped below is the length of the marker with its line break, so reading starts at the
  // first case's box count.
  size_t at = text.find("RESULT\n");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream in(text.substr(at + 7));
  std::vector<std::vector<BrowserBox>> all;
  for (size_t i = 0; i < cases; ++i) {
    size_t count = 0;
    // Text that ends before the expected number of cases makes the whole result nullopt rather
    // than a shorter list, so callers can index it by case.
    if (!(in >> count)) return std::nullopt;
    std::vector<BrowserBox> boxes(count);
    for (BrowserBox& b : boxes) in >> b.x >> b.y >> b.width >> b.height >> b.abs_x >> b.abs_y;
    all.push_back(std::move(boxes));
  }
  return all;
}

// The page laid out by `command` (given the page's folder and file), its text kept per browser
// and page in the folder LAYOUT_ORACLE_CACHE names, for quick reruns.
std::optional<std::vector<std::vector<BrowserBox>>> run_browser(
    const char* browser, const std::vector<Case>& cases,
    const std::function<std::string(const std::string&, const std::string&)>& command) {
  // The page's text is also the cache key: changing a case or anything html_page() writes gives
  // another hash and so another file. The same browser name and the same text reuse the stored
  // answer.
  const std::string html = html_page(cases);
  const char* cache_dir = std::getenv("LAYOUT_ORACLE_CACHE");
  std::string cache_file;
  std::string text;
  if (cache_dir) {
    cache_file = std::string(cache_dir) + "/" + browser + "-" + std::to_string(std::hash<std::string>{}(html)) + ".txt";
    std::ifstream cached(cache_file);
    // A missing or empty cache file leaves the text empty, which is the sign below that the
    // browser has to run.
    if (cached) text.assign(std::istreambuf_iterator<char>(cached), {});
  }
  if (text.empty()) {
    // mkdtemp() writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/layout-oracle-XXXXXX";
    if (!mkdtemp(dir)) return std::nullopt;
    const std::string page = std::string(dir) + "/cases.html";
    // The temporary stream is closed at the end of this statement, so the page is complete on disk
    // before the browser opens it.
    std::ofstream(page) << html;
    FILE* p = popen(command(dir, page).c_str(), "r");
    if (p) {
      char buf[65536];
      // The pipe is read to its end before pclose(), because a browser with more output than the
      // pipe holds would otherwise stay blocked on writing.
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
      pclose(p);
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
    // Output without the marker comes from a run that gave no result; keeping it out of the cache
    // lets the next run try again.
    if (cache_dir && text.find("RESULT\n") != std::string::npos) std::ofstream(cache_file) << text;
  }
  return parse_result(text, cases.size());
}

// Relative to the working directory, so the process has to start in the folder that contains
// tests/; elsewhere firefox_installed() answers false.
constexpr const char* kDriver = "tests/browser-layout.mjs";

}  // namespace

// Gives the boxes per case, in the order of the cases, or nullopt when chromium is not on the PATH
// or produced no readable result.
std::optional<std::vector<std::vector<BrowserBox>>> run_chromium(const std::vector<Case>& cases) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) return std::nullopt;
  return run_browser("chromium", cases, [](const std::string& dir, const std::string& page) {
    // The dumped DOM is the document after its script has run, so it holds the result text. The
    // profile lies in the temporary folder and is deleted with it, which keeps runs from sharing
    // browser state.
    return "chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" + dir +
           "/profile --dump-dom file://" + page + " 2>/dev/null";
  });
}

// Firefox is driven through a Node script, so the browser alone is not enough: node, the driver
// file and the puppeteer-core package must all be present.
bool firefox_installed() {
  return std::system("command -v firefox-esr >/dev/null 2>&1 && command -v node >/dev/null 2>&1") == 0 &&
         std::ifstream(kDriver).good() &&
         std::ifstream("../../build-tools/node_modules/puppeteer-core/package.json").good();
}

std::optional<std::vector<std::vector<BrowserBox>>> run_firefox(const std::vector<Case>& cases) {
  if (!firefox_installed()) return std::nullopt;
  // The driver's messages go to the test's output; its page's text to the pipe.
  return run_browser("firefox", cases, [](const std::string&, const std::string& page) {
    // The driver receives just the page's path. What it prints to standard output is searched for
    // the same marker as Chromium's dump.
    return std::string("node ") + kDriver + " " + page;
  });
}

namespace {
// Carries a measured node's size through the engine. The measure callback in lay_out() casts every
// context back to this type, so trees made by build() must not be given any other kind.
struct Fixed : MeasureContext {
  explicit Fixed(Size<float> s) : size(s) {}
  Size<float> size;
};

// `shown` records per box whether it is displayed: neither it nor an ancestor is display: none.
NodeId build(Tree& t, const CaseNode& n, std::vector<NodeId>& order, std::vector<bool>& shown, bool parent_shown) {
  NodeId id = n.measured ? t.new_leaf_with_measure(n.style, std::make_unique<Fixed>(*n.measured)).unwrap()
                         : t.new_leaf(n.style).unwrap();
  // Recorded before the children are built, which makes the order preorder. That is the order in
  // which the page's script lists its boxes, so index i means the same node on both sides.
  order.push_back(id);
  const bool is_shown = parent_shown && n.style.display != Display::None;
  // Hidden nodes are recorded too, so this list and the node list keep the same length and
  // indexes.
  shown.push_back(is_shown);
  std::vector<NodeId> kids;
  for (const CaseNode& c : n.children) kids.push_back(build(t, c, order, shown, is_shown));
  t.set_children(id, kids).unwrap();
  return id;
}
// Builds the case in the given tree and computes its layout. The node ids belong to that tree, so
// the caller owns the tree and keeps it while reading results.
NodeId lay_out(Tree& tree, const Case& c, std::vector<NodeId>& order, std::vector<bool>& shown) {
  NodeId root = build(tree, c.root, order, shown, true);
  // A dimension the engine already knows wins over the fixed one: content of 100x20 asked with a
  // known width of 40 answers 40x20. The height does not react to the width, just as with the
  // fixed div that emit() writes.
  MeasureFunction measure = [](Size<std::optional<float>> known, Size<AvailableSpace>, NodeId, MeasureContext* ctx,
                               const Style&) {
    auto* f = static_cast<Fixed*>(ctx);
    return Size<float>{known.width.value_or(f->size.width), known.height.value_or(f->size.height)};
  };
  tree.compute_layout(root, {AvailableSpace::definite(c.width), AvailableSpace::definite(c.height)}, measure).unwrap();
  return root;
}
}  // namespace

// An empty text is what reduce() takes as agreement.
std::string compare(const Case& c, const std::vector<BrowserBox>& boxes) { return difference(c, boxes).text; }

// The engine's unrounded boxes in the form of browser boxes, in preorder and with undisplayed
// nodes included. Positions are relative to the parent; the absolute fields are left at 0.
std::vector<BrowserBox> engine_boxes(const Case& c) {
  Tree tree;
  std::vector<NodeId> order;
  std::vector<bool> shown;
  lay_out(tree, c, order, shown);
  std::vector<BrowserBox> out;
  for (NodeId id : order) {
    const Layout& u = *tree.unrounded_layout(id).unwrap();
    out.push_back({u.location.x, u.location.y, u.size.width, u.size.height, 0, 0});
  }
  return out;
}

// Compares in two ways: the unrounded position and size within a tolerance, then the engine's
// whole-pixel layout against the browser's edges after rounding. The result also carries the
// largest deviation and the axes concerned, bit 1 for horizontal and bit 2 for vertical.
Difference difference(const Case& c, const std::vector<BrowserBox>& boxes) {
  Tree tree;
  std::vector<NodeId> order;
  std::vector<bool> shown;
  NodeId root = lay_out(tree, c, order, shown);
  // With different counts the indexes no longer pair the same nodes, so no box can be compared.
  if (boxes.size() != order.size()) return {"box count differs", 0, 0};
  std::ostringstream err;
  Difference out;
  // One Chromium layout unit, 1/64 px or 0.015625, plus a little for float error: a deviation of
  // 0.0157 passes and 0.016 does not.
  constexpr float kTolerance = 1.0f / 64 + 1e-4f;
  // Absolute unrounded positions of our boxes, for the rounded comparison.
  std::vector<Point<float>> abs(order.size());
  std::function<void(NodeId, Point<float>)> walk;
  size_t k = 0;
  // Adds up the parents' offsets from the root down. It visits the nodes in the order build()
  // recorded them, so the running index k fills the slot that belongs to order[k].
  walk = [&](NodeId id, Point<float> origin) {
    const Layout& u = *tree.unrounded_layout(id).unwrap();
    Point<float> p{origin.x + u.location.x, origin.y + u.location.y};
    abs[k++] = p;
    for (NodeId ch : tree.children(id).unwrap()) walk(ch, p);
  };
  walk(root, {0, 0});
  // Boxes that are not displayed have no place in either layout; every other box is compared,
  // an empty one too, since its place is where its children are put on screen.
  for (size_t i = 0; i < order.size(); ++i) {
    const Layout& u = *tree.unrounded_layout(order[i]).unwrap();
    const Layout& r = *tree.layout(order[i]).unwrap();
    const BrowserBox& b = boxes[i];
    if (std::getenv("LAYOUT_CASE"))
      err << "node " << i << " ours " << u.location.x << "," << u.location.y << " " << u.size.width << "x"
          << u.size.height << " browser " << b.x << "," << b.y << " " << b.width << "x" << b.height << "\n";
    if (!shown[i]) continue;
    float ours[] = {u.location.x, u.location.y, u.size.width, u.size.height};
    float theirs[] = {b.x, b.y, b.width, b.height};
    static const char* names[] = {"x", "y", "width", "height"};
    // The condition is a negated "within tolerance" rather than "greater than", so a NaN on either
    // side counts as a difference.
    for (int j = 0; j < 4; ++j)
      if (!(std::abs(ours[j] - theirs[j]) <= kTolerance)) {
        err << "node " << i << " " << names[j] << ": ours " << ours[j] << ", browser " << theirs[j] << "\n";
        out.largest = std::max(out.largest, std::abs(ours[j] - theirs[j]));
        // Indexes 0 and 2 are x and width, the horizontal axis; 1 and 3 are y and height.
        out.axes |= j % 2 == 0 ? 1 : 2;
      }
    // Rounded edges; an edge within 1/32 px of a half pixel may round either way.
    auto check = [&](const char* what, float ours_r, float a0, float a1, float ourabs0, float ourabs1) {
      // An edge at 7.48 is 0.02 from the half and is skipped, one at 7.45 is 0.05 away and is
      // checked. Subtracting the floor makes this work for negative positions as well.
      auto ambiguous = [](float v) { return std::abs(v - std::floor(v) - 0.5f) < 1.0f / 32; };
      // The engine's own edges are tested too, since a deviation within the tolerance can put the
      // two sides on different sides of a half pixel.
      if (ambiguous(a0) || ambiguous(a1) || ambiguous(ourabs0) || ambiguous(ourabs1)) return;
      float expect = std::round(a1) - std::round(a0);
      if (ours_r != expect) {
        err << "node " << i << " rounded " << what << ": ours " << ours_r << ", browser " << expect << "\n";
        out.largest = std::max(out.largest, std::abs(ours_r - expect));
        // The first letter tells the axis: "x" and "width" are horizontal, "y" and "height"
        // vertical.
        out.axes |= what[0] == 'x' || what[0] == 'w' ? 1 : 2;
      }
    };
    // Absolute minus relative position gives the parent's absolute origin, in the browser's
    // numbers here and in the engine's below. For the root both come out as the container's
    // origin, 0.
    float pax = b.abs_x - b.x, pay = b.abs_y - b.y;
    float opx = abs[i].x - u.location.x, opy = abs[i].y - u.location.y;
    check("x", r.location.x, pax, b.abs_x, opx, abs[i].x);
    check("y", r.location.y, pay, b.abs_y, opy, abs[i].y);
    // A size is checked as the distance from the rounded near edge to the rounded far edge, so it
    // depends on where the box stands: a width of 10.4 at 0.3 gives 11 - 0 = 11.
    check("width", r.size.width, b.abs_x, b.abs_x + b.width, abs[i].x, abs[i].x + u.size.width);
    check("height", r.size.height, b.abs_y, b.abs_y + b.height, abs[i].y, abs[i].y + u.size.height);
  }
  out.text = err.str();
  return out;
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::ChromiumAlone: return "Chromium alone departs";
    case Verdict::BothBrowsers: return "both browsers against the engine";
    case Verdict::AllApart: return "all three apart";
    case Verdict::TooClose: return "finer than Firefox's units";
  }
  return "";
}

// Uses Firefox as the third voice where the engine and Chromium disagree. Each such value votes
// for the engine, for Chromium or for neither, and the votes of all displayed boxes together
// decide the verdict for the case.
Judgement judge(const Case& c, const std::vector<BrowserBox>& chromium, const std::vector<BrowserBox>& firefox) {
  Tree tree;
  std::vector<NodeId> order;
  std::vector<bool> shown;
  lay_out(tree, c, order, shown);
  Judgement out;
  // Without matching counts the boxes cannot be paired, so the case is put down as all three apart
  // without looking at values.
  if (chromium.size() != order.size() || firefox.size() != order.size()) {
    out.verdict = Verdict::AllApart;
    out.text = "box count differs\n";
    return out;
  }
  constexpr float kChromiumTolerance = 1.0f / 64 + 1e-4f;
  bool with_engine = false, with_chromium = false, apart = false;
  std::ostringstream text;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!shown[i]) continue;
    const Layout& u = *tree.unrounded_layout(order[i]).unwrap();
    const BrowserBox &b = chromium[i], &f = firefox[i];
    const float ours[] = {u.location.x, u.location.y, u.size.width, u.size.height};
    const float theirs[] = {b.x, b.y, b.width, b.height}, firefoxs[] = {f.x, f.y, f.width, f.height};
    static const char* names[] = {"x", "y", "width", "height"};
    for (int j = 0; j < 4; ++j) {
      // Values on which the engine and Chromium agree are passed over, even if Firefox has another
      // opinion there.
      if (std::abs(ours[j] - theirs[j]) <= kChromiumTolerance) continue;
      // Marks a clear case against the engine: the browsers lie within half a pixel of each other
      // and both are more than that away from it. Ours 10, Chromium 11 and Firefox 11.2 set it. It
      // is noted before the votes, so it does not depend on Firefox's tolerance.
      out.against_by_over_half_px |= std::abs(firefoxs[j] - theirs[j]) <= 0.5f &&
                                     std::abs(ours[j] - theirs[j]) > 0.5f && std::abs(ours[j] - firefoxs[j]) > 0.5f;
      const bool e = std::abs(firefoxs[j] - ours[j]) <= kFirefoxTolerance;
      const bool ch = std::abs(firefoxs[j] - theirs[j]) <= kFirefoxTolerance;
      // Firefox is near enough to both to support either, so the value casts no vote and is not
      // reported.
      if (e && ch) continue;
      with_engine |= e;
      with_chromium |= ch;
      apart |= !e && !ch;
      text << "node " << i << " " << names[j] << ": ours " << ours[j] << ", chromium " << theirs[j] << ", firefox "
           << firefoxs[j] << "\n";
    }
  }
  // One value where both browsers agree against the engine is enough: the others may follow
  // from where Firefox departs on its own.
  out.verdict = with_chromium ? Verdict::BothBrowsers
                : apart       ? Verdict::AllApart
                : with_engine ? Verdict::ChromiumAlone
                              : Verdict::TooClose;
  out.text = text.str();
  return out;
}

// A readable listing of the tree, one line per node, indented by two spaces per level.
std::string describe(const Case& c) {
  std::ostringstream h;
  h << c.name << " in " << c.width << "x" << c.height << ":\n";
  std::function<void(const CaseNode&, int, bool, bool)> rec = [&](const CaseNode& n, int depth, bool pb, bool root) {
    h << std::string(static_cast<size_t>(depth) * 2, ' ') << "node";
    if (n.measured) h << " [measured " << n.measured->width << "x" << n.measured->height << "]";
    // Only what differs from a default node.
    std::string css = css_of(n.style, pb, root), base = css_of(Style{}, pb, root), kept;
    // The node's CSS is split at the semicolons and a declaration is dropped when the default
    // style writes it too. The default is produced with the same parent and root flags, so a
    // "block" or "flow-root" that merely follows from the position in the tree does not show up.
    std::istringstream parts(css);
    for (std::string decl; std::getline(parts, decl, ';');)
      if (base.find(decl + ";") == std::string::npos) kept += decl + ";";
    h << " " << kept << "\n";
    for (const CaseNode& ch : n.children) rec(ch, depth + 1, n.style.display == Display::Block, false);
  };
  rec(c.root, 0, false, true);
  return h.str();
}

}  // namespace oracle

namespace oracle {

namespace {

// The pointers lead into the children vectors and stay valid just until one of those vectors
// changes.
void preorder(CaseNode& n, std::vector<CaseNode*>& out) {
  out.push_back(&n);
  for (CaseNode& c : n.children) preorder(c, out);
}

// A copy of the case with `edit` applied to its node number `at` (preorder); nullopt when the
// edit changed nothing.
template <class Edit>
std::optional<Case> edited(const Case& c, size_t at, Edit edit) {
  // The copy is made first and the pointers are taken from it, so the caller's case stays
  // untouched. Copy and original have the same shape, so the number finds the matching node.
  Case copy = c;
  std::vector<CaseNode*> nodes;
  preorder(copy.root, nodes);
  if (!edit(*nodes[at], nodes)) return std::nullopt;
  return copy;
}

// Reports whether anything changed. That lets edited() drop an edit with no effect, which would
// otherwise cost a browser run and could be accepted without making the case any simpler.
template <class T>
bool reset(T& field, const T& initial) {
  if (field == initial) return false;
  field = initial;
  return true;
}

// Each property on its own, set back to its initial value.
using Reset = bool (*)(Style&, const Style&);
// A lambda without captures converts to a plain function pointer, which is what the table stores.
// The argument may be a nested member such as overflow.x.
#define LAYOUT_RESET(f) [](Style& s, const Style& d) { return reset(s.f, d.f); }
// A property without an entry here is not reset by the reducer, so a new style field needs one.
// The order of the entries is the order in which the resets are tried.
const Reset kResets[] = {
    LAYOUT_RESET(position),        LAYOUT_RESET(overflow.x),         LAYOUT_RESET(overflow.y),
    LAYOUT_RESET(inset.left),      LAYOUT_RESET(inset.right),        LAYOUT_RESET(inset.top),
    LAYOUT_RESET(inset.bottom),    LAYOUT_RESET(margin.left),        LAYOUT_RESET(margin.right),
    LAYOUT_RESET(margin.top),      LAYOUT_RESET(margin.bottom),      LAYOUT_RESET(padding.left),
    LAYOUT_RESET(padding.right),   LAYOUT_RESET(padding.top),        LAYOUT_RESET(padding.bottom),
    LAYOUT_RESET(border.left),     LAYOUT_RESET(border.right),       LAYOUT_RESET(border.top),
    LAYOUT_RESET(border.bottom),   LAYOUT_RESET(size.width),         LAYOUT_RESET(size.height),
    LAYOUT_RESET(min_size.width),  LAYOUT_RESET(min_size.height),    LAYOUT_RESET(max_size.width),
    LAYOUT_RESET(max_size.height), LAYOUT_RESET(aspect_ratio),       LAYOUT_RESET(gap.width),
    LAYOUT_RESET(gap.height),      LAYOUT_RESET(flex_direction),     LAYOUT_RESET(flex_wrap),
    LAYOUT_RESET(flex_grow),       LAYOUT_RESET(flex_shrink),        LAYOUT_RESET(flex_basis),
    LAYOUT_RESET(align_items),     LAYOUT_RESET(justify_items),      LAYOUT_RESET(align_self),
    LAYOUT_RESET(justify_self),    LAYOUT_RESET(align_content),      LAYOUT_RESET(justify_content),
    LAYOUT_RESET(grid_auto_flow),  LAYOUT_RESET(grid_template_rows), LAYOUT_RESET(grid_template_columns),
    LAYOUT_RESET(grid_auto_rows),  LAYOUT_RESET(grid_auto_columns),  LAYOUT_RESET(grid_row.start),
    LAYOUT_RESET(grid_row.end),    LAYOUT_RESET(grid_column.start),  LAYOUT_RESET(grid_column.end),
    LAYOUT_RESET(display),
};
#undef LAYOUT_RESET

}  // namespace

// Lists the cases that are one edit away from the given one. The large cuts come first, because
// reduce() takes the first that still differs and a removed subtree saves all the edits inside it.
std::vector<Case> simpler_cases(const Case& c) {
  std::vector<Case> out;
  auto keep = [&](std::optional<Case> v) {
    if (v) out.push_back(std::move(*v));
  };
  // This copy is never edited, which keeps the collected pointers valid during the whole search;
  // the edits work on fresh copies of the case.
  Case probe = c;
  std::vector<CaseNode*> nodes;
  preorder(probe.root, nodes);
  // Whole subtrees first, then a node's own box, then its properties one by one.
  for (size_t at = 1; at < nodes.size(); ++at)
    for (size_t parent = 0; parent < at; ++parent) {
      // A node's parent is found by comparing addresses. In preorder a parent stands before its
      // children, so searching the earlier nodes is enough. The root has no parent and is never
      // removed.
      auto& kids = nodes[parent]->children;
      for (size_t k = 0; k < kids.size(); ++k)
        if (&kids[k] == nodes[at]) {
          keep(edited(c, parent, [k](CaseNode& n, auto&) {
            n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(k));
            return true;
          }));
          // Lifted children keep their meaning only under a parent of the same kind (a grid
          // item's alignment means something else in block flow).
          if (!kids[k].children.empty() && kids[k].style.display == nodes[parent]->style.display)
            keep(edited(c, parent, [k](CaseNode& n, auto&) {
              // The grandchildren are moved out first, since erasing the child destroys them. The
              // iterator from erase() marks the gap, so they take the child's place: a, b(x, y), c
              // becomes a, x, y, c.
              std::vector<CaseNode> lifted = std::move(n.children[k].children);
              auto where = n.children.erase(n.children.begin() + static_cast<std::ptrdiff_t>(k));
              n.children.insert(where, std::make_move_iterator(lifted.begin()), std::make_move_iterator(lifted.end()));
              return true;
            }));
        }
    }
  for (size_t at = 0; at < nodes.size(); ++at) {
    // Taking away the measured content leaves a node sized by its style and children.
    keep(edited(c, at, [](CaseNode& n, auto&) { return reset(n.measured, std::optional<Size<float>>{}); }));
    const Style initial;
    for (Reset r : kResets) keep(edited(c, at, [&](CaseNode& n, auto&) { return r(n.style, initial); }));
    // Removes one track definition at a time from lists of two or more. A list with a single
    // definition is left to the reset of the whole property above.
    for (auto tracks : {&Style::grid_template_rows, &Style::grid_template_columns})
      for (size_t k = 0; k < (nodes[at]->style.*tracks).size() && (nodes[at]->style.*tracks).size() > 1; ++k)
        keep(edited(c, at, [&](CaseNode& n, auto&) {
          auto& defs = n.style.*tracks;
          defs.erase(defs.begin() + static_cast<std::ptrdiff_t>(k));
          return true;
        }));
  }
  return out;
}

}  // namespace oracle

namespace oracle {

// Returns the shrunken cases in their original order, or nullopt as soon as a needed browser run
// fails. The cases passed in are taken to differ already; only their simpler versions are tested.
// The flag list may be shorter than the list of cases, and those beyond its end count as
// unflagged.
std::optional<std::vector<Case>> reduce(std::vector<Case> cases, const std::vector<bool>& keep_both_browsers) {
  // Each case walks its list of simpler cases a window at a time, all cases on one page; the
  // first that still differs replaces it, and its walk goes on from there. A walk that reaches
  // the end having replaced its case starts again, and one that did not is done.
  constexpr size_t kWindow = 12, kPage = 1500;
  // The progress of one case through its list. The flag for a change covers the current pass and
  // is cleared when a new pass begins.
  struct Walk {
    std::vector<Case> simpler;
    size_t at = 0;
    bool changed = false, done = false;
  };
  std::vector<Walk> walks(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) walks[i].simpler = simpler_cases(cases[i]);
  const bool progress = std::getenv("LAYOUT_REDUCE_PROGRESS") != nullptr;
  for (int round = 0;; ++round) {
    std::vector<std::pair<size_t, size_t>> tried;  // case, index in its list
    std::vector<Case> page;
    for (size_t i = 0; i < cases.size(); ++i) {
      Walk& w = walks[i];
      if (w.done) continue;
      if (w.at >= w.simpler.size()) {
        if (!w.changed) {
          w.done = true;
          continue;
        }
        // A new pass is worth its cost because an edit rejected earlier may be accepted on the
        // smaller case.
        w.changed = false;
        w.at = 0;
      }
      for (size_t k = w.at; k < std::min(w.simpler.size(), w.at + kWindow); ++k) {
        // The two lists grow together, so tried[t] always tells where page[t] came from.
        tried.emplace_back(i, k);
        page.push_back(w.simpler[k]);
      }
    }
    if (progress) std::fprintf(stderr, "reduce round %d: %zu trees\n", round, page.size());
    // Nothing was added, so no case has a simpler version left to try. This is the loop's exit on
    // success.
    if (page.empty()) return cases;
    std::vector<bool> differs(page.size());
    for (size_t from = 0; from < page.size(); from += kPage) {
      std::vector<Case> part(page.begin() + static_cast<std::ptrdiff_t>(from),
                             page.begin() + static_cast<std::ptrdiff_t>(std::min(page.size(), from + kPage)));
      auto boxes = run_chromium(part);
      if (!boxes) return std::nullopt;
      for (size_t k = 0; k < part.size(); ++k) differs[from + k] = !compare(part[k], (*boxes)[k]).empty();
      // A tree where both browsers agree against the engine keeps that verdict as it shrinks:
      // otherwise it may shrink to another of its disputes and hide the one that matters.
      std::vector<size_t> ask;
      // Firefox is asked just for the trees that still differ from Chromium and belong to a
      // flagged case, which keeps its pages small.
      for (size_t k = 0; k < part.size(); ++k) {
        const size_t i = tried[from + k].first;
        if (differs[from + k] && i < keep_both_browsers.size() && keep_both_browsers[i]) ask.push_back(k);
      }
      if (ask.empty()) continue;
      std::vector<Case> asked;
      for (size_t k : ask) asked.push_back(part[k]);
      auto firefox = run_firefox(asked);
      if (!firefox) return std::nullopt;
      // Two numberings meet here: a counts the trees sent to Firefox, and ask[a] is the place of
      // the same tree on Chromium's page. A tree with any other verdict is treated as not
      // differing, so it cannot replace its case.
      for (size_t a = 0; a < ask.size(); ++a)
        differs[from + ask[a]] = judge(asked[a], (*boxes)[ask[a]], (*firefox)[a]).verdict == Verdict::BothBrowsers;
    }
    std::vector<bool> moved(cases.size());
    for (size_t t = 0; t < tried.size(); ++t) {
      auto [i, k] = tried[t];
      Walk& w = walks[i];
      // After a replacement the remaining results of this window are dropped: they were derived
      // from the former case, and their indexes belong to a list that no longer exists.
      if (moved[i]) continue;
      if (differs[t]) {
        moved[i] = true;
        cases[i] = w.simpler[k];
        w.simpler = simpler_cases(cases[i]);
        // The list of the smaller case is shorter; going on near the same place skips what was tried.
        w.at = std::min(k, w.simpler.size());
        w.changed = true;
      } else {
        // The entries of a case come in ascending order, so after a window without success this
        // points just past its last entry.
        w.at = k + 1;
      }
    }
  }
}

// Gives the smallest x for which more than x differing trees have a chance below 1 in 10,000,
// judged by an earlier sample. The sum runs over a negative binomial distribution, which also
// allows for the sample's own uncertainty. With 0 measured in a sample as large as the new run, q
// is 0.5 and the chance of more than x is 0.5^(x+1), so the answer is 13. Both tree counts must be
// above zero for the logarithms to be finite.
size_t allowed_differences(int trees, int measured, int measured_trees) {
  const double r = measured + 1.0, q = static_cast<double>(measured_trees) / (measured_trees + trees);
  double above = 1;  // the chance of more than x differing trees
  for (size_t x = 0;; ++x) {
    const double dx = static_cast<double>(x);
    // Takes away the probability of exactly x differing trees. Working with log-gamma values keeps
    // the factorials from overflowing when the counts are large.
    above -=
        std::exp(std::lgamma(dx + r) - std::lgamma(dx + 1) - std::lgamma(r) + r * std::log(q) + dx * std::log1p(-q));
    if (above < 1e-4) return x;
  }
}

}  // namespace oracle
