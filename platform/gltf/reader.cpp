// The document reader: GLB container, JSON tree, typed items and validation. Faults leave
// through one internal exception so the item readers stay linear.
#include <cmath>
#include <cstring>
#include <limits>

#include "gltf/detail/json.hpp"
#include "gltf/document.hpp"

namespace gltf {

namespace {

using detail::JsonKind;
using detail::JsonNode;
using detail::JsonTree;
using detail::kNoNode;

// Carries an Error from any depth of the item readers up to parse_json, which catches it and turns
// it into a Result.
struct Failure {
  Error error;
};

// The path is taken by value, so path_ is copied before the stack unwinds. The Seg guards shorten
// path_ again during unwinding, and a reference to it would end up naming an outer element.
[[noreturn]] void fail(ErrorKind kind, std::string path, std::string message) {
  throw Failure{Error{kind, std::move(path), std::move(message)}};
}

// Puts a little-endian number together byte by byte, so neither the alignment of p nor the byte
// order of the host matters: bytes 02 00 00 00 give 2. The caller must have made sure that four
// bytes can be read. Casting before the shift keeps p[3] << 24 out of signed arithmetic.
std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Array lengths taken before the items are read, so that an index can be checked against an array
// whose turn comes later, such as a skin's joints against the nodes. The lights sit inside an
// extension, and their count stays 0 when that extension is absent.
struct Counts {
  std::uint32_t accessors = 0, animations = 0, buffers = 0, buffer_views = 0, cameras = 0, images = 0, lights = 0,
                materials = 0, meshes = 0, nodes = 0, samplers = 0, scenes = 0, skins = 0, textures = 0;
};

// Fills a Document from a parsed tree in the order set by run(). Each top-level element is either
// appended or ends the read with a Failure, so the position in a Document vector equals the index
// used in the file, and a vector that has been read is as long as its count in n_. Lookups such as
// doc_.accessors[i] depend on both facts.
class DocReader {
 public:
  DocReader(const JsonTree& tree, Document& doc) : t_(tree), doc_(doc) {}

  void run();

 private:
  // Both references must outlive the reader; parse_json holds the tree and the document as locals
  // around a temporary reader.
  const JsonTree& t_;
  Document& doc_;
  Counts n_;
  // JSON path of the element being read, empty at document level. It is changed through Seg guards
  // alone, so it follows the nesting of the scopes.
  std::string path_;

  // Appends a path segment for the lifetime of the guard.
  struct Seg {
    std::string& p;
    std::size_t old;
    // The old length is stored before anything is appended, because member initializers run ahead
    // of the body. Characters are escaped one at a time, so the '~' of an escape is not escaped
    // again: the key "a/b~" is appended as "/a~1b~0".
    Seg(std::string& path, std::string_view key) : p(path), old(path.size()) {
      p += '/';
      for (char c : key) {
        // JSON pointer escapes.
        if (c == '~') {
          p += "~0";
        } else if (c == '/') {
          p += "~1";
        } else {
          p += c;
        }
      }
    }
    Seg(std::string& path, std::uint32_t index) : p(path), old(path.size()) {
      p += '/';
      p += std::to_string(index);
    }
    // Guards die in reverse order of creation, so each one finds the path as it left it. Shrinking
    // a string needs no allocation and cannot throw here, which matters because this also runs
    // while a Failure unwinds the stack.
    ~Seg() { p.resize(old); }
    // A copy would cut the path back a second time, at the end of its own lifetime.
    Seg(const Seg&) = delete;
    Seg& operator=(const Seg&) = delete;
  };

  const JsonNode& node(std::uint32_t i) const { return t_.node(i); }

  // Blames a member of the current object, present or not: with path_ at "/meshes/0" and key
  // "primitives" the error names "/meshes/0/primitives". Callers must not have opened a Seg for
  // the same key, or it would appear twice. invalid_here blames the current element itself.
  [[noreturn]] void invalid(std::string_view key, std::string message) {
    Seg s(path_, key);
    fail(ErrorKind::Invalid, path_, std::move(message));
  }
  [[noreturn]] void invalid_here(std::string message) { fail(ErrorKind::Invalid, path_, std::move(message)); }
  // Reading goes on after a warning. Warnings live in the Document, so they are dropped with it if
  // a later fault ends the read.
  void warn_here(std::string message) { doc_.warnings.push_back(path_ + ": " + std::move(message)); }
  // Gives a meaningful answer only after run() has filled extensions_required, which happens
  // before the item readers are called.
  bool extension_required(std::string_view name) const {
    for (const std::string& e : doc_.extensions_required)
      if (e == name) return true;
    return false;
  }

  std::uint32_t member(std::uint32_t obj, std::string_view key) const { return t_.member(obj, key); }

  void expect_object(std::uint32_t v) {
    if (node(v).kind != JsonKind::Object) invalid_here("expected an object");
  }

  // An absent array gives kNoNode, while an empty one gives its node with count 0. `required`
  // covers absence only; callers that need at least one element test for that themselves.
  std::uint32_t array_member(std::uint32_t obj, std::string_view key, bool required = false) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) {
      if (required) invalid(key, "required member missing");
      return kNoNode;
    }
    if (node(m).kind != JsonKind::Array) invalid(key, "expected an array");
    return m;
  }

