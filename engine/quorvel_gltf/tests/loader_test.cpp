// Small hand-made documents through the asset server: buffer sources, accessor forms, indices,
// attributes, the loader's errors and the checks made before anything is built.
#include <cmath>
#include <cstring>
#include <memory>

#include "quorvel_mesh/mesh.hpp"
#include "support.hpp"

namespace {

using namespace gltf_test;
using quorvel_gltf::Gltf;
using quorvel_gltf::GltfMesh;
using quorvel_mesh::mesh::Mesh;
using quorvel_mesh::vertex::VertexAttributeValues;

// One triangle: positions (3 x VEC3 float) and, after them, `extra` bytes for further views.
struct Tri {
  // Nine floats make 36 bytes, the length doc_with writes for view 0, so data a test adds starts
  // at offset 36. The corners (0,0,0), (1,0,0), (0,1,0) run counter-clockwise seen from +z, which
  // gives the normal (0,0,1).
  Bytes bin;
  Tri() { bin.put<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}); }
};

// A document with one mesh of one primitive; `accessors`/`views` are appended after the
// positions' accessor 0 / view 0, `primitive` is the primitive's JSON members after
// "attributes".
std::string doc_with(const std::string& buffer_uri, std::size_t length, const std::string& views,
                     const std::string& accessors, const std::string& attributes, const std::string& primitive = "",
                     const std::string& rest = "") {
  // The pieces are joined as raw text, so the caller supplies the commas: buffer_uri ends with one
  // or is empty, while views, accessors, attributes, primitive and rest begin with one. The first
  // view or accessor a test appends has index 1. Some tests later search for parts of this text,
  // so its spelling matters to them.
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":"tri"}],)"
         R"("meshes":[{"name":"Body","primitives":[{"attributes":{"POSITION":0)" +
         attributes + "}" + primitive + R"(}]}],"buffers":[{)" + buffer_uri + R"("byteLength":)" +
         std::to_string(length) + R"(}],"bufferViews":[{"buffer":0,"byteLength":36})" + views +
         R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]})" +
         accessors + "]" + rest + "}";
}

// The trailing comma is needed because doc_with writes byteLength straight after this member.
std::string uri_member(const Bytes& b) { return "\"uri\":\"" + b.uri() + "\","; }

// Follows the handles from Gltf to GltfMesh to the engine mesh. It returns null when an asset is
// not there, but at(0) throws if the file has no mesh or the mesh no primitive.
const Mesh* first_mesh(GltfApp& app, const Gltf& g) {
  const GltfMesh* m = app.assets<GltfMesh>().get(g.meshes.at(0).id());
  if (!m) return nullptr;
  return app.assets<Mesh>().get(m->primitives.at(0).mesh.id());
}

// The same triangle goes through three buffer sources and must give the same mesh, so the checks
// in the loop are shared.
TEST(GltfLoader, BufferSourcesAllLoad) {
  GltfApp app;
  Tri t;
  // Embedded, as a file beside the document (with a blank in its name), and GLB.
  app.write("embedded.gltf", doc_with(uri_member(t.bin), 36, "", "", ""));
  app.write_bytes("models/tri data.bin", t.bin.data);
  app.write("models/external.gltf", doc_with(R"("uri":"tri%20data.bin",)", 36, "", "", ""));
  // With an empty buffer_uri the buffer has no URI, which makes the loader take the GLB's binary
  // chunk.
  app.write_bytes("binary.glb", glb(doc_with("", 36, "", "", ""), t.bin.data));
  for (const char* path : {"embedded.gltf", "models/external.gltf", "binary.glb"}) {
    const Gltf* g = app.load(path);
    ASSERT_NE(g, nullptr) << path;
    const Mesh* mesh = first_mesh(app, *g);
    ASSERT_NE(mesh, nullptr) << path;
    const auto* pos = mesh->attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
    ASSERT_NE(pos, nullptr);
    // Flat normals were made (no NORMAL): the triangle faces +z.
    ASSERT_EQ(pos->size(), 3u) << path;
    EXPECT_EQ((*pos)[1][0], 1.0f);
    const auto* nor = mesh->attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>();
    ASSERT_NE(nor, nullptr);
    EXPECT_EQ((*nor)[0][2], 1.0f);
    EXPECT_EQ(g->named_meshes.count("Body"), 1u);
    ASSERT_TRUE(g->default_scene.has_value());
    // The document is kept only on request, and these loads do not ask for it.
    EXPECT_EQ(g->source, nullptr);
  }
}

