// Triangulation of outlines with holes: the exact results on small outlines, the hole joining, the fan options,
// and random polygons with holes checked against Shapely.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "OutlineTestUtil.h"
#include "base/Tolerances.h"
#include "mesh/Triangulation.h"

using namespace outlinetest;

namespace {

using Tri = std::array<int, 3>;

struct Output {
	std::vector<CVertex> V = std::vector<CVertex>(4096);
	std::vector<CShortFace> F = std::vector<CShortFace>(4096);
	int nV = 0, nF = 0;
	std::vector<Tri> Faces() const {
		std::vector<Tri> t;
		for (int i = 0; i < nF; i++)
			t.push_back({F[static_cast<size_t>(i)].i0, F[static_cast<size_t>(i)].i1, F[static_cast<size_t>(i)].i2});
		return t;
	}
	// ((b - a) x (c - a)) . z of face i, in output vertices: negative for the expected winding.
	double Turn(int i) const {
		const CShortFace& f = F[static_cast<size_t>(i)];
		const CVector a = V[static_cast<size_t>(f.i0)].Stok, b = V[static_cast<size_t>(f.i1)].Stok,
		              c = V[static_cast<size_t>(f.i2)].Stok;
		return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
		       (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - a.x);
	}
	double Area() const {
		double s = 0.0;
		for (int i = 0; i < nF; i++) s += -0.5 * Turn(i);
		return s;
	}
};

bool Simple(Points& pts, const std::vector<int>& poly, Output& out) {
	CFigure f;
	Fill(f, poly);
	return TriangularisationSimple(pts.data(), &f, Up(), out.V.data(), out.F.data(), &out.nV, &out.nF, 3, 4, 5,
	                               static_cast<unsigned char>(6), 7);
}

bool WithHoles(Points& pts, const std::vector<std::vector<int>>& polys, Output& out) {
	CList<CFigure> list;
	for (const auto& p : polys) Fill(*list.InsertLast(), p);
	const bool r =
	    Triangularisation0(pts.data(), &list, Up(), out.V.data(), out.F.data(), &out.nV, &out.nF, 1, 2, 3, 4, 5);
	EXPECT_EQ(list.nb, 0);
	return r;
}

} // namespace

TEST(Triangulation, TrianglesAndTooShortOutlines) {
	Points pts;
	const int a = pts.Add(0, 0), b = pts.Add(0, 1), c = pts.Add(1, 0);
	Output out;
	EXPECT_TRUE(Simple(pts, {a, b, c}, out));
	ASSERT_EQ(out.nF, 1);
	EXPECT_EQ(out.Faces()[0], (Tri{0, 1, 2}));
	EXPECT_EQ(out.nV, 3);
	const CShortFace& f = out.F[0];
	EXPECT_EQ(f.nT, 3);
	EXPECT_EQ(f.nT2, 4);
	EXPECT_EQ(f.nL, 5);
	EXPECT_EQ(f.sel, 6);
	EXPECT_EQ(f.tag, 7);
	Output none;
	EXPECT_TRUE(Simple(pts, {a, b}, none));
	EXPECT_EQ(none.nF, 0);
	EXPECT_EQ(none.nV, 0);
	// An empty list is the one input that fails without a fan.
	CList<CFigure> empty;
	EXPECT_FALSE(
	    Triangularisation0(pts.data(), &empty, Up(), none.V.data(), none.F.data(), &none.nV, &none.nF, 0, 0, 0, 0, 0));
}