  // Absence is an empty optional, but a member of another kind, null included, is a fault. The
  // text is copied because the tree ends with parse_json while the Document lives on.
  std::optional<std::string> opt_string(std::uint32_t obj, std::string_view key) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) return std::nullopt;
    if (node(m).kind != JsonKind::String) invalid(key, "expected a string");
    return std::string(node(m).text);
  }

  std::string req_string(std::uint32_t obj, std::string_view key) {
    auto s = opt_string(obj, key);
    if (!s) invalid(key, "required member missing");
    return *s;
  }

  std::optional<double> opt_number(std::uint32_t obj, std::string_view key) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) return std::nullopt;
    if (node(m).kind != JsonKind::Number) invalid(key, "expected a number");
    return node(m).number;
  }
  std::optional<float> opt_float(std::uint32_t obj, std::string_view key) {
    auto d = opt_number(obj, key);
    if (!d) return std::nullopt;
    return static_cast<float>(*d);
  }
  float get_float(std::uint32_t obj, std::string_view key, float fallback) {
    return opt_float(obj, key).value_or(fallback);
  }

  std::optional<std::uint64_t> opt_uint(std::uint32_t obj, std::string_view key, std::uint64_t max) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) return std::nullopt;
    return uint_value(m, key, max);
  }
  std::uint64_t uint_value(std::uint32_t m, std::string_view key, std::uint64_t max) {
    const JsonNode& v = node(m);
    // Integers written as 3.0 are accepted: JSON does not tell them apart.
    // Beyond 2^53 a double no longer holds every integer; no glTF count or size gets there.
    std::uint64_t value;
    // The bounds are tested before the cast, since converting a double that does not fit the
    // integer type is undefined. 3.0 gives 3; 3.5 fails because its floor is 3; -1 fails the lower
    // bound. The caller's own limit comes afterwards and has a separate message.
    if (v.kind == JsonKind::Number && v.number >= 0 && v.number <= 9007199254740992.0 &&
        std::floor(v.number) == v.number) {
      value = static_cast<std::uint64_t>(v.number);
    } else {
      invalid(key, "expected a non-negative integer");
    }
    if (value > max) invalid(key, "integer " + std::to_string(value) + " out of range");
    return value;
  }

  std::optional<Index> opt_index(std::uint32_t obj, std::string_view key, std::uint32_t count, const char* what) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) return std::nullopt;
    return index_value(m, key, count, what);
  }
  // Passes the largest 64-bit limit so that uint_value never raises its own range message, and a
  // large index is reported together with the array length instead. With 4 nodes, 3 is the last
  // index accepted and 4 fails; with a count of 0 no index passes.
  Index index_value(std::uint32_t m, std::string_view key, std::uint32_t count, const char* what) {
    const std::uint64_t v = uint_value(m, key, std::numeric_limits<std::uint64_t>::max());
    if (v >= count)
      invalid(key, "index " + std::to_string(v) + " out of range (" + std::to_string(count) + " " + what + ")");
    // Loses nothing: v is below count, which itself has 32 bits.
    return static_cast<Index>(v);
  }
  Index req_index(std::uint32_t obj, std::string_view key, std::uint32_t count, const char* what) {
    auto i = opt_index(obj, key, count, what);
    if (!i) invalid(key, "required member missing");
    return *i;
  }

  std::vector<Index> index_list(std::uint32_t obj, std::string_view key, std::uint32_t count, const char* what,
                                bool required = false) {
    std::vector<Index> out;
    // Comes before the Seg below because array_member puts the key into its own faults. Once the
    // Seg is open, the element number serves as the key, giving paths like "/nodes/2/children/0".
    const std::uint32_t a = array_member(obj, key, required);
    if (a == kNoNode) return out;
    Seg s(path_, key);
    out.reserve(node(a).count);
    std::uint32_t i = 0;
    for (std::uint32_t c = node(a).first; c != kNoNode; c = node(c).next, ++i) {
      out.push_back(index_value(c, std::to_string(i), count, what));
    }
    return out;
  }

  std::vector<double> number_list(std::uint32_t obj, std::string_view key) {
    std::vector<double> out;
    const std::uint32_t a = array_member(obj, key);
    // A missing member and an empty array both give an empty vector, so a caller that must tell
    // them apart has to test for the member first, as opt_floats does.
    if (a == kNoNode) return out;
    out.reserve(node(a).count);
    std::uint32_t i = 0;
    for (std::uint32_t c = node(a).first; c != kNoNode; c = node(c).next, ++i) {
      if (node(c).kind != JsonKind::Number) {
        Seg s(path_, key);
        invalid(std::to_string(i), "expected a number");
      }
      out.push_back(node(c).number);
    }
    return out;
  }

  template <std::size_t N>
  std::optional<std::array<float, N>> opt_floats(std::uint32_t obj, std::string_view key) {
    // Without this test a missing member would look like an empty list and fail the length check
    // below. As it stands, a missing "scale" is nullopt, while [] or two numbers for an N of 3 is
    // a fault.
    if (member(obj, key) == kNoNode) return std::nullopt;
    auto list = number_list(obj, key);
    if (list.size() != N) invalid(key, "expected " + std::to_string(N) + " numbers");
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(list[i]);
    return out;
  }

  std::vector<float> float_list(std::uint32_t obj, std::string_view key) {
    auto list = number_list(obj, key);
    return std::vector<float>(list.begin(), list.end());
  }

  bool opt_bool(std::uint32_t obj, std::string_view key, bool fallback) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) return fallback;
    if (node(m).kind != JsonKind::Bool) invalid(key, "expected a boolean");
    return node(m).boolean;
  }

  // Copies the source text of the value, whatever its kind, without interpreting it, so unusual
  // extras are no reason to reject a file.
  std::optional<std::string> extras(std::uint32_t obj) {
    const std::uint32_t m = member(obj, "extras");
    if (m == kNoNode) return std::nullopt;
    return std::string(t_.raw(m));
  }

  // The `extensions` object, checked; kNoNode when absent.
  std::uint32_t extensions_of(std::uint32_t obj) {
    const std::uint32_t m = member(obj, "extensions");
    if (m == kNoNode) return kNoNode;
    if (node(m).kind != JsonKind::Object) invalid("extensions", "expected an object");
    return m;
  }

  // Every extension whose name is not in `modelled`, as raw text.
  RawExtensions raw_extensions(std::uint32_t ext, std::initializer_list<std::string_view> modelled) {
    RawExtensions out;
    // Accepting kNoNode lets callers pass on the result of extensions_of without testing it.
    if (ext == kNoNode) return out;
    for (std::uint32_t c = node(ext).first; c != kNoNode; c = node(c).next) {
      bool known = false;
      // The caller's list has to match the extensions it reads into typed fields. A name listed
      // but not read would vanish from the Document, and one read but not listed would be stored
      // twice, typed and raw. If a name is repeated, the later text replaces the earlier one.
      for (auto m : modelled) known = known || node(c).key == m;
      if (!known) out.insert_or_assign(std::string(node(c).key), std::string(t_.raw(c)));
    }
    return out;
  }

  // Iterates the top-level array `key`, calling f(element) with the path set to the element.
  template <class F>
  void each(std::uint32_t obj, std::string_view key, F&& f) {
    // An absent array counts as an empty one. Where the array is required, the caller first asks
    // array_member for it with `required` set, as read_animations does.
    const std::uint32_t a = array_member(obj, key);
    if (a == kNoNode) return;
    Seg s(path_, key);
    std::uint32_t i = 0;
    for (std::uint32_t c = node(a).first; c != kNoNode; c = node(c).next, ++i) {
      // Opened inside the loop body so that the number is removed again before the next one is
      // added.
      Seg e(path_, i);
      // Done here for every element, so the callbacks can look up members without testing the kind
      // first.
      expect_object(c);
      f(c, i);
    }
  }

  // Also the first check of the top-level arrays: a "meshes" member that is not an array fails
  // while counting, before any item is read.
  std::uint32_t count_of(std::uint32_t obj, std::string_view key) {
    const std::uint32_t a = array_member(obj, key);
    return a == kNoNode ? 0 : node(a).count;
  }

  // Shared by all texture slots, so both scale and strength are looked up whichever slot is read,
  // and an absent one stays 1. The index is checked against the count in n_, not against
  // doc_.textures, so the textures need not have been read yet.
  std::optional<TextureInfo> texture_info(std::uint32_t obj, std::string_view key) {
    const std::uint32_t m = member(obj, key);
    if (m == kNoNode) return std::nullopt;
    Seg s(path_, key);
    expect_object(m);
    TextureInfo info;
    info.index = req_index(m, "index", n_.textures, "textures");
    info.tex_coord = static_cast<std::uint32_t>(opt_uint(m, "texCoord", 0xffffffffu).value_or(0));
    info.scale = get_float(m, "scale", 1.0f);
    info.strength = get_float(m, "strength", 1.0f);
    const std::uint32_t ext = extensions_of(m);
    if (ext != kNoNode) {
      const std::uint32_t tt = member(ext, "KHR_texture_transform");
      if (tt != kNoNode) {
        Seg e(path_, "extensions");
        Seg k(path_, "KHR_texture_transform");
        expect_object(tt);
        TextureTransform x;
        if (auto o = opt_floats<2>(tt, "offset")) x.offset = *o;
        x.rotation = get_float(tt, "rotation", 0.0f);
        if (auto sc = opt_floats<2>(tt, "scale")) x.scale = *sc;
        // The transform's own texCoord is kept beside info.tex_coord and does not overwrite it, so
        // both values reach the user of the Document.
        if (auto tc = opt_uint(tt, "texCoord", 0xffffffffu)) x.tex_coord = static_cast<std::uint32_t>(*tc);
        // Set only if the extension is present; an empty extension object gives a transform with
        // default values, which stays distinct from no transform at all.
        info.transform = x;
      }
    }
    info.extensions = raw_extensions(ext, {"KHR_texture_transform"});
    info.extras = extras(m);
    return info;
  }

  void read_asset(std::uint32_t root);
  void read_buffers(std::uint32_t root);
  void read_accessors(std::uint32_t root);
  void read_meshes(std::uint32_t root);
  void read_materials(std::uint32_t root);
  void read_textures_images_samplers(std::uint32_t root);
  void read_skins(std::uint32_t root);
  void read_nodes(std::uint32_t root);
  void read_cameras(std::uint32_t root);
  void read_lights(std::uint32_t root);
  void read_scenes(std::uint32_t root);
  void read_animations(std::uint32_t root);
  void check_node_graph();
  void check_scene_nodes();
  void check_accessor_bounds();
  Attributes attributes(std::uint32_t obj, std::string_view key, bool required);
};

void DocReader::read_asset(std::uint32_t root) {
  const std::uint32_t a = member(root, "asset");
  if (a == kNoNode) invalid("asset", "required member missing");
  Seg s(path_, "asset");
  expect_object(a);
  doc_.asset.version = req_string(a, "version");
  doc_.asset.min_version = opt_string(a, "minVersion");
  doc_.asset.generator = opt_string(a, "generator");
  doc_.asset.copyright = opt_string(a, "copyright");
  const auto& v = doc_.asset.version;
  // Looks at the first two characters: "2.0" and "2.1" pass, "1.0", "2" and "20" fail. The size
  // test comes first to keep v[1] within the string. minVersion is stored but plays no part in the
  // decision.
  if (v.size() < 2 || v[0] != '2' || v[1] != '.') invalid("version", "unsupported glTF version \"" + v + "\"");
}

