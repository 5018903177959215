/*
 * Feeds gltf::parse broken documents and broken GLB containers and checks the error kind together
 * with the JSON pointer to the offending member. Two tables drive this: many of the JSON cases are
 * built around a single 64-byte buffer, and most container cases patch or cut a GLB that is known
 * to parse. The last two tests are the counterpart, input that must be accepted: one leaves out
 * unknown parts with a warning, the other has a matrix that ends right at the end of its buffer.
 */
#include "gltf/accessor.hpp"
#include <gtest/gtest.h>

#include "glb.hpp"
#include "gltf/document.hpp"

namespace {

using gltf::ErrorKind;

// One buffer of 64 bytes and the members of the case.
std::string doc_with(std::string_view members) {
  // The buffer has neither a URI nor data. Parsing checks sizes against byteLength and does not
  // look for the bytes, so their absence does not disturb the cases.
  std::string s = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":64}])";
  if (!members.empty()) {
    s += ',';
    s += members;
  }
  s += '}';
  return s;
}

// One refused input and the error it must give. The path is a JSON pointer, empty when the root,
// the JSON text or the container is at fault. The input is an owned string because many cases are
// joined at run time.
struct MalformedCase {
  const char* name;
  std::string input;
  ErrorKind kind;
  const char* path;
};

// A new case should carry a single fault, since with two the result depends on which check runs
// first. Sparse indices: ten of 4 bytes need 40, too many for the 16-byte view, while the ten
// 4-byte values do fit their 48. Alignment: the data stays in bounds, but offset 2 is no multiple
// of a 4-byte float, and a view at 1 puts 2-byte values on odd offsets. Strided indices: 4 * 4 =
// 16 bytes fit, but index data must be tightly packed.
TEST(Malformed, DocumentsAreRefusedWithTheirPath) {
  // The two views fill the buffer exactly, bytes 0 to 47 and 48 to 63, so view index 2 is the
  // first out of range.
  const std::string views =
      R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":16}],)";
  // Both accessors fill their views exactly, 4 * 12 = 48 and 8 * 2 = 16 bytes, and accessor index
  // 2 is the first out of range. What a case appends to acc has to begin with a comma.
  const std::string acc = views + R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},
                                         {"bufferView":1,"componentType":5123,"count":8,"type":"SCALAR"}])";
  // Ranges in numbers: a view at 60 of length 8 ends at 68, past 64; five float VEC3 need 60
  // bytes, past 48; one at offset 8 ends at 20, past 16. Node links are reported where the tree
  // breaks: at the second parent's child entry, or at the entry that closes the cycle 0, 1, 2, 0.
  // In the last path the pointer escapes / as ~1 and ~ as ~0, so a/b~ becomes a~1b~0. A duplicate
  // key counts as a fault of the JSON text and carries no path.
  const MalformedCase cases[] = {
      {"not json", "{", ErrorKind::Json, ""},
      {"trailing", R"({"asset":{"version":"2.0"}} x)", ErrorKind::Json, ""},
      {"not an object", "[]", ErrorKind::Invalid, ""},
      {"no asset", "{}", ErrorKind::Invalid, "/asset"},
      {"no version", R"({"asset":{}})", ErrorKind::Invalid, "/asset/version"},
      {"version 1", R"({"asset":{"version":"1.0"}})", ErrorKind::Invalid, "/asset/version"},
      {"invalid utf8", "{\"asset\":{\"version\":\"2.0\",\"generator\":\"\xff\"}}", ErrorKind::Json, ""},
      {"deep nesting", std::string(200, '[') + std::string(200, ']'), ErrorKind::Json, ""},
      {"view buffer", doc_with(R"("bufferViews":[{"buffer":1,"byteLength":4}])"), ErrorKind::Invalid,
       "/bufferViews/0/buffer"},
      {"view overruns buffer", doc_with(R"("bufferViews":[{"buffer":0,"byteOffset":60,"byteLength":8}])"),
       ErrorKind::Invalid, "/bufferViews/0"},
      {"bad stride", doc_with(R"("bufferViews":[{"buffer":0,"byteLength":8,"byteStride":6}])"), ErrorKind::Invalid,
       "/bufferViews/0/byteStride"},
      {"accessor view",
       doc_with(views + R"("accessors":[{"bufferView":2,"componentType":5126,"count":1,"type":"VEC3"}])"),
       ErrorKind::Invalid, "/accessors/0/bufferView"},
      {"accessor overrun",
       doc_with(views + R"("accessors":[{"bufferView":0,"componentType":5126,"count":5,"type":"VEC3"}])"),
       ErrorKind::Invalid, "/accessors/0"},
      {"accessor offset overrun",
       doc_with(views +
                R"("accessors":[{"bufferView":1,"byteOffset":8,"componentType":5126,"count":1,"type":"VEC3"}])"),
       ErrorKind::Invalid, "/accessors/0"},
      {"accessor no type", doc_with(views + R"("accessors":[{"componentType":5126,"count":1}])"), ErrorKind::Invalid,
       "/accessors/0/type"},
      {"accessor component", doc_with(views + R"("accessors":[{"componentType":5124,"count":1,"type":"SCALAR"}])"),
       ErrorKind::Invalid, "/accessors/0/componentType"},
      {"accessor count", doc_with(views + R"("accessors":[{"componentType":5126,"count":-1,"type":"SCALAR"}])"),
       ErrorKind::Invalid, "/accessors/0/count"},
      {"sparse indices overrun",
       doc_with(views + R"("accessors":[{"componentType":5126,"count":20,"type":"SCALAR","sparse":{"count":10,
         "indices":{"bufferView":1,"componentType":5125},"values":{"bufferView":0}}}])"),
       ErrorKind::Invalid, "/accessors/0/sparse/indices"},
      {"sparse count",
       doc_with(views + R"("accessors":[{"componentType":5126,"count":2,"type":"SCALAR","sparse":{"count":3,
         "indices":{"bufferView":1,"componentType":5125},"values":{"bufferView":0}}}])"),
       ErrorKind::Invalid, "/accessors/0/sparse/count"},
      {"mesh without primitives", doc_with(R"("meshes":[{"primitives":[]}])"), ErrorKind::Invalid,
       "/meshes/0/primitives"},
      {"attribute accessor", doc_with(acc + R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":2}}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/0/attributes/POSITION"},
      {"indices accessor", doc_with(acc + R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0}},
                                                   {"attributes":{"POSITION":0},"indices":7}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/1/indices"},
      {"float indices", doc_with(acc + R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":0}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/0/indices"},
      {"material index", doc_with(acc + R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":1}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/0/material"},
      {"primitive mode", doc_with(acc + R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":7}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/0/mode"},
      {"target accessor",
       doc_with(acc + R"(,"meshes":[{"primitives":[{"attributes":{"POSITION":0},"targets":[{"NORMAL":9}]}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/0/targets/0/NORMAL"},
      {"texture index", doc_with(R"("materials":[{"normalTexture":{"index":1}}])"), ErrorKind::Invalid,
       "/materials/0/normalTexture/index"},
      {"alpha mode", doc_with(R"("materials":[{"alphaMode":"CLIP"}])"), ErrorKind::Invalid, "/materials/0/alphaMode"},
      {"texture source", doc_with(R"("textures":[{"source":0}])"), ErrorKind::Invalid, "/textures/0/source"},
      {"texture sampler", doc_with(R"("textures":[{"sampler":0}])"), ErrorKind::Invalid, "/textures/0/sampler"},
      {"image view", doc_with(R"("images":[{"bufferView":5,"mimeType":"image/png"}])"), ErrorKind::Invalid,
       "/images/0/bufferView"},
      {"node child", doc_with(R"("nodes":[{"children":[1]}])"), ErrorKind::Invalid, "/nodes/0/children/0"},
      {"node mesh", doc_with(R"("nodes":[{"mesh":0}])"), ErrorKind::Invalid, "/nodes/0/mesh"},
      {"node camera", doc_with(R"("nodes":[{"camera":0}])"), ErrorKind::Invalid, "/nodes/0/camera"},
      {"node light", doc_with(R"("nodes":[{"extensions":{"KHR_lights_punctual":{"light":0}}}])"), ErrorKind::Invalid,
       "/nodes/0/extensions/KHR_lights_punctual/light"},
      {"node skin", doc_with(R"("nodes":[{"skin":0}])"), ErrorKind::Invalid, "/nodes/0/skin"},
      {"matrix and trs", doc_with(R"("nodes":[{"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],"scale":[1,1,1]}])"),
       ErrorKind::Invalid, "/nodes/0/matrix"},
      {"short translation", doc_with(R"("nodes":[{"translation":[1,2]}])"), ErrorKind::Invalid, "/nodes/0/translation"},
      {"self child", doc_with(R"("nodes":[{"children":[0]}])"), ErrorKind::Invalid, "/nodes/0/children/0"},
      {"two parents", doc_with(R"("nodes":[{"children":[2]},{"children":[2]},{}])"), ErrorKind::Invalid,
       "/nodes/1/children/0"},
      {"cycle", doc_with(R"("nodes":[{"children":[1]},{"children":[2]},{"children":[0]}])"), ErrorKind::Invalid,
       "/nodes/2/children/0"},
      {"skin joint", doc_with(R"("nodes":[{}],"skins":[{"joints":[0,1]}])"), ErrorKind::Invalid, "/skins/0/joints/1"},
      {"skin matrices", doc_with(acc + R"(,"nodes":[{}],"skins":[{"joints":[0],"inverseBindMatrices":0}])"),
       ErrorKind::Invalid, "/skins/0/inverseBindMatrices"},
      {"scene node", doc_with(R"("scenes":[{"nodes":[0]}])"), ErrorKind::Invalid, "/scenes/0/nodes/0"},
      {"default scene", doc_with(R"("scenes":[{}],"scene":1)"), ErrorKind::Invalid, "/scene"},
      {"scene node twice", doc_with(R"("nodes":[{},{}],"scenes":[{"nodes":[0,1,0]}])"), ErrorKind::Invalid,
       "/scenes/0/nodes/2"},
      {"scene node below another", doc_with(R"("nodes":[{"children":[1]},{}],"scenes":[{"nodes":[1]}])"),
       ErrorKind::Invalid, "/scenes/0/nodes/0"},
      {"camera type", doc_with(R"("cameras":[{"type":"fisheye"}])"), ErrorKind::Invalid, "/cameras/0/type"},
      {"camera data", doc_with(R"("cameras":[{"type":"perspective","perspective":{"znear":1}}])"), ErrorKind::Invalid,
       "/cameras/0/perspective/yfov"},
      {"duplicate key", R"({"asset":{"version":"2.0"},"nodes":[{"name":"a","name":"b"}]})", ErrorKind::Json, ""},
      {"index view stride", doc_with(R"("bufferViews":[{"buffer":0,"byteLength":8,"byteStride":4,"target":34963}])"),
       ErrorKind::Invalid, "/bufferViews/0/byteStride"},
      {"strided indices",
       doc_with(
           R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":16,"byteStride":4}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
           R"({"bufferView":1,"componentType":5123,"count":4,"type":"SCALAR"}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}])"),
       ErrorKind::Invalid, "/meshes/0/primitives/0/indices"},
      {"accessor offset alignment",
       doc_with(R"("bufferViews":[{"buffer":0,"byteLength":48}],)"
                R"("accessors":[{"bufferView":0,"byteOffset":2,"componentType":5126,"count":2,"type":"VEC3"}])"),
       ErrorKind::Invalid, "/accessors/0/byteOffset"},
      {"view offset alignment",
       doc_with(R"("bufferViews":[{"buffer":0,"byteOffset":1,"byteLength":48}],)"
                R"("accessors":[{"bufferView":0,"componentType":5123,"count":2,"type":"SCALAR"}])"),
       ErrorKind::Invalid, "/accessors/0/bufferView"},
      {"required pointer",
       doc_with(R"("bufferViews":[{"buffer":0,"byteLength":8}],)"
                R"("accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"SCALAR"}],)"
                R"("extensionsRequired":["KHR_animation_pointer"],"animations":[{"samplers":[{"input":0,"output":0}],)"
                R"("channels":[{"sampler":0,"target":{"path":"pointer"}}]}])"),
       ErrorKind::Invalid, "/animations/0/channels/0/target/path"},
      {"channel sampler", doc_with(acc + R"(,"nodes":[{}],"animations":[{"samplers":[],"channels":[{"sampler":0,
         "target":{"node":0,"path":"scale"}}]}])"),
       ErrorKind::Invalid, "/animations/0/channels/0/sampler"},
      {"channel node",
       doc_with(views + R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"SCALAR"}],
         "animations":[{"samplers":[{"input":0,"output":0}],"channels":[{"sampler":0,
         "target":{"node":3,"path":"scale"}}]}])"),
       ErrorKind::Invalid, "/animations/0/channels/0/target/node"},
      {"channel path",
       doc_with(views + R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"SCALAR"}],
         "animations":[{"samplers":[{"input":0,"output":0}],"channels":[{"sampler":0,
         "target":{"path":"colour"}}]}])"),
       ErrorKind::Invalid, "/animations/0/channels/0/target/path"},
      {"sampler input", doc_with(R"("animations":[{"samplers":[{"input":0,"output":0}],"channels":[]}])"),
       ErrorKind::Invalid, "/animations/0/samplers/0/input"},
      {"interpolation",
       doc_with(views + R"("accessors":[{"bufferView":0,"componentType":5126,"count":1,"type":"SCALAR"}],
         "animations":[{"samplers":[{"input":0,"output":0,"interpolation":"SMOOTH"}],"channels":[]}])"),
       ErrorKind::Invalid, "/animations/0/samplers/0/interpolation"},
      {"wrong member type", doc_with(R"("nodes":[{"name":3}])"), ErrorKind::Invalid, "/nodes/0/name"},
      {"escaped key path", doc_with(R"("meshes":[{"primitives":[{"attributes":{"a/b~":0}}]}])"), ErrorKind::Invalid,
       "/meshes/0/primitives/0/attributes/a~1b~0"},
  };
  for (const auto& c : cases) {
    auto r = gltf::parse(c.input);
    // ASSERT ends the test at the first document that parses, since the checks after it read the
    // error. The EXPECTs let later cases run on.
    ASSERT_TRUE(r.is_err()) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().display_format();
    EXPECT_EQ(r.error().path, c.path) << c.name << ": " << r.error().display_format();
  }
}

