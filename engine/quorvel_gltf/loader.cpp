/*
 * Reads a glTF or GLB file into memory, parses it and builds the `Gltf` asset from the document.
 * `load` picks the reading strategy from the first 12 bytes, and both `load_bytes` overloads parse
 * and pass the result to `load_document`. That method gathers the buffers and then runs the import
 * steps over one shared `LoadState`, where earlier steps leave results that later ones read, so
 * their order matters. The settings reader and writer must agree on the same five field names.
 */
#include "quorvel_gltf/loader.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "gltf/buffers.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_utils/file.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader {

namespace {

// Evaluates the expression once and, on an error, returns it from the enclosing function. A
// success value is dropped, so this suits calls made for their effect. The do/while makes it a
// single statement, usable in an unbraced if.
#define QG_TRY(expr)                                            \
  do {                                                          \
    auto qg_result_ = (expr);                                   \
    if (qg_result_.is_err()) {                                  \
      return quorvel_utils::Err(std::move(qg_result_).error()); \
    }                                                           \
  } while (0)

// Runs before the value is read, so a repeated field fails at its second key and cannot overwrite
// the first value.
notation::Result<void> settings_first_time(const notation::Reader& r, bool& seen, std::string_view name) {
  if (seen) return quorvel_utils::Err(r.custom_error("duplicate field `" + std::string(name) + "`"));
  seen = true;
  return {};
}

// Tells a URI with a scheme from a relative path: "C:/a.bin" counts as having one because a colon
// follows the letter, while "meshes/a.bin" stops at the slash and does not. The casts to unsigned
// char are needed because the ctype functions are undefined for negative values.
bool has_scheme(std::string_view uri) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
  for (std::size_t i = 1; i < uri.size(); ++i) {
    const char c = uri[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

// Accepts the fields in any order, but each of the five must appear exactly once. The member
// defaults therefore never stand in for a field left out of the record.
notation::Result<GltfLoaderSettings> GltfLoaderSettings::read_settings(notation::Reader& r) {
  GltfLoaderSettings out;
  auto record = r.begin_struct("GltfLoaderSettings");
  if (record.is_err()) return quorvel_utils::Err(std::move(record).error());
  // Indexed in the order of `kNames` below; the two must stay in step or the wrong field is
  // reported missing.
  bool seen[5] = {};
  for (;;) {
    auto key = r.next_key(*record);
    if (key.is_err()) return quorvel_utils::Err(std::move(key).error());
    if (!*key) break;
    const std::string_view k = **key;
    if (k == "load_meshes" || k == "load_materials") {
      const bool meshes = k == "load_meshes";
      QG_TRY(settings_first_time(r, seen[meshes ? 0 : 1], k));
      auto v = RenderAssetUsages::read(r);
      if (v.is_err()) return quorvel_utils::Err(std::move(v).error());
      (meshes ? out.load_meshes : out.load_materials) = *v;
    } else if (k == "load_cameras" || k == "load_lights" || k == "include_source") {
      const int i = k == "load_cameras" ? 2 : k == "load_lights" ? 3 : 4;
      QG_TRY(settings_first_time(r, seen[i], k));
      auto v = r.read_bool();
      if (v.is_err()) return quorvel_utils::Err(std::move(v).error());
      (i == 2 ? out.load_cameras : i == 3 ? out.load_lights : out.include_source) = *v;
    } else {
      // An unknown field is stepped over, value included, so the next key is read from the right
      // place.
      QG_TRY(r.skip_value());
    }
  }
  static constexpr const char* kNames[] = {"load_meshes", "load_materials", "load_cameras", "load_lights",
                                           "include_source"};
  // Reports the first gap in table order: with `load_lights` and `include_source` both absent, the
  // error names `load_lights`.
  for (int i = 0; i < 5; ++i)
    if (!seen[i]) return quorvel_utils::Err(r.custom_error("missing field `" + std::string(kNames[i]) + "`"));
  return out;
}

// Writes each field even when it holds its default, because `read_settings` rejects a record that
// lacks one.
void GltfLoaderSettings::write_settings(quorvel_asset::meta::MetaWriter& w) const {
  w.begin_record();
  w.field("load_meshes");
  load_meshes.write(w);
  w.field("load_materials");
  load_materials.write(w);
  w.field("load_cameras");
  w.boolean(load_cameras);
  w.field("load_lights");
  w.boolean(load_lights);
  w.field("include_source");
  w.boolean(include_source);
  w.end_record();
}

quorvel_utils::Result<Gltf, GltfError> GltfLoader::load(quorvel_asset::io::source::Reader& reader,
                                                        const Settings& settings,
                                                        quorvel_asset::LoadContext& context) const {
  auto io_error = [](const auto& e) {
    return quorvel_utils::Err(GltfError::of(GltfError::Kind::Io, e.display_format()));
  };
  using quorvel_asset::io::source::IoError;
  // Repeats short reads until `want` bytes have arrived or the reader returns 0. A count below
  // `want` therefore means the input ended; it is not an error here.
  const auto fill = [&](std::uint8_t* at, std::size_t want) -> quorvel_utils::Result<std::size_t, IoError> {
    std::size_t got = 0;
    while (got < want) {
      auto n = reader.read(std::span<std::uint8_t>(at + got, want - got));
      if (n.is_err()) return quorvel_utils::Err(std::move(n).error());
      if (*n == 0) break;
      got += *n;
    }
    return got;
  };
  // Twelve bytes are the whole GLB header: magic, version and total length, four bytes each.
  std::uint8_t head[12];
  auto got = fill(head, sizeof head);
  if (got.is_err()) return io_error(got.error());
  if (*got == sizeof head && std::memcmp(head, "glTF", 4) == 0) {
    // A GLB states its length in its header: its bytes go into one allocation, read once, and
    // the document and buffers point into them. Nothing after that length is read.
    std::uint32_t length = 0;
    // Copied instead of read through a cast pointer, since `head` has no alignment guarantee for a
    // 32-bit value.
    std::memcpy(&length, head + 8, 4);
    // The lower bound leaves room for the header copied below even when the stated length is, say,
    // 5; the upper bound caps the allocation whatever the header claims.
    const std::size_t whole = std::clamp<std::uint64_t>(length, sizeof head, quorvel_utils::kDefaultReadLimit);
    std::shared_ptr<std::uint8_t[]> file = gltf::room_for(whole);
    std::memcpy(file.get(), head, sizeof head);
    std::size_t filled = sizeof head;
    while (filled < whole) {
      // Going in parts means a file far shorter than its stated length ends the loop at its first
      // short part, and `make_pages` is not called for the room beyond it.
      const std::size_t part = std::min(whole - filled, gltf::kPagesAtOnce);
      gltf::make_pages(std::span<std::uint8_t>(file.get() + filled, part));
      auto got_part = fill(file.get() + filled, part);
      if (got_part.is_err()) return io_error(got_part.error());
      filled += *got_part;
      if (*got_part < part) break;
    }
    // Taken before `file` is moved on the next line, as the pointer would be null afterwards. It
    // spans the bytes that arrived, not the stated length, so the parser sees a truncated file as
    // short.
    const std::span<const std::uint8_t> view(file.get(), filled);
    return load_bytes(gltf::Bytes(std::move(file), view), settings, context);
  }
  std::vector<std::uint8_t> bytes(head, head + *got);
  // Fewer than 12 bytes mean the input has already ended, so there is nothing more to read and the
  // short content goes to the parser as it is.
  if (*got == sizeof head) {
    auto read = reader.read_to_end(bytes);
    if (read.is_err()) return io_error(read.error());
  }
  return load_bytes(gltf::Bytes(std::move(bytes)), settings, context);
}

quorvel_utils::Result<Gltf, GltfError> GltfLoader::load_bytes(std::span<const std::uint8_t> bytes,
                                                              const Settings& settings,
                                                              quorvel_asset::LoadContext& ctx) const {
  return load_document(gltf::parse(bytes), settings, ctx);
}

quorvel_utils::Result<Gltf, GltfError> GltfLoader::load_bytes(const gltf::Bytes& file, const Settings& settings,
                                                              quorvel_asset::LoadContext& ctx) const {
  return load_document(gltf::parse(file), settings, ctx);
}

// Runs the import in a fixed order and stops at the first error. `parsed` is taken by value
// because the document must outlive `state`'s use of it and may be moved into the asset at the
// end.
quorvel_utils::Result<Gltf, GltfError> GltfLoader::load_document(gltf::Result<gltf::Document> parsed,
                                                                 const Settings& settings,
                                                                 quorvel_asset::LoadContext& ctx) const {
  using namespace context;
  // 1. The document.
  if (parsed.is_err()) return quorvel_utils::Err(GltfError::of(GltfError::Kind::Gltf, parsed.error().display_format()));
  const gltf::Document& doc = parsed.value();
  for (const std::string& w : doc.warnings) QUORVEL_WARN(kLogTarget, w);
  // 2. The file name the log lines carry; asset paths hold UTF-8 text by construction.
  std::string file_name;
  ctx.path().display(file_name);
  // 3. Buffers.
  auto buffers = gather_buffers(doc, ctx);
  if (buffers.is_err()) return quorvel_utils::Err(std::move(buffers).error());

  // The buffers are complete before the state exists, so each later step can read accessors
  // through it.
  LoadState state{*this, settings, ctx, doc, std::move(buffers).value(), std::move(file_name)};
  Gltf out;
  // 4. Linear textures, 5. animations, 6. textures.
  state.linear_textures = collect_linear_textures(doc);
  // Must come before the animations, which look up `node_paths` for each channel's node.
  collect_node_paths(state);
  QG_TRY(import_animations(state, out));
  QG_TRY(load_textures(state));
  // 7. Materials.
  if (!(settings.load_materials == RenderAssetUsages::empty())) {
    for (gltf::Index m = 0; m < doc.materials.size(); ++m) {
      Handle<quorvel_pbr::StandardMaterial> h = build_standard_material(state, m, false);
      // When two materials share a name, the later one takes the map entry; both stay reachable by
      // index in `out.materials`.
      if (doc.materials[m].name) out.named_materials.insert_or_assign(*doc.materials[m].name, h);
      out.materials.push_back(std::move(h));
    }
  }
  // 8. Which meshes skinned and unskinned nodes use.
  for (const gltf::Node& n : doc.nodes) {
    if (!n.mesh) continue;
    (n.skin ? state.meshes_on_skinned_nodes : state.meshes_on_unskinned_nodes).insert(*n.mesh);
  }
  // 9-12. Meshes, bind poses, nodes with their skins, scenes.
  QG_TRY(build_meshes(state, out));
  read_inverse_bindposes(state);
  QG_TRY(build_nodes(state, out));
  QG_TRY(build_scene_worlds(state, out));
  // 13. The asset.
  if (doc.scene && *doc.scene < out.scenes.size()) out.default_scene = out.scenes[*doc.scene];
  // Comes last because it moves the document out of `parsed`, and `doc` and `state` refer to it
  // until here.
  if (settings.include_source) out.source = std::make_shared<const gltf::Document>(std::move(parsed).value());
  return out;
}

namespace context {

// Turns the URI of a file beside the document into an asset path, or explains the refusal in a
// text that quotes the URI. The caller adds where in the document the URI stood.
quorvel_utils::Result<quorvel_asset::AssetPath, std::string> resolve_file_uri(const quorvel_asset::AssetPath& file,
                                                                              std::string_view uri) {
  const auto refuse = [&](std::string why) {
    return quorvel_utils::Err("URI \"" + std::string(uri) + "\" " + std::move(why));
  };
  // Has to be first, since the next check reads the first character.
  if (uri.empty()) return refuse("is empty");
  if (uri[0] == '/' || uri[0] == '\\') return refuse("is an absolute path");
  if (has_scheme(uri) || uri.find("://") != std::string_view::npos) return refuse("names another scheme");
  // '#' would select a label and '\' is not a separator of asset paths: neither names a file.
  if (uri.find('#') != std::string_view::npos || uri.find('\\') != std::string_view::npos)
    return refuse("holds a character asset paths cannot name");
  // The label is removed first, so the URI is resolved against the document's file and not a
  // sub-asset of it.
  auto resolved = file.without_label().resolve_embed(uri);
  if (resolved.is_err()) return refuse("leaves the asset source: " + resolved.error().display_format());
  // Files beside a document are read from the default source.
  return resolved.value().with_source(quorvel_asset::io::source::AssetSourceId::Default()).into_shared();
}

// Returns one entry per document buffer at the same index, so a buffer index from the document can
// be used here directly. A failure in one buffer fails the whole load.
GltfResult<std::vector<gltf::Bytes>> gather_buffers(const gltf::Document& doc, quorvel_asset::LoadContext& ctx) {
  using K = GltfError::Kind;
  std::vector<gltf::Bytes> out;
  out.reserve(doc.buffers.size());
  for (std::size_t i = 0; i < doc.buffers.size(); ++i) {
    const gltf::Buffer& b = doc.buffers[i];
    gltf::Bytes bytes;
    if (b.uri) {
      // Decoding comes before the checks, so they judge the real characters: "%2Fa.bin" becomes
      // "/a.bin" and is refused as absolute.
      auto decoded = gltf::percent_decode(*b.uri);
      if (decoded.is_err()) return quorvel_utils::Err(GltfError::of(K::Gltf, decoded.error().display_format()));
      if (auto data = gltf::parse_data_uri(*decoded)) {
        if (data->media_type != "application/octet-stream" && data->media_type != "application/gltf-buffer")
          return quorvel_utils::Err(GltfError::of(K::BufferFormatUnsupported));
        auto d = gltf::decode_data_uri(*data);
        if (d.is_err()) return quorvel_utils::Err(GltfError::of(K::Base64Decode, d.error().display_format()));
        bytes = gltf::Bytes(std::move(d).value());
      } else {
        auto path = resolve_file_uri(ctx.path(), *decoded);
        if (path.is_err())
          return quorvel_utils::Err(GltfError::of(K::Gltf, "/buffers/" + std::to_string(i) + ": " + path.error()));
        // Its byteLength is all a buffer file holds, with at most the padding to 4 bytes a binary
        // chunk has: a larger file is refused before it is read. No byteLength lifts the bound
        // every other read has.
        const std::uint64_t bound = b.byte_length >= quorvel_utils::kDefaultReadLimit ? quorvel_utils::kDefaultReadLimit
                                                                                      : (b.byte_length + 3) / 4 * 4;
        // The bound rounds up to a multiple of 4: a byteLength of 10 allows (10 + 3) / 4 * 4 = 12
        // bytes, and 12 stays 12. Large values are caught by the limit test first, so the addition
        // cannot overflow.
        auto read = ctx.read_asset_bytes(path.value(), bound);
        if (read.is_err())
          return quorvel_utils::Err(GltfError::of(K::ReadAssetBytesError, read.error().display_format()));
        bytes = gltf::Bytes(std::move(read).value());
      }
    } else {
      // The binary chunk belongs to buffer 0 alone; the buffer shares it.
      if (!doc.blob || i != 0) return quorvel_utils::Err(GltfError::of(K::MissingBlob));
      bytes = *doc.blob;
    }
    // Accessors were checked against byteLength: fewer bytes than that cannot be read.
    if (bytes.size() < b.byte_length)
      return quorvel_utils::Err(
          GltfError::of(K::Gltf, "/buffers/" + std::to_string(i) + ": buffer holds " + std::to_string(bytes.size()) +
                                     " bytes, fewer than its byteLength " + std::to_string(b.byte_length)));
    // Bytes beyond byteLength, such as padding, are kept; just a shortfall is an error.
    out.push_back(std::move(bytes));
  }
  return out;
}

}  // namespace context

}  // namespace quorvel_gltf::loader
