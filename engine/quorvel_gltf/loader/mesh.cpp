// Mesh primitives into `Mesh` sub-assets: vertex attributes converted to the engine's formats,
// indices and joint indices checked against what they index, morph targets, generated flat
// normals and tangents.
#include <cstring>

#include "gltf/accessor.hpp"
#include "quorvel_gltf/loader/context.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gltf::loader::context {

namespace {

using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::MeshVertexAttribute;
using quorvel_mesh::vertex::VertexAttributeValues;
using quorvel_mesh::vertex::VertexFormat;
using CT = gltf::ComponentType;

// Builds a `Mesh` asset for each primitive and a `GltfMesh` record for each glTF mesh, in file
// order. Attributes pass through `convert_vertex_attribute`, which picks a target by name, tries
// the conversion tied to it, falls back to the plain layout and then insists on the target's
// format. `build_meshes` adds indices, morph targets, missing normals and missing tangents
// afterwards, as they build on those vertices. It reads the node sets in `LoadState` and
// `out.materials`, so both must be filled beforehand. An attribute that fails to convert is
// skipped with a warning, while bad indices or joint indices end the load.
enum class Conversion : std::uint8_t { AsIs, Color, Uv, Joints, Weights };

// 1/255 and 1/65535 rounded to f32: normalised integers are multiplied, not divided.
const float kInv255 = std::bit_cast<float>(0x3B808081u);
// Despite the rounding, the largest input still becomes exactly 1.0 with both factors. For
// example, 255 * kInv255 is 1 + 127/2^31, just less than half a float step above 1, so it rounds
// back to 1.
const float kInv65535 = std::bit_cast<float>(0x37800080u);

std::string semantic_text(std::string_view name) { return std::string(name); }

// "Joints(0)" for the two skinning attributes, as the skin warnings print them.
std::string semantic_debug(std::string_view name) {
  if (name == "JOINTS_0") return "Joints(0)";
  if (name == "WEIGHTS_0") return "Weights(0)";
  return std::string(name);
}

// Where a glTF attribute goes: the mesh attribute, whose format the final values must match, and
// the conversion to try before the plain layout.
struct VertexTarget {
  MeshVertexAttribute attribute;
  Conversion conversion;
};

// Maps an attribute name from the file to its target. A name without one, such as TEXCOORD_2 or
// COLOR_1, gives nullopt, which the caller turns into an "Unknown vertex attribute" error.
std::optional<VertexTarget> vertex_target(const GltfLoader& loader, std::string_view name) {
  if (name == "POSITION") return VertexTarget{Mesh::ATTRIBUTE_POSITION, Conversion::AsIs};
  if (name == "NORMAL") return VertexTarget{Mesh::ATTRIBUTE_NORMAL, Conversion::AsIs};
  if (name == "TANGENT") return VertexTarget{Mesh::ATTRIBUTE_TANGENT, Conversion::AsIs};
  if (name == "COLOR_0") return VertexTarget{Mesh::ATTRIBUTE_COLOR, Conversion::Color};
  if (name == "TEXCOORD_0") return VertexTarget{Mesh::ATTRIBUTE_UV_0, Conversion::Uv};
  if (name == "TEXCOORD_1") return VertexTarget{Mesh::ATTRIBUTE_UV_1, Conversion::Uv};
  if (name == "JOINTS_0") return VertexTarget{Mesh::ATTRIBUTE_JOINT_INDEX, Conversion::Joints};
  if (name == "WEIGHTS_0") return VertexTarget{Mesh::ATTRIBUTE_JOINT_WEIGHT, Conversion::Weights};
  // glTF reserves the leading underscore for application-specific attributes. The loader's table
  // is keyed without it, so `_HEIGHT` is looked up as `HEIGHT`. These values are not converted, so
  // the file must store them in the format the table asks for.
  if (!name.empty() && name[0] == '_') {
    auto it = loader.extra_vertex_attributes.find(name.substr(1));
    if (it != loader.extra_vertex_attributes.end()) return VertexTarget{it->second, Conversion::AsIs};
  }
  return std::nullopt;
}

// Reinterprets tightly packed bytes as arrays of N components. The copy avoids reading through a
// cast pointer, as the byte vector does not hold objects of type T. Bytes after the last whole
// element are dropped: 25 bytes read as three floats each give 2 elements.
template <class T, std::size_t N>
std::vector<std::array<T, N>> vtx_elements(const std::vector<std::uint8_t>& packed) {
  std::vector<std::array<T, N>> out(packed.size() / (sizeof(T) * N));
  std::memcpy(out.data(), packed.data(), out.size() * sizeof(T) * N);
  return out;
}

// Scales N stored components to float and pads the result to M components with `fill`. The RGB
// bytes (255, 0, 51) with `kInv255` and a fill of 1 become (1, 0, 0.2, 1). When N equals M, `fill`
// has no effect.
template <class T, std::size_t N, std::size_t M>
std::vector<std::array<float, M>> vtx_to_float(const std::vector<std::uint8_t>& packed, float scale, float fill) {
  const std::size_t count = packed.size() / (sizeof(T) * N);
  std::vector<std::array<float, M>> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < M; ++c) {
      if (c < N) {
        T x;
        std::memcpy(&x, packed.data() + (i * N + c) * sizeof(T), sizeof(T));
        out[i][c] = static_cast<float>(x) * scale;
      } else {
        out[i][c] = fill;
      }
    }
  }
  return out;
}

