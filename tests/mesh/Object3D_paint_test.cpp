// Painting maps: the occupancy grid helpers, the cell sizes and positions of a few worked layouts (one chart,
// a small and a medium chart, equal charts, a grid that must grow), a rasterised check that no texel holds two
// charts, and the Avg layout with its chart picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "MeshTestUtil.h"

using namespace meshtest;

namespace {

// Separate squares in the plane y = 0, each with four vertices and two faces of its own, so that each is one
// chart whose frame has both sides equal to its side length.
MeshPtr Squares(const std::vector<float>& sides) {
	MeshPtr m(new CObject3D());
	const int n = static_cast<int>(sides.size());
	m->Init(4 * n, 2 * n);
	float x = 0;
	for (int k = 0; k < n; k++) {
		const float s = sides[static_cast<size_t>(k)];
		const CVector c[4] = {Vec(x, 0, 0), Vec(x + s, 0, 0), Vec(x + s, 0, s), Vec(x, 0, s)};
		for (int i = 0; i < 4; i++) m->Vertices[4 * k + i].Stok = c[i];
		m->Faces[2 * k].Init(4 * k, 4 * k + 1, 4 * k + 2);
		m->Faces[2 * k + 1].Init(4 * k, 4 * k + 2, 4 * k + 3);
		x += s + 1;
	}
	m->SetFaces();
	return m;
}

struct Span {
	float u0 = 1e9f, u1 = -1e9f, v0 = 1e9f, v1 = -1e9f;
};

// Range of Map over the four vertices of square k.
Span SquareSpan(const CObject3D* m, int k) {
	Span s;
	for (int i = 0; i < 4; i++) {
		const CVector2& t = m->Vertices[4 * k + i].Map;
		s.u0 = std::min(s.u0, t.x);
		s.u1 = std::max(s.u1, t.x);
		s.v0 = std::min(s.v0, t.y);
		s.v1 = std::max(s.v1, t.y);
	}
	return s;
}

void ExpectSpan(const CObject3D* m, int k, float u0, float u1, float v0, float v1) {
	const Span s = SquareSpan(m, k);
	EXPECT_NEAR(s.u0, u0, 1e-5f) << "chart " << k;
	EXPECT_NEAR(s.u1, u1, 1e-5f) << "chart " << k;
	EXPECT_NEAR(s.v0, v0, 1e-5f) << "chart " << k;
	EXPECT_NEAR(s.v1, v1, 1e-5f) << "chart " << k;
}

} // namespace

TEST(PaintingGrid, SeekFindsTheFirstFreeAlignedBlockAndSetMarksIt) {
	unsigned char g[16] = {};
	setTEX(g, 0, 0, 1, 0, 4);
	EXPECT_EQ(g[0], 1);
	EXPECT_EQ(seekTEX(g, 2, 2, 4), 2) << "column 2, row 0";
	EXPECT_EQ(seekTEX(g, 1, 1, 4), 1);
	setTEX(g, 2, 0, 2, 0, 4);
	for (int i : {2, 3, 6, 7}) EXPECT_EQ(g[i], 1) << i;
	EXPECT_EQ(seekTEX(g, 2, 2, 4), 2 << 16) << "column 0, row 2";
	EXPECT_EQ(seekTEX(g, 4, 4, 4), -1) << "only the top-left byte is tested, and it is taken";
	unsigned char before[16];
	std::copy(g, g + 16, before);
	setTEX(g, 0, 2, 3, 0, 4);
	EXPECT_TRUE(std::equal(g, g + 16, before)) << "size 3 marks nothing";
	setTEX(g, 0, 0, 4, 0, 4);
	EXPECT_EQ(seekTEX(g, 1, 1, 4), -1) << "full grid";
	EXPECT_EQ(seekTEX(g, 1, 1, 0), -1);
	unsigned char big[64] = {};
	EXPECT_EQ(seekTEX(big, 4, 4, 8), 0);
	big[0] = 1;
	EXPECT_EQ(seekTEX(big, 4, 4, 8), 4) << "the next aligned block";
	EXPECT_EQ(seekTEX(big, 8, 8, 6), -1) << "a block larger than the grid";
}

TEST(PaintingMap, OneChartTakesTheTopLeftCellInsetByOneTexel) {
	MeshPtr m = Squares({2});
	m->Faces[0].tag2 = 3;
	m->PlanarMappingBoundPainting(256, 256);
	ExpectSpan(m.get(), 0, 1.0f / 256, 0.5f - 1.0f / 256, 1.0f / 256, 0.5f - 1.0f / 256);
	EXPECT_EQ(m->PaintingMap, 1);
	EXPECT_EQ(m->Modified, 1);
	for (int i = 0; i < m->nFaces; i++) {
		EXPECT_EQ(m->Faces[i].tag, 0);
		EXPECT_EQ(m->Faces[i].tag2, 0) << "the selection is cleared";
	}
	for (int i = 0; i < m->nVertices; i++) {
		EXPECT_EQ(m->Vertices[i].tag, 0);
		EXPECT_EQ(m->Vertices[i].tag2, 0);
	}
}

