// 3D glyph meshes without a renderer: the vertex and face layout on a one-glyph square font (flat and
// bevelled), cap areas of DejaVu Sans glyphs against the outline the test flattens with FreeType's own
// decomposition, the geometry of every printable glyph, the curve points, the numbered settings, and a glyph
// FreeType refuses to load.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/Tolerances.h"
#include "fonts/Font3DManager.h"

#include <freetype/ftoutln.h>
#include "mesh/Figure.h"
#include "mesh/Object3D.h"

namespace {

const char* const DEJAVU = ENGINE_TEST_FONT;
const std::string SQUARE = std::string(ENGINE_FIXTURES) + "/fonts/square.ttf";
const std::string BROKEN = std::string(ENGINE_FIXTURES) + "/fonts/square_broken.ttf";

// The first vertices stand on the front cap at +depth; the back cap follows.
int FrontCapVertices(const CObject3D* m, float depth) {
	int n = 0;
	while (n < m->nVertices && m->Vertices[n].Stok.y == depth) n++;
	return n;
}

struct Manager {
	CFont3DManager f;
	explicit Manager(const std::string& font) {
		f.init(0);
		EXPECT_TRUE(f.load(font.c_str())) << font;
	}
};

} // namespace

TEST(Font3DGlyph, SquareWithFlatSides) {
	Manager m(SQUARE);
	m.f.setParams(6, 100);  // depth 0.1
	m.f.setParams(8, 2000); // u runs to 2 around a contour
	CObject3D* g = m.f.getChar('A');
	ASSERT_NE(g, nullptr);
	const int nCap = FrontCapVertices(g, 0.1f);
	ASSERT_EQ(nCap, 4);
	ASSERT_EQ(g->nVertices, 2 * nCap + 10);
	ASSERT_EQ(g->nFaces, 2 * 2 + 2 * 4);
	for (int i = 0; i < nCap; i++) EXPECT_EQ(g->Vertices[nCap + i].Stok.y, -0.1f);
	const CVertex* back = g->Vertices + 2 * nCap;
	const CVertex* front = back + 5;
	for (int j = 0; j < 5; j++) {
		EXPECT_EQ(back[j].Stok.y, -0.1f);
		EXPECT_EQ(back[j].Map.y, 0.0f);
		EXPECT_EQ(front[j].Stok.y, 0.1f);
		EXPECT_EQ(front[j].Map.y, 1.0f);
		EXPECT_FLOAT_EQ(back[j].Map.x, j * 2.0f / 4);
		EXPECT_EQ(front[j].Stok.x, back[j].Stok.x);
	}
	EXPECT_EQ(back[4].Stok.x, back[0].Stok.x); // the seam repeats the first point
	EXPECT_EQ(back[4].Stok.z, back[0].Stok.z);
	EXPECT_EQ(back[4].Map.x, 2.0f);
	// half an em a side, its top at -bearing / 128 (64 pixels at 128 pixels per em)
	float x0 = 1, x1 = -1, z0 = 1, z1 = -1;
	for (int i = 0; i < g->nVertices; i++) {
		x0 = std::min(x0, g->Vertices[i].Stok.x), x1 = std::max(x1, g->Vertices[i].Stok.x);
		z0 = std::min(z0, g->Vertices[i].Stok.z), z1 = std::max(z1, g->Vertices[i].Stok.z);
	}
	EXPECT_EQ(x0, 0.0f);
	EXPECT_FLOAT_EQ(x1, 0.5f);
	EXPECT_FLOAT_EQ(z0, -0.5f);
	EXPECT_NEAR(z1, 0.0f, 1e-6);
	EXPECT_EQ(m.f.bearing['A'], 64.0f);
	EXPECT_FLOAT_EQ(m.f.advance['A'], 0.5f);
	// back-cap triangles are their front twins reversed; default slots: no environment texture
	for (int i = 0; i < 2; i++) {
		const CFace& a = g->Faces[i];
		const CFace& b = g->Faces[2 + i];
		EXPECT_EQ(b.i0, nCap + a.i0);
		EXPECT_EQ(b.i1, nCap + a.i2);
		EXPECT_EQ(b.i2, nCap + a.i1);
	}
	for (int i = 0; i < g->nFaces; i++) {
		EXPECT_EQ(g->Faces[i].tag, 0);
		EXPECT_EQ(g->Faces[i].sel, 0);
	}
	// a slot with environment texture 0 tags its faces; another slot's own texture goes to its faces
	m.f.clean();
	m.f.setParams(0, 2, 0);
	m.f.setParams(3, 0, 7);
	g = m.f.getChar('A');
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->Faces[0].tag, 1);
	EXPECT_EQ(g->Faces[0].nT, 0);
	EXPECT_EQ(g->Faces[2].tag, 0);
	EXPECT_EQ(g->Faces[4].nT, 7);
	EXPECT_EQ(g->Faces[4].tag, 0);
}