TEST(Malformed, GlbContainers) {
  const std::string json = R"({"asset":{"version":"2.0"}})";
  // The container is 60 bytes: a 12-byte header, an 8-byte chunk header with 28 bytes of JSON (27
  // and a space), then another 8-byte chunk header and abcd.
  const std::string good = gltf_test::make_glb(json, "abcd");
  // The unmodified container has to parse, or the refusals below would say nothing about the
  // patched field.
  ASSERT_TRUE(gltf::parse(good).is_ok());
  // Returns a copy of good with a little-endian 32-bit value written at the given byte offset;
  // good stays intact, so cases do not affect one another.
  auto with_u32 = [&](std::size_t at, std::uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // This is the padded length, (27 + 3) / 4 * 4 = 28, which puts the second chunk header at 48.
  const std::uint32_t json_len = static_cast<std::uint32_t>((json.size() + 3) / 4 * 4);
  const std::size_t bin_header = 12 + 8 + json_len;
  // Patched offsets are 4 for the version, 8 for the total length, 12 and 16 for the first chunk's
  // length and type, 48 and 52 for the second's. glT lacks the fourth magic byte and so is read as
  // JSON. The length 0xfffffff0 plus the chunk's start at 20 would wrap to 4 in 32 bits and look
  // small. For the missing JSON chunk and the cut chunk header, the total length is patched to the
  // size left, 12 or 52, so that it does not cause the refusal itself.
  const MalformedCase cases[] = {
      {"short input is json", "glT", ErrorKind::Json, ""},
      {"header only magic", "glTF", ErrorKind::Glb, ""},
      {"header truncated", good.substr(0, 11), ErrorKind::Glb, ""},
      {"version 1", with_u32(4, 1), ErrorKind::Glb, ""},
      {"length beyond input", with_u32(8, static_cast<std::uint32_t>(good.size() + 1)), ErrorKind::Glb, ""},
      {"length below header", with_u32(8, 8), ErrorKind::Glb, ""},
      {"truncated input", good.substr(0, good.size() - 2), ErrorKind::Glb, ""},
      {"json chunk too long", with_u32(12, 0xfffffff0u), ErrorKind::Glb, ""},
      {"bin chunk too long", with_u32(bin_header, 8), ErrorKind::Glb, ""},
      {"first chunk binary", with_u32(16, 0x004E4942), ErrorKind::Glb, ""},
      {"second json chunk", with_u32(bin_header + 4, 0x4E4F534A), ErrorKind::Glb, ""},
      {"no json chunk", with_u32(8, 12).substr(0, 12), ErrorKind::Glb, ""},
      {"chunk header cut", with_u32(8, static_cast<std::uint32_t>(bin_header + 4)).substr(0, bin_header + 4),
       ErrorKind::Glb, ""},
      {"bad json in glb", gltf_test::make_glb("{\"asset\":"), ErrorKind::Json, ""},
  };
  for (const auto& c : cases) {
    // The same refusal whether the document would copy the binary chunk or point into the file.
    auto copied = gltf::parse(c.input);
    auto shared = gltf::parse(gltf::Bytes(std::vector<std::uint8_t>(c.input.begin(), c.input.end())));
    for (const auto* r : {&copied, &shared}) {
      ASSERT_TRUE(r->is_err()) << c.name;
      EXPECT_EQ(r->error().kind, c.kind) << c.name << ": " << r->error().display_format();
      EXPECT_EQ(r->error().path, c.path) << c.name;
      // The messages must match too, so that a report does not depend on how the file was handed
      // in. For the first pointer this compares copied with itself.
      EXPECT_EQ(r->error().display_format(), copied.error().display_format()) << c.name;
    }
  }
}

}  // namespace

