// 3D glyph meshes without a renderer: the vertex and face layout on a one-glyph square font (flat and
// bevelled), cap areas of DejaVu Sans glyphs against the outline the test flattens with FreeType's own
// decomposition, the geometry of every printable glyph, the curve points, the numbered settings, and a glyph
// FreeType refuses to load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/Tolerances.h"
#include "fonts/Font3DManager.h"

#include "mesh/Figure.h"
#include "mesh/Object3D.h"

namespace {

const char* const DEJAVU = ENGINE_TEST_FONT;
const std::string SQUARE = std::string(ENGINE_FIXTURES) + "/fonts/square.ttf";
const std::string BROKEN = std::string(ENGINE_FIXTURES) + "/fonts/square_broken.ttf";
const std::string SHARP = std::string(ENGINE_FIXTURES) + "/fonts/sharp.ttf";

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

// The glyph's outline as FreeType holds it, flattened with `steps` points per conic (its start and the points
// at t = k / steps for k < steps) and one per line (its start), in 26.6 units and double precision. Two off
// points in a row imply the on point midway between them (computed here in double: FreeType's own
// decomposition rounds it to whole units).
struct Flattener {
	double steps; // a fraction too: the points then run to the last whole k below it
	std::vector<std::vector<std::array<double, 2>>> contours;
	void Walk(const FT_Outline& o) {
		int first = 0;
		for (int c = 0; c < o.n_contours; c++) {
			const int last = o.contours[c], n = last - first + 1;
			auto P = [&](int i) {
				return std::array<double, 2>{(double)o.points[first + (i % n)].x, (double)o.points[first + (i % n)].y};
			};
			auto on = [&](int i) { return (o.tags[first + (i % n)] & 1) != 0; };
			auto mid = [](std::array<double, 2> a, std::array<double, 2> b) {
				return std::array<double, 2>{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
			};
			int s = 0;
			while (s < n && !on(s)) s++;
			std::array<double, 2> at = s < n ? P(s) : mid(P(n - 1), P(0));
			if (s == n) s = -1; // no on point: every point is a control point, the walk starts before the first
			auto& out = contours.emplace_back();
			for (int i = s + 1; i <= s + n; i++) {
				if (on(i)) {
					out.push_back(at);
					at = P(i);
					continue;
				}
				const std::array<double, 2> ctl = P(i), end = on(i + 1) ? P(i + 1) : mid(P(i), P(i + 1));
				for (int k = 0; k < steps; k++) {
					const double t = (double)k / steps, u = 1 - t;
					out.push_back({u * u * at[0] + 2 * u * t * ctl[0] + t * t * end[0],
					               u * u * at[1] + 2 * u * t * ctl[1] + t * t * end[1]});
				}
				at = end;
				if (on(i + 1)) i++;
			}
			first = last + 1;
		}
	}
	// Area as the sum of the contours' signed shoelace areas (holes wind the other way), in em units squared.
	double Area() const {
		double a = 0;
		for (const auto& c : contours)
			for (size_t i = 0; i < c.size(); i++) {
				const auto& p = c[i];
				const auto& q = c[(i + 1) % c.size()];
				a += p[0] * q[1] - q[0] * p[1];
			}
		return std::fabs(a / 2) / (64.0 * 128 * 64 * 128);
	}
	// The points in the mesh's frame: em units, X from the outline's least x, Z down from the top bearing;
	// then moved so that the least X is 0, as the mesh is.
	std::vector<std::array<double, 2>> GlyphFrame(const FT_Outline& o, double bearing) const {
		long xMin = 100000, yMax = -100000;
		for (int i = 0; i < o.n_points; i++) xMin = std::min(xMin, o.points[i].x), yMax = std::max(yMax, o.points[i].y);
		std::vector<std::array<double, 2>> out;
		double least = 1e9;
		for (const auto& c : contours)
			for (const auto& p : c) {
				out.push_back({(p[0] - xMin) / 8192, ((yMax / 64.0 - bearing) - p[1] / 64) / 128});
				least = std::min(least, out.back()[0]);
			}
		for (auto& p : out) p[0] -= least;
		return out;
	}
};

// Flattens glyph c of face (sized at 128 pixels per em) with `steps` points per conic.
Flattener Flatten(FT_Face face, char c, double steps) {
	Flattener fl{steps, {}};
	EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, (unsigned char)c), FT_LOAD_NO_BITMAP), 0) << c;
	fl.Walk(face->glyph->outline);
	return fl;
}

