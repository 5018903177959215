#include "mikktspace/mikktspace.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace {

using mikktspace::TangentSpace;
using F2 = std::array<float, 2>;
using F3 = std::array<float, 3>;
using F4 = std::array<float, 4>;

struct Corner {
  F3 p;
  F2 uv;
  F3 n{0.0f, 0.0f, 1.0f};
};

using FaceList = std::vector<std::vector<Corner>>;

// Faces as lists of corners; records what the algorithm stores at each corner.
class Faces final : public mikktspace::Geometry {
 public:
  explicit Faces(FaceList faces) : faces_(std::move(faces)) {
    for (const auto& f : faces_) {
      spaces.emplace_back(f.size());
      tangents.emplace_back(f.size());
    }
  }
  std::size_t num_faces() const override { return faces_.size(); }
  std::size_t num_vertices_of_face(std::size_t f) const override { return faces_[f].size(); }
  F3 position(std::size_t f, std::size_t v) const override { return faces_[f][v].p; }
  F3 normal(std::size_t f, std::size_t v) const override { return faces_[f][v].n; }
  F2 tex_coord(std::size_t f, std::size_t v) const override { return faces_[f][v].uv; }
  void set_tangent(std::size_t f, std::size_t v, F4 t) override { tangents[f][v] = t; }
  void set_tangent_space(std::size_t f, std::size_t v, const TangentSpace& s) override {
    spaces[f][v] = s;
    Geometry::set_tangent_space(f, v, s);
  }

  std::vector<std::vector<std::optional<TangentSpace>>> spaces;
  std::vector<std::vector<std::optional<F4>>> tangents;

 private:
  FaceList faces_;
};

void expect_dir(const F3& got, F3 want, const std::string& what) {
  const float len = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i] / len, 1e-5f) << what << " component " << i;
}

// The corner's stored tangent: direction and sign.
void expect_tangent(const Faces& g, std::size_t f, std::size_t v, F3 dir, float sign, const std::string& what) {
  ASSERT_TRUE(g.tangents[f][v].has_value()) << what;
  const F4& t = *g.tangents[f][v];
  expect_dir({t[0], t[1], t[2]}, dir, what);
  EXPECT_EQ(t[3], sign) << what;
}

TEST(Mikktspace, AQuadIsSplitAndEveryCornerGetsTheMappingsDerivatives) {
  // u = 2x, v = y / 2: the position moves 1/2 per unit of u and 2 per unit of v.
  Faces g(FaceList{{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {2, 0}}, {{1, 1, 0}, {2, 0.5f}}, {{0, 1, 0}, {0, 0.5f}}}});
  ASSERT_TRUE(mikktspace::generate_tangents(g));
  for (std::size_t v = 0; v < 4; ++v) {
    ASSERT_TRUE(g.spaces[0][v].has_value()) << v;
    const TangentSpace& s = *g.spaces[0][v];
    expect_dir(s.tangent, {1, 0, 0}, "tangent");
    expect_dir(s.bitangent, {0, 1, 0}, "bitangent");
    EXPECT_NEAR(s.tangent_magnitude, 0.5f, 1e-6f);
    EXPECT_NEAR(s.bitangent_magnitude, 2.0f, 1e-6f);
    EXPECT_TRUE(s.orientation_preserving);
    expect_tangent(g, 0, v, {1, 0, 0}, 1.0f, "quad corner " + std::to_string(v));
  }
}

// Two triangles sharing the edge from O = (0, 0) to S = (1, 1), facing +z. The first, (O, S, A)
// with A = (-1, 1), maps identically: tangent +x, bitangent +y, 90 degrees at O, 45 at S. The
// second, (O, B, S) with B = (1, 0), maps u = 2x - y, v = x: tangent -y, bitangent (1, 2)/sqrt 5,
// magnitudes 1 and sqrt 5, 45 degrees at O and at S. Both keep the orientation.
std::vector<Corner> identity_triangle() { return {{{0, 0, 0}, {0, 0}}, {{1, 1, 0}, {1, 1}}, {{-1, 1, 0}, {-1, 1}}}; }
std::vector<Corner> twisted_triangle() { return {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {2, 1}}, {{1, 1, 0}, {1, 1}}}; }

