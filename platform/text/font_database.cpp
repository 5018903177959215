/*
 * Registers the faces of added font bytes and picks the closest one for a requested family and
 * look. Adding runs each face through check_face, reads its metrics and attributes from the tables
 * found there, and takes its family name through HarfBuzz. Each face gets an entry in two parallel
 * vectors, and its FaceId is the position in both, so they must grow together and keep their
 * order. A query filters by family, then ranks the remaining faces by width, style and weight.
 */
#include "text/font_database.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cstdlib>

#include "text/detail/bytes.hpp"

namespace text {

using detail::be16;

namespace {

hb_blob_t* shared_blob(const SharedBytes& bytes) {
  // The heap-allocated shared pointer keeps the bytes alive for as long as HarfBuzz holds the
  // blob; the callback deletes it when the last blob reference goes.
  auto* holder = new SharedBytes(bytes);
  return hb_blob_create(reinterpret_cast<const char*>(bytes->data()), static_cast<unsigned>(bytes->size()),
                        HB_MEMORY_MODE_READONLY, holder, [](void* p) { delete static_cast<SharedBytes*>(p); });
}

std::string name_entry(hb_face_t* face, hb_ot_name_id_t id) {
  for (hb_language_t language : {hb_language_from_string("en", -1), HB_LANGUAGE_INVALID}) {
    unsigned size = hb_ot_name_get_utf8(face, id, language, nullptr, nullptr);
    if (size == 0) continue;
    // The reported size leaves out the terminator, so one more byte is reserved for it. The second
    // call sets `written` to the text length alone, and the resize drops the spare byte.
    std::string out(size + 1, '\0');
    unsigned written = size + 1;
    hb_ot_name_get_utf8(face, id, language, &written, out.data());
    out.resize(written);
    if (!out.empty()) return out;
  }
  return {};
}

// Folds ASCII letters only; other bytes must match exactly, and names of different length are
// unequal.
bool same_family(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Lower is better. Width first: the nearest narrower classes for a narrow or normal request,
// the nearest wider ones for a wide request, then the other side.
int stretch_rank(Stretch want, Stretch have) {
  const int w = int(want), h = int(have);
  if (h == w) return 0;
  const bool narrow_first = w <= int(Stretch::Normal);
  const bool narrower = h < w;
  // Distances reach at most 8, so adding 16 puts every class on the less favoured side behind all
  // those on the other. For a request of 5, class 3 ranks 2 while class 6 ranks 17.
  return (narrower == narrow_first ? 0 : 16) + std::abs(h - w);
}

int style_rank(Style want, Style have) {
  // Rows are indexed by the requested style and so must follow the order of the Style enumerators;
  // the column of a match is its rank.
  static constexpr Style order[3][3] = {
      {Style::Normal, Style::Oblique, Style::Italic},
      {Style::Italic, Style::Oblique, Style::Normal},
      {Style::Oblique, Style::Italic, Style::Normal},
  };
  for (int i = 0; i < 3; ++i) {
    if (order[int(want)][i] == have) return i;
  }
  return 3;
}

int weight_rank(std::uint16_t want, std::uint16_t have) {
  const int w = want, h = have;
  if (h == w) return 0;
  // A request from 400 to 500 tries heavier faces up to 500, then lighter ones, then those above
  // 500. For 400, a 500 face ranks 100, a 300 face 1100 and a 700 face 2300. The steps of 1000
  // keep these groups apart while weights differ by less than that.
  if (w >= 400 && w <= 500) {
    if (h > w && h <= 500) return h - w;
    if (h < w) return 1000 + (w - h);
    return 2000 + (h - w);
  }
  if (w < 400) return h < w ? (w - h) : 1000 + (h - w);
  return h > w ? (h - w) : 1000 + (w - h);
}

}  // namespace

// The names must stand in the order of the Generic enumerators, whose values index this array.
FontDatabase::FontDatabase() : generics_{"Times New Roman", "Arial", "Comic Sans MS", "Papyrus", "Courier New"} {}

FontDatabase::~FontDatabase() {
  // Releasing a font also drops its hold on the HarfBuzz face, and through it on the blob and
  // shared bytes.
  for (hb_font_t* font : hb_fonts_) hb_font_destroy(font);
}

FontDatabase::FontDatabase(FontDatabase&& other) noexcept
    : faces_(std::move(other.faces_)), hb_fonts_(std::move(other.hb_fonts_)), generics_(std::move(other.generics_)) {
  other.faces_.clear();
  other.hb_fonts_.clear();
}

FontDatabase& FontDatabase::operator=(FontDatabase&& other) noexcept {
  if (this != &other) {
    // The fonts are raw pointers, so the ones held here must be released before the vector is
    // overwritten; the self-assignment test keeps this from destroying the fonts about to be
    // moved.
    for (hb_font_t* font : hb_fonts_) hb_font_destroy(font);
    faces_ = std::move(other.faces_);
    hb_fonts_ = std::move(other.hb_fonts_);
    generics_ = std::move(other.generics_);
    other.faces_.clear();
    other.hb_fonts_.clear();
  }
  return *this;
}

std::vector<FaceId> FontDatabase::add_font_data(SharedBytes bytes) {
  std::vector<FaceId> ids;
  if (!bytes) return ids;
  std::span<const std::uint8_t> data(*bytes);
  auto count = face_count(data);
  if (count.is_err()) return ids;
  hb_blob_t* blob = nullptr;
  for (std::uint32_t index = 0; index < count.value(); ++index) {
    auto layout = check_face(data, index);
    // A bad face in a collection is skipped without rejecting the others, so a position in the
    // returned ids may differ from the face number.
    if (layout.is_err()) continue;
    const FaceLayout& l = layout.value();
    // Created at the first accepted face and shared by the rest; the local reference is dropped
    // after the loop.
    if (!blob) blob = shared_blob(bytes);

    auto info = std::make_unique<FaceInfo>();
    info->id = FaceId{static_cast<std::uint32_t>(faces_.size())};
    info->index = index;
    info->bytes = bytes;
    info->metrics.units_per_em = l.units_per_em;
    // check_face guarantees at least 36 bytes of hhea, so these reads cannot fail. The cast
    // restores the sign: 0xFEF7 becomes -265.
    info->metrics.ascender = static_cast<std::int16_t>(*be16(data, l.hhea.offset + 4));
    info->metrics.descender = static_cast<std::int16_t>(*be16(data, l.hhea.offset + 6));
    info->metrics.line_gap = static_cast<std::int16_t>(*be16(data, l.hhea.offset + 8));
    if (l.mac_style & 2) info->style = Style::Italic;
    if (l.os2.length >= 8) {
      info->weight = *be16(data, l.os2.offset + 4);
      const std::uint16_t width = *be16(data, l.os2.offset + 6);
      if (width >= 1 && width <= 9) info->stretch = Stretch(width);
    }
    // When the table reaches this field, it replaces the style taken from head, even with Normal.
    // Bit 9, oblique, takes precedence over bit 0, italic.
    if (l.os2.length >= 64) {
      const std::uint16_t selection = *be16(data, l.os2.offset + 62);
      info->style = (selection & (1u << 9)) ? Style::Oblique : (selection & 1u) ? Style::Italic : Style::Normal;
    }

    hb_face_t* face = hb_face_create(blob, index);
    info->family = name_entry(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
    if (info->family.empty()) info->family = name_entry(face, HB_OT_NAME_ID_FONT_FAMILY);
    hb_font_t* font = hb_font_create(face);
    // The font keeps its own reference to the face, so the local one can go.
    hb_face_destroy(face);
    hb_font_set_scale(font, l.units_per_em, l.units_per_em);

    ids.push_back(info->id);
    faces_.push_back(std::move(info));
    hb_fonts_.push_back(font);
  }
  if (blob) hb_blob_destroy(blob);
  return ids;
}

const FaceInfo* FontDatabase::face(FaceId id) const {
  return id.value < faces_.size() ? faces_[id.value].get() : nullptr;
}

hb_font_t* FontDatabase::hb_font(FaceId id) const {
  return id.value < hb_fonts_.size() ? hb_fonts_[id.value] : nullptr;
}

std::optional<FaceId> FontDatabase::query(const Family& family, std::uint16_t weight, Style style,
                                          Stretch stretch) const {
  const std::string& name = family.generic ? generic_family(*family.generic) : family.name;
  const FaceInfo* best = nullptr;
  std::array<int, 3> best_rank{};
  for (const auto& face : faces_) {
    if (!same_family(face->family, name)) continue;
    // Arrays compare element by element, so weight matters only between faces equal in width and
    // style: {0, 0, 300} beats {0, 1, 0}. The strict comparison below keeps the face added first
    // on a tie.
    std::array<int, 3> rank{stretch_rank(stretch, face->stretch), style_rank(style, face->style),
                            weight_rank(weight, face->weight)};
    if (!best || rank < best_rank) {
      best = face.get();
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return best->id;
}

}  // namespace text
