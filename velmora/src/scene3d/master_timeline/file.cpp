// The JSON file: nlohmann's reader, with duplicate keys and deep nesting refused by our SAX
// handler; our own writer for the fixed layout and float forms.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "quorvel_utils/file.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora::scene3d::master_timeline {

using nlohmann::json;
using quorvel_utils::Err;

namespace {

// Fills `out` or sets `error`.
class Mapper {
 public:
  // Holds the reason once a method has returned false, and stays empty otherwise.
  std::string error;

  // `place` names the value in the range message, which the type messages predate.
  bool number(const json& v, float& out, std::string_view what, const std::string& place) {
    // The library also counts unsigned values as integers, so the signed branch has to exclude
    // them; it is left with the negative ones when the text was parsed. Neither integer branch
    // needs a range check, as the largest 64-bit value, about 1.8e19, is far inside a float's
    // range. Precision may still go: 16777217 becomes 16777216.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = static_cast<float>(v.get<std::int64_t>());
    } else if (v.is_number_unsigned()) {
      out = static_cast<float>(v.get<std::uint64_t>());
    } else if (v.is_number_float()) {
      // Past the float's range the conversion gives an infinity that no save could write back.
      const double d = v.get<double>();
      if (!animation_file::within_f32_range(d))
        return fail(place + " is " + v.dump() + ", past the range of a 32-bit float");
      out = static_cast<float>(d);
    } else {
      return fail(std::string(what) + ": expected a number");
    }
    return true;
  }
  // Accepts both an object with named fields and a bare pair such as ["orbit", 2.5]. In an object,
  // the order of the fields is free and unknown keys are ignored.
  bool entry(const json& v, MasterTimelineEntry& out) {
    const json* name = nullptr;
    const json* duration = nullptr;
    if (v.is_array()) {
      if (v.size() != 2) return fail("an entry given as an array needs exactly 2 elements");
      name = &v[0];
      duration = &v[1];
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "animation_name") name = &it.value();
        if (it.key() == "duration") duration = &it.value();
      }
      if (!name) return fail("missing field `animation_name`");
      if (!duration) return fail("missing field `duration`");
    } else {
      return fail("an entry must be an object or an array");
    }
    // The name is settled before the duration so that a range error can quote it.
    if (!name->is_string()) return fail("animation_name: expected a string");
    out.animation_name = name->get<std::string>();
    return number(*duration, out.duration, "duration", "the duration of '" + out.animation_name + "'");
  }
  // Takes the same two shapes as an entry; in the array form the order is entries, total,
  // auto-play. The total is taken as the file gives it and is not compared with the sum of the
  // entries' durations. On failure `out` may be partly filled, which is why the parser returns the
  // error and drops the data.
  bool data(const json& v, MasterTimelineData& out) {
    const json *entries = nullptr, *total = nullptr, *auto_play = nullptr;
    if (v.is_array()) {
      if (v.size() != 3) return fail("the timeline given as an array needs exactly 3 elements");
      entries = &v[0];
      total = &v[1];
      auto_play = &v[2];
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "entries") entries = &it.value();
        if (it.key() == "total_duration") total = &it.value();
        if (it.key() == "auto_play") auto_play = &it.value();
      }
      if (!entries) return fail("missing field `entries`");
      if (!total) return fail("missing field `total_duration`");
      if (!auto_play) return fail("missing field `auto_play`");
    } else {
      return fail("the document must hold an object or an array");
    }
    if (!entries->is_array()) return fail("entries: expected an array");
    // Sized once up front, so each entry is filled in place.
    out.entries.resize(entries->size());
    for (std::size_t i = 0; i < entries->size(); ++i)
      if (!entry((*entries)[i], out.entries[i])) return false;
    if (!number(*total, out.total_duration, "total_duration", "total_duration")) return false;
    if (!auto_play->is_boolean()) return fail("auto_play: expected true or false");
    out.auto_play = auto_play->get<bool>();
    return true;
  }

 private:
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// Builds the document, refusing duplicate keys and deep nesting as it goes. Each value is
// placed once, in its parent's last place: nlohmann's callback parser looks through the
// parent's elements at every object's end, which made a long entry list quadratic.
class DocumentBuilder {
 public:
  // Complete only when sax_parse has returned true; after a refusal it holds whatever was built up
  // to that point.
  json root;
  std::string error;