void DocReader::read_buffers(std::uint32_t root) {
  each(root, "buffers", [&](std::uint32_t o, std::uint32_t) {
    Buffer b;
    b.name = opt_string(o, "name");
    b.uri = opt_string(o, "uri");
    // The lambda is called on the spot and its optional dereferenced. That is sound because
    // invalid() does not return, so the lambda only ever returns a filled optional. A length of 0
    // is accepted for a buffer, unlike for a buffer view.
    b.byte_length = *[&] {
      auto l = opt_uint(o, "byteLength", std::uint64_t(1) << 53);
      if (!l) invalid("byteLength", "required member missing");
      return l;
    }();
    b.extras = extras(o);
    doc_.buffers.push_back(std::move(b));
  });
  // Views are read in a second pass because the range check at the end looks up doc_.buffers,
  // which the first pass has completed by then.
  each(root, "bufferViews", [&](std::uint32_t o, std::uint32_t) {
    BufferView v;
    v.name = opt_string(o, "name");
    v.buffer = req_index(o, "buffer", n_.buffers, "buffers");
    v.byte_offset = opt_uint(o, "byteOffset", std::uint64_t(1) << 53).value_or(0);
    auto len = opt_uint(o, "byteLength", std::uint64_t(1) << 53);
    if (!len) invalid("byteLength", "required member missing");
    if (*len == 0) invalid("byteLength", "byte length must be at least 1");
    v.byte_length = *len;
    // An absent stride stays empty and means tightly packed; check_accessor_bounds then steps by
    // the element size. As 0 is rejected here, a stored stride is always between 4 and 252.
    if (auto st = opt_uint(o, "byteStride", 0xffffffffu)) {
      if (*st < 4 || *st > 252 || *st % 4 != 0) invalid("byteStride", "byte stride must be a multiple of 4 in 4..252");
      v.byte_stride = static_cast<std::uint32_t>(*st);
    }
    if (auto tg = opt_uint(o, "target", 0xffffffffu)) {
      if (*tg != 34962 && *tg != 34963) invalid("target", "unknown target " + std::to_string(*tg));
      // Relies on the stride having been read above; reading the target first would let this
      // combination through.
      if (*tg == 34963 && v.byte_stride) invalid("byteStride", "index data takes no byte stride");
      v.target = static_cast<std::uint32_t>(*tg);
    }
    v.extras = extras(o);
    const Buffer& b = doc_.buffers[v.buffer];
    // Testing the offset first keeps the unsigned subtraction from wrapping round. For a buffer of
    // 100 bytes, offset 90 leaves 10, so a length of 20 fails while 10 just fits.
    if (v.byte_offset > b.byte_length || v.byte_length > b.byte_length - v.byte_offset)
      invalid_here("buffer view exceeds its buffer (" + std::to_string(b.byte_length) + " bytes)");
    doc_.buffer_views.push_back(std::move(v));
  });
}

// On an unknown number `ok` becomes false and the returned Float is a mere filler, so callers must
// test `ok` before they rely on the type. The numbers are not contiguous: 5124 is unknown here.
ComponentType component_type_of(std::uint64_t v, bool& ok) {
  ok = true;
  switch (v) {
    case 5120: return ComponentType::Byte;
    case 5121: return ComponentType::UnsignedByte;
    case 5122: return ComponentType::Short;
    case 5123: return ComponentType::UnsignedShort;
    case 5125: return ComponentType::UnsignedInt;
    case 5126: return ComponentType::Float;
    default: ok = false; return ComponentType::Float;
  }
}

// Checks an accessor on its own terms: types, counts and references. Whether its data fits the
// buffer views is left to check_accessor_bounds, which run() calls straight afterwards.
void DocReader::read_accessors(std::uint32_t root) {
  each(root, "accessors", [&](std::uint32_t o, std::uint32_t) {
    Accessor a;
    a.name = opt_string(o, "name");
    a.buffer_view = opt_index(o, "bufferView", n_.buffer_views, "buffer views");
    a.byte_offset = opt_uint(o, "byteOffset", std::uint64_t(1) << 53).value_or(0);
    // An explicit offset of 0 passes without a view, as it equals the default.
    if (a.byte_offset != 0 && !a.buffer_view) invalid("byteOffset", "byte offset without a buffer view");
    auto ct = opt_uint(o, "componentType", 0xffffffffu);
    if (!ct) invalid("componentType", "required member missing");
    bool ok;
    a.component_type = component_type_of(*ct, ok);
    if (!ok) invalid("componentType", "unknown component type " + std::to_string(*ct));
    a.normalized = opt_bool(o, "normalized", false);
    if (a.normalized && (a.component_type == ComponentType::Float || a.component_type == ComponentType::UnsignedInt))
      invalid("normalized", "normalized is only allowed on 8- and 16-bit integers");
    auto count = opt_uint(o, "count", std::uint64_t(1) << 53);
    if (!count) invalid("count", "required member missing");
    // The bounds check later computes count - 1 in unsigned arithmetic, which would wrap to a huge
    // number for 0.
    if (*count == 0) invalid("count", "count must be at least 1");
    a.count = *count;
    const std::string type = req_string(o, "type");
    static constexpr std::pair<const char*, ElementType> kTypes[] = {
        {"SCALAR", ElementType::Scalar}, {"VEC2", ElementType::Vec2}, {"VEC3", ElementType::Vec3},
        {"VEC4", ElementType::Vec4},     {"MAT2", ElementType::Mat2}, {"MAT3", ElementType::Mat3},
        {"MAT4", ElementType::Mat4}};
    bool found = false;
    for (auto& [name, t] : kTypes) {
      if (type == name) {
        a.type = t;
        found = true;
      }
    }
    if (!found) invalid("type", "unknown accessor type \"" + type + "\"");
    a.min = number_list(o, "min");
    a.max = number_list(o, "max");
    const std::size_t comps = component_count(a.type);
    // One number per component: a VEC3 takes 3, a MAT4 takes 16. An empty list passes like an
    // absent one, because number_list returns the same for both.
    if (!a.min.empty() && a.min.size() != comps) invalid("min", "expected " + std::to_string(comps) + " numbers");
    if (!a.max.empty() && a.max.size() != comps) invalid("max", "expected " + std::to_string(comps) + " numbers");
    const std::uint32_t sp = member(o, "sparse");
    if (sp != kNoNode) {
      Seg s(path_, "sparse");
      expect_object(sp);
      AccessorSparse sparse;
      auto sc = opt_uint(sp, "count", std::uint64_t(1) << 53);
      if (!sc) invalid("count", "required member missing");
      // The lower limit again protects a later count - 1. The upper one needs a.count, so the
      // accessor's own count has to be read before this block.
      if (*sc == 0 || *sc > a.count) invalid("count", "sparse count must be in 1..accessor count");
      sparse.count = *sc;
      const std::uint32_t ind = member(sp, "indices");
      if (ind == kNoNode) invalid("indices", "required member missing");
      {
        Seg si(path_, "indices");
        expect_object(ind);
        sparse.indices_buffer_view = req_index(ind, "bufferView", n_.buffer_views, "buffer views");
        sparse.indices_byte_offset = opt_uint(ind, "byteOffset", std::uint64_t(1) << 53).value_or(0);
        auto ict = opt_uint(ind, "componentType", 0xffffffffu);
        if (!ict) invalid("componentType", "required member missing");
        sparse.indices_component_type = component_type_of(*ict, ok);
        // `ok` alone is not enough, because component_type_of also knows signed and floating-point
        // types, which cannot serve as element positions.
        if (!ok || (sparse.indices_component_type != ComponentType::UnsignedByte &&
                    sparse.indices_component_type != ComponentType::UnsignedShort &&
                    sparse.indices_component_type != ComponentType::UnsignedInt))
          invalid("componentType", "sparse indices must be unsigned integers");
      }
      const std::uint32_t val = member(sp, "values");
      if (val == kNoNode) invalid("values", "required member missing");
      {
        Seg sv(path_, "values");
        expect_object(val);
        sparse.values_buffer_view = req_index(val, "bufferView", n_.buffer_views, "buffer views");
        sparse.values_byte_offset = opt_uint(val, "byteOffset", std::uint64_t(1) << 53).value_or(0);
      }
      a.sparse = sparse;
    }
    a.extras = extras(o);
    doc_.accessors.push_back(std::move(a));
  });
}