TEST(Mikktspace, ASharedVertexAveragesItsFacesWeightedByTheirAngles) {
  Faces g({identity_triangle(), twisted_triangle()});
  ASSERT_TRUE(mikktspace::generate_tangents(g));
  const float root5 = std::sqrt(5.0f);
  // At O the first face weighs twice the second.
  for (auto [f, v] : {std::pair{0, 0}, {1, 0}}) {
    const TangentSpace& s = *g.spaces[f][v];
    expect_dir(s.tangent, {2, -1, 0}, "tangent at O");
    expect_dir(s.bitangent, {2.0f * 0 + 1.0f / root5, 2.0f * 1 + 2.0f / root5, 0}, "bitangent at O");
    EXPECT_NEAR(s.tangent_magnitude, 1.0f, 1e-6f);
    EXPECT_NEAR(s.bitangent_magnitude, (2.0f + root5) / 3.0f, 1e-6f);
    EXPECT_TRUE(s.orientation_preserving);
  }
  // At S both weigh alike.
  expect_tangent(g, 0, 1, {1, -1, 0}, 1.0f, "S in the first face");
  expect_tangent(g, 1, 2, {1, -1, 0}, 1.0f, "S in the second face");
  // A and B belong to one face each.
  expect_tangent(g, 0, 2, {1, 0, 0}, 1.0f, "A");
  expect_tangent(g, 1, 1, {0, -1, 0}, 1.0f, "B");
}

TEST(Mikktspace, AnEdgeSharedByMoreThanTwoTrianglesJoinsThePairFoundFirst) {
  struct Row {
    const char* what;
    std::vector<std::vector<Corner>> faces;
    std::size_t joined, alone;  // the copies of the first triangle that meet the twisted one, and not
  };
  const Row rows[] = {
      {"copies first", {identity_triangle(), identity_triangle(), twisted_triangle()}, 0, 1},
      {"twisted first", {twisted_triangle(), identity_triangle(), identity_triangle()}, 1, 2},
  };
  for (const Row& r : rows) {
    Faces g(r.faces);
    ASSERT_TRUE(mikktspace::generate_tangents(g)) << r.what;
    expect_tangent(g, r.joined, 0, {2, -1, 0}, 1.0f, std::string(r.what) + ": joined copy at O");
    expect_tangent(g, r.alone, 0, {1, 0, 0}, 1.0f, std::string(r.what) + ": lone copy at O");
  }
}

TEST(Mikktspace, MirroredHalvesMeetingAtAVertexKeepTheirOwnSpaces) {
  // Two unit squares side by side; the right one reuses the left one's texture mirrored, so
  // they share the middle column's corners exactly, with opposite orientations.
  auto uv_left = [](float x, float y) { return F2{x, y}; };
  auto uv_right = [](float x, float y) { return F2{2 - x, y}; };
  auto square = [](float x0, auto uv) {
    std::vector<Corner> c;
    for (auto [x, y] : {std::pair{x0, 0.f}, {x0 + 1, 0.f}, {x0 + 1, 1.f}, {x0, 1.f}}) c.push_back({{x, y, 0}, uv(x, y)});
    return c;
  };
  Faces g({square(0, uv_left), square(1, uv_right)});
  ASSERT_TRUE(mikktspace::generate_tangents(g));
  for (std::size_t v = 0; v < 4; ++v) {
    expect_tangent(g, 0, v, {1, 0, 0}, 1.0f, "left " + std::to_string(v));
    expect_tangent(g, 1, v, {-1, 0, 0}, -1.0f, "right " + std::to_string(v));
  }
}