TEST(Font3DGlyph, SquareWithBevelledSides) {
	Manager m(SQUARE);
	m.f.setParams(6, 100);
	m.f.setParams(7, 40); // bevel 0.04
	m.f.setParams(9, 1);
	m.f.setParams(10, 800);
	CObject3D* g = m.f.getChar('A');
	ASSERT_NE(g, nullptr);
	const int nCap = FrontCapVertices(g, 0.1f);
	ASSERT_EQ(nCap, 4);
	ASSERT_EQ(g->nVertices, 2 * nCap + 20);
	ASSERT_EQ(g->nFaces, 2 * 2 + 6 * 4);
	const CVertex* ring = g->Vertices + 2 * nCap;
	for (int j = 0; j < 5; j++) {
		EXPECT_FLOAT_EQ(ring[5 + j].Stok.y, 0.08f);
		EXPECT_FLOAT_EQ(ring[10 + j].Stok.y, 0.12f);
		EXPECT_EQ(ring[15 + j].Stok.y, 0.1f);
		EXPECT_EQ(ring[15 + j].Map.y, 0.0f);
		EXPECT_EQ(ring[5 + j].Map.y, 1.0f);
		// every corner of the square is a right angle: pushed bevelWidth / 2 x sqrt(2) along the mitre
		const float dx = ring[5 + j].Stok.x - ring[j].Stok.x, dz = ring[5 + j].Stok.z - ring[j].Stok.z;
		EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 0.02f * std::sqrt(2.0f), 1e-5) << j;
		EXPECT_NEAR(std::fabs(dx), 0.02f, 1e-5) << j;
		EXPECT_EQ(ring[10 + j].Stok.x, ring[5 + j].Stok.x);
	}
	float x0 = 1, x1 = -1;
	for (int i = 0; i < g->nVertices; i++)
		x0 = std::min(x0, g->Vertices[i].Stok.x), x1 = std::max(x1, g->Vertices[i].Stok.x);
	EXPECT_EQ(x0, 0.0f);
	EXPECT_FLOAT_EQ(m.f.advance['A'], x1 - x0 + 0.25f * 0.04f);
	// the bands: back ring to first bevel ring in slot 3's texture, the two others in slot 4's
	EXPECT_EQ(g->Faces[4].i0, 2 * nCap);
	EXPECT_EQ(g->Faces[4].i2, 2 * nCap + 5 + 1);
}

namespace {

// Area of the glyph's outline flattened by FreeType's own decomposition, n points per conic, as the sum of
// the contours' signed shoelace areas (holes wind the other way), in em units squared.
struct Flattener {
	int steps;
	std::vector<std::vector<FT_Vector>> contours;
	FT_Vector at{};
	static int Move(const FT_Vector* to, void* u) {
		auto* f = static_cast<Flattener*>(u);
		f->contours.emplace_back();
		f->at = *to;
		return 0;
	}
	static int Line(const FT_Vector* to, void* u) {
		auto* f = static_cast<Flattener*>(u);
		f->contours.back().push_back(f->at);
		f->at = *to;
		return 0;
	}
	static int Conic(const FT_Vector* c, const FT_Vector* to, void* u) {
		auto* f = static_cast<Flattener*>(u);
		for (int k = 0; k < f->steps; k++) {
			const double t = (double)k / f->steps, s = 1 - t;
			f->contours.back().push_back({(FT_Pos)std::lround(s * s * f->at.x + 2 * s * t * c->x + t * t * to->x),
			                              (FT_Pos)std::lround(s * s * f->at.y + 2 * s * t * c->y + t * t * to->y)});
		}
		f->at = *to;
		return 0;
	}
	static int Cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }
	double Area() const {
		double a = 0;
		for (const auto& c : contours)
			for (size_t i = 0; i < c.size(); i++) {
				const FT_Vector& p = c[i];
				const FT_Vector& q = c[(i + 1) % c.size()];
				a += (double)p.x * q.y - (double)q.x * p.y;
			}
		return std::fabs(a / 2) / (64.0 * 128 * 64 * 128);
	}
};