Attributes DocReader::attributes(std::uint32_t obj, std::string_view key, bool required) {
  Attributes out;
  const std::uint32_t m = member(obj, key);
  if (m == kNoNode) {
    if (required) invalid(key, "required member missing");
    return out;
  }
  Seg s(path_, key);
  expect_object(m);
  out.reserve(node(m).count);
  // Any attribute name is accepted and the order of the file is kept; only the accessor index is
  // checked. The name doubles as the path key, so a bad index is reported at a path like
  // "/meshes/0/primitives/1/attributes/POSITION".
  for (std::uint32_t c = node(m).first; c != kNoNode; c = node(c).next) {
    out.emplace_back(std::string(node(c).key), index_value(c, node(c).key, n_.accessors, "accessors"));
  }
  return out;
}

void DocReader::read_meshes(std::uint32_t root) {
  each(root, "meshes", [&](std::uint32_t o, std::uint32_t) {
    Mesh mesh;
    mesh.name = opt_string(o, "name");
    const std::uint32_t prims = array_member(o, "primitives", true);
    // array_member has already rejected a missing array, so this is about an empty one.
    if (node(prims).count == 0) invalid("primitives", "a mesh needs at least one primitive");
    {
      Seg s(path_, "primitives");
      std::uint32_t i = 0;
      for (std::uint32_t c = node(prims).first; c != kNoNode; c = node(c).next, ++i) {
        Seg e(path_, i);
        expect_object(c);
        Primitive p;
        p.attributes = attributes(c, "attributes", true);
        p.indices = opt_index(c, "indices", n_.accessors, "accessors");
        if (p.indices) {
          // Needs the accessors to have been read before the meshes. opt_index has checked the
          // index against their count, so the lookup stays within the vector.
          const Accessor& a = doc_.accessors[*p.indices];
          if (a.type != ElementType::Scalar ||
              (a.component_type != ComponentType::UnsignedByte && a.component_type != ComponentType::UnsignedShort &&
               a.component_type != ComponentType::UnsignedInt) ||
              a.normalized)
            invalid("indices", "index accessor must hold unsigned integer scalars");
          // Any stride is refused, even one of 4 bytes on 4-byte indices, where the layout would
          // be the same as packed data.
          if (a.buffer_view && doc_.buffer_views[*a.buffer_view].byte_stride)
            invalid("indices", "index data must be tightly packed: its buffer view has a byte stride");
        }
        p.material = opt_index(c, "material", n_.materials, "materials");
        if (auto mode = opt_uint(c, "mode", 0xffffffffu)) {
          if (*mode > 6) invalid("mode", "unknown primitive mode " + std::to_string(*mode));
          p.mode = static_cast<std::uint32_t>(*mode);
        }
        const std::uint32_t targets = array_member(c, "targets");
        if (targets != kNoNode) {
          Seg ts(path_, "targets");
          std::uint32_t k = 0;
          for (std::uint32_t t = node(targets).first; t != kNoNode; t = node(t).next, ++k) {
            Seg te(path_, k);
            expect_object(t);
            Attributes target;
            // Targets are array elements without a key of their own, so attributes(), which looks
            // up a member by name, cannot be used and its loop is repeated here. An empty object
            // still adds an empty target, which keeps later targets at their positions.
            for (std::uint32_t a = node(t).first; a != kNoNode; a = node(a).next) {
              target.emplace_back(std::string(node(a).key), index_value(a, node(a).key, n_.accessors, "accessors"));
            }
            p.targets.push_back(std::move(target));
          }
        }
        p.extensions = raw_extensions(extensions_of(c), {});
        p.extras = extras(c);
        mesh.primitives.push_back(std::move(p));
      }
    }
    mesh.weights = float_list(o, "weights");
    mesh.extras = extras(o);
    const std::uint32_t ex = member(o, "extras");
    if (ex != kNoNode) {
      const std::uint32_t names = member(ex, "targetNames");
      if (names != kNoNode && node(names).kind == JsonKind::Array) {
        // Extras are free-form, so names of an unexpected shape are passed over without a fault.
        // All entries are tested before any is copied: ["a", 1] leaves target_names empty, where
        // copying just the strings would give a list that no longer lines up with the targets.
        bool all_strings = true;
        for (std::uint32_t c = node(names).first; c != kNoNode; c = node(c).next)
          all_strings = all_strings && node(c).kind == JsonKind::String;
        if (all_strings)
          for (std::uint32_t c = node(names).first; c != kNoNode; c = node(c).next)
            mesh.target_names.emplace_back(node(c).text);
      }
    }
    doc_.meshes.push_back(std::move(mesh));
  });
}

void DocReader::read_materials(std::uint32_t root) {
  each(root, "materials", [&](std::uint32_t o, std::uint32_t) {
    Material m;
    m.name = opt_string(o, "name");
    const std::uint32_t pbr = member(o, "pbrMetallicRoughness");
    // Without this object the material keeps the default values of its own type; the fallbacks
    // written below apply when the object is there but a member is not.
    if (pbr != kNoNode) {
      Seg s(path_, "pbrMetallicRoughness");
      expect_object(pbr);
      if (auto f = opt_floats<4>(pbr, "baseColorFactor")) m.base_color_factor = *f;
      m.base_color_texture = texture_info(pbr, "baseColorTexture");
      m.metallic_factor = get_float(pbr, "metallicFactor", 1.0f);
      m.roughness_factor = get_float(pbr, "roughnessFactor", 1.0f);
      m.metallic_roughness_texture = texture_info(pbr, "metallicRoughnessTexture");
    }
    m.normal_texture = texture_info(o, "normalTexture");
    m.occlusion_texture = texture_info(o, "occlusionTexture");
    m.emissive_texture = texture_info(o, "emissiveTexture");
    if (auto f = opt_floats<3>(o, "emissiveFactor")) m.emissive_factor = *f;
    // The comparison is exact, so "mask" in lower case is a fault. An absent mode leaves the
    // default of Material.
    if (auto mode = opt_string(o, "alphaMode")) {
      if (*mode == "OPAQUE") {
        m.alpha_mode = AlphaMode::Opaque;
      } else if (*mode == "MASK") {
        m.alpha_mode = AlphaMode::Mask;
      } else if (*mode == "BLEND") {
        m.alpha_mode = AlphaMode::Blend;
      } else {
        invalid("alphaMode", "unknown alpha mode \"" + *mode + "\"");
      }
    }
    m.alpha_cutoff = opt_float(o, "alphaCutoff");
    // Written as a negated >= so that a NaN, which compares false with everything, would be
    // refused as well.
    if (m.alpha_cutoff && !(*m.alpha_cutoff >= 0.0f)) invalid("alphaCutoff", "alpha cutoff must not be negative");
    m.double_sided = opt_bool(o, "doubleSided", false);
    const std::uint32_t ext = extensions_of(o);
    if (ext != kNoNode) {
      Seg e(path_, "extensions");
      // The mere presence of the extension switches this on; its value is not looked at.
      m.unlit = member(ext, "KHR_materials_unlit") != kNoNode;
      if (const std::uint32_t x = member(ext, "KHR_materials_transmission"); x != kNoNode) {
        Seg k(path_, "KHR_materials_transmission");
        expect_object(x);
        m.transmission_factor = get_float(x, "transmissionFactor", 0.0f);
        m.transmission_texture = texture_info(x, "transmissionTexture");
      }
      if (const std::uint32_t x = member(ext, "KHR_materials_volume"); x != kNoNode) {
        Seg k(path_, "KHR_materials_volume");
        expect_object(x);
        Volume v;
        v.thickness_factor = get_float(x, "thicknessFactor", 0.0f);
        v.thickness_texture = texture_info(x, "thicknessTexture");
        // An absent distance becomes infinity instead of a finite number, so it cannot be mistaken
        // for a value given in the file.
        v.attenuation_distance = get_float(x, "attenuationDistance", std::numeric_limits<float>::infinity());
        if (auto c = opt_floats<3>(x, "attenuationColor")) v.attenuation_color = *c;
        // Stored even when the extension object is empty, so m.volume tells whether the extension
        // was there, not whether any of its members were.
        m.volume = std::move(v);
      }
      if (const std::uint32_t x = member(ext, "KHR_materials_ior"); x != kNoNode) {
        Seg k(path_, "KHR_materials_ior");
        expect_object(x);
        m.ior = get_float(x, "ior", 1.5f);
      }
      if (const std::uint32_t x = member(ext, "KHR_materials_emissive_strength"); x != kNoNode) {
        Seg k(path_, "KHR_materials_emissive_strength");
        expect_object(x);
        m.emissive_strength = get_float(x, "emissiveStrength", 1.0f);
      }
    }
    // Has to stay in step with the branches above: an extension that gains typed fields must be
    // added here too, or its raw text will be kept beside them.
    m.extensions = raw_extensions(ext, {"KHR_materials_unlit", "KHR_materials_transmission", "KHR_materials_volume",
                                        "KHR_materials_ior", "KHR_materials_emissive_strength"});
    m.extras = extras(o);
    doc_.materials.push_back(std::move(m));
  });
}