TEST(Triangulation, QuadsSplitAlongTheirConvexDiagonal) {
	struct Case {
		const char* name;
		std::vector<std::array<float, 2>> pts;
		std::vector<Tri> faces;
	} cases[] = {
	    {"square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
	    // Corner 3 lies inside the triangle (0, 1, 2): the diagonal 0-2 would leave the quad.
	    {"arrow", {{0, 0}, {1, 2}, {2, 0}, {1, 0.5f}}, {{0, 1, 3}, {1, 2, 3}}},
	};
	for (const Case& c : cases) {
		Points pts;
		std::vector<int> poly;
		for (const auto& p : c.pts) poly.push_back(pts.Add(p[0], p[1]));
		Output out;
		EXPECT_TRUE(Simple(pts, poly, out)) << c.name;
		EXPECT_EQ(out.Faces(), c.faces) << c.name;
		for (int i = 0; i < out.nF; i++) EXPECT_LT(out.Turn(i), 0.0) << c.name;
	}
}

TEST(Triangulation, ConvexPentagonIsFannedAndTheWrongWindingFails) {
	Points pts;
	std::vector<int> cw;
	for (int k = 0; k < 5; k++) {
		const float a = -6.2831853f * static_cast<float>(k) / 5.0f;
		cw.push_back(pts.Add(std::cos(a), std::sin(a)));
	}
	Output out;
	EXPECT_TRUE(Simple(pts, cw, out));
	EXPECT_EQ(out.Faces(), (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
	EXPECT_NEAR(out.Area(), 2.37764, 1e-4);

	std::vector<int> ccw(cw.rbegin(), cw.rend());
	Output bad;
	EXPECT_FALSE(Simple(pts, ccw, bad));
	EXPECT_EQ(bad.nF, 3);
}

TEST(Triangulation, LShapedHexagonLeavesTheNotchOpen) {
	Points pts;
	// Clockwise seen from +z; the notch is the square (1..2, 1..2).
	const std::vector<int> L = {pts.Add(0, 0), pts.Add(0, 2), pts.Add(1, 2),
	                            pts.Add(1, 1), pts.Add(2, 1), pts.Add(2, 0)};
	ASSERT_LT(SignedArea(pts, L), 0.0);
	Output out;
	EXPECT_TRUE(Simple(pts, L, out));
	ASSERT_EQ(out.nF, 4);
	EXPECT_NEAR(out.Area(), 3.0, 1e-6);
	for (int i = 0; i < out.nF; i++) {
		EXPECT_LT(out.Turn(i), 0.0);
		// No face holds the notch's centre.
		const CShortFace& f = out.F[static_cast<size_t>(i)];
		const CVector a = out.V[static_cast<size_t>(f.i0)].Stok, b = out.V[static_cast<size_t>(f.i1)].Stok,
		              c = out.V[static_cast<size_t>(f.i2)].Stok;
		auto side = [](CVector p, CVector q, float x, float y) {
			return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
		};
		const bool in = side(a, b, 1.5f, 1.5f) < 0 && side(b, c, 1.5f, 1.5f) < 0 && side(c, a, 1.5f, 1.5f) < 0;
		EXPECT_FALSE(in) << "face " << i;
	}
}

TEST(Triangulation, SquareWithHoleIsJoinedByOneBridge) {
	Points pts;
	const std::vector<int> outer = {pts.Add(0, 0), pts.Add(0, 3), pts.Add(3, 3), pts.Add(3, 0)};
	const std::vector<int> hole = {pts.Add(1, 1), pts.Add(2, 1), pts.Add(2, 2), pts.Add(1, 2)}; // counter-clockwise
	Output out;
	EXPECT_TRUE(WithHoles(pts, {outer, hole}, out));
	EXPECT_EQ(out.nF, 8);
	EXPECT_EQ(out.nV, 8); // the bridge ends are used twice and copied once
	EXPECT_NEAR(out.Area(), 8.0, 1e-5);
	for (int i = 0; i < out.nF; i++) EXPECT_LE(out.Turn(i), 1e-9);
	EXPECT_EQ(out.F[0].nT, 1);
	EXPECT_EQ(out.F[0].tag, 5);

	// The outer outline is the one with the longest edge, whatever its place in the list.
	Output swapped;
	EXPECT_TRUE(WithHoles(pts, {hole, outer}, swapped));
	EXPECT_EQ(swapped.nF, 8);
	EXPECT_NEAR(swapped.Area(), 8.0, 1e-5);
}

TEST(Triangulation, TinyHolesAreIgnoredAndFarHolesStillJoined) {
	{
		Points pts;
		const std::vector<int> outer = {pts.Add(0, 0), pts.Add(0, 3), pts.Add(3, 3), pts.Add(3, 0)};
		const float s = 0.25f * SMALLF3;
		const std::vector<int> tiny = {pts.Add(1, 1), pts.Add(1 + s, 1), pts.Add(1 + s, 1 + s), pts.Add(1, 1 + s)};
		Output out;
		EXPECT_TRUE(WithHoles(pts, {outer, tiny}, out));
		EXPECT_EQ(out.nF, 2);
		EXPECT_EQ(out.nV, 4);
	}
	{
		// Every point pair of the hole and the outline lies more than 3,162.3 apart (squared distance over
		// 10,000,000): the hole is joined all the same.
		Points pts;
		const std::vector<int> outer = {pts.Add(0, 0), pts.Add(0, 10000), pts.Add(10000, 10000), pts.Add(10000, 0)};
		const std::vector<int> hole = {pts.Add(4990, 4990), pts.Add(5010, 4990), pts.Add(5010, 5010),
		                               pts.Add(4990, 5010)};
		Output out;
		EXPECT_TRUE(WithHoles(pts, {outer, hole}, out));
		EXPECT_EQ(out.nF, 8);
		EXPECT_NEAR(out.Area(), 1e8 - 400.0, 1.0);
	}
}

TEST(Triangulation, WellShapedFanStartsPastASliver) {
	Points pts;
	// Clockwise; point 4 sits on the side 3 -> 0, so the fan from point 0 holds the flat triangle (0, 3, 4).
	const std::vector<int> poly = {pts.Add(1, 0), pts.Add(0, 0), pts.Add(0, 1), pts.Add(1, 1), pts.Add(1, 0.5f)};
	Output plain;
	EXPECT_TRUE(Simple(pts, poly, plain));
	EXPECT_EQ(plain.Faces(), (std::vector<Tri>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}));
	OPTIMIZE_FORDEGEN = 1;
	Output out;
	EXPECT_TRUE(Simple(pts, poly, out));
	OPTIMIZE_FORDEGEN = 0;
	EXPECT_EQ(out.Faces(), (std::vector<Tri>{{1, 2, 3}, {1, 3, 4}, {1, 4, 0}}));
}

TEST(Triangulation, TagEarsJoinBothRows) {
	// A quarter ring between an inner row tagged 1 and an outer row tagged 0; the inner arc makes it non-convex,
	// so ears are cut.
	Points pts;
	std::vector<int> poly;
	std::vector<int> tags;
	const int n = 4;
	for (int k = 0; k < n; k++) {
		const float a = 1.5707963f * static_cast<float>(k) / static_cast<float>(n - 1);
		poly.push_back(pts.Add(std::cos(a), std::sin(a)));
		tags.push_back(1);
	}
	for (int k = n - 1; k >= 0; k--) {
		const float a = 1.5707963f * static_cast<float>(k) / static_cast<float>(n - 1);
		poly.push_back(pts.Add(2.0f * std::cos(a), 2.0f * std::sin(a)));
		tags.push_back(0);
	}
	for (size_t k = 0; k < poly.size(); k++) pts.v[static_cast<size_t>(poly[k])].tag = tags[k];
	ASSERT_LT(SignedArea(pts, poly), 0.0);
	const double area = -SignedArea(pts, poly);

	CFigure f;
	Fill(f, poly);
	Output out;
	EXPECT_TRUE(TriangularisationSimpleTag(pts.data(), &f, Up(), out.V.data(), out.F.data(), &out.nV, &out.nF, 0, 0, 0,
	                                       static_cast<unsigned char>(0), 0));
	ASSERT_EQ(out.nF, 2 * n - 2);
	EXPECT_NEAR(out.Area(), area, 1e-5);
	// Output index k is outline point k (copied in outline order).
	for (int i = 0; i < out.nF; i++) {
		const CShortFace& s = out.F[static_cast<size_t>(i)];
		const int sum =
		    tags[static_cast<size_t>(s.i0)] + tags[static_cast<size_t>(s.i1)] + tags[static_cast<size_t>(s.i2)];
		EXPECT_TRUE(sum == 1 || sum == 2) << "face " << i;
	}
	// With one tag everywhere the rule admits no ear: the non-convex rest goes to the fan, which fails, while
	// the plain clipper triangulates the same outline.
	for (int p : poly) pts.v[static_cast<size_t>(p)].tag = 0;
	CFigure g, h;
	Fill(g, poly);
	Fill(h, poly);
	Output one, plain;
	EXPECT_FALSE(TriangularisationSimpleTag(pts.data(), &g, Up(), one.V.data(), one.F.data(), &one.nV, &one.nF, 0, 0, 0,
	                                        static_cast<unsigned char>(0), 0));
	EXPECT_EQ(one.nF, 2 * n - 2);
	EXPECT_TRUE(TriangularisationSimple(pts.data(), &h, Up(), plain.V.data(), plain.F.data(), &plain.nV, &plain.nF, 0,
	                                    0, 0, static_cast<unsigned char>(0), 0));
	EXPECT_NEAR(plain.Area(), area, 1e-5);
}

TEST(Triangulation, PreserveWritesTheOutlineIndices) {
	Points pts;
	pts.Add(9, 9); // index 0 unused: the faces must carry the outline's own indices
	const std::vector<int> L = {pts.Add(0, 0), pts.Add(0, 2), pts.Add(1, 2),
	                            pts.Add(1, 1), pts.Add(2, 1), pts.Add(2, 0)};
	CFigure f;
	Fill(f, L);
	std::vector<CShortFace> F(16);
	int nF = 0;
	TriangularisationSimplePreserve(pts.data(), &f, Up(), F.data(), nullptr, &nF);
	ASSERT_EQ(nF, 4);
	double area = 0.0;
	for (int i = 0; i < nF; i++) {
		const CShortFace& s = F[static_cast<size_t>(i)];
		for (int c : {s.i0, s.i1, s.i2}) EXPECT_TRUE(c >= 1 && c <= 6);
		area += -SignedArea(pts, {s.i0, s.i1, s.i2});
	}
	EXPECT_NEAR(area, 3.0, 1e-6);
}

TEST(Triangulation, SegmentAndPointPredicates) {
	Points pts;
	const std::vector<int> sq = {pts.Add(0, 0), pts.Add(0, 2), pts.Add(2, 2), pts.Add(2, 0)};
	const int in = pts.Add(1, 1), out = pts.Add(3, 1), edge = pts.Add(2, 1), far = pts.Add(5, 5);
	CFigure f;
	Fill(f, sq);
	// Proper crossing against touching.
	EXPECT_TRUE(TRIANGULARISATION_NouveauSegmentIntersectionnant(pts.data(), &f, Up(), in, out, false));
	EXPECT_FALSE(TRIANGULARISATION_NouveauSegmentIntersectionnant(pts.data(), &f, Up(), in, edge, false));
	EXPECT_TRUE(TRIANGULARISATION_NouveauSegmentIntersectionnant(pts.data(), &f, Up(), in, edge, true));
	EXPECT_FALSE(TRIANGULARISATION_NouveauSegmentIntersectionnant(pts.data(), &f, Up(), out, far, true));
	// Edges at an end of the segment are skipped.
	EXPECT_FALSE(TRIANGULARISATION_NouveauSegmentIntersectionnant(pts.data(), &f, Up(), sq[0], sq[2], false));

	CFigure g;
	Fill(g, {sq[0], sq[1], sq[2], in, out});
	EXPECT_TRUE(TRIANGULARISATION_PointsInsideTriangle(pts.data(), &g, Up(), sq[0], sq[1], sq[2]));
	CFigure h;
	Fill(h, {sq[0], sq[1], sq[2], out});
	EXPECT_FALSE(TRIANGULARISATION_PointsInsideTriangle(pts.data(), &h, Up(), sq[0], sq[1], sq[2]));
	EXPECT_FALSE(TRIANGULARISATION_PointsInsideTriangle(pts.data(), &g, Up(), sq[0], sq[0], sq[2]));

	CFigure r;
	Fill(r, {sq[0], sq[1], sq[0], sq[3]});
	EXPECT_EQ(FIGURE_Recurence(&r, pts.data(), sq[0]), 3); // twice in the walk, once more as the first point
	EXPECT_EQ(FIGURE_Recurence(&r, pts.data(), sq[1]), 1);
	EXPECT_EQ(FIGURE_Recurence(&r, pts.data(), sq[1], sq[0], sq[2]), 0);
	EXPECT_EQ(FIGURE_Recurence(&r, pts.data(), sq[1], sq[0], sq[0]), 1); // a spike tip
	EXPECT_EQ(FIGURE_Recurence(&r, pts.data(), sq[0], sq[1], sq[3]), 1); // repeated
}

// ---- Random polygons with holes against Shapely ----

namespace {

// A star-shaped polygon about (cx, cy): k points at increasing angles with random radii; clockwise seen from +z
// when cw is set.
std::vector<std::array<float, 2>> Star(std::mt19937& rng, float cx, float cy, float rmin, float rmax, int k, bool cw) {
	std::uniform_real_distribution<float> r(rmin, rmax), jitter(-0.3f, 0.3f);
	std::vector<std::array<float, 2>> p;
	for (int i = 0; i < k; i++) {
		const float a = (static_cast<float>(i) + 0.5f + jitter(rng)) * 6.2831853f / static_cast<float>(k);
		const float rr = r(rng);
		p.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
	}
	if (cw) std::reverse(p.begin(), p.end());
	return p;
}

} // namespace

TEST(Triangulation, RandomPolygonsWithHolesMatchShapely) {
	std::mt19937 rng(20261215);
	const std::string dir = ::testing::TempDir();
	const std::string data = dir + "triangulation_cases.txt",
	                  script = std::string(ENGINE_SOURCE_DIR) + "/tests/mesh/check_triangulation.py";
	std::ofstream os(data);
	ASSERT_TRUE(os.good());
	const int cases = 300;
	int failures = 0;
	for (int c = 0; c < cases; c++) {
		std::uniform_int_distribution<int> nOuter(6, 24), nHoles(0, 3), nHole(3, 9);
		Points pts;
		std::vector<std::vector<int>> polys;
		std::vector<std::vector<std::array<float, 2>>> rings;
		rings.push_back(Star(rng, 0, 0, 6.0f, 10.0f, nOuter(rng), true));
		// Hole centres at least 2.6 apart inside the radius 4: holes of radius 1.2 never touch each other or the
		// outer outline (radius 6 at least).
		std::uniform_real_distribution<float> pos(-2.8f, 2.8f);
		std::vector<std::array<float, 2>> centres;
		const int want = nHoles(rng);
		for (int tries = 0; tries < 200 && static_cast<int>(centres.size()) < want; tries++) {
			const float x = pos(rng), y = pos(rng);
			bool ok = true;
			for (const auto& q : centres) ok = ok && std::hypot(x - q[0], y - q[1]) > 2.6f;
			if (ok) centres.push_back({x, y});
		}
		for (const auto& q : centres) rings.push_back(Star(rng, q[0], q[1], 0.4f, 1.2f, nHole(rng), false));
		for (const auto& ring : rings) {
			std::vector<int> idx;
			for (const auto& p : ring) idx.push_back(pts.Add(p[0], p[1]));
			polys.push_back(idx);
		}
		Output out;
		if (!WithHoles(pts, polys, out)) failures++;
		os << "case " << c << " " << rings.size() << " " << out.nF << "\n";
		for (const auto& ring : rings) {
			os << ring.size();
			for (const auto& p : ring) os << " " << p[0] << " " << p[1];
			os << "\n";
		}
		for (int i = 0; i < out.nF; i++) {
			const CShortFace& f = out.F[static_cast<size_t>(i)];
			for (int k : {f.i0, f.i1, f.i2}) {
				const CVector& v = out.V[static_cast<size_t>(k)].Stok;
				os << v.x << " " << v.y << " ";
			}
			os << "\n";
		}
	}
	os.close();
	EXPECT_EQ(failures, 0);
	const std::string cmd = "/usr/bin/python3 " + script + " " + data + " 2>&1";
	FILE* p = popen(cmd.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string text;
	char buf[512];
	while (fgets(buf, sizeof buf, p)) text += buf;
	const int rc = pclose(p);
	EXPECT_EQ(rc, 0) << text;
	EXPECT_NE(text.find("checked 300 cases"), std::string::npos) << text;
	std::remove(data.c_str());
}