TEST(PaintingMap, CellsByChartSize) {
	struct Case {
		const char* name;
		std::vector<float> sides;
		std::vector<std::array<float, 4>> spans; // u0, u1, v0, v1 of each chart, without inset
	};
	const Case cases[] = {
	    // mean 2: the first is small, the second medium; 5 units, G = 4; the 2x2 search skips the taken unit
	    {"small and medium", {1, 3}, {{0, 0.25f, 0, 0.25f}, {0.5f, 1, 0, 0.5f}}},
	    // every chart equals the mean: all small; 4 units, G = 4
	    {"four equal",
	     {1, 1, 1, 1},
	     {{0, 0.25f, 0, 0.25f}, {0.25f, 0.5f, 0, 0.25f}, {0.5f, 0.75f, 0, 0.25f}, {0.75f, 1, 0, 0.25f}}},
	    // 3 small + 1 large = 19 units, G = 6 has no aligned 4x4 block left after the three units of row 0: the
	    // grid grows to 8 and the large chart lands at column 4
	    {"grid grows",
	     {1, 1, 1, 10},
	     {{0, 0.125f, 0, 0.125f}, {0.125f, 0.25f, 0, 0.125f}, {0.25f, 0.375f, 0, 0.125f}, {0.5f, 1, 0, 0.5f}}},
	};
	for (const Case& c : cases) {
		MeshPtr m = Squares(c.sides);
		m->PlanarMappingBoundPainting(0, -5); // no inset on either axis
		for (size_t k = 0; k < c.spans.size(); k++) {
			SCOPED_TRACE(c.name);
			const auto& s = c.spans[k];
			ExpectSpan(m.get(), static_cast<int>(k), s[0], s[1], s[2], s[3]);
		}
	}
}

TEST(PaintingMap, WidthZeroDropsOnlyTheHorizontalInset) {
	MeshPtr m = Squares({2});
	m->PlanarMappingBoundPainting(0, 64);
	ExpectSpan(m.get(), 0, 0.0f, 0.5f, 1.0f / 64, 0.5f - 1.0f / 64);
}

TEST(PaintingMap, NoTexelBelongsToTwoCharts) {
	// Many charts of mixed sizes (small, medium and large classes), each with vertices of its own, rasterised
	// into a 512 x 512 texture: every texel centre inside a chart's triangles must belong to one chart only.
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> small(0.2f, 1.0f);
	std::vector<float> sides;
	for (int i = 0; i < 40; i++) sides.push_back(small(rng));
	for (float s : {3.0f, 2.5f, 9.0f, 2.2f, 12.0f, 0.3f, 4.0f}) sides.push_back(s);
	MeshPtr m = Squares(sides);
	m->PlanarMappingBoundPainting(512, 512);
	const int R = 512;
	std::vector<int> owner(static_cast<size_t>(R) * R, -1);
	int clashes = 0, covered = 0;
	for (int f = 0; f < m->nFaces; f++) {
		const int chart = f / 2;
		const CFace& F = m->Faces[f];
		const CVector2 a = m->Vertices[F.i0].Map, b = m->Vertices[F.i1].Map, c = m->Vertices[F.i2].Map;
		const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
		if (area == 0) continue;
		for (int y = 0; y < R; y++)
			for (int x = 0; x < R; x++) {
				const float px = (x + 0.5f) / R, py = (y + 0.5f) / R;
				const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
				const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
				const float w2 = 1 - w0 - w1;
				if (w0 < 0 || w1 < 0 || w2 < 0) continue;
				int& o = owner[static_cast<size_t>(y) * R + x];
				if (o >= 0 && o != chart) clashes++;
				if (o < 0) covered++;
				o = chart;
			}
	}
	EXPECT_EQ(clashes, 0);
	EXPECT_GT(covered, R * R / 20) << "the charts cover a real part of the texture";
	for (int i = 0; i < m->nVertices; i++) {
		EXPECT_GE(m->Vertices[i].Map.x, 0.0f);
		EXPECT_LE(m->Vertices[i].Map.x, 1.0f);
		EXPECT_GE(m->Vertices[i].Map.y, 0.0f);
		EXPECT_LE(m->Vertices[i].Map.y, 1.0f);
	}
}