void DocReader::read_textures_images_samplers(std::uint32_t root) {
  each(root, "samplers", [&](std::uint32_t o, std::uint32_t) {
    Sampler s;
    s.name = opt_string(o, "name");
    if (auto f = opt_uint(o, "magFilter", 0xffffffffu)) {
      if (*f != 9728 && *f != 9729) invalid("magFilter", "unknown filter " + std::to_string(*f));
      s.mag_filter = static_cast<std::uint32_t>(*f);
    }
    if (auto f = opt_uint(o, "minFilter", 0xffffffffu)) {
      if (*f != 9728 && *f != 9729 && (*f < 9984 || *f > 9987))
        invalid("minFilter", "unknown filter " + std::to_string(*f));
      s.min_filter = static_cast<std::uint32_t>(*f);
    }
    // Both keys share one check, and the fifth character, 'S' or 'T', picks the field to store
    // into. A further key in this list would need the same form.
    for (const char* key : {"wrapS", "wrapT"}) {
      if (auto w = opt_uint(o, key, 0xffffffffu)) {
        if (*w != 33071 && *w != 33648 && *w != 10497) invalid(key, "unknown wrap mode " + std::to_string(*w));
        (key[4] == 'S' ? s.wrap_s : s.wrap_t) = static_cast<std::uint32_t>(*w);
      }
    }
    s.extras = extras(o);
    doc_.samplers.push_back(std::move(s));
  });
  each(root, "images", [&](std::uint32_t o, std::uint32_t) {
    Image img;
    img.name = opt_string(o, "name");
    img.uri = opt_string(o, "uri");
    img.mime_type = opt_string(o, "mimeType");
    img.buffer_view = opt_index(o, "bufferView", n_.buffer_views, "buffer views");
    // Together with the next test this demands exactly one source for the image, so users of the
    // Document need not decide which of two to prefer.
    if (img.uri && img.buffer_view) invalid("bufferView", "an image has either a uri or a buffer view");
    if (!img.uri && !img.buffer_view) invalid_here("an image needs a uri or a buffer view");
    // With a uri the media type may be left out; embedded bytes have no such name to go by, so
    // here it is required.
    if (img.buffer_view && !img.mime_type) invalid("mimeType", "required with a buffer view");
    img.extras = extras(o);
    doc_.images.push_back(std::move(img));
  });
  each(root, "textures", [&](std::uint32_t o, std::uint32_t) {
    Texture tex;
    tex.name = opt_string(o, "name");
    tex.sampler = opt_index(o, "sampler", n_.samplers, "samplers");
    // A texture without a source is accepted and keeps an empty index. Its extensions are stored
    // as raw text, so an image reference that lives in one of them can still be found by the user
    // of the Document.
    tex.source = opt_index(o, "source", n_.images, "images");
    tex.extensions = raw_extensions(extensions_of(o), {});
    tex.extras = extras(o);
    doc_.textures.push_back(std::move(tex));
  });
}

void DocReader::read_skins(std::uint32_t root) {
  each(root, "skins", [&](std::uint32_t o, std::uint32_t) {
    Skin s;
    s.name = opt_string(o, "name");
    s.inverse_bind_matrices = opt_index(o, "inverseBindMatrices", n_.accessors, "accessors");
    if (s.inverse_bind_matrices) {
      const Accessor& a = doc_.accessors[*s.inverse_bind_matrices];
      if (a.type != ElementType::Mat4 || a.component_type != ComponentType::Float)
        invalid("inverseBindMatrices", "inverse bind matrices must be MAT4 floats");
    }
    // Nodes are read after skins, so the skeleton and the joints are checked against the count
    // taken in run(), not against doc_.nodes.
    s.skeleton = opt_index(o, "skeleton", n_.nodes, "nodes");
    s.joints = index_list(o, "joints", n_.nodes, "nodes", true);
    if (s.joints.empty()) invalid("joints", "a skin needs at least one joint");
    // Has to wait until the joints are known. Three joints need at least 3 matrices; surplus ones
    // are accepted.
    if (s.inverse_bind_matrices && doc_.accessors[*s.inverse_bind_matrices].count < s.joints.size())
      invalid("inverseBindMatrices", "fewer matrices than joints");
    s.extras = extras(o);
    doc_.skins.push_back(std::move(s));
  });
}

void DocReader::read_cameras(std::uint32_t root) {
  each(root, "cameras", [&](std::uint32_t o, std::uint32_t) {
    Camera cam;
    cam.name = opt_string(o, "name");
    const std::string type = req_string(o, "type");
    // The type decides which sub-object is read, so exactly one of perspective and orthographic is
    // set on a stored camera. If the file also holds the other object, it is left unread.
    if (type == "perspective") {
      const std::uint32_t p = member(o, "perspective");
      if (p == kNoNode) invalid("perspective", "required member missing");
      Seg s(path_, "perspective");
      expect_object(p);
      Perspective v;
      v.aspect_ratio = opt_float(p, "aspectRatio");
      auto yfov = opt_float(p, "yfov");
      if (!yfov) invalid("yfov", "required member missing");
      v.yfov = *yfov;
      // An absent zfar stays empty instead of getting a default, so the user of the Document can
      // tell that no far distance was given.
      v.zfar = opt_float(p, "zfar");
      auto znear = opt_float(p, "znear");
      if (!znear) invalid("znear", "required member missing");
      v.znear = *znear;
      cam.perspective = v;
    } else if (type == "orthographic") {
      const std::uint32_t p = member(o, "orthographic");
      if (p == kNoNode) invalid("orthographic", "required member missing");
      Seg s(path_, "orthographic");
      expect_object(p);
      Orthographic v;
      // The first entry names std::pair so that the element type of the list can be deduced; the
      // plain braces after it then follow. Each entry joins a key to the field it fills, and all
      // of them are required.
      for (auto [key, dst] : {std::pair{"xmag", &v.xmag}, {"ymag", &v.ymag}, {"zfar", &v.zfar}, {"znear", &v.znear}}) {
        auto f = opt_float(p, key);
        if (!f) invalid(key, "required member missing");
        *dst = *f;
      }
      cam.orthographic = v;
    } else {
      invalid("type", "unknown camera type \"" + type + "\"");
    }
    cam.extras = extras(o);
    doc_.cameras.push_back(std::move(cam));
  });
}

// Unlike its sibling readers this takes the KHR_lights_punctual object and not the document root.
// run() has already put the two extension segments on the path, so faults read
// "/extensions/KHR_lights_punctual/lights/0/type".
void DocReader::read_lights(std::uint32_t lights_owner) {
  each(lights_owner, "lights", [&](std::uint32_t o, std::uint32_t) {
    Light l;
    l.name = opt_string(o, "name");
    const std::string type = req_string(o, "type");
    if (type == "directional") {
      l.type = LightType::Directional;
    } else if (type == "point") {
      l.type = LightType::Point;
    } else if (type == "spot") {
      l.type = LightType::Spot;
      const std::uint32_t s = member(o, "spot");
      if (s == kNoNode) invalid("spot", "required member missing");
      Seg sg(path_, "spot");
      expect_object(s);
      l.inner_cone_angle = get_float(s, "innerConeAngle", 0.0f);
      // Falls back to the value Light is initialized with, so that default is written in one
      // place.
      l.outer_cone_angle = get_float(s, "outerConeAngle", l.outer_cone_angle);
    } else {
      // Lights of later extensions must not cost the whole file.
      l.type = std::nullopt;
      warn_here("unknown light type \"" + type + "\", the light is ignored");
    }
    if (auto c = opt_floats<3>(o, "color")) l.color = *c;
    l.intensity = get_float(o, "intensity", 1.0f);
    l.range = opt_float(o, "range");
    l.extras = extras(o);
    // A light of unknown type is stored too, with an empty type. Dropping it would shift the ones
    // behind it: in a list of one unknown and one point light, a node that refers to light 1 must
    // still find the point light.
    doc_.lights.push_back(std::move(l));
  });
}