double CapArea(const CObject3D* g, float depth) {
	const int nCap = FrontCapVertices(g, depth);
	double a = 0;
	for (int i = 0; i < g->nFaces; i++) {
		const CFace& f = g->Faces[i];
		if (f.i0 >= nCap || f.i1 >= nCap || f.i2 >= nCap) continue;
		const CVector &p = g->Vertices[f.i0].Stok, &q = g->Vertices[f.i1].Stok, &r = g->Vertices[f.i2].Stok;
		a += std::fabs((double)(q.x - p.x) * (r.z - p.z) - (double)(r.x - p.x) * (q.z - p.z)) / 2;
	}
	return a;
}

} // namespace

TEST(Font3DGlyph, CapsCoverTheOutlineWithItsHoles) {
	FT_Library lib;
	FT_Face face;
	ASSERT_EQ(FT_Init_FreeType(&lib), 0);
	ASSERT_EQ(FT_New_Face(lib, DEJAVU, 0, &face), 0) << DEJAVU;
	ASSERT_EQ(FT_Set_Char_Size(face, 8192, 0, 0, 0), 0);
	Manager m(DEJAVU);
	m.f.setParams(6, 50);
	m.f.setParams(11, 5);
	for (char c : std::string("o8B%@gi")) {
		ASSERT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, (unsigned char)c), FT_LOAD_NO_BITMAP), 0);
		Flattener fl{5, {}, {}};
		const FT_Outline_Funcs funcs = {Flattener::Move, Flattener::Line, Flattener::Conic, Flattener::Cubic, 0, 0};
		ASSERT_EQ(FT_Outline_Decompose(&face->glyph->outline, &funcs, &fl), 0) << c;
		CObject3D* g = m.f.getChar(c);
		ASSERT_NE(g, nullptr) << c;
		const double want = fl.Area(), got = CapArea(g, 0.05f);
		EXPECT_NEAR(got, want, 0.01 * want) << c << ": " << fl.contours.size() << " contours";
	}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
}

TEST(Font3DGlyph, PrintableGlyphsAreFiniteAndStartAtZero) {
	Manager m(DEJAVU);
	m.f.setParams(6, 100);
	m.f.setParams(7, 30);
	m.f.setParams(8, 1000);
	m.f.setParams(9, 1);
	m.f.setParams(10, 700);
	m.f.setParams(11, 3);
	const float s2 = SMALLF2, s3 = SMALLF3;
	SMALLF2 = 0.00123f;
	SMALLF3 = 0.0234f;
	int built = 0;
	for (int c = 0x21; c <= 0x7E; c++) {
		CObject3D* g = m.f.getChar((char)c);
		ASSERT_NE(g, nullptr) << c;
		built++;
		float x0 = 1e9f, x1 = -1e9f;
		int bad = 0;
		for (int i = 0; i < g->nVertices; i++) {
			const CVertex& v = g->Vertices[i];
			for (float f : {v.Stok.x, v.Stok.y, v.Stok.z, v.Norm.x, v.Norm.y, v.Norm.z, v.Map.x, v.Map.y})
				bad += !std::isfinite(f);
			x0 = std::min(x0, v.Stok.x);
			x1 = std::max(x1, v.Stok.x);
		}
		EXPECT_EQ(bad, 0) << (char)c;
		EXPECT_EQ(x0, 0.0f) << (char)c;
		EXPECT_FLOAT_EQ(m.f.advance[c], x1 - x0 + 0.25f * 0.03f) << (char)c;
		for (int i = 0; i < g->nFaces; i++) ASSERT_LT(g->Faces[i].i2, g->nVertices);
	}
	EXPECT_EQ(built, 94);
	EXPECT_EQ(SMALLF2, 0.00123f);
	EXPECT_EQ(SMALLF3, 0.0234f);
	SMALLF2 = s2;
	SMALLF3 = s3;
	// the space is measured, never meshed
	EXPECT_EQ(m.f.getChar(' '), nullptr);
	EXPECT_GT(m.f.advance[' '], 0.2f);
	// a huge step count is capped: the build ends with a bounded mesh
	m.f.clean();
	m.f.setParams(11, 10000);
	CObject3D* at = m.f.getChar('@');
	ASSERT_NE(at, nullptr);
	EXPECT_GT(at->nVertices, 100);
	EXPECT_LT(at->nVertices, 200000);
}