// A pointer channel is an error in the table above, where the document lists KHR_animation_pointer
// in extensionsRequired. Here nothing requires it, so parsing succeeds and notes what it dropped.
TEST(Malformed, WhatLaterExtensionsAddIsLeftOutWithAWarning) {
  // An unknown light type and a channel of an extension the file does not require.
  const std::string doc = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":8}],
    "bufferViews":[{"buffer":0,"byteLength":8}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":2,"type":"SCALAR"}],
    "extensions":{"KHR_lights_punctual":{"lights":[{"type":"area"},{"type":"point"}]}},
    "nodes":[{"extensions":{"KHR_lights_punctual":{"light":0}}}],
    "animations":[{"samplers":[{"input":0,"output":0}],"channels":[
      {"sampler":0,"target":{"path":"pointer"}},{"sampler":0,"target":{"node":0,"path":"weights"}}]}]})";
  auto r = gltf::parse(doc);
  ASSERT_TRUE(r.is_ok()) << r.error().display_format();
  ASSERT_EQ(r.value().lights.size(), 2u);
  // The unknown light keeps its slot, with an empty type. Removing it would shift the point light
  // to index 0, and the node's light reference would then name the wrong light.
  EXPECT_FALSE(r.value().lights[0].type.has_value());
  EXPECT_EQ(r.value().lights[1].type, gltf::LightType::Point);
  // The channel, in contrast, is removed, as glTF refers to no channel by index: the weights
  // channel, second in the document, becomes channel 0.
  ASSERT_EQ(r.value().animations[0].channels.size(), 1u);
  EXPECT_EQ(r.value().animations[0].channels[0].path, gltf::TargetPath::Weights);
  // The light's warning comes before the channel's; their order is part of the check.
  ASSERT_EQ(r.value().warnings.size(), 2u);
  EXPECT_NE(r.value().warnings[0].find("unknown light type \"area\""), std::string::npos);
  EXPECT_NE(r.value().warnings[1].find("\"pointer\""), std::string::npos);
}