void DocReader::read_nodes(std::uint32_t root) {
  each(root, "nodes", [&](std::uint32_t o, std::uint32_t) {
    Node nd;
    nd.name = opt_string(o, "name");
    // Only the range is checked here. Whether the children form proper trees can be told once all
    // nodes are known, which is the job of check_node_graph.
    nd.children = index_list(o, "children", n_.nodes, "nodes");
    nd.camera = opt_index(o, "camera", n_.cameras, "cameras");
    nd.mesh = opt_index(o, "mesh", n_.meshes, "meshes");
    nd.skin = opt_index(o, "skin", n_.skins, "skins");
    if (nd.skin && !nd.mesh) invalid("skin", "a skin needs a mesh on the same node");
    nd.matrix = opt_floats<16>(o, "matrix");
    nd.translation = opt_floats<3>(o, "translation");
    nd.rotation = opt_floats<4>(o, "rotation");
    nd.scale = opt_floats<3>(o, "scale");
    // Both forms describe the same local transform, so accepting them together would leave open
    // which one counts. Neither is required.
    if (nd.matrix && (nd.translation || nd.rotation || nd.scale))
      invalid("matrix", "a node has either a matrix or translation, rotation and scale");
    nd.weights = float_list(o, "weights");
    const std::uint32_t ext = extensions_of(o);
    if (ext != kNoNode) {
      if (const std::uint32_t lp = member(ext, "KHR_lights_punctual"); lp != kNoNode) {
        Seg e(path_, "extensions");
        Seg k(path_, "KHR_lights_punctual");
        expect_object(lp);
        // Depends on run() having counted the lights first. In a file that has no light list the
        // count is 0, and any reference to a light fails.
        nd.light = req_index(lp, "light", n_.lights, "lights");
      }
    }
    nd.extensions = raw_extensions(ext, {"KHR_lights_punctual"});
    nd.extras = extras(o);
    doc_.nodes.push_back(std::move(nd));
  });
}

void DocReader::read_scenes(std::uint32_t root) {
  each(root, "scenes", [&](std::uint32_t o, std::uint32_t) {
    Scene s;
    s.name = opt_string(o, "name");
    s.nodes = index_list(o, "nodes", n_.nodes, "nodes");
    s.extras = extras(o);
    doc_.scenes.push_back(std::move(s));
  });
  // Read at document level, so a bad index is reported at "/scene". If the member is absent,
  // doc_.scene stays empty; no fallback to the first scene is made here.
  doc_.scene = opt_index(root, "scene", n_.scenes, "scenes");
}

void DocReader::read_animations(std::uint32_t root) {
  each(root, "animations", [&](std::uint32_t o, std::uint32_t) {
    Animation an;
    an.name = opt_string(o, "name");
    // each() below would accept a missing array, so its presence is enforced here. The node also
    // gives the number of samplers of this one animation.
    const std::uint32_t samplers = array_member(o, "samplers", true);
    const std::uint32_t nsamplers = node(samplers).count;
    each(o, "samplers", [&](std::uint32_t so, std::uint32_t) {
      AnimationSampler s;
      s.input = req_index(so, "input", n_.accessors, "accessors");
      s.output = req_index(so, "output", n_.accessors, "accessors");
      if (auto interp = opt_string(so, "interpolation")) {
        if (*interp == "LINEAR") {
          s.interpolation = Interpolation::Linear;
        } else if (*interp == "STEP") {
          s.interpolation = Interpolation::Step;
        } else if (*interp == "CUBICSPLINE") {
          s.interpolation = Interpolation::CubicSpline;
        } else {
          invalid("interpolation", "unknown interpolation \"" + *interp + "\"");
        }
      }
      const Accessor& in = doc_.accessors[s.input];
      if (in.type != ElementType::Scalar || in.component_type != ComponentType::Float)
        invalid("input", "animation input must be float scalars");
      s.extras = extras(so);
      an.samplers.push_back(std::move(s));
    });
    array_member(o, "channels", true);
    each(o, "channels", [&](std::uint32_t co, std::uint32_t) {
      AnimationChannel c;
      // Refers to the samplers of the same animation, hence nsamplers. n_.samplers counts the
      // texture samplers of the document and would be the wrong limit.
      c.sampler = req_index(co, "sampler", nsamplers, "samplers");
      const std::uint32_t target = member(co, "target");
      if (target == kNoNode) invalid("target", "required member missing");
      Seg s(path_, "target");
      expect_object(target);
      c.node = opt_index(target, "node", n_.nodes, "nodes");
      const std::string path = req_string(target, "path");
      if (path == "translation") {
        c.path = TargetPath::Translation;
      } else if (path == "rotation") {
        c.path = TargetPath::Rotation;
      } else if (path == "scale") {
        c.path = TargetPath::Scale;
      } else if (path == "weights") {
        // A "pointer" path falls through to the fault below if the file lists
        // KHR_animation_pointer as required, because then ignoring the channel would misrepresent
        // the animation.
        c.path = TargetPath::Weights;
      } else if (path == "pointer" && !extension_required("KHR_animation_pointer")) {
        // An extension's own target path: the channel is left out unless the file requires it.
        warn_here("target path \"pointer\" is not supported, the channel is ignored");
        // Leaves just this call of the lambda, so each() carries on with the next channel. From
        // here on, positions in an.channels may differ from those in the file; nothing in the
        // reader refers to channels by index.
        return;
      } else {
        invalid("path", "unknown target path \"" + path + "\"");
      }
      c.extras = extras(co);
      an.channels.push_back(std::move(c));
    });
    an.extras = extras(o);
    doc_.animations.push_back(std::move(an));
  });
}

// Makes sure that the nodes form separate trees. The first pass gives each node at most one
// parent, the second follows the parent links upwards to find cycles. It needs the full node list,
// and it builds its paths from indices because path_ is empty at this point.
void DocReader::check_node_graph() {
  const std::size_t n = doc_.nodes.size();
  constexpr Index kNone = 0xffffffffu;
  std::vector<Index> parent(n, kNone);
  std::vector<std::uint32_t> slot(n, 0);  // position in the parent's children list
  for (Index p = 0; p < n; ++p) {
    const auto& children = doc_.nodes[p].children;
    for (std::uint32_t k = 0; k < children.size(); ++k) {
      const Index c = children[k];
      const std::string at = "/nodes/" + std::to_string(p) + "/children/" + std::to_string(k);
      if (c == p) fail(ErrorKind::Invalid, at, "node " + std::to_string(p) + " is its own child");
      // Catches a node claimed by two parents and also one listed twice by the same parent. The
      // marker kNone cannot be mistaken for a parent, as every index is below a 32-bit count.
      if (parent[c] != kNone)
        fail(ErrorKind::Invalid, at, "node " + std::to_string(c) + " already has parent " + std::to_string(parent[c]));
      parent[c] = p;
      slot[c] = k;
    }
  }
  // With one parent per node, a cycle is a parent chain that comes back to itself.
  std::vector<unsigned char> state(n, 0);  // 0 unseen, 1 on the current chain, 2 known acyclic
  std::vector<Index> chain;
  for (Index start = 0; start < n; ++start) {
    chain.clear();
    Index v = start;
    // The walk stops at a root, at a node proved acyclic earlier or at a node of the current
    // chain. Every node is pushed once over all starts, so the work grows linearly with the number
    // of nodes.
    while (v != kNone && state[v] == 0) {
      state[v] = 1;
      chain.push_back(v);
      v = parent[v];
    }
    // State 1 can only belong to the current chain, since earlier chains were all raised to 2.
    // Take 0 with child 1, 1 with child 2 and 2 with child 0: starting at 0 the walk visits 0, 2
    // and 1, returns to 0 and reports the link from parent 2.
    if (v != kNone && state[v] == 1) {
      fail(ErrorKind::Invalid, "/nodes/" + std::to_string(parent[v]) + "/children/" + std::to_string(slot[v]),
           "node graph has a cycle through node " + std::to_string(v));
    }
    // The chain ended without meeting itself, so later walks can stop as soon as they reach one of
    // its nodes.
    for (Index c : chain) state[c] = 2;
  }
}