// Runs one document three times, changing only the index type, so the UV and colour checks are
// repeated with the data at other offsets.
TEST(GltfLoader, AccessorFormsAndIndexTypes) {
  GltfApp app;
  // Index data of every type; a strided, sparse and normalised UV; a normalised colour.
  struct Case {
    int component_type;
    Bytes indices;
  };
  // The one- and two-byte indices are padded to 4 bytes so that the views after them stay aligned.
  // The index data takes 4, 8 and 12 bytes, and the UVs therefore start at 40, 44 and 48.
  Case cases[] = {{5121, Bytes().put<std::uint8_t>({0, 1, 2}).pad4()},
                  {5123, Bytes().put<std::uint16_t>({0, 1, 2}).pad4()},
                  {5125, Bytes().put<std::uint32_t>({0, 1, 2})}};
  for (const Case& c : cases) {
    Tri t;
    const std::size_t at = t.bin.data.size();
    t.bin.data.insert(t.bin.data.end(), c.indices.data.begin(), c.indices.data.end());
    const std::size_t uv_at = t.bin.data.size();
    // UVs as normalised u16 pairs with a stride of 8 (each pair followed by padding).
    t.bin.put<std::uint16_t>({0, 65535, 0, 0, 65535, 32768, 0, 0, 0, 0, 0, 0});
    const std::size_t sparse_at = t.bin.data.size();
    // Sparse: vertex 2's colour replaced.
    t.bin.put<std::uint8_t>({2, 0, 0, 0}).put<std::uint8_t>({255, 0, 51, 0});
    // Appended views: 1 holds the indices, 2 the strided UVs, 3 the sparse index and 4 the sparse
    // value. Lengths may include padding; the accessor's count decides how much is read.
    const std::string views = R"(,{"buffer":0,"byteOffset":)" + std::to_string(at) + R"(,"byteLength":)" +
                              std::to_string(c.indices.data.size()) + R"(},{"buffer":0,"byteOffset":)" +
                              std::to_string(uv_at) + R"(,"byteLength":24,"byteStride":8},{"buffer":0,"byteOffset":)" +
                              std::to_string(sparse_at) + R"(,"byteLength":4},{"buffer":0,"byteOffset":)" +
                              std::to_string(sparse_at + 4) + R"(,"byteLength":4})";
    // Accessor 3 has no buffer view of its own: its elements start as zeros and the sparse part
    // then overwrites vertex 2 with the bytes 255, 0, 51.
    const std::string accessors =
        R"(,{"bufferView":1,"componentType":)" + std::to_string(c.component_type) +
        R"(,"count":3,"type":"SCALAR"},{"bufferView":2,"componentType":5123,"normalized":true,"count":3,"type":"VEC2"},)"
        R"({"componentType":5121,"normalized":true,"count":3,"type":"VEC3","sparse":{"count":1,)"
        R"("indices":{"bufferView":3,"componentType":5121},"values":{"bufferView":4}}})";
    const std::string name = "idx" + std::to_string(c.component_type) + ".gltf";
    // NORMAL reuses the position accessor. Its values are not checked; its presence means that no
    // flat normals have to be made.
    app.write(name, doc_with(uri_member(t.bin), t.bin.data.size(), views, accessors,
                             R"(,"NORMAL":0,"TEXCOORD_0":2,"COLOR_0":3)", R"(,"indices":1)"));
    const Gltf* g = app.load(name);
    ASSERT_NE(g, nullptr) << name;
    const Mesh* mesh = first_mesh(app, *g);
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(mesh->indices().has_value());
    EXPECT_EQ(mesh->indices()->len(), 3u);
    const auto* uv = mesh->attribute(Mesh::ATTRIBUTE_UV_0)->elements<std::array<float, 2>>();
    ASSERT_NE(uv, nullptr);
    // With the stride respected, vertex 0 reads (0, 65535) and vertex 1 (65535, 32768). Read as
    // tightly packed, vertex 1 would get the padding, (0, 0), and the next check would fail.
    EXPECT_EQ((*uv)[0][1], 1.0f);
    EXPECT_EQ((*uv)[1][0], 1.0f);
    // A product with the nearest f32 of 1/65535, not a division: just above one half.
    EXPECT_EQ((*uv)[1][1], 32768.0f * std::bit_cast<float>(0x37800080u));
    EXPECT_GT((*uv)[1][1], 0.5f);
    const auto* color = mesh->attribute(Mesh::ATTRIBUTE_COLOR)->elements<std::array<float, 4>>();
    ASSERT_NE(color, nullptr);
    // Vertex 0 is not in the sparse list, so it shows the zero base.
    EXPECT_EQ((*color)[0][0], 0.0f);
    EXPECT_EQ((*color)[2][0], 1.0f);
    // 51 of 255 is about 0.2. The comparison is exact, so the expected value is formed with the
    // same float factor, the one nearest to 1/255.
    EXPECT_EQ((*color)[2][2], 51.0f * std::bit_cast<float>(0x3B808081u));
    // The file's colour has three components and the mesh's has four; the missing alpha is filled
    // with 1.
    EXPECT_EQ((*color)[2][3], 1.0f);
  }
}