// The plain form of the raw data; nullopt for a layout that has none.
std::optional<VertexAttributeValues> vtx_plain(const gltf::Accessor& a, const std::vector<std::uint8_t>& p) {
  using V = VertexAttributeValues;
  const std::size_t n = gltf::component_count(a.type);
  const bool norm = a.normalized;
  switch (a.component_type) {
    case CT::Float:
      // Has the right length but holds only zeros. `vtx_fill_scalars` has to run on the result to
      // bring in the real values; the same goes for the Uint32 scalar below.
      if (n == 1) return V::Float32(std::vector<float>(vtx_elements<float, 1>(p).size()));
      if (n == 2) return V::Float32x2(vtx_elements<float, 2>(p));
      if (n == 3) return V::Float32x3(vtx_elements<float, 3>(p));
      // Reached with four components only, because the caller refuses accessors with more than
      // four before it gets here.
      return V::Float32x4(vtx_elements<float, 4>(p));
    case CT::UnsignedInt:
      if (n == 1) return V::Uint32(std::vector<std::uint32_t>(p.size() / 4));
      if (n == 2) return V::Uint32x2(vtx_elements<std::uint32_t, 2>(p));
      if (n == 3) return V::Uint32x3(vtx_elements<std::uint32_t, 3>(p));
      return V::Uint32x4(vtx_elements<std::uint32_t, 4>(p));
    case CT::Short:
      // The 8 and 16 bit types have a plain form for two or four components only. The accessor's
      // normalized flag picks between the form read as a fraction and the one read as an integer.
      if (n == 2) return norm ? V::Snorm16x2(vtx_elements<std::int16_t, 2>(p)) : V::Sint16x2(vtx_elements<std::int16_t, 2>(p));
      if (n == 4) return norm ? V::Snorm16x4(vtx_elements<std::int16_t, 4>(p)) : V::Sint16x4(vtx_elements<std::int16_t, 4>(p));
      return std::nullopt;
    case CT::UnsignedShort:
      if (n == 2) return norm ? V::Unorm16x2(vtx_elements<std::uint16_t, 2>(p)) : V::Uint16x2(vtx_elements<std::uint16_t, 2>(p));
      if (n == 4) return norm ? V::Unorm16x4(vtx_elements<std::uint16_t, 4>(p)) : V::Uint16x4(vtx_elements<std::uint16_t, 4>(p));
      return std::nullopt;
    case CT::Byte:
      if (n == 2) return norm ? V::Snorm8x2(vtx_elements<std::int8_t, 2>(p)) : V::Sint8x2(vtx_elements<std::int8_t, 2>(p));
      if (n == 4) return norm ? V::Snorm8x4(vtx_elements<std::int8_t, 4>(p)) : V::Sint8x4(vtx_elements<std::int8_t, 4>(p));
      return std::nullopt;
    case CT::UnsignedByte:
      if (n == 2) return norm ? V::Unorm8x2(vtx_elements<std::uint8_t, 2>(p)) : V::Uint8x2(vtx_elements<std::uint8_t, 2>(p));
      if (n == 4) return norm ? V::Unorm8x4(vtx_elements<std::uint8_t, 4>(p)) : V::Uint8x4(vtx_elements<std::uint8_t, 4>(p));
      return std::nullopt;
  }
  return std::nullopt;
}