// A FreeType face of its own at the manager's 128 pixels per em.
struct Face {
	FT_Library lib = nullptr;
	FT_Face face = nullptr;
	explicit Face(const std::string& path) {
		EXPECT_EQ(FT_Init_FreeType(&lib), 0);
		EXPECT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0) << path;
		if (face) {
			EXPECT_EQ(FT_Set_Char_Size(face, 8192, 0, 0, 0), 0);
		}
	}
	~Face() {
		if (face) FT_Done_Face(face);
		FT_Done_FreeType(lib);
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
	Face ft(DEJAVU);
	ASSERT_NE(ft.face, nullptr);
	Manager m(DEJAVU);
	m.f.setParams(6, 50);
	m.f.setParams(11, 5);
	for (char c : std::string("o8B%@gi")) {
		const Flattener fl = Flatten(ft.face, c, 5);
		CObject3D* g = m.f.getChar(c);
		ASSERT_NE(g, nullptr) << c;
		const double want = fl.Area(), got = CapArea(g, 0.05f);
		EXPECT_NEAR(got, want, 0.01 * want) << c << ": " << fl.contours.size() << " contours";
	}
}

// Past 32 points a curve, each curve takes all its steps: every point of the side rings is a point of the
// outline the test flattens itself at that step count, every flattened point lies on the rings (the clean-up
// drops only points in line with their neighbours), and the caps cover the flattened outline's area.
TEST(Font3DGlyph, CurvesCutAboveThirtyTwoStepsFollowTheOutline) {
	struct Case {
		std::string font;
		char c;
		int steps;
	} cases[] = {{DEJAVU, 'o', 33}, {DEJAVU, 'S', 50}, {SHARP, 'D', 1000}};
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(1, k.c) + " at " + std::to_string(k.steps));
		Face ft(k.font);
		ASSERT_NE(ft.face, nullptr);
		const Flattener fl = Flatten(ft.face, k.c, k.steps);
		const auto want =
		    fl.GlyphFrame(ft.face->glyph->outline, std::floor(ft.face->glyph->metrics.horiBearingY / 64.0));
		Manager m(k.font);
		m.f.setParams(6, 50);
		m.f.setParams(11, (unsigned)k.steps);
		const CObject3D* g = m.f.getChar(k.c);
		ASSERT_NE(g, nullptr);
		const int nCap = FrontCapVertices(g, 0.05f), R = (g->nVertices - 2 * nCap) / 2;
		const CVertex* ring = g->Vertices + 2 * nCap; // the back ring, contours one after the other
		int off = 0;
		for (int i = 0; i < R; i++) {
			double best = 1e9;
			for (const auto& p : want) best = std::min(best, std::hypot(ring[i].Stok.x - p[0], ring[i].Stok.z - p[1]));
			off += best > 2e-5;
		}
		EXPECT_EQ(off, 0) << "of " << R << " ring points";
		int missed = 0;
		for (const auto& p : want) {
			double best = 1e9;
			for (int i = 0; i + 1 < R; i++) {
				const double ax = ring[i].Stok.x, az = ring[i].Stok.z, bx = ring[i + 1].Stok.x - ax,
				             bz = ring[i + 1].Stok.z - az;
				const double l2 = bx * bx + bz * bz;
				const double t = l2 > 0 ? std::clamp(((p[0] - ax) * bx + (p[1] - az) * bz) / l2, 0.0, 1.0) : 0.0;
				best = std::min(best, std::hypot(p[0] - ax - t * bx, p[1] - az - t * bz));
			}
			missed += best > 2e-5;
		}
		EXPECT_EQ(missed, 0) << "of " << want.size() << " flattened points";
		EXPECT_GT(R, (int)want.size() / 4);
		EXPECT_NEAR(CapArea(g, 0.05f), fl.Area(), 0.002 * fl.Area());
	}
}