// An attribute the loader cannot use costs only that attribute: the mesh still loads, and each
// problem is logged exactly once.
TEST(GltfLoader, AttributesOfUnknownOrWrongFormsAreLeftOutWithWarnings) {
  GltfApp app;
  Tri t;
  const std::size_t at = t.bin.data.size();
  t.bin.put<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const std::string views = R"(,{"buffer":0,"byteOffset":)" + std::to_string(at) + R"(,"byteLength":12})";
  // Accessor 1, unnormalised bytes in fours, serves four attributes and each is turned down for
  // its own reason. Accessor 2 has neither a buffer view nor sparse data.
  const std::string accessors =
      R"(,{"bufferView":1,"componentType":5121,"count":3,"type":"VEC4"},{"componentType":5126,"count":3,"type":"VEC3"})";
  app.write("odd.gltf", doc_with(uri_member(t.bin), t.bin.data.size(), views, accessors,
                                 R"(,"COLOR_0":1,"COLOR_1":1,"_TEMPERATURE":1,"JOINTS_0":1,"NORMAL":2)"));
  // The capture has to exist before the load, or the warnings would be missed.
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  const Gltf* g = app.load("odd.gltf");
  ASSERT_NE(g, nullptr);
  const Mesh* mesh = first_mesh(app, *g);
  ASSERT_NE(mesh, nullptr);
  EXPECT_FALSE(mesh->contains_attribute(Mesh::ATTRIBUTE_COLOR.id));
  EXPECT_FALSE(mesh->contains_attribute(Mesh::ATTRIBUTE_JOINT_INDEX.id));
  EXPECT_EQ(count_lines(log,
                        "Vertex attribute COLOR_0 has format Uint8x4 but expected Float32x4 for target "
                        "attribute Vertex_Color"),
            1u);
  EXPECT_EQ(count_lines(log, "Unknown vertex attribute COLOR_1"), 1u);
  EXPECT_EQ(count_lines(log, "Unknown vertex attribute _TEMPERATURE"), 1u);
  // The joint data is not at fault here: the node that uses the mesh has no skin, so the indices
  // would refer to nothing.
  EXPECT_EQ(count_lines(log,
                        "Ignoring attribute Joints(0) for skinned mesh Primitive { mesh: 0, primitive: 0 } used "
                        "on non skinned nodes (NODE_SKINNED_MESH_WITHOUT_SKIN)"),
            1u);
  // A NORMAL without a buffer view stands for zeros, which the loader does not read.
  EXPECT_EQ(count_lines(log, "Malformed vertex attribute data in accessor 2"), 1u);
}