// Columns of byte matrices start at multiples of four, so a MAT3 takes bytes 0-2, 4-6 and 8-10,
// with byte 11 as padding. The buffer is 12 + 11 = 23 bytes; a check of count times stride would
// ask for 24 and refuse it.
TEST(Malformed, TheLastMatrixNeedsNoPaddingAfterItsLastColumn) {
  // Two MAT3 of bytes take 12 bytes each as stored, but the last one ends after 11.
  const std::string doc = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":23}],
    "bufferViews":[{"buffer":0,"byteLength":23}],
    "accessors":[{"bufferView":0,"componentType":5121,"count":2,"type":"MAT3"}]})";
  auto r = gltf::parse(doc);
  ASSERT_TRUE(r.is_ok()) << r.error().display_format();
  // read_packed takes the buffer bytes from the caller, so the document needs neither a URI nor a
  // blob.
  std::vector<std::vector<std::uint8_t>> buffers{std::vector<std::uint8_t>(23)};
  // Each byte holds its own offset, so the packed output names the source positions it came from.
  for (std::uint8_t i = 0; i < 23; ++i) buffers[0][i] = i;
  auto packed = gltf::read_packed(r.value(), buffers, 0);
  ASSERT_TRUE(packed.is_ok()) << packed.error().display_format();
  // Eighteen values, two matrices of nine. The gaps at 3, 7, 11, 15 and 19 are padding, removed
  // between columns and between the matrices.
  const std::vector<std::uint8_t> want = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22};
  EXPECT_EQ(packed.value(), want);
}