// A scene lists the roots of its node trees, each once: a node listed twice, or below another,
// would be spawned twice.
void DocReader::check_scene_nodes() {
  const std::size_t n = doc_.nodes.size();
  constexpr Index kNone = 0xffffffffu;
  std::vector<Index> parent(n, kNone);
  // A plain overwrite is enough because check_node_graph has already ruled out a second parent, so
  // it must run first.
  for (Index p = 0; p < n; ++p)
    for (Index c : doc_.nodes[p].children) parent[c] = p;
  std::vector<std::uint32_t> listed(n, 0);  // the scene index + 1 that listed the node last
  for (std::uint32_t s = 0; s < doc_.scenes.size(); ++s) {
    const auto& nodes = doc_.scenes[s].nodes;
    for (std::uint32_t k = 0; k < nodes.size(); ++k) {
      const Index v = nodes[k];
      const std::string at = "/scenes/" + std::to_string(s) + "/nodes/" + std::to_string(k);
      // Using s + 1 keeps 0 free for nodes not listed so far. In scene 0 with nodes [3, 3], the
      // first entry sets listed[3] to 1 and the second finds it there. If scene 1 lists node 3 as
      // well, it compares with 2 and passes, so scenes may share roots.
      if (listed[v] == s + 1) fail(ErrorKind::Invalid, at, "node " + std::to_string(v) + " is listed twice");
      if (parent[v] != kNone)
        fail(ErrorKind::Invalid, at,
             "node " + std::to_string(v) + " is not a root: it is a child of node " + std::to_string(parent[v]));
      listed[v] = s + 1;
    }
  }
}

// Compares each accessor with the declared lengths of its buffer views, without loading any buffer
// bytes. read_buffers has already fitted the views into their buffers, so an accessor that passes
// also lies within the declared length of its buffer.
void DocReader::check_accessor_bounds() {
  for (std::size_t i = 0; i < doc_.accessors.size(); ++i) {
    const Accessor& a = doc_.accessors[i];
    const std::string at = "/accessors/" + std::to_string(i);
    const std::uint64_t csize = component_size(a.component_type);
    const std::uint64_t comps = component_count(a.type);
    // Matrix columns start on 4-byte boundaries.
    std::uint64_t elem = csize * comps;
    // A MAT2 of single bytes has columns of 2 bytes, each padded to 4, which makes 8. A MAT3 has
    // three columns: 3 bytes padded to 4 make 12, and 6 bytes padded to 8 make 24. Other
    // combinations have columns that are multiples of 4 already, or are no matrices.
    if (a.type == ElementType::Mat2 && csize == 1) elem = 8;
    if (a.type == ElementType::Mat3 && csize <= 2) elem = csize == 1 ? 12 : 24;
    // The last element ends with its last column: the padding after it need not be there.
    std::uint64_t last = elem;
    // For the byte MAT2 the second column starts at 4 and has 2 bytes, so the data ends at 6. For
    // MAT3 the third column starts at 8 or 16 and ends at 11 or 22.
    if (a.type == ElementType::Mat2 && csize == 1) last = 6;
    if (a.type == ElementType::Mat3 && csize <= 2) last = csize == 1 ? 11 : 22;
    if (a.byte_offset % csize != 0)
      fail(ErrorKind::Invalid, at + "/byteOffset", "byte offset is not a multiple of the component size");
    if (a.buffer_view) {
      const BufferView& v = doc_.buffer_views[*a.buffer_view];
      // View offset and accessor offset are tested separately. With both of them, and the stride,
      // multiples of the component size, every element starts at such a multiple within the
      // buffer.
      if (v.byte_offset % csize != 0)
        fail(ErrorKind::Invalid, at + "/bufferView",
             "buffer view offset is not a multiple of the accessor's component size");
      if (v.byte_stride && *v.byte_stride % csize != 0)
        fail(ErrorKind::Invalid, at + "/bufferView",
             "buffer view stride is not a multiple of the accessor's component size");
      // value_or(0) covers the absent stride, in which case elements follow each other directly. A
      // stored stride is at least 4, as read_buffers has checked.
      const std::uint64_t stride = v.byte_stride.value_or(0) ? *v.byte_stride : elem;
      if (v.byte_stride && *v.byte_stride < elem)
        fail(ErrorKind::Invalid, at + "/bufferView", "buffer view stride is smaller than one element");
      // count <= 2^53 and stride <= 252, so this cannot overflow 64 bits.
      const std::uint64_t need = a.byte_offset + stride * (a.count - 1) + last;
      if (a.byte_offset > v.byte_length || need > v.byte_length)
        fail(ErrorKind::Invalid, at,
             "accessor needs " + std::to_string(need) + " bytes of a " + std::to_string(v.byte_length) +
                 "-byte buffer view");
    }
    // Tested outside the block above because an accessor may have sparse data with or without a
    // buffer view of its own.
    if (a.sparse) {
      const AccessorSparse& s = *a.sparse;
      const BufferView& iv = doc_.buffer_views[s.indices_buffer_view];
      const std::uint64_t ineed = component_size(s.indices_component_type) * s.count;
      // The indices are packed, so 5 indices of 2 bytes need 10. Testing the offset first keeps
      // the subtraction from wrapping; the values below are tested in the same way.
      if (s.indices_byte_offset > iv.byte_length || ineed > iv.byte_length - s.indices_byte_offset)
        fail(ErrorKind::Invalid, at + "/sparse/indices", "sparse indices exceed their buffer view");
      const BufferView& vv = doc_.buffer_views[s.values_buffer_view];
      // The replacement values are packed with the accessor's element size, and the stride of the
      // base view does not apply to them. The final element is again counted without its trailing
      // padding.
      const std::uint64_t vneed = elem * (s.count - 1) + last;
      if (s.indices_byte_offset % component_size(s.indices_component_type) != 0 ||
          iv.byte_offset % component_size(s.indices_component_type) != 0)
        fail(ErrorKind::Invalid, at + "/sparse/indices", "sparse indices break their component alignment");
      if (s.values_byte_offset % csize != 0 || vv.byte_offset % csize != 0)
        fail(ErrorKind::Invalid, at + "/sparse/values", "sparse values break their component alignment");
      if (s.values_byte_offset > vv.byte_length || vneed > vv.byte_length - s.values_byte_offset)
        fail(ErrorKind::Invalid, at + "/sparse/values", "sparse values exceed their buffer view");
    }
  }
}