// Each document is broken in one respect and must fail with a message that contains the given
// text. Entries ending in a colon and blank are prefixes, followed by detail that is not checked.
TEST(GltfLoader, ErrorsNameTheirCause) {
  GltfApp app;
  Tri t;
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Built from the untouched triangle, which is also written out as shared/tri.bin further down;
  // the out-of-range case therefore adds its indices to a triangle of its own.
  const std::string ok = uri_member(t.bin);
  const Case cases[] = {
      {"blob.gltf", doc_with("", 36, "", "", ""), "binary blob is missing"},
      {"b64.gltf", doc_with(R"("uri":"data:application/octet-stream;base64,A@==",)", 36, "", "", ""),
       "failed to decode base64 mesh data"},
      {"text.gltf", doc_with(R"("uri":"data:text/plain;base64,AAEC",)", 36, "", "", ""), "unsupported buffer format"},
      {"fan.gltf", doc_with(ok, 36, "", "", "", R"(,"mode":6)"), "unsupported primitive mode"},
      {"missing.gltf", doc_with(R"("uri":"nothere.bin",)", 36, "", "", ""),
       "failed to read bytes from an asset path: "},
      {"junk.gltf", "{\"asset\":", "invalid glTF file: "},
      // A scene lists roots, each once.
      {"below.gltf", R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0,1,0]}],"nodes":[{"children":[1]},{}]})",
       "/scenes/0/nodes/1: node 1 is not a root: it is a child of node 0"},
      {"twice.gltf", R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[1]},{"nodes":[0,1,0]}],"nodes":[{},{}]})",
       "/scenes/1/nodes/2: node 0 is listed twice"},
      // Outside the asset source: refused before anything is read.
      {"climb.gltf", doc_with(R"("uri":"../../etc/passwd",)", 36, "", "", ""), "leaves the asset source"},
      {"abs.gltf", doc_with(R"("uri":"/etc/passwd",)", 36, "", "", ""), "is an absolute path"},
      {"scheme.gltf", doc_with(R"("uri":"file:///etc/passwd",)", 36, "", "", ""), "names another scheme"},
      // Indices past the vertices would read past the GPU's vertex buffer.
      {"oob.gltf",
       [&] {
         Tri u;
         const std::size_t at = u.bin.data.size();
         // The view covers 6 bytes, so the indices are 0, 1 and 7, and the last 0 is padding.
         // Three vertices allow indices 0 to 2, which makes 7 the one reported.
         u.bin.put<std::uint16_t>({0, 1, 7, 0});
         return doc_with(uri_member(u.bin), u.bin.data.size(),
                         R"(,{"buffer":0,"byteOffset":)" + std::to_string(at) + R"(,"byteLength":6})",
                         R"(,{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"})", "", R"(,"indices":1)");
       }(),
       "index 7 out of range (3 vertices)"},
  };
  for (const Case& c : cases) {
    app.write(c.name, c.text);
    // The second load_error call, after the stream operator, runs only if the check fails.
    EXPECT_NE(app.load_error(c.name).find(c.error), std::string::npos) << c.name << ": " << app.load_error(c.name);
  }
  // A file that stays inside the source may climb out of its own folder.
  app.write_bytes("shared/tri.bin", t.bin.data);
  app.write("models/up.gltf", doc_with(R"("uri":"../shared/tri.bin",)", 36, "", "", ""));
  EXPECT_NE(app.load("models/up.gltf"), nullptr);
}

// 1,000 positions of distinct bit patterns out of a GLB's binary chunk: through the asset server
// they reach the mesh unchanged, and over the file's shared bytes the kept document's binary
// chunk is the file's own.
TEST(GltfLoader, AGlbBinaryChunkReachesTheMeshByteForByteFromTheFileItself) {
  // At 12 bytes a position the binary chunk is 12,000 bytes, a multiple of 4, so it needs no
  // padding; the pointer check at the end relies on that.
  constexpr std::size_t kVerts = 1000;
  Bytes bin;
  std::vector<std::array<float, 3>> want(kVerts);
  for (std::size_t i = 0; i < kVerts; ++i) {
    // Vertex 0 gets -0.0 as its z, which == treats as equal to 0.0. Only a comparison of bytes
    // notices if the sign is lost.
    want[i] = {float(i) * 0.37f - 100.0f, std::ldexp(float(i % 97) + 0.125f, int(i % 11) - 5), -float(i) / 7.0f};
    bin.put<float>({want[i][0], want[i][1], want[i][2]});
  }
  std::string json = doc_with("", bin.data.size(), "", "", "");
  // The buffer's own length is already 12000 in this text, so the search for 36 can only find view
  // 0. View and accessor must both grow, or the mesh would not get all the vertices.
  const std::string one_view = R"("byteLength":36})", all = R"("byteLength":)" + std::to_string(bin.data.size()) + "}";
  json.replace(json.find(one_view), one_view.size(), all);
  json.replace(json.find(R"("count":3)"), 9, R"("count":1000)");
  const std::vector<std::uint8_t> file = glb(json, bin.data);
  GltfApp app;
  app.write_bytes("many.glb", file);
  const Gltf* g = app.load("many.glb");
  ASSERT_NE(g, nullptr);
  const Mesh* mesh = first_mesh(app, *g);
  ASSERT_NE(mesh, nullptr);
  const auto* pos = mesh->attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
  ASSERT_NE(pos, nullptr);
  ASSERT_EQ(pos->size(), kVerts);
  // Compares bits, not float values, over all 12,000 bytes.
  EXPECT_EQ(std::memcmp(pos->data(), want.data(), kVerts * sizeof(want[0])), 0);

  // The second half calls the loader directly, because the test must own the input bytes to
  // compare addresses with them.
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(file);
  quorvel_asset::LoadContext ctx(app.server(), quorvel_asset::AssetPath::parse("direct.glb"), false, false);
  quorvel_gltf::GltfLoaderSettings settings;
  // Without this the result's source would be null and there would be no kept chunk to look at.
  settings.include_source = true;
  auto direct = quorvel_gltf::GltfLoader{}.load_bytes(gltf::Bytes(shared), settings, ctx);
  ASSERT_TRUE(direct.is_ok()) << direct.error().display_format();
  ASSERT_NE(direct.value().source, nullptr);
  ASSERT_TRUE(direct.value().source->blob);
  // The chunk is the last thing in the file, so it begins at the file size less 12,000. Equal
  // addresses prove that it is a view into the shared bytes; a copy with equal content would pass
  // only the next check.
  EXPECT_EQ(direct.value().source->blob->data(), shared->data() + (file.size() - bin.data.size()));
  EXPECT_EQ(*direct.value().source->blob, bin.data);
}