  bool null() { return place(json(nullptr)); }
  bool boolean(bool v) { return place(json(v)); }
  bool number_integer(json::number_integer_t v) { return place(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return place(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return place(json(v)); }
  bool string(json::string_t& v) { return place(json(std::move(v))); }
  // JSON text has no binary values, but the library's SAX interface requires the method.
  bool binary(json::binary_t& v) { return place(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The innermost open container is the object this key belongs to. The check covers every object,
  // including those under keys that the Mapper ignores. The key is kept until its value arrives in
  // put.
  bool key(json::string_t& k) {
    if (open_.back()->contains(k)) return fail("duplicate key `" + k + "`");
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return fail(e.what()); }

 private:
  // The containers not yet closed, outermost first. The pointers stay valid because a parent gains
  // no new element while one of its children is still open, so its storage doesn't move under
  // them.
  std::vector<json*> open_;
  std::string key_;

  // Puts the value in the document and returns its final address, which open needs for containers.
  // With nothing open the value is the root itself.
  json* put(json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  bool place(json v) {
    put(std::move(v));
    return true;
  }
  bool open(json v) {
    // The empty container is attached before its contents arrive. That uses up key_ at once, so
    // the keys of a nested object can overwrite it without harm.
    open_.push_back(put(std::move(v)));
    // The new container is already counted: 127 open levels pass and the 128th is refused.
    // Returning false makes the library stop reading.
    return open_.size() < 128 || fail("nesting of 128 levels or more");
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    // The first reason is kept, as it is the one nearest the cause.
    if (error.empty()) error = std::move(message);
    return false;
  }
};

void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
    // signed, and would fall under the control-character test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

// Works in two passes: the builder checks syntax, duplicates and depth, then the Mapper checks
// fields and types. The split lets the Mapper assume that a key occurs at most once.
quorvel_utils::Result<MasterTimelineData, MasterTimelineFileError> parse_master_timeline_document(
    std::string_view text) {
  DocumentBuilder builder;
  // The last two arguments make the library refuse anything but whitespace after the document, and
  // refuse comments.
  const bool read = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  if (!read) return Err(MasterTimelineFileError{builder.error});
  MasterTimelineData data;
  Mapper m;
  if (!m.data(builder.root, data)) return Err(MasterTimelineFileError{m.error});
  return data;
}

// Gets the shortest digits from to_chars in scientific form, then places the decimal point itself.
// The value must be finite, since "inf" has no exponent to find; write_master_timeline_document
// makes sure of that.
std::string json_float(float value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars doesn't accept a leading plus sign, so it is stepped over; a minus sign is left for
  // it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // The value equals digits times 10 to the power k, and kk is where the decimal point falls,
  // counted from the first digit. For 12.5 the text is "1.25e+01": digits "125", exp10 1, k = -1,
  // kk = 2.
  const int k = exp10 - (length - 1);
  const int kk = length + k;
  // Whole numbers: 100 has digits "1", k = 2 and kk = 3, giving "100.0". Zero comes out as "0.0".
  if (k >= 0 && kk <= 13) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 13) {
    // The point falls inside the digits: "125" with kk = 2 is cut into "12.5".
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    // Small fractions: 0.05 has digits "5" and kk = -1, so one zero goes between the point and the
    // digit.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else {
    // Very large or very small values keep an exponent: 1e13 has kk = 14 and gives "1e13", while
    // 1e-7 has kk = -6 and gives "1e-7".
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

// Every value is checked before any text is built, so a refusal names the entry at fault and
// returns no partial document.
quorvel_utils::Result<std::string, MasterTimelineFileError> write_master_timeline_document(
    const MasterTimelineData& data) {
  if (!std::isfinite(data.total_duration)) return Err(MasterTimelineFileError{"total_duration is not a finite number"});
  for (std::size_t i = 0; i < data.entries.size(); ++i) {
    const MasterTimelineEntry& e = data.entries[i];
    // JSON text is UTF-8: the reader would refuse the whole file, and every entry with it.
    if (!animation_file::valid_utf8(e.animation_name))
      return Err(MasterTimelineFileError{"the animation_name of entry " + std::to_string(i) +
                                         " is not valid UTF-8, which a JSON file must be"});
    if (!std::isfinite(e.duration))
      return Err(MasterTimelineFileError{"the duration of '" + e.animation_name + "' is not a finite number"});
  }
  std::string out = "{\n  \"entries\": ";
  if (data.entries.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < data.entries.size(); ++i) {
      out += "    {\n      \"animation_name\": ";
      put_string(out, data.entries[i].animation_name);
      out += ",\n      \"duration\": " + json_float(data.entries[i].duration) + "\n    }";
      // JSON allows no comma after the last element, so only the entries before it get one.
      out += i + 1 < data.entries.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n  \"total_duration\": " + json_float(data.total_duration) + ",\n  \"auto_play\": ";
  out += data.auto_play ? "true" : "false";
  out += "\n}";
  // Measured on the finished text, since escapes and number forms make the size hard to know
  // beforehand. Exactly 4194304 bytes still passes.
  if (out.size() > kMasterTimelineFileLimit)
    return Err(MasterTimelineFileError{"the timeline's " + std::to_string(data.entries.size()) + " entries write " +
                                       std::to_string(out.size()) + " bytes, more than the " +
                                       std::to_string(kMasterTimelineFileLimit) + " bytes its file may hold"});
  return out;
}

quorvel_utils::Result<void, MasterTimelineFileError> save_master_timeline(const MasterTimeline& timeline) {
  // The document is built in full before the disk is touched, so a timeline that is refused leaves
  // the existing file as it was.
  auto text = write_master_timeline_document({timeline.entries, timeline.total_duration, timeline.auto_play});
  quorvel_utils::Result<void, MasterTimelineFileError> outcome;
  if (text.is_err()) {
    outcome = Err(text.error());
  } else if (auto w = quorvel_utils::replace_file(std::string(kMasterTimelineFile), text.value()); w.is_err()) {
    outcome = Err(MasterTimelineFileError{w.error().message});
  }
  // The outcome is both printed and returned, so a caller that prints the error again would show
  // it twice.
  if (outcome.is_ok())
    std::cout << "Linea de tiempo maestra guardada en  ---------> master_timeline.json\n";
  else
    std::cerr << "Error al guardar la línea de tiempo maestra: " << outcome.error().message << "\n";
  return outcome;
}

}  // namespace velmora::scene3d::master_timeline