// The order of the steps carries the checks. All counts come first because references may point to
// arrays read later. Buffers precede accessors, and accessors precede meshes, skins and
// animations, which look at accessor types. The lights come before the nodes that refer to them,
// and the node graph is checked before the scenes build on it.
void DocReader::run() {
  const std::uint32_t root = t_.root();
  if (node(root).kind != JsonKind::Object) fail(ErrorKind::Invalid, "", "the document is not a JSON object");
  n_.accessors = count_of(root, "accessors");
  n_.animations = count_of(root, "animations");
  n_.buffers = count_of(root, "buffers");
  n_.buffer_views = count_of(root, "bufferViews");
  n_.cameras = count_of(root, "cameras");
  n_.images = count_of(root, "images");
  n_.materials = count_of(root, "materials");
  n_.meshes = count_of(root, "meshes");
  n_.nodes = count_of(root, "nodes");
  n_.samplers = count_of(root, "samplers");
  n_.scenes = count_of(root, "scenes");
  n_.skins = count_of(root, "skins");
  n_.textures = count_of(root, "textures");

  // Comes before the other items, so a file of another major version is reported as such and not
  // through some member that happens to look different.
  read_asset(root);
  // Both lists are filled before any item reader runs, since read_animations asks
  // extension_required whether it may skip a channel.
  for (const char* key : {"extensionsUsed", "extensionsRequired"}) {
    const std::uint32_t a = array_member(root, key);
    if (a == kNoNode) continue;
    Seg s(path_, key);
    auto& out = std::string_view(key) == "extensionsUsed" ? doc_.extensions_used : doc_.extensions_required;
    std::uint32_t i = 0;
    for (std::uint32_t c = node(a).first; c != kNoNode; c = node(c).next, ++i) {
      if (node(c).kind != JsonKind::String) invalid(std::to_string(i), "expected a string");
      out.emplace_back(node(c).text);
    }
  }
  const std::uint32_t ext = extensions_of(root);
  if (ext != kNoNode) {
    if (const std::uint32_t lp = member(ext, "KHR_lights_punctual"); lp != kNoNode) {
      Seg e(path_, "extensions");
      Seg k(path_, "KHR_lights_punctual");
      expect_object(lp);
      // Counted here and not with the others because the list belongs to the extension object.
      // Without that object the count remains 0.
      n_.lights = count_of(lp, "lights");
      read_lights(lp);
    }
  }
  doc_.extensions = raw_extensions(ext, {"KHR_lights_punctual"});
  doc_.extras = extras(root);

  read_buffers(root);
  read_accessors(root);
  // Directly after the accessors, so the later readers deal only with accessors that fit their
  // views.
  check_accessor_bounds();
  read_textures_images_samplers(root);
  read_materials(root);
  read_meshes(root);
  read_cameras(root);
  read_skins(root);
  read_nodes(root);
  check_node_graph();
  read_scenes(root);
  check_scene_nodes();
  read_animations(root);
}

// Joins the steps shared by both input forms: parse the text, read the items, attach the binary
// chunk. The item readers copy the texts they keep into strings of the Document, so neither the
// tree nor `json` has to outlive the call.
Result<Document> parse_json(std::string_view json, std::optional<Bytes> blob) {
  Document doc;
  JsonTree tree;
  detail::JsonError jerr;
  if (!tree.parse(json, jerr)) {
    // The path is left empty, as there is no document tree to point into; the byte offset in the
    // message gives the position instead.
    return Err(Error{ErrorKind::Json, "", "byte " + std::to_string(jerr.offset) + ": " + jerr.message});
  }
  try {
    DocReader(tree, doc).run();
  } catch (Failure& f) {
    return Err(std::move(f.error));
  }
  // Attached after the read has succeeded; the item readers have no need of the bytes.
  doc.blob = std::move(blob);
  return doc;
}

}  // namespace

// Bytes per component. The result is never 0, which the modulo tests in check_accessor_bounds
// depend on.
std::size_t component_size(ComponentType type) {
  switch (type) {
    case ComponentType::Byte:
    case ComponentType::UnsignedByte: return 1;
    case ComponentType::Short:
    case ComponentType::UnsignedShort: return 2;
    case ComponentType::UnsignedInt:
    case ComponentType::Float: return 4;
  }
  return 4;
}

// Counts the numbers only, so a MAT3 gives 9. Column padding is not included;
// check_accessor_bounds adds it to the element size itself.
std::size_t component_count(ElementType type) {
  switch (type) {
    case ElementType::Scalar: return 1;
    case ElementType::Vec2: return 2;
    case ElementType::Vec3: return 3;
    case ElementType::Vec4: return 4;
    case ElementType::Mat2: return 4;
    case ElementType::Mat3: return 9;
    case ElementType::Mat4: return 16;
  }
  return 1;
}

// The reverse of the kTypes table in read_accessors. A new element type has to be added in both
// places and in component_count.
const char* element_type_name(ElementType type) {
  switch (type) {
    case ElementType::Scalar: return "SCALAR";
    case ElementType::Vec2: return "VEC2";
    case ElementType::Vec3: return "VEC3";
    case ElementType::Vec4: return "VEC4";
    case ElementType::Mat2: return "MAT2";
    case ElementType::Mat3: return "MAT3";
    case ElementType::Mat4: return "MAT4";
  }
  return "SCALAR";
}

const Material& Document::default_material() {
  // Created on the first call and kept until the program ends, so the returned reference stays
  // valid. The language makes this initialization happen once even with several threads.
  static const Material m;
  return m;
}

namespace {

// `owner`, when given, keeps `bytes` alive: the binary chunk then stays where it is.
Result<Document> parse_file(std::span<const std::uint8_t> bytes, const std::shared_ptr<const void>* owner) {
  constexpr std::uint32_t kJson = 0x4E4F534A;  // "JSON"
  constexpr std::uint32_t kBin = 0x004E4942;   // "BIN\0"
  // The first four bytes choose between the two forms: input that does not start with "glTF" is
  // handed over whole as JSON text. The size test comes first so that memcmp does not read past a
  // shorter input.
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "glTF", 4) != 0) {
    return parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::nullopt);
  }
  auto glb = [](std::string message) { return Err(Error{ErrorKind::Glb, "", std::move(message)}); };
  if (bytes.size() < 12) return glb("GLB header truncated");
  const std::uint32_t version = read_u32(bytes.data() + 4);
  if (version != 2) return glb("unsupported GLB version " + std::to_string(version));
  const std::uint32_t length = read_u32(bytes.data() + 8);
  // From here on `length` is the limit and not the input size. Bytes behind it are ignored, and
  // every read below stays within the input because length does not exceed it.
  if (length > bytes.size()) return glb("GLB length " + std::to_string(length) + " exceeds the input");
  if (length < 12) return glb("GLB length smaller than its header");
  std::size_t pos = 12;
  std::optional<std::string_view> json;
  std::optional<Bytes> blob;
  std::size_t chunk = 0;
  // The tests in the loop keep pos at or below length, so length - pos cannot wrap. Each chunk is
  // an 8-byte header, size then type, followed by its data: a JSON chunk of 20 bytes starts at 12,
  // has its data at 20 and ends at 40.
  while (pos < length) {
    if (length - pos < 8) return glb("chunk header truncated at byte " + std::to_string(pos));
    const std::uint32_t clen = read_u32(bytes.data() + pos);
    const std::uint32_t ctype = read_u32(bytes.data() + pos + 4);
    pos += 8;
    // Compared with what is left after the header, before the data pointer is used.
    if (clen > length - pos) return glb("chunk " + std::to_string(chunk) + " exceeds the GLB length");
    const std::uint8_t* data = bytes.data() + pos;
    if (chunk == 0) {
      if (ctype != kJson) return glb("first chunk is not JSON");
      // Only a view into the input, which is enough because parse_json has finished with the text
      // when it returns.
      json = std::string_view(reinterpret_cast<const char*>(data), clen);
    } else if (chunk == 1 && ctype == kBin) {
      // With an owner the blob shares the caller's memory and copies the shared pointer to keep it
      // alive. Without one the input may disappear after the call, so the bytes are copied into a
      // vector of their own.
      if (owner)
        blob.emplace(*owner, std::span<const std::uint8_t>(data, clen));
      else
        blob.emplace(std::vector<std::uint8_t>(data, data + clen));
    } else if (ctype == kJson || ctype == kBin) {
      // A binary chunk counts only as the second chunk and JSON only as the first. If chunk 1 has
      // another type and is skipped, a binary chunk at position 2 ends up here.
      return glb("unexpected " + std::string(ctype == kJson ? "JSON" : "BIN") + " chunk " + std::to_string(chunk));
    }
    // Chunks of other types are skipped, as the container format allows.
    pos += clen;
    ++chunk;
  }
  // Happens when the length covers nothing but the 12-byte header, as otherwise the first chunk
  // has either set `json` or failed.
  if (!json) return glb("GLB has no JSON chunk");
  return parse_json(*json, std::move(blob));
}

}  // namespace

// Without an owner a binary chunk is copied, so the caller may release `bytes` as soon as this
// returns.
Result<Document> parse(std::span<const std::uint8_t> bytes) { return parse_file(bytes, nullptr); }

// Hands on the owner of the file's memory, so a large binary chunk is shared and not copied. In
// return the Document keeps that memory alive for as long as it holds the blob.
Result<Document> parse(const Bytes& file) { return parse_file(file.span(), &file.owner()); }

Result<Document> parse(std::string_view bytes) {
  // Just a change of view from char to bytes. It leads to the span overload, so a binary chunk is
  // copied here too.
  return parse(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace gltf