// A GLB is read as far as its header's length: a shorter file is refused as before, and bytes
// after that length are never read.
TEST(GltfLoader, AGlbIsReadToTheLengthItsHeaderStates) {
  Tri t;
  const std::vector<std::uint8_t> file = glb(doc_with("", 36, "", "", ""), t.bin.data);
  // Neither variant touches the header, which still states the original size. The cut file is thus
  // 8 bytes shorter than it claims and the longer one has 4 bytes beyond its stated end.
  std::vector<std::uint8_t> cut(file.begin(), file.end() - 8), longer = file;
  longer.insert(longer.end(), {'j', 'u', 'n', 'k'});
  GltfApp app;
  app.write_bytes("cut.glb", cut);
  app.write_bytes("longer.glb", longer);
  EXPECT_NE(app.load_error("cut.glb").find("GLB length " + std::to_string(file.size()) + " exceeds the input"),
            std::string::npos);
  const Gltf* g = app.load("longer.glb");
  ASSERT_NE(g, nullptr);
  EXPECT_NE(first_mesh(app, *g), nullptr);
}

TEST(GltfLoader, OnlyTheFirstBufferOfAGlbTakesTheBinaryChunk) {
  GltfApp app;
  Tri t;
  std::string json = doc_with("", 36, "", "", "");
  // A second buffer without URI.
  json.replace(json.find(R"("byteLength":36}])"), std::string(R"("byteLength":36}])").size(),
               R"("byteLength":36},{"byteLength":36}])");
  app.write_bytes("two.glb", glb(json, t.bin.data));
  // No view refers to the second buffer, yet the load fails: buffers are resolved whether they are
  // used or not.
  EXPECT_NE(app.load_error("two.glb").find(": binary blob is missing"), std::string::npos);
}

TEST(GltfLoader, JointIndicesAreCheckedAgainstTheSkin) {
  GltfApp app;
  Tri t;
  const std::size_t at = t.bin.data.size();
  // One row of four joint indices per vertex: vertex 0 uses joint 0, vertex 1 joint 1 and vertex 2
  // joint 5. The skin lists two joints, nodes 1 and 2, so 0 and 1 are valid and 5 is not.
  t.bin.put<std::uint8_t>({0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0});
  const std::size_t w = t.bin.data.size();
  // Each vertex puts its full weight on its first joint, so the bad index is one that is really in
  // use.
  t.bin.put<float>({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  const std::string views = R"(,{"buffer":0,"byteOffset":)" + std::to_string(at) +
                            R"(,"byteLength":12},{"buffer":0,"byteOffset":)" + std::to_string(w) +
                            R"(,"byteLength":48})";
  const std::string accessors =
      R"(,{"bufferView":1,"componentType":5121,"count":3,"type":"VEC4"},{"bufferView":2,"componentType":5126,"count":3,"type":"VEC4"})";
  std::string doc = doc_with(uri_member(t.bin), t.bin.data.size(), views, accessors, R"(,"JOINTS_0":1,"WEIGHTS_0":2)",
                             "", R"(,"skins":[{"joints":[1,2]}])");
  // Node 0 needs a skin here, since joints on a mesh without one are only ignored with a warning.
  // If doc_with's wording changed, find would return npos and replace would throw instead of
  // quietly testing the wrong document.
  doc.replace(doc.find(R"("nodes":[{"mesh":0,"name":"tri"}])"),
              std::string(R"("nodes":[{"mesh":0,"name":"tri"}])").size(),
              R"("nodes":[{"mesh":0,"skin":0,"name":"tri"},{"name":"a","children":[2]},{"name":"b"}])");
  // Puts joint node 1 into the scene as a second root; node 2 comes in as its child and must not
  // be listed itself.
  doc.replace(doc.find(R"("scenes":[{"nodes":[0]}])"), std::string(R"("scenes":[{"nodes":[0]}])").size(),
              R"("scenes":[{"nodes":[0,1]}])");
  app.write("skin.gltf", doc);
  EXPECT_NE(app.load_error("skin.gltf").find("joint index 5 out of range (2 joints)"), std::string::npos);
}

}  // namespace