TEST(Mikktspace, CornersWithoutADirectionTakeTheirNeighboursOrTheDefault) {
  // (0, 1, 2) maps identically; (0, 2, 3) has two equal texture coordinates, so no direction of
  // its own: at the corners it shares with the first it takes the first's space, at its own
  // corner 3 there is none to take.
  const std::vector<Corner> good = {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}};
  const std::vector<Corner> flat = {{{0, 0, 0}, {0, 0}}, {{1, 1, 0}, {1, 1}}, {{0, 1, 0}, {1, 1}}};
  // A degenerate triangle takes the spaces of a proper one's corners at its vertices, and the
  // default where it has no such vertex.
  const std::vector<Corner> degenerate = {{{1, 0, 0}, {1, 0}}, {{1, 0, 0}, {1, 0}}, {{5, 5, 0}, {3, 3}}};
  Faces g({good, flat, degenerate});
  ASSERT_TRUE(mikktspace::generate_tangents(g));
  expect_tangent(g, 1, 0, {1, 0, 0}, 1.0f, "flat face at the shared corner 0");
  expect_tangent(g, 1, 1, {1, 0, 0}, 1.0f, "flat face at the shared corner 2");
  expect_tangent(g, 1, 2, {1, 0, 0}, -1.0f, "flat face's own corner: the default");
  EXPECT_EQ(g.spaces[1][2]->bitangent, (F3{0, 1, 0}));
  expect_tangent(g, 2, 0, {1, 0, 0}, 1.0f, "degenerate at a proper vertex");
  expect_tangent(g, 2, 1, {1, 0, 0}, 1.0f, "degenerate at a proper vertex again");
  expect_tangent(g, 2, 2, {1, 0, 0}, -1.0f, "degenerate's lone corner: the default");
}

TEST(Mikktspace, AQuadWithOneDegenerateHalfGivesItsCoincidingCornerTheGoodHalfsSpace) {
  // Corner 3 sits on corner 0; the diagonal 0-2 is the shorter in texture space, so (0, 2, 3)
  // is degenerate and corner 3 takes corner 0's space (u along +y here).
  Faces g(FaceList{{{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {0, -1}}, {{1, 1, 0}, {1, -1}}, {{0, 0, 0}, {-1, 0.5f}}}});
  ASSERT_TRUE(mikktspace::generate_tangents(g));
  for (std::size_t v = 0; v < 4; ++v) expect_tangent(g, 0, v, {0, 1, 0}, 1.0f, "corner " + std::to_string(v));
}

TEST(Mikktspace, FacesOfOtherSizesAreLeftOutAndMeshesWithoutAProperTriangleRefused) {
  std::vector<Corner> pentagon = {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}, {{0, 1, 0}, {0, 1}},
                                  {{-1, 0, 0}, {0, 0}}};
  std::vector<Corner> pair = {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}};
  std::vector<Corner> triangle = {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}};
  Faces g({pentagon, triangle, pair});
  ASSERT_TRUE(mikktspace::generate_tangents(g));
  for (std::size_t v = 0; v < 5; ++v) EXPECT_FALSE(g.tangents[0][v].has_value()) << v;
  for (std::size_t v = 0; v < 2; ++v) EXPECT_FALSE(g.tangents[2][v].has_value()) << v;
  for (std::size_t v = 0; v < 3; ++v) expect_tangent(g, 1, v, {1, 0, 0}, 1.0f, "triangle");

  std::vector<Corner> line = {{{0, 0, 0}, {0, 0}}, {{1, 0, 0}, {1, 0}}, {{1, 0, 0}, {1, 1}}};
  for (const FaceList& faces : {FaceList{}, FaceList{pentagon, pair}, FaceList{line, line}}) {
    Faces refused(faces);
    EXPECT_FALSE(mikktspace::generate_tangents(refused));
    for (const auto& face : refused.tangents) {
      for (const auto& t : face) EXPECT_FALSE(t.has_value());
    }
  }
}

}  // namespace