TEST(Font3DGlyph, CurveStepsAndBoxes) {
	CVertex points[16];
	for (float steps : {1.0f, 0.0f, 2.0f, 4.0f, 4.5f}) {
		CFigure fig;
		int count = 0;
		CVector2 a, c, b;
		a.Init(0, 0);
		c.Init(1, 2);
		b.Init(2, 0);
		Bezier3(a, c, b, steps, &fig, points, &count);
		const int want = steps <= 1 ? 1 : (int)std::ceil(steps);
		ASSERT_EQ(count, want) << steps;
		EXPECT_EQ(fig.Length(), want);
		EXPECT_EQ(points[0].Stok.x, 0.0f);
		for (int k = 1; k < count; k++) {
			const float t = k / steps;
			EXPECT_FLOAT_EQ(points[k].Stok.x, 2 * (1 - t) * t + 2 * t * t) << steps << " " << k;
			EXPECT_FLOAT_EQ(points[k].Stok.z, 4 * (1 - t) * t) << steps << " " << k;
			EXPECT_EQ(points[k].Stok.y, 0.0f);
		}
	}
	const FONT3D_BOX outer{0, 0, 1, 1}, inner{-1.05f, 0.5f, 2.05f, 0.6f}, beyond{-1.15f, 0, 0.5f, 0.5f};
	EXPECT_TRUE(FONT3D_BOX_Inclusion(outer, inner));
	EXPECT_FALSE(FONT3D_BOX_Inclusion(outer, beyond));
	EXPECT_TRUE(FONT3D_BOX_Inclusion_basic(inner, outer));
	EXPECT_FALSE(FONT3D_BOX_Inclusion_basic(outer, FONT3D_BOX{5, 5, 6, 6}));
}

TEST(Font3DManagerSettings, CodesSlotsAndOffsets) {
	CFont3DManager f;
	EXPECT_EQ(f.depth, 0.0f);
	EXPECT_EQ(f.curveSteps, 0.0f);
	EXPECT_EQ(f.buildDrawBuffers, 0);
	f.setParams(6, 250);
	EXPECT_FLOAT_EQ(f.depth, 0.25f);
	f.setParams(11, 6);
	EXPECT_EQ(f.curveSteps, 6.0f);
	f.setParams(5, 1);
	EXPECT_EQ(f.useNormals, 1);
	f.setParams(5, 2);
	EXPECT_EQ(f.useNormals, 0);
	f.setParams(9, 3);
	EXPECT_EQ(f.bevelled, 0);
	f.setParams(7, 40);
	f.setParams(8, 1500);
	f.setParams(10, 800);
	EXPECT_FLOAT_EQ(f.bevelWidth, 0.04f);
	EXPECT_FLOAT_EQ(f.sideTextureScale, 1.5f);
	EXPECT_FLOAT_EQ(f.bevelRingHeight, 0.8f);
	f.setParams(2, 1, 0x0080FF);
	EXPECT_EQ(f.slotColour[2].r, 1.0f);
	EXPECT_EQ(f.slotColour[2].g, 128 / 255.0f);
	EXPECT_EQ(f.slotColour[2].b, 0.0f);
	EXPECT_EQ(f.slotColour[2].a, 1.0f);
	f.setParams(3, 2);
	EXPECT_EQ(f.slotEnvironmentTexture[3], 0);
	f.setParams(4, 0, 9);
	EXPECT_EQ(f.slotTexture[4], 9);
	f.setParams(1, 1); // the two-argument form: black
	EXPECT_EQ(f.slotColour[1].r, 0.0f);
	f.setParams(1, 3, 5); // no such selector
	f.setParams(12, 5);
	EXPECT_EQ(f.slotTexture[1], 0);
	f.clean();
	EXPECT_EQ(f.slotEnvironmentTexture[3], -1);
	EXPECT_EQ(f.slotTexture[4], 0);
	EXPECT_EQ(f.slotColour[2].g, 1.0f);
	EXPECT_FLOAT_EQ(f.depth, 0.25f); // the other settings stay
	f.ascender = 64;
	f.bearing['x'] = 3;
	EXPECT_FLOAT_EQ(f.getVerticalOffsetChar('x'), 0.5f - 3);
}

TEST(Font3DGlyph, GlyphFreeTypeCannotLoadAdvancesLikeASpace) {
	Manager m(BROKEN);
	ASSERT_NE(m.f.getChar('A'), nullptr);
	const float a = m.f.advance['A'];
	EXPECT_EQ(m.f.getChar('B'), nullptr); // not the square the slot still holds
	EXPECT_EQ(m.f.advance['B'], m.f.advance[' ']); // 600 units, hinted to 38 pixels
	EXPECT_FLOAT_EQ(m.f.advance['B'], 38.0f / 128);
	EXPECT_NE(m.f.advance['B'], a);
	EXPECT_EQ(m.f.bearing['B'], m.f.bearing[' ']);
	CFont3DManager none;
	none.init(0);
	EXPECT_FALSE(none.load("/nonexistent/font.ttf"));
	EXPECT_EQ(none.face, nullptr);
	EXPECT_EQ(none.getChar('A'), nullptr);
}