TEST(PaintingMapAvg, EqualCellsInRowOrderAndThePictureOfTheCharts) {
	MeshPtr m = Squares({1, 2, 0.5f, 3, 1});
	std::srand(1234);
	unsigned char* pic = m->PlanarMappingBoundPaintingAvg(2048, 2048);
	ASSERT_NE(pic, nullptr);
	// g = 3: units (0,0), (1,0), (2,0), (0,1), (1,1), side 1/3, inset one texel of 2048
	const float h = 1.0f / 3, t = 1.0f / 2048;
	const int cells[5][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
	std::srand(1234);
	for (int k = 0; k < 5; k++) {
		ExpectSpan(m.get(), k, cells[k][0] * h + t, (cells[k][0] + 1) * h - t, cells[k][1] * h + t,
		           (cells[k][1] + 1) * h - t);
		unsigned char rgb[3];
		for (unsigned char& c : rgb) c = static_cast<unsigned char>((static_cast<unsigned>(std::rand()) * 32u) & 255u);
		const Span s = SquareSpan(m.get(), k);
		const int x0 = static_cast<int>(std::floor(s.u0 * 2048)), x1 = static_cast<int>(std::floor(s.u1 * 2048));
		const int y0 = static_cast<int>(std::floor(s.v0 * 2048)), y1 = static_cast<int>(std::floor(s.v1 * 2048));
		for (const auto& p : {std::array<int, 2>{x0, y0}, std::array<int, 2>{x1 - 1, y1 - 1},
		                      std::array<int, 2>{(x0 + x1) / 2, (y0 + y1) / 2}}) {
			const unsigned char* px = pic + static_cast<size_t>(p[1]) * 8192 + static_cast<size_t>(p[0]) * 4;
			EXPECT_EQ(px[0], rgb[0]) << k;
			EXPECT_EQ(px[1], rgb[1]) << k;
			EXPECT_EQ(px[2], rgb[2]) << k;
			EXPECT_EQ(px[3], 255) << k;
		}
		// the end column and row are not painted
		const unsigned char* end = pic + static_cast<size_t>(y0) * 8192 + static_cast<size_t>(x1) * 4;
		const unsigned char* below = pic + static_cast<size_t>(y1) * 8192 + static_cast<size_t>(x0) * 4;
		for (int b = 0; b < 4; b++) {
			EXPECT_EQ(end[b], 255) << k;
			EXPECT_EQ(below[b], 255) << k;
		}
	}
	// the empty unit (2, 1) and the whole last row of units stay white
	for (const auto& p :
	     {std::array<int, 2>{1700, 1000}, std::array<int, 2>{100, 1500}, std::array<int, 2>{2047, 2047}})
		for (int b = 0; b < 4; b++)
			EXPECT_EQ(pic[static_cast<size_t>(p[1]) * 8192 + static_cast<size_t>(p[0]) * 4 + b], 255);
	std::free(pic);
}

TEST(PaintingMapAvg, MeshWithoutFacesGivesAWhitePicture) {
	MeshPtr m(new CObject3D());
	unsigned char* pic = m->PlanarMappingBoundPaintingAvg(256, 256);
	ASSERT_NE(pic, nullptr);
	const size_t bytes = 2048u * 2048u * 4u;
	EXPECT_EQ(std::count(pic, pic + bytes, 255), static_cast<std::ptrdiff_t>(bytes));
	std::free(pic);
	m->PlanarMappingBoundPainting(256, 256);
	EXPECT_EQ(m->nVertices, 0);
}

TEST(PaintingMap, ChartWithoutAFrameTakesOneUnitAndStaysOutOfTheMean) {
	// Squares of sides 1 and 3, then a triangle whose corners lie on one line: its chart gets no frame. Counted
	// in the mean with size 0, it would make the 3-square large; left out, the mean stays 2 and the layout is
	// that of the two squares alone (small, medium), with the third chart in the next free unit.
	MeshPtr sq = Squares({1, 3});
	MeshPtr m(new CObject3D());
	m->Init(11, 5);
	for (int i = 0; i < 8; i++) m->Vertices[i].Stok = sq->Vertices[i].Stok;
	for (int i = 0; i < 4; i++) m->Faces[i] = sq->Faces[i];
	m->Vertices[8].Stok = Vec(20, 0, 0);
	m->Vertices[9].Stok = Vec(21, 0, 1);
	m->Vertices[10].Stok = Vec(22, 0, 2);
	for (int i = 8; i < 11; i++) m->Vertices[i].Map2.Init(7.0f, -3.0f); // stale values from elsewhere
	m->Faces[4].Init(8, 9, 10);
	m->SetFaces();
	m->PlanarMappingBoundPainting(0, 0);
	ExpectSpan(m.get(), 0, 0, 0.25f, 0, 0.25f);
	ExpectSpan(m.get(), 1, 0.5f, 1, 0, 0.5f);
	for (int i = 8; i < 11; i++) {
		const CVector2& t = m->Vertices[i].Map;
		EXPECT_GE(t.x, 0.25f) << "held inside its unit";
		EXPECT_LE(t.x, 0.5f);
		EXPECT_GE(t.y, 0.0f);
		EXPECT_LE(t.y, 0.25f);
	}
}