// The scalar forms above were built empty to keep one switch; fill them here.
void vtx_fill_scalars(const gltf::Accessor& a, const std::vector<std::uint8_t>& p, VertexAttributeValues& v) {
  // Scalars reach this point only as Float32 or Uint32, the two forms left zeroed above. Their
  // length was taken from the byte count divided by 4, so neither copy reads past the end of `p`.
  if (gltf::component_count(a.type) != 1) return;
  if (auto* f = v.elements_mut<float>()) std::memcpy(f->data(), p.data(), f->size() * 4);
  if (auto* u = v.elements_mut<std::uint32_t>()) std::memcpy(u->data(), p.data(), u->size() * 4);
}

}  // namespace

// The error text of a failed conversion; the values on success.
quorvel_utils::Result<VertexAttributeValues, std::string> convert_vertex_attribute(const LoadState& state,
                                                                                  std::string_view name,
                                                                                  gltf::Index accessor,
                                                                                  MeshVertexAttribute& target_out) {
  auto target = vertex_target(state.loader, name);
  if (!target) return quorvel_utils::Err("Unknown vertex attribute " + semantic_text(name));
  // Written before the checks that follow, so it is also set when one of them fails. Callers
  // should use it only together with a successful result.
  target_out = target->attribute;
  const gltf::Accessor& a = state.doc.accessors[accessor];
  const auto fail = [&](const char* why) {
    return quorvel_utils::Err(std::string(why) + " in accessor " + std::to_string(accessor));
  };
  const std::size_t n = gltf::component_count(a.type);
  // First filter, by layout alone. More than four components means a 3x3 or 4x4 matrix, which no
  // vertex format holds. Three unsigned components pass because RGB colors may be stored that way;
  // for other uses they have no plain form and are refused further down.
  const bool supported = [&] {
    if (n > 4) return false;
    switch (a.component_type) {
      case CT::Float:
      case CT::UnsignedInt: return !a.normalized;
      case CT::Short:
      case CT::Byte: return n == 2 || n == 4;
      case CT::UnsignedShort:
      case CT::UnsignedByte: return n >= 2;
    }
    return false;
  }();
  if (!supported) return fail("Unsupported vertex attribute format");
  // glTF defines an accessor with neither a buffer view nor sparse data as all zeros. As a vertex
  // attribute it is refused here instead of producing a stream of zeros.
  if (!a.buffer_view && !a.sparse) return fail("Malformed vertex attribute data");
  auto packed = gltf::read_packed(state.doc, state.buffers, accessor);
  if (packed.is_err()) return fail("Malformed vertex attribute data");
  const std::vector<std::uint8_t>& p = packed.value();
  using V = VertexAttributeValues;
  std::optional<V> values;
  const bool u8 = a.component_type == CT::UnsignedByte, u16 = a.component_type == CT::UnsignedShort;
  // Each case handles just the layouts that need a change and leaves `values` empty for the rest.
  // Float UVs, four-component float colors and 16 bit joints therefore drop through to the plain
  // form, which already fits them.
  switch (target->conversion) {
    case Conversion::Color:
      // Colors end up as four floats. RGB input gets an alpha of 1, so it stays opaque.
      if (a.normalized && u8 && n == 3) values = V::Float32x4(vtx_to_float<std::uint8_t, 3, 4>(p, kInv255, 1.0f));
      if (a.normalized && u16 && n == 3) values = V::Float32x4(vtx_to_float<std::uint16_t, 3, 4>(p, kInv65535, 1.0f));
      if (a.normalized && u8 && n == 4) values = V::Float32x4(vtx_to_float<std::uint8_t, 4, 4>(p, kInv255, 1.0f));
      if (a.normalized && u16 && n == 4) values = V::Float32x4(vtx_to_float<std::uint16_t, 4, 4>(p, kInv65535, 1.0f));
      if (a.component_type == CT::Float && n == 3) values = V::Float32x4(vtx_to_float<float, 3, 4>(p, 1.0f, 1.0f));
      break;
    case Conversion::Uv:
      if (a.normalized && u8 && n == 2) values = V::Float32x2(vtx_to_float<std::uint8_t, 2, 2>(p, kInv255, 0.0f));
      if (a.normalized && u16 && n == 2) values = V::Float32x2(vtx_to_float<std::uint16_t, 2, 2>(p, kInv65535, 0.0f));
      break;
    case Conversion::Joints:
      // Joint indices are widened from 8 to 16 bits without scaling, as they are numbers of joints
      // and not fractions. The joint check later reads them in this 16 bit form.
      if (!a.normalized && u8 && n == 4) {
        std::vector<std::array<std::uint16_t, 4>> out(p.size() / 4);
        for (std::size_t i = 0; i < out.size(); ++i)
          for (int c = 0; c < 4; ++c) out[i][c] = p[i * 4 + c];
        values = V::Uint16x4(std::move(out));
      }
      break;
    case Conversion::Weights:
      if (a.normalized && u8 && n == 4) values = V::Float32x4(vtx_to_float<std::uint8_t, 4, 4>(p, kInv255, 0.0f));
      if (a.normalized && u16 && n == 4) values = V::Float32x4(vtx_to_float<std::uint16_t, 4, 4>(p, kInv65535, 0.0f));
      break;
    case Conversion::AsIs: break;
  }
  // Still empty when the target needs no conversion or the layout is not one that its conversion
  // handles.
  if (!values) {
    values = vtx_plain(a, p);
    if (!values) return fail("Unsupported vertex attribute format");
    vtx_fill_scalars(a, p, *values);
  }
  // The last gate before the data enters a mesh: the values must have exactly the format the
  // target declares. Integer colors without the normalized flag, for instance, come through the
  // plain form as Uint8x4 and are turned away here, because colors are converted to Float32x4.
  if (values->format() != target->attribute.format) {
    return quorvel_utils::Err("Vertex attribute " + semantic_text(name) + " has format " +
                              std::string(quorvel_mesh::vertex::vertex_format_name(values->format())) +
                              " but expected " +
                              std::string(quorvel_mesh::vertex::vertex_format_name(target->attribute.format)) +
                              " for target attribute " + std::string(target->attribute.name));
  }
  return std::move(*values);
}

