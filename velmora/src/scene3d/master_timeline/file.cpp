// The JSON file: nlohmann's reader, with duplicate keys and deep nesting refused through its
// parse callback; our own writer for the fixed layout and float forms.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "quorvel_utils/file.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"

namespace velmora::scene3d::master_timeline {

using nlohmann::json;
using quorvel_utils::Err;

namespace {

struct Refused {
  std::string message;
};

// Fills `out` or sets `error`.
class Mapper {
 public:
  std::string error;

  bool number(const json& v, float& out, std::string_view what) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out = static_cast<float>(v.get<std::int64_t>());
    } else if (v.is_number_unsigned()) {
      out = static_cast<float>(v.get<std::uint64_t>());
    } else if (v.is_number_float()) {
      out = static_cast<float>(v.get<double>());
    } else {
      return fail(std::string(what) + ": expected a number");
    }
    return true;
  }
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
    if (!name->is_string()) return fail("animation_name: expected a string");
    out.animation_name = name->get<std::string>();
    return number(*duration, out.duration, "duration");
  }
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
    out.entries.resize(entries->size());
    for (std::size_t i = 0; i < entries->size(); ++i)
      if (!entry((*entries)[i], out.entries[i])) return false;
    if (!number(*total, out.total_duration, "total_duration")) return false;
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

void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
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

quorvel_utils::Result<MasterTimelineData, MasterTimelineFileError> parse_master_timeline_document(
    std::string_view text) {
  // One key set per open object (none for arrays); the stack's size is the nesting depth.
  std::vector<std::optional<std::set<std::string>>> open;
  const json::parser_callback_t watch = [&open](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (event == json::parse_event_t::object_start)
          open.emplace_back(std::set<std::string>{});
        else
          open.emplace_back(std::nullopt);
        if (open.size() >= 128) throw Refused{"nesting of 128 levels or more"};
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: open.pop_back(); break;
      case json::parse_event_t::key:
        if (!open.empty() && open.back() && !open.back()->insert(parsed.get<std::string>()).second)
          throw Refused{"duplicate key `" + parsed.get<std::string>() + "`"};
        break;
      default: break;
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), watch, true, false);
  } catch (const Refused& r) {
    return Err(MasterTimelineFileError{r.message});
  } catch (const json::exception& e) {
    return Err(MasterTimelineFileError{e.what()});
  }
  MasterTimelineData data;
  Mapper m;
  if (!m.data(doc, data)) return Err(MasterTimelineFileError{m.error});
  return data;
}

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
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);
  const int kk = length + k;
  if (k >= 0 && kk <= 13) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 13) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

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
      out += i + 1 < data.entries.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n  \"total_duration\": " + json_float(data.total_duration) + ",\n  \"auto_play\": ";
  out += data.auto_play ? "true" : "false";
  out += "\n}";
  return out;
}

quorvel_utils::Result<void, MasterTimelineFileError> save_master_timeline(const MasterTimeline& timeline) {
  auto text = write_master_timeline_document({timeline.entries, timeline.total_duration, timeline.auto_play});
  quorvel_utils::Result<void, MasterTimelineFileError> outcome;
  if (text.is_err()) {
    outcome = Err(text.error());
  } else if (auto w = quorvel_utils::replace_file(std::string(kMasterTimelineFile), text.value()); w.is_err()) {
    outcome = Err(MasterTimelineFileError{w.error().message});
  }
  if (outcome.is_ok())
    std::cout << "Linea de tiempo maestra guardada en  ---------> master_timeline.json\n";
  else
    std::cerr << "Error al guardar la línea de tiempo maestra: " << outcome.error().message << "\n";
  return outcome;
}

}  // namespace velmora::scene3d::master_timeline