// A step count with a fraction cuts each curve at t = k / steps for every whole k below it: one point more than
// its whole part. The count comes from FreeType's outline flattened here at that count, through both entry points
// that take the fraction (the manager's curveSteps and genChar): the side ring holds every flattened point once,
// and the seam of each contour once more. The glyphs are ones whose flattened points all turn, so that the
// clean-up of the outline keeps each of them.
TEST(Font3DGlyph, FractionalCurveStepsCountEveryPointOfTheOutline) {
	const struct Case {
		char c;
		float steps;
		bool direct; // genChar, not curveSteps and getChar
		bool bevel;
	} cases[] = {
	    {'o', 1.5f, false, false},  {'B', 2.25f, true, false}, {'@', 2.75f, true, false}, {'g', 3.5f, false, false},
	    {'8', 4.125f, false, true}, {'e', 5.5f, true, true},   {'%', 6.5f, false, false}, {'O', 9.75f, true, false},
	};
	Face ft(DEJAVU);
	ASSERT_NE(ft.face, nullptr);
	Manager m(DEJAVU);
	m.f.setParams(6, 50);
	m.f.setParams(7, 20);
	m.f.setParams(10, 800);
	for (const Case& k : cases) {
		SCOPED_TRACE(std::string(1, k.c) + " at " + std::to_string(k.steps) + (k.direct ? " through genChar" : "") +
		             (k.bevel ? ", bevelled" : ""));
		const Flattener fl = Flatten(ft.face, k.c, k.steps);
		const auto want =
		    fl.GlyphFrame(ft.face->glyph->outline, std::floor(ft.face->glyph->metrics.horiBearingY / 64.0));
		// each flattened point turns well beyond the clean-up's tolerance and stands apart from its neighbours
		size_t curvePoints = 0;
		for (const auto& c : fl.contours) {
			for (size_t i = 0; i < c.size(); i++) {
				const auto &q = c[(i + c.size() - 1) % c.size()], &p = c[i], &r = c[(i + 1) % c.size()];
				const double ax = q[0] - p[0], ay = q[1] - p[1], bx = r[0] - p[0], by = r[1] - p[1];
				const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
				ASSERT_GT(std::min(la, lb), 64.0 * 128 * 2e-3) << "point " << i;
				ASSERT_GT(std::fabs(ax * by - ay * bx) / (la * lb), 2e-2) << "point " << i;
			}
			curvePoints += c.size();
		}
		m.f.clean();
		m.f.setParams(9, k.bevel ? 1 : 0);
		const CObject3D* g;
		if (k.direct) {
			m.f.genChar(k.c, k.steps, k.bevel ? 2 : 0);
			g = m.f.glyphs[(unsigned char)k.c];
		} else {
			m.f.curveSteps = k.steps;
			g = m.f.getChar(k.c);
		}
		ASSERT_NE(g, nullptr);
		const int nCap = FrontCapVertices(g, 0.05f), rings = k.bevel ? 4 : 2;
		const int R = (g->nVertices - 2 * nCap) / rings;
		EXPECT_EQ(g->nVertices, 2 * nCap + rings * R);
		EXPECT_EQ(R, (int)(curvePoints + fl.contours.size())) << "every flattened point and one seam a contour";
		// the back ring, contours one after the other; a bevel's rings stand out past it, so X is taken from its least
		const CVertex* ring = g->Vertices + 2 * nCap;
		double least = 1e9;
		for (int i = 0; i < R; i++) least = std::min(least, (double)ring[i].Stok.x);
		auto nearest = [&](const std::array<double, 2>& p) {
			double best = 1e9;
			for (int i = 0; i < R; i++)
				best = std::min(best, std::hypot(ring[i].Stok.x - least - p[0], ring[i].Stok.z - p[1]));
			return best;
		};
		int off = 0;
		for (int i = 0; i < R; i++) {
			double best = 1e9;
			for (const auto& p : want)
				best = std::min(best, std::hypot(ring[i].Stok.x - least - p[0], ring[i].Stok.z - p[1]));
			off += best > 2e-5;
		}
		EXPECT_EQ(off, 0) << "of " << R << " ring points";
		int missed = 0;
		for (const auto& p : want) missed += nearest(p) > 2e-5;
		EXPECT_EQ(missed, 0) << "of " << want.size() << " flattened points";
	}
}