namespace {

// Reads one displacement stream of a morph target as vectors. Unlike a vertex tangent, a morph
// tangent has no fourth component, so three is right for all the streams asked for. A missing
// stream, another component count or unreadable data gives an empty vector, which the caller
// treats as having no displacements.
std::vector<quorvel_math::Vec3> morph_stream(const LoadState& state, const gltf::Attributes& target, const char* name) {
  for (const auto& [semantic, accessor] : target) {
    if (semantic != name) continue;
    const gltf::Accessor& a = state.doc.accessors[accessor];
    if (gltf::component_count(a.type) != 3) return {};
    auto f = gltf::read_f32(state.doc, state.buffers, accessor);
    if (f.is_err()) return {};
    std::vector<quorvel_math::Vec3> out(f.value().size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {f.value()[3 * i], f.value()[3 * i + 1], f.value()[3 * i + 2]};
    return out;
  }
  return {};
}

// Per mesh, the fewest joints among the skins of the nodes that use it; none when no skinned
// node does.
std::vector<std::optional<std::size_t>> mesh_joint_limits(const gltf::Document& doc) {
  std::vector<std::optional<std::size_t>> limits(doc.meshes.size());
  for (const gltf::Node& n : doc.nodes) {
    // A node with a mesh but no skin sets no limit, as there are no joints to count against.
    if (!n.mesh || !n.skin) continue;
    const std::size_t j = doc.skins[*n.skin].joints.size();
    auto& limit = limits[*n.mesh];
    // The smallest skin decides, since one mesh asset serves all the nodes that share it. Used
    // with skins of 20 and 12 joints, the mesh gets a limit of 12, and its highest valid joint
    // index is 11.
    limit = limit ? std::min(*limit, j) : j;
  }
  return limits;
}

// Tests every joint index of every vertex, including those whose weight is zero. With a limit of
// 12, index 11 passes and index 12 is an error. Values that are not held as four 16 bit integers
// are not examined.
GltfResult<void> mesh_check_joints(const VertexAttributeValues& values, std::size_t limit, const std::string& where) {
  const auto* joints = values.elements<std::array<std::uint16_t, 4>>();
  if (!joints) return {};
  for (const auto& j : *joints) {
    for (std::uint16_t k : j) {
      if (k >= limit)
        return quorvel_utils::Err(GltfError::of(GltfError::Kind::Gltf, where + ": joint index " + std::to_string(k) +
                                                                           " out of range (" + std::to_string(limit) +
                                                                           " joints)"));
    }
  }
  return {};
}

}  // namespace

// Errors returned from here stop at the first bad primitive; assets already added to the load
// context by then are not taken back. `out.meshes` and `out.named_meshes` receive a mesh only
// after all its primitives have succeeded.
GltfResult<void> build_meshes(LoadState& state, Gltf& out) {
  const gltf::Document& doc = state.doc;
  const std::vector<std::optional<std::size_t>> joint_limits = mesh_joint_limits(doc);
  for (gltf::Index m = 0; m < doc.meshes.size(); ++m) {
    const gltf::Mesh& gm = doc.meshes[m];
    GltfMesh record;
    record.index = m;
    record.name = gm.name ? *gm.name : "GltfMesh" + std::to_string(m);
    if (gm.extras) record.extras = GltfExtras{*gm.extras};
    const std::optional<std::size_t> joint_limit = joint_limits[m];
    for (gltf::Index p = 0; p < gm.primitives.size(); ++p) {
      const gltf::Primitive& prim = gm.primitives[p];
      const GltfSubAssetLabel label = GltfSubAssetLabel::primitive_of(m, p);
      const std::string where = "/meshes/" + std::to_string(m) + "/primitives/" + std::to_string(p);
      quorvel_mesh::mesh::PrimitiveTopology topology;
      // The numbers are glTF's primitive modes. Line loops (2) and triangle fans (6) have no
      // matching topology here, so they fail the load like any unknown number.
      switch (prim.mode) {
        case 0: topology = quorvel_mesh::mesh::PrimitiveTopology::PointList; break;
        case 1: topology = quorvel_mesh::mesh::PrimitiveTopology::LineList; break;
        case 3: topology = quorvel_mesh::mesh::PrimitiveTopology::LineStrip; break;
        case 4: topology = quorvel_mesh::mesh::PrimitiveTopology::TriangleList; break;
        case 5: topology = quorvel_mesh::mesh::PrimitiveTopology::TriangleStrip; break;
        default: return quorvel_utils::Err(GltfError::unsupported_primitive(prim.mode));
      }
      Mesh mesh(topology, state.settings.load_meshes);
      for (const auto& [semantic, accessor] : gltf::semantic_order(prim.attributes)) {
        if (semantic == "JOINTS_0" || semantic == "WEIGHTS_0") {
          // No skinned node uses this mesh, so there are no joint matrices for its joints and
          // weights to refer to. Both attributes are left out and the mesh is built as a static
          // one.
          if (state.meshes_on_skinned_nodes.count(m) == 0) {
            QUORVEL_WARN(kLogTarget, "Ignoring attribute ", semantic_debug(semantic), " for skinned mesh ",
                         label.debug_format(), " used on non skinned nodes (NODE_SKINNED_MESH_WITHOUT_SKIN)");
            continue;
          }
          // When skinned and unskinned nodes share the mesh, the joint data is kept for the
          // skinned ones. The message is logged, but loading goes on.
          if (state.meshes_on_unskinned_nodes.count(m) != 0) {
            QUORVEL_ERROR(kLogTarget, "Skinned mesh ", label.debug_format(),
                          " used on both skinned and non skin nodes, this is likely to cause an error "
                          "(NODE_SKINNED_MESH_WITHOUT_SKIN)");
          }
        }
        MeshVertexAttribute target;
        auto values = convert_vertex_attribute(state, semantic, accessor, target);
        // A failed conversion costs only this attribute. The remaining ones are still added.
        if (values.is_err()) {
          QUORVEL_WARN(kLogTarget, values.error());
          continue;
        }
        if (semantic == "JOINTS_0" && joint_limit) {
          // Joint indices past the skin would read past the joint matrices on the GPU.
          auto ok = mesh_check_joints(values.value(), *joint_limit, where + "/attributes/JOINTS_0");
          if (ok.is_err()) return quorvel_utils::Err(std::move(ok).error());
        }
        mesh.insert_attribute(target, std::move(values).value());
      }
      // Must come after the attribute loop, because the range check needs the number of vertices
      // those attributes supply. With 24 vertices, index 23 is accepted and index 24 fails the
      // load.
      if (prim.indices) {
        const gltf::Accessor& ia = doc.accessors[*prim.indices];
        auto idx = gltf::read_u32(doc, state.buffers, *prim.indices);
        if (idx.is_err()) return quorvel_utils::Err(GltfError::of(GltfError::Kind::Gltf, idx.error().display_format()));
        // Every index must name a vertex: the GPU and the de-indexing below read at it.
        const std::size_t vertices = mesh.count_vertices();
        for (std::uint32_t i : idx.value()) {
          if (i >= vertices)
            return quorvel_utils::Err(GltfError::of(
                GltfError::Kind::Gltf, where + "/indices: index " + std::to_string(i) + " out of range (" +
                                           std::to_string(vertices) + " vertices)"));
        }
        // `read_u32` widens every index type to 32 bits, and this restores the compact form. The
        // narrowing loses nothing, because the other index types in glTF have 8 or 16 bits, so
        // their values are at most 65535.
        if (ia.component_type == gltf::ComponentType::UnsignedInt) {
          mesh.insert_indices(quorvel_mesh::index::Indices::U32(std::move(idx).value()));
        } else {
          std::vector<std::uint16_t> narrow(idx.value().begin(), idx.value().end());
          mesh.insert_indices(quorvel_mesh::index::Indices::U16(std::move(narrow)));
        }
      }
      if (!prim.targets.empty()) {
        std::vector<std::vector<quorvel_mesh::morph::MorphAttributes>> targets;
        targets.reserve(prim.targets.size());
        // Checked before any target is read, so a file with too many fails without decoding its
        // displacement data.
        if (prim.targets.size() > quorvel_mesh::morph::MAX_MORPH_WEIGHTS)
          return quorvel_utils::Err(GltfError::of(
              GltfError::Kind::MorphTarget,
              quorvel_mesh::morph::MorphLimitError::TooManyTargets(prim.targets.size()).display_format()));
        for (const gltf::Attributes& t : prim.targets) {
          const auto pos = morph_stream(state, t, "POSITION");
          const auto nor = morph_stream(state, t, "NORMAL");
          const auto tan = morph_stream(state, t, "TANGENT");
          // As long as the longest of the three streams. With 24 positions, 24 normals and no
          // tangents there are 24 entries, whose tangents keep their default value.
          std::vector<quorvel_mesh::morph::MorphAttributes> attrs(std::max({pos.size(), nor.size(), tan.size()}));
          for (std::size_t i = 0; i < attrs.size(); ++i) {
            if (i < pos.size()) attrs[i].position = pos[i];
            if (i < nor.size()) attrs[i].normal = nor[i];
            if (i < tan.size()) attrs[i].tangent = tan[i];
          }
          targets.push_back(std::move(attrs));
        }
        auto image = quorvel_mesh::morph::MorphTargetImage::create(targets, mesh.count_vertices(),
                                                                   quorvel_asset::RenderAssetUsages::all());
        if (image.is_err())
          return quorvel_utils::Err(GltfError::of(GltfError::Kind::MorphTarget, image.error().display_format()));
        mesh.set_morph_targets(state.ctx.add_labeled_asset(GltfSubAssetLabel::morph_target(m, p).to_string(),
                                                           std::move(image).value().image));
        if (!gm.target_names.empty()) mesh.set_morph_target_names(gm.target_names);
      }
      // POSITION may be absent, either from the file or because its conversion failed above. Flat
      // normals are computed from three-float positions, so they are skipped without them.
      const bool has_positions = [&] {
        const auto* pos = mesh.attribute(Mesh::ATTRIBUTE_POSITION.id);
        return pos && pos->format() == VertexFormat::Float32x3;
      }();
      // Asks the mesh and not the file, so a NORMAL attribute that was dropped with a warning is
      // replaced as well. Other topologies are left without normals.
      if (!mesh.contains_attribute(Mesh::ATTRIBUTE_NORMAL.id) &&
          topology == quorvel_mesh::mesh::PrimitiveTopology::TriangleList && has_positions) {
        QUORVEL_DEBUG(kLogTarget, "Automatically calculating missing vertex normals for geometry.");
        const std::size_t before = mesh.count_vertices();
        // A flat normal belongs to one triangle, so no two triangles may share a vertex. This
        // gives each corner its own: a quad of 4 vertices and 6 indices becomes 6 vertices. It has
        // to run before the normals are computed.
        mesh.duplicate_vertices();
        mesh.compute_flat_normals();
        const std::size_t after = mesh.count_vertices();
        if (after != before) {
          QUORVEL_DEBUG(kLogTarget, "Missing vertex normals in indexed geometry, computing them as flat. Vertex count "
                                    "increased from ", before, " to ", after);
        } else {
          QUORVEL_DEBUG(kLogTarget, "Missing vertex normals in indexed geometry, computing them as flat.");
        }
      }
      const bool has_tangent = std::any_of(prim.attributes.begin(), prim.attributes.end(),
                                           [](const auto& a) { return a.first == "TANGENT"; });
      // Tangents are generated only for a material with a normal map, which is what needs them.
      // The step follows the normal generation because it requires normals, and the flat ones just
      // computed count too.
      if (!has_tangent && mesh.contains_attribute(Mesh::ATTRIBUTE_NORMAL.id) && prim.material &&
          doc.materials[*prim.material].normal_texture) {
        QUORVEL_DEBUG(kLogTarget, "Missing vertex tangents for ", state.file_name,
                      ", computing them using the mikktspace algorithm. Consider using a tool such as Blender to "
                      "pre-compute the tangents.");
        auto t = mesh.generate_tangents();
        // The failure is not fatal: the primitive is still added, and only a warning is logged.
        if (t.is_err()) {
          QUORVEL_WARN(kLogTarget, "Failed to generate vertex tangents using the mikktspace algorithm: ",
                       t.error().debug_format());
        }
      }
      // The mesh is moved into the load context here, so all changes to it have to happen before
      // this line.
      Handle<Mesh> mesh_handle = state.ctx.add_labeled_asset(label.to_string(), std::move(mesh));
      GltfPrimitive primitive;
      primitive.index = p;
      primitive.mesh_index = m;
      primitive.name = gm.name ? *gm.name : "Mesh";
      // The number is added only when there is something to tell apart: a mesh "Cube" with two
      // primitives gives "Cube.0" and "Cube.1", with a single one just "Cube".
      if (gm.primitives.size() > 1) primitive.name += "." + std::to_string(p);
      primitive.mesh = std::move(mesh_handle);
      // `out.materials` is indexed by glTF material index. If it holds no entry for this one, the
      // primitive's material stays unset.
      if (prim.material && *prim.material < out.materials.size()) primitive.material = out.materials[*prim.material];
      if (prim.extras) primitive.extras = GltfExtras{*prim.extras};
      const gltf::Material& mat = prim.material ? doc.materials[*prim.material] : gltf::Document::default_material();
      if (mat.extras) primitive.material_extras = GltfExtras{*mat.extras};
      record.primitives.push_back(std::move(primitive));
    }
    Handle<GltfMesh> h = state.ctx.add_labeled_asset(GltfSubAssetLabel::mesh(m).to_string(), std::move(record));
    // When meshes share a name, the last one takes the entry in the map; the earlier ones can
    // still be reached by position in `out.meshes`. The map gets its copy of the handle before the
    // next line moves it.
    if (gm.name) out.named_meshes.insert_or_assign(*gm.name, h);
    out.meshes.push_back(std::move(h));
  }
  return {};
}

}  // namespace quorvel_gltf::loader::context