// The walk of "D" appends its line's start, the curve's steps and the curve's end (the contour's first point
// again): 20,000 points, the glyph's capacity, at 19,998 steps. One more step refuses the glyph.
TEST(Font3DGlyph, TheGlyphsPointCapacityBoundsTheCurveSteps) {
	Manager m(SHARP);
	m.f.setParams(6, 50);
	m.f.setParams(11, 19998);
	const CObject3D* g = m.f.getChar('D');
	ASSERT_NE(g, nullptr);
	EXPECT_GT(g->nFaces, 20);
	m.f.clean();
	m.f.setParams(11, 19999);
	EXPECT_EQ(m.f.getChar('D'), nullptr);
	EXPECT_FLOAT_EQ(m.f.advance['D'], std::round(1700 / 2048.0 * 128) / 128); // the font's own, hinted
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
	// a step count whose points outgrow the glyph's capacity refuses the glyph, which keeps the font's advance;
	// the largest counts end the walk before any point is made
	for (unsigned steps : {10000u, 4000000000u}) {
		m.f.clean();
		m.f.advance[(unsigned char)'@'] = 0;
		m.f.setParams(11, steps);
		EXPECT_EQ(m.f.getChar('@'), nullptr) << steps;
		EXPECT_GT(m.f.advance[(unsigned char)'@'], 0.5f) << steps;
	}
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
	EXPECT_EQ(m.f.getChar('B'), nullptr);          // not the square the slot still holds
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

namespace {

// Signed distances of q from the lines of the edges prev -> p and p -> next, on the side (d.z, -d.x) of each
// edge's direction d.
std::array<double, 2> EdgeDistances(const CVector& prev, const CVector& p, const CVector& next, const CVector& q) {
	std::array<double, 2> out;
	const CVector* ends[2][2] = {{&prev, &p}, {&p, &next}};
	for (int e = 0; e < 2; e++) {
		const double dx = ends[e][1]->x - ends[e][0]->x, dz = ends[e][1]->z - ends[e][0]->z, l = std::hypot(dx, dz);
		out[e] = ((q.x - p.x) * dz - (q.z - p.z) * dx) / l;
	}
	return out;
}

} // namespace

// Every point of a bevel ring stands bevelWidth / 2 from both edges at its corner, however sharp: the wedge's
// tip of about 11 degrees pushes its ring point about ten times the half width, the L's inner corner the other
// way.
TEST(Font3DGlyph, BevelOfASharpTipAndAnInnerCorner) {
	Manager m(SHARP);
	m.f.setParams(6, 100);
	m.f.setParams(7, 40);
	m.f.setParams(9, 1);
	m.f.setParams(10, 800);
	for (char c : {'V', 'L'}) {
		SCOPED_TRACE(std::string(1, c));
		const CObject3D* g = m.f.getChar(c);
		ASSERT_NE(g, nullptr);
		const int nCap = FrontCapVertices(g, 0.1f), R = (g->nVertices - 2 * nCap) / 4, n = R - 1;
		ASSERT_EQ(n, c == 'V' ? 3 : 6);
		const CVertex* back = g->Vertices + 2 * nCap;
		const CVertex* bevel = back + R;
		double longest = 0;
		for (int j = 0; j < n; j++) {
			const CVector& p = back[j].Stok;
			const auto d = EdgeDistances(back[(j + n - 1) % n].Stok, p, back[(j + 1) % n].Stok, bevel[j].Stok);
			EXPECT_NEAR(d[0], 0.02, 2e-6) << j;
			EXPECT_NEAR(d[1], 0.02, 2e-6) << j;
			EXPECT_EQ(bevel[R + j].Stok.x, bevel[j].Stok.x) << "both bevel rings stand on one point";
			longest = std::max(longest, std::hypot((double)bevel[j].Stok.x - p.x, (double)bevel[j].Stok.z - p.z));
		}
		// the tip's mitre: half the width over the sine of half the tip's angle, atan(100 / 1024)
		if (c == 'V')
			EXPECT_NEAR(longest, 0.02 * std::hypot(1024.0, 100.0) / 100, 2e-5);
		else
			EXPECT_NEAR(longest, 0.02 * std::sqrt(2.0), 2e-6);
	}
}

// The bevel point at corners where the mitre written as a ratio of the edges' components is zero over zero
// (edges mirrored across Z, or straight on along Z), and at the degenerate corners of an outline that doubles
// back or repeats a point, where a mitre has no end: finite, half away from what edges there are.
TEST(Font3DGlyph, BevelPointOfMirroredAndDegenerateCorners) {
	const float h = 0.02f;
	struct Case {
		const char* what;
		CVector prev, cur, next, want;
	} cases[] = {
	    {"right angle", {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1 + h, 0, -h}},
	    {"mirrored across Z", {0.4f, 0, 0.2f}, {1, 0, 1}, {0.4f, 0, 1.8f}, {1 + 1.25f * h, 0, 1}},
	    {"straight on along Z", {2, 0, 0}, {2, 0, 1}, {2, 0, 3}, {2 + h, 0, 1}},
	    {"doubling back", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, -h}},
	    {"a repeated point before", {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1 + h, 0, 0}},
	    {"a repeated point after", {1, 0, -1}, {1, 0, 0}, {1, 0, 0}, {1 + h, 0, 0}},
	    {"one point three times", {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}},
	};
	for (const Case& c : cases) {
		const CVector p = FONT3D_BevelPoint(c.prev, c.cur, c.next, h);
		EXPECT_NEAR(p.x, c.want.x, 1e-6) << c.what;
		EXPECT_EQ(p.y, 0.0f) << c.what;
		EXPECT_NEAR(p.z, c.want.z, 1e-6) << c.what;
	}
}
