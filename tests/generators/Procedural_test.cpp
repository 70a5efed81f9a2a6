// The random-value table and its manager, and the metaball polygoniser: a lone ball's surface checked by admesh,
// its topology, radius, volume and normals, against scikit-image's marching cubes on the same sampled grid, and
// the cancelled, cut, buffered and over-capacity fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "../spatial/SolidScenes.h"
#include "generators/Metaballs.h"
#include "generators/RandomManager.h"
#include "generators/Vegetal.h"
#include "base/Tolerances.h"

using namespace solidscenes;

// [SECTION] Random values

TEST(RandomValues, TheGlobalTableAndItsDraws) {
	// these run first in this process: the cursor starts where the static fill left it
	hazard.cursor = 0;
	EXPECT_EQ(hazard.nValues, 1000);
	EXPECT_EQ(hazard.getRand(), 13716);
	EXPECT_EQ(hazard.getRand(), 19932);
	EXPECT_EQ(hazard.getRand(), 25452);
	EXPECT_EQ(hazard.init(1003), 0);
	EXPECT_EQ(hazard.cursor, 3);
	EXPECT_EQ(hazard.getRand(), 2741);
	hazard.init(0);
	EXPECT_EQ(hazard.getRand(100), 16); // 13716 mod 200 = 116
	EXPECT_EQ(hazard.cursor, 10);
	EXPECT_EQ(hazard.getRand(100), 4); // entry 10 is 10904
	EXPECT_EQ(hazard.cursor, 20);
	const uint32_t tail[10] = {25089, 2503, 30066, 26412, 6840, 12570, 14676, 25395, 28641, 29986};
	for (int i = 0; i < 10; i++) EXPECT_EQ(hazard.values[990 + i], tail[i]) << 990 + i;
	const uint32_t hundredths[10] = {13716, 2445, 8247, 4872, 18661, 1608, 1695, 25333, 18902, 19567};
	for (int i = 0; i < 10; i++) EXPECT_EQ(hazard.values[100 * i], hundredths[i]) << 100 * i;
	const uint32_t head[10] = {13716, 19932, 25452, 2741, 4954, 6813, 2862, 10396, 15460, 20615};
	for (int i = 0; i < 10; i++) EXPECT_EQ(hazard.values[i], head[i]) << i;
	for (int i = 0; i < 1000; i++) {
		EXPECT_GE(hazard.values[i], 0u);
		EXPECT_LE(hazard.values[i], 32767u);
	}
	EXPECT_EQ(SIZE_random_values, 4000);
	// the cursor wraps
	hazard.cursor = 999;
	EXPECT_EQ(hazard.getRand(), 29986);
	EXPECT_EQ(hazard.cursor, 0);
	hazard.cursor = 995;
	hazard.getRand(7);
	EXPECT_EQ(hazard.cursor, 5);
	// 100 ranged draws come back to their start, every result within [-a, a - 1]
	for (int start : {0, 3, 997}) {
		hazard.cursor = start;
		for (int i = 0; i < 100; i++) {
			const int r = hazard.getRand(50);
			EXPECT_GE(r, -50);
			EXPECT_LE(r, 49);
		}
		EXPECT_EQ(hazard.cursor, start);
	}
	// beyond 2a > 32767 the remainder is the value itself
	hazard.cursor = 0;
	EXPECT_EQ(hazard.getRand(20000), 13716 - 20000);
	// no range and a negative seed do not trap and keep the cursor on an entry
	hazard.cursor = 40;
	EXPECT_EQ(hazard.getRand(0), 0);
	EXPECT_EQ(hazard.cursor, 50);
	EXPECT_EQ(hazard.getRand(-3), 0);
	EXPECT_EQ(hazard.cursor, 60);
	hazard.init(-5);
	EXPECT_GE(hazard.cursor, 0);
	EXPECT_LT(hazard.cursor, 1000);
	EXPECT_EQ(hazard.cursor, 995);
	hazard.init(-2147483647 - 1);
	EXPECT_GE(hazard.cursor, 0);
	EXPECT_LT(hazard.cursor, 1000);
	hazard.cursor = 0;
}

TEST(RandomValues, OwnManagersRepeatTheTableAndForgetTheirCount) {
	CRandomManager m(7, 1500);
	EXPECT_EQ(m.nValues, 1500);
	EXPECT_EQ(m.cursor, 0);
	for (int i = 0; i < 500; i++) EXPECT_EQ(m.values[1000 + i], hazard.values[i]) << i;
	for (int i = 0; i < 1000; i++) ASSERT_EQ(m.values[i], hazard.values[i]);
	m.cursor = 1499;
	m.getRand();
	EXPECT_EQ(m.cursor, 0);
	alignas(CRandomManager) unsigned char room[sizeof(CRandomManager)];
	CRandomManager* p = new (room) CRandomManager(0, 3);
	EXPECT_EQ(p->values[2], 25452u);
	p->~CRandomManager();
	EXPECT_EQ(p->nValues, 0);
}

// [SECTION] Metaballs

namespace {

CVector V3(float x, float y, float z) {
	return CVector{x, y, z};
}

// The lone ball of the plant's tubes' scale: weight 0.95, iso-value 3.8, cell 0.23, no centring, no buffer.
CMetaballs* LoneBall() {
	CMetaballs* m = new CMetaballs();
	m->AddMetaball(V3(0, 0, 0), 0.95f);
	m->SetEquipotentielle(3.8f, 1.0f);
	m->cellSize = 0.23f;
	m->centerResult = 0;
	m->buildBuffer = 0;
	return m;
}

void End(CMetaballs* m) {
	m->Free();
	delete m;
}

std::map<std::string, double> Admesh(const CObject3D* o) {
	Welder w{1e-6, {}, {}};
	std::vector<Tri> tris;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		tris.push_back(Tri{w.Id(o->Vertices[f.i0].Stok), w.Id(o->Vertices[f.i1].Stok), w.Id(o->Vertices[f.i2].Stok)});
	}
	const std::string path = TempPath("metaball.stl");
	WriteStl(path, w, tris);
	const std::string out = Shell("admesh '" + path + "' 2>&1");
	std::remove(path.c_str());
	std::map<std::string, double> r;
	for (const char* key : {"Number of parts", "Facets reversed", "Backwards edges", "Edges fixed"}) {
		const size_t at = out.find(key);
		if (at == std::string::npos) continue;
		double v = -1;
		if (std::sscanf(out.c_str() + out.find(':', at) + 1, "%lf", &v) == 1) r[key] = v;
	}
	return r;
}

double MeshVolume(const CObject3D* o) {
	double s = 0.0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const CVector a = o->Vertices[f.i0].Stok, b = o->Vertices[f.i2].Stok, c = o->Vertices[f.i1].Stok;
		s += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
		     double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
		     double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
	}
	return s / 6.0;
}

double MeshArea(const CObject3D* o) {
	double s = 0.0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const CVector u = o->Vertices[f.i1].Stok - o->Vertices[f.i0].Stok,
		              v = o->Vertices[f.i2].Stok - o->Vertices[f.i0].Stok;
		const double x = double(u.y) * v.z - double(u.z) * v.y, y = double(u.z) * v.x - double(u.x) * v.z,
		             z = double(u.x) * v.y - double(u.y) * v.x;
		s += 0.5 * std::sqrt(x * x + y * y + z * z);
	}
	return s;
}

// Area and volume of scikit-image's marching cubes on the grid the polygoniser sampled (its range and cell), the
// field evaluated at every point of it.
bool SkimageMeasures(CMetaballs* m, double* skArea, double* skVolume) {
	const int lo[3] = {m->gridMin[0], m->gridMin[1], m->gridMin[2]},
	          hi[3] = {m->gridMax[0], m->gridMax[1], m->gridMax[2]};
	const int n[3] = {hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1};
	const std::string path = TempPath("metaball_grid.f32");
	{
		std::ofstream f(path, std::ios::binary);
		// points further than four cells from every sample keep -1, as in the polygoniser's own grid
		for (int i = lo[0]; i <= hi[0]; i++)
			for (int j = lo[1]; j <= hi[1]; j++)
				for (int k = lo[2]; k <= hi[2]; k++) {
					CVector p = V3(float(i) * m->cellSize, float(j) * m->cellSize, float(k) * m->cellSize);
					float v = m->Potentiel(p);
					f.write(reinterpret_cast<const char*>(&v), 4);
				}
	}
	const std::string cmd = "/usr/bin/python3 '" ENGINE_FIXTURES "/marching_cubes.py' '" + path + "' " +
	                        std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) + " 3.8 " +
	                        std::to_string(m->cellSize) + " 2>&1";
	const std::string out = Shell(cmd);
	std::remove(path.c_str());
	if (std::sscanf(out.c_str(), "%lf %lf", skArea, skVolume) == 2) return true;
	ADD_FAILURE() << "scikit-image run failed (python3-skimage is needed): " << out;
	return false;
}

} // namespace

TEST(Metaballs, ALoneBallGivesAClosedOutwardSphere) {
	CMetaballs* m = LoneBall();
	const int cells = m->Calculate();
	EXPECT_GT(cells, 0);
	const CObject3D& o = m->object;
	ASSERT_GT(o.nFaces, 50);
	EXPECT_STREQ(o.Name, "Metaballs");
	const auto a = Admesh(&o);
	EXPECT_EQ(a.at("Number of parts"), 1);
	EXPECT_EQ(a.at("Facets reversed"), 0);
	EXPECT_EQ(a.at("Backwards edges"), 0);
	EXPECT_EQ(a.at("Edges fixed"), 0);
	// V - E + F of the surface. The polygoniser's welding window reaches back one x slab only, so a vertex first
	// made in the cube column at (x - 1, y - 1) is made again in the column at (x, y): corners are counted by
	// position, as admesh reads them.
	Welder w{1e-6, {}, {}};
	std::set<std::pair<int, int>> edges;
	for (int i = 0; i < o.nFaces; i++) {
		const CFace& f = o.Faces[i];
		const int c[3] = {w.Id(o.Vertices[f.i0].Stok), w.Id(o.Vertices[f.i1].Stok), w.Id(o.Vertices[f.i2].Stok)};
		for (int k = 0; k < 3; k++) edges.insert({std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])});
	}
	EXPECT_EQ(int(w.points.size()) - int(edges.size()) + o.nFaces, 2);
	const double r = std::sqrt(0.95 / 3.8);
	for (int i = 0; i < o.nVertices; i++) {
		const CVector p = o.Vertices[i].Stok;
		EXPECT_NEAR(p.Norme(), r, 0.02) << i;
		// the normal points out, along the radius
		EXPECT_GT(o.Vertices[i].Norm.dot(p) / p.Norme(), 0.95f) << i;
		EXPECT_NEAR(o.Vertices[i].Norm.Norme(), 1.0f, 2e-3f);
	}
	// The vertices lie on the sphere, so the polyhedron is inscribed: at this cell its flat faces leave out some
	// 9 % of the ball. Marching cubes on the same grid cut the same corners: on a ball only two cells across, the
	// tetrahedra and the cubes agree within 4 %.
	const double volume = MeshVolume(&o), sphere = 4.0 / 3.0 * M_PI * r * r * r;
	EXPECT_LT(volume, sphere);
	EXPECT_GT(volume, 0.88 * sphere);
	double skArea = -1, skVolume = -1;
	ASSERT_TRUE(SkimageMeasures(m, &skArea, &skVolume));
	EXPECT_NEAR(volume / skVolume, 1.0, 0.04) << volume << " against " << skVolume;
	EXPECT_NEAR(MeshArea(&o) / skArea, 1.0, 0.04);
	// the faces wind outward: (P2 - P0) x (P1 - P0) along the centroid's direction
	for (int i = 0; i < o.nFaces; i++) {
		const CFace& f = o.Faces[i];
		const CVector p0 = o.Vertices[f.i0].Stok, p1 = o.Vertices[f.i1].Stok, p2 = o.Vertices[f.i2].Stok;
		EXPECT_GT(Cross(p2 - p0, p1 - p0).dot(p0 + p1 + p2), 0.0f) << i;
	}
	End(m);
}

TEST(Metaballs, AgreesWithScikitImageMarchingCubesOnTheSameGrid) {
	// two balls and a tube, sampled on the grid the polygoniser uses
	CMetaballs* m = LoneBall();
	m->AddMetaball(V3(0.45f, 0.1f, 0), 0.6f);
	m->AddMetaballTube(V3(-0.2f, 0, 0), V3(-0.2f, 0.9f, 0.1f), 0.5f, 0.3f);
	ASSERT_GT(m->Calculate(), 0);
	const double area = MeshArea(&m->object), volume = MeshVolume(&m->object);
	double skArea = -1, skVolume = -1;
	ASSERT_TRUE(SkimageMeasures(m, &skArea, &skVolume));
	EXPECT_NEAR(area / skArea, 1.0, 0.02) << area << " against " << skArea;
	EXPECT_NEAR(volume / skVolume, 1.0, 0.02) << volume << " against " << skVolume;
	End(m);
}

TEST(Metaballs, CancelledEmptyAndCutFields) {
	{
		CMetaballs* m = new CMetaballs();
		m->SetEquipotentielle(3.8f, 1.0f);
		m->cellSize = 0.23f;
		m->buildBuffer = 0;
		EXPECT_EQ(m->Calculate(), -1);
		EXPECT_EQ(m->object.nVertices, 0);
		EXPECT_EQ(m->object.nFaces, 0);
		m->AddMetaball(V3(0.1f, 0.2f, 0.3f), 0.95f);
		m->SubMetaball(V3(0.1f, 0.2f, 0.3f), 0.95f);
		EXPECT_GT(m->Calculate(), 0);
		EXPECT_EQ(m->object.nFaces, 0);
		End(m);
	}
	{
		// surface radius five cells: the evaluated block (four cells below, three above the centre's cell) cuts it
		CMetaballs* m = LoneBall();
		m->balls[0].weight = 3.8f * (5 * 0.23f) * (5 * 0.23f);
		m->Calculate();
		const CObject3D& o = m->object;
		ASSERT_GT(o.nFaces, 0);
		float mx = -1e9f, mn = 1e9f;
		for (int i = 0; i < o.nVertices; i++) {
			mx = std::max(mx, o.Vertices[i].Stok.x);
			mn = std::min(mn, o.Vertices[i].Stok.x);
			EXPECT_LT(o.Vertices[i].Stok.Norme(), 5 * 0.23f + 0.02f);
		}
		// the centre's cell starts at 0: points from -4 to +3 cells are evaluated; beyond them the -1 of the
		// unevaluated points puts the surface on the edges to the next point, short of the ball's radius
		EXPECT_LE(mx, 4.0f * 0.23f + 1e-4f);
		EXPECT_GT(mx, 3.0f * 0.23f);
		EXPECT_GE(mn, -5.0f * 0.23f - 1e-4f);
		EXPECT_LT(mx, 5 * 0.23f - 0.1f);
		End(m);
	}
}

TEST(Metaballs, BufferFormsMappingsAndCentring) {
	for (int normals = 0; normals < 2; normals++)
		for (int buffer = 0; buffer < 2; buffer++) {
			SCOPED_TRACE(testing::Message() << "normals " << normals << " buffer " << buffer);
			CMetaballs* m = LoneBall();
			m->balls[0].center = V3(1.0f, 2.0f, -0.5f);
			m->bufferNormals = uint8_t(normals);
			m->buildBuffer = uint8_t(buffer);
			m->centerResult = 1;
			m->Calculate();
			const CObject3D& o = m->object;
			ASSERT_GT(o.nVertices, 0);
			CVector mean{0, 0, 0};
			for (int i = 0; i < o.nVertices; i++) mean = mean + o.Vertices[i].Stok;
			mean = mean * (1.0f / float(o.nVertices));
			EXPECT_NEAR(mean.Norme(), 0.0f, 1e-4f);
			// the removed offset puts the vertices back on the ball's surface
			EXPECT_NEAR((o.Coo - V3(1.0f, 2.0f, -0.5f)).Norme(), 0.0f, 0.05f);
			for (int i = 0; i < o.nVertices; i++)
				EXPECT_NEAR((o.Vertices[i].Stok + o.Coo - V3(1.0f, 2.0f, -0.5f)).Norme(), 0.5f,
				            buffer ? 0.03f : 0.02f); // one root step only when the buffer is built
			for (int i = 0; i < o.nVertices; i++) {
				const CVector N = o.Vertices[i].Norm;
				const CVector2 want = normals ? CVector2{0.5f * N.x + 0.5f, 0.5f * N.y}
				                              : CVector2{0.25f * (N.x + N.z) + 0.5f, 0.5f * N.y + 0.5f};
				EXPECT_FLOAT_EQ(o.Vertices[i].Map.x, want.x);
				EXPECT_FLOAT_EQ(o.Vertices[i].Map.y, want.y);
				if (buffer) {
					EXPECT_FLOAT_EQ(m->vb.TexCoo[2 * i], want.x);
					EXPECT_FLOAT_EQ(m->vb.Vertices[3 * i + 1], o.Vertices[i].Stok.y);
					if (normals) {
						EXPECT_FLOAT_EQ(m->vb.Normals[3 * i + 2], N.z);
					}
				}
			}
			if (buffer) {
				EXPECT_EQ(m->vb.Flags, normals ? 0x88Du : 0x87u);
				EXPECT_EQ(m->vb.nVertices, o.nVertices);
				EXPECT_EQ(m->vb.nIndicesDrawn, 3 * o.nFaces);
				EXPECT_EQ(m->vb.Indices[3 * (o.nFaces - 1) + 2], o.Faces[o.nFaces - 1].i2);
			} else {
				EXPECT_EQ(m->vb.Initialised, 0);
			}
			End(m);
		}
}

TEST(Metaballs, CapacitiesBoundThePrimitivesTheGridAndTheResult) {
	{
		CMetaballs* m = LoneBall();
		for (int i = 0; i < 5000; i++) m->AddMetaball(V3(0, 0, 0), 1.0f);
		for (int i = 0; i < 5000; i++) m->SubMetaballTube(V3(0, 0, 0), V3(1, 0, 0), 1, 1);
		EXPECT_EQ(m->nBalls, 4096);
		EXPECT_EQ(m->nTubes, 4096);
		delete m;
	}
	{
		// two balls far apart on a fine grid: far beyond the budget, nothing is made
		CMetaballs* m = LoneBall();
		m->AddMetaball(V3(5000, 0, 0), 0.95f);
		m->cellSize = 0.01f;
		EXPECT_EQ(m->Calculate(), -1);
		EXPECT_EQ(m->object.nFaces, 0);
		EXPECT_EQ(m->object.nVertices, 0);
		// an iso-value of 0 leaves an empty box
		m->cellSize = 0.23f;
		m->SetEquipotentielle(0.0f, 1.0f);
		EXPECT_EQ(m->Calculate(), -1);
		End(m);
	}
}

// [SECTION] Plants

namespace {

CVegetalParams Params(int levels, float branching, float leafSize) {
	CVegetalParams p;
	p.levels = levels;
	p.lengthRatio = 0.6f;
	p.radiusRatio = 0.05f;
	p.branching = branching;
	p.leafSize = leafSize;
	p.segments = 10;
	p.spread = 40;
	p.childStart = 0.3f;
	p.random = &hazard;
	p.leafLevel = levels;
	return p;
}

// One build on its own record; clean() and delete when it goes.
struct Plant {
	CVegetal v;
	Plant(CVegetalParams* p, float size, int seed, int flag, int meta = 0, int mode = 0) {
		v.useMetaballs = meta;
		v.setMode(mode);
		v.gen(p, size, seed, flag);
	}
	~Plant() { v.clean(); }
	const CObject3D* At(int L) const { return v.objects[L]; }
};

uint64_t Hash(const CVegetal& v, int levels) {
	uint64_t h = 1469598103934665603ull;
	for (int L = 0; L <= levels; L++) {
		const CObject3D* o = v.objects[L];
		for (int i = 0; i < o->nVertices; i++) {
			const unsigned char* b = reinterpret_cast<const unsigned char*>(&o->Vertices[i].Stok);
			for (int k = 0; k < 12; k++) h = (h ^ b[k]) * 1099511628211ull;
		}
		for (int i = 0; i < o->nFaces; i++) h = (h ^ uint64_t(o->Faces[i].i0 * 31 + o->Faces[i].i2)) * 1099511628211ull;
	}
	return h;
}

} // namespace

TEST(Plants, StructureOfTheFirstAndSecondBuilds) {
	{
		// levels 0: one double-sided leaf at the middle of the trunk's span
		CVegetalParams p = Params(0, 1, 0.5f);
		Plant a(&p, 4.0f, 0, 0);
		ASSERT_EQ(a.At(0)->nVertices, 8);
		EXPECT_EQ(a.At(0)->nFaces, 4);
		CVector c{0, 0, 0};
		for (int i = 0; i < 8; i++) c = c + a.At(0)->Vertices[i].Stok;
		c = c * 0.125f;
		EXPECT_NEAR(c.x, 0.0f, 1e-3f);
		EXPECT_NEAR(c.y, -2.0f, 5e-3f); // the direction's one-step normalisation
		EXPECT_NEAR(c.z, 0.0f, 1e-3f);
		EXPECT_NE(a.v.buffers[0], nullptr);
	}
	{
		// no leaf size: the last level has no face and no buffer
		CVegetalParams p = Params(2, 1, 0.0f);
		Plant a(&p, 4.0f, 3, 0);
		EXPECT_GT(a.At(0)->nFaces, 0);
		EXPECT_EQ(a.At(2)->nFaces, 0);
		EXPECT_EQ(a.v.buffers[2], nullptr);
	}
	{
		// branching below 0.2: one tube per branch level, and the last branch level's only child is skipped
		CVegetalParams p = Params(3, 0.1f, 0.5f);
		Plant a(&p, 4.0f, 6, 0);
		const int n0 = std::max(3, 10 / 2), n1 = std::max(3, 9 / 2), n2 = std::max(3, 8 / 2);
		EXPECT_EQ(a.At(0)->nFaces, 6 * n0); // the flared trunk
		EXPECT_EQ(a.At(1)->nFaces, 2 * n1);
		EXPECT_EQ(a.At(2)->nFaces, 2 * n2);
		EXPECT_EQ(a.At(3)->nFaces, 4); // the tip leaf only
	}
	{
		// levels 1 in the second build: no trunk, only the leaves of level 1
		CVegetalParams p = Params(1, 1.5f, 0.5f);
		Plant a(&p, 4.0f, 0, 1);
		EXPECT_EQ(a.At(0)->nFaces, 0);
		// n = 3: children 1 to 5 minus none (i mod 6), plus the tip: four leaves
		EXPECT_EQ(a.At(1)->nFaces, 4 * 4);
		// the first build: i = 1, 2, 3 (i mod 4) and the tip
		Plant b(&p, 4.0f, 0, 0);
		EXPECT_GT(b.At(0)->nFaces, 0);
		EXPECT_EQ(b.At(1)->nFaces, 4 * 4);
	}
}

TEST(Plants, MetaballAndTubeBuildsPlaceTheSameLeaves) {
	CVegetalParams p = Params(2, 0.6f, 0.4f);
	Plant tubes(&p, 3.0f, 9, 0, 0);
	Plant meta(&p, 3.0f, 9, 0, 1);
	const CObject3D* a = tubes.At(2);
	const CObject3D* b = meta.At(2);
	ASSERT_GT(a->nVertices, 0);
	ASSERT_EQ(a->nVertices, b->nVertices);
	for (int i = 0; i < a->nVertices; i++) ASSERT_EQ(a->Vertices[i].Stok.x, b->Vertices[i].Stok.x) << i;
	// the metaball trunk keeps only the faces above the ground
	const CObject3D* t = meta.At(0);
	ASSERT_GT(t->nFaces, 0);
	for (int i = 0; i < t->nFaces; i++) {
		const CFace& f = t->Faces[i];
		EXPECT_TRUE(t->Vertices[f.i0].Stok.y < -SMALLF2 || t->Vertices[f.i1].Stok.y < -SMALLF2 ||
		            t->Vertices[f.i2].Stok.y < -SMALLF2);
	}
}

namespace {

// The leaves a build must place, grown here in double precision from the table itself: the draws of each branch
// (one plain draw for where a child starts along its parent, three ranged draws for its turn, three smaller ones for
// the tip), each child's subtree before the next child's draws. Every leaf is the centre and normal of a square.
struct LeafModel {
	const CVegetalParams& p;
	int skipEvery; // a last-level child i is skipped when i % skipEvery is 0: 4 in the first build, 6 in the second
	int cursor;
	struct Leaf {
		double c[3], d[3];
	};
	std::vector<Leaf> leaves;

	uint32_t Plain() {
		const uint32_t v = hazard.values[cursor];
		cursor = (cursor + 1) % hazard.nValues;
		return v;
	}
	int Ranged(int a) {
		const uint32_t v = hazard.values[cursor];
		cursor = (cursor + 10) % hazard.nValues;
		return a <= 0 ? 0 : int(v % (2u * uint32_t(a))) - a;
	}
	// Turns a row vector about x, then y, then z, each clockwise seen from the positive axis (degrees).
	static void Turn(double v[3], double ax, double ay, double az) {
		const double k = M_PI / 180.0;
		auto about = [&](int i, int j, double deg) {
			const double c = std::cos(-deg * k), s = std::sin(-deg * k), a = v[i], b = v[j];
			v[i] = a * c - b * s;
			v[j] = a * s + b * c;
		};
		about(1, 2, ax); // about x: y, z
		about(2, 0, ay); // about y: z, x
		about(0, 1, az); // about z: x, y
	}
	// The builders' unit vector: the reciprocal square root's bit estimate refined by one Newton step, up to 0.2 %
	// short of unit length, which moves a leaf by millimetres.
	static double ReciprocalLength(double n2) {
		const float f = float(n2);
		uint32_t bits;
		std::memcpy(&bits, &f, 4);
		bits = 0x5f3759dfu - (bits >> 1);
		float y;
		std::memcpy(&y, &bits, 4);
		return double(y) * (1.5 - 0.5 * n2 * double(y) * double(y));
	}
	void Grow(int L, const double P[3], const double D[3], double len) {
		const double n = ReciprocalLength(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
		const double Dn[3] = {D[0] * n, D[1] * n, D[2] * n};
		if (L == p.levels) {
			Leaf f;
			for (int k = 0; k < 3; k++) f.c[k] = P[k] + Dn[k] * len / 2, f.d[k] = Dn[k];
			leaves.push_back(f);
			return;
		}
		const int children = int(std::trunc(p.branching * (L == p.levels - 1 ? 2.0 : 5.0)));
		for (int i = 0; i <= children; i++) {
			const double t = double(Plain() % 100) * 0.01;
			const double along = ((1 - t) * p.childStart + t) * len;
			const double Pc[3] = {P[0] + Dn[0] * along, P[1] + Dn[1] * along, P[2] + Dn[2] * along};
			const int ax = Ranged(p.spread), ay = Ranged(p.spread), az = Ranged(p.spread);
			double dir[3] = {Dn[0], Dn[1], Dn[2]};
			Turn(dir, ax, ay, az);
			if (L < p.levels - 1 || (p.leafSize > 0 && i % skipEvery != 0)) Grow(L + 1, Pc, dir, p.lengthRatio * len);
		}
		const double E[3] = {P[0] + Dn[0] * len, P[1] + Dn[1] * len, P[2] + Dn[2] * len};
		const int ax = Ranged(p.spread / 5), ay = Ranged(p.spread / 5), az = Ranged(p.spread / 5);
		double dir[3] = {Dn[0], Dn[1], Dn[2]};
		Turn(dir, ax, ay, az);
		if (L == p.levels - 1 && p.leafSize > 0) Grow(L + 1, E, dir, p.lengthRatio * len);
	}
};

} // namespace

// The children's placement along their parents, which the three builders share: every leaf of the last level where
// the grown model puts it (centre, plane across its direction, corners at the square's half-diagonal).
TEST(Plants, ChildrenStartAlongTheirParentAndTurnByTheirDraws) {
	struct Case {
		const char* name;
		int flag, levels;
		float branching, childStart;
		int seed;
		size_t leaves;
	} cases[] = {
	    {"first build, one level", 0, 1, 1.5f, 0.3f, 0, 4},   // children 1 to 3 and the tip
	    {"second build, one level", 1, 1, 2.6f, 0.6f, 7, 6},  // children 1 to 5 and the tip
	    {"first build, three levels", 0, 3, 0.5f, 0.45f, 21, 18}, // 3 x 3 last-level branches of two leaves
	    {"second build, two levels", 1, 2, 0.7f, 0.2f, 998, 8},   // the cursor wraps past the table's end
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		CVegetalParams p = Params(c.levels, c.branching, 0.25f);
		p.childStart = c.childStart;
		const float size = 4.0f;
		LeafModel model{p, c.flag == 1 ? 6 : 4, c.seed % hazard.nValues, {}};
		const double P0[3] = {0, 0, 0}, D0[3] = {SMALLF, -1, 0};
		model.Grow(0, P0, D0, size);
		ASSERT_EQ(model.leaves.size(), c.leaves);
		Plant a(&p, size, c.seed, c.flag);
		const CObject3D* o = a.At(c.levels);
		ASSERT_EQ(o->nVertices, int(8 * c.leaves));
		const double corner = std::sqrt(2.0) * p.leafSize;
		for (size_t k = 0; k < c.leaves; k++) {
			const LeafModel::Leaf& f = model.leaves[k];
			for (int side = 0; side < 2; side++) {
				double centre[3] = {0, 0, 0};
				for (int v = 0; v < 4; v++) {
					const CVector& s = o->Vertices[8 * k + 4 * side + v].Stok;
					const double q[3] = {s.x, s.y, s.z};
					double across = 0, reach = 0;
					for (int j = 0; j < 3; j++) {
						centre[j] += q[j] / 4;
						across += (q[j] - f.c[j]) * f.d[j];
						reach += (q[j] - f.c[j]) * (q[j] - f.c[j]);
					}
					EXPECT_NEAR(across, 0.0, 1e-3) << "leaf " << k << " corner " << v << ": off its plane";
					EXPECT_NEAR(std::sqrt(reach), corner, 1e-3) << "leaf " << k << " corner " << v;
				}
				for (int j = 0; j < 3; j++) EXPECT_NEAR(centre[j], f.c[j], 1e-3) << "leaf " << k << " axis " << j;
			}
		}
	}
}

TEST(Plants, SwayWeightsRunFromTheFootToTheTop) {
	CVegetalParams p = Params(2, 0.6f, 0.4f);
	Plant a(&p, 3.0f, 0, 0, 0, 1);
	float ymin = 1e9f, ymax = -1e9f;
	const CVertex *top = nullptr, *foot = nullptr;
	for (int L = 0; L <= 2; L++)
		for (int i = 0; i < a.At(L)->nVertices; i++) {
			const CVertex& v = a.At(L)->Vertices[i];
			if (v.Stok.y < ymin) ymin = v.Stok.y, top = &v;
			if (v.Stok.y > ymax) ymax = v.Stok.y, foot = &v;
		}
	ASSERT_TRUE(top && foot);
	EXPECT_FLOAT_EQ(foot->Weight[0], 1.0f - SMALLF);
	EXPECT_NEAR(foot->Weight[1], SMALLF, 1e-7f);
	EXPECT_FLOAT_EQ(top->Weight[0], SMALLF);
}

TEST(Plants, TheFirstBuildIsTheSameEveryTime) {
	CVegetalParams p = Params(3, 0.8f, 0.3f);
	uint64_t first = 0;
	for (int run = 0; run < 2; run++) {
		hazard.getRand(); // whatever was drawn before
		Plant a(&p, 5.0f, 12, 0);
		const uint64_t h = Hash(a.v, 3);
		if (run == 0) first = h;
		EXPECT_EQ(h, first);
	}
}

// The thread's bounds, lowered for a fuzzer's cheap plants: every level and the children tried stay within them, the
// bounds are met, a plant within them comes out as it does under the defaults, and a value past the builder's own
// bounds is taken as those.
TEST(Plants, LoweredLimitsBoundEveryBuildTheSameWay) {
	struct Restore {
		~Restore() { VegetalLimits() = CVegetalLimits{}; }
	} restore;
	CVegetalParams small = Params(3, 0.8f, 0.3f);
	const uint64_t whole = [&] {
		Plant a(&small, 5.0f, 12, 0);
		return Hash(a.v, 3);
	}();
	CVegetalParams bushy = Params(5, 3.0f, 0.3f);
	CVegetalParams endless = Params(9, 1e4f, 0.0f); // nothing fills: only the try bound stops it
	endless.segments = 0x7fffffff;
	CVegetalParams wide = Params(2, 0.5f, 0.2f); // a trunk of 4 * 1,001 vertices, past a level of 512
	wide.segments = 2000;
	struct Case {
		const char* name;
		CVegetalParams* p;
		int flag;
		bool levelFills, triesRunOut;
	} cases[] = {
	    {"bushy, first build", &bushy, 0, true, false},
	    {"bushy, second build", &bushy, 1, true, false},
	    {"endless", &endless, 1, false, true},
	    {"trunk past the level", &wide, 0, false, false},
	};
	const CVegetalLimits lowered{512, 2048};
	VegetalLimits() = lowered;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		Plant a(c.p, 5.0f, 1, c.flag);
		EXPECT_EQ(a.v.capacity, lowered.levelCapacity);
		EXPECT_EQ(a.v.tryLimit, lowered.childTries);
		int fullest = 0;
		for (int L = 0; L < VEGETAL_LEVELS; L++) {
			const CObject3D* o = a.At(L);
			if (!o) continue;
			EXPECT_LE(o->nVertices, lowered.levelCapacity);
			EXPECT_LE(o->nFaces, lowered.levelCapacity);
			fullest = std::max(fullest, o->nVertices);
		}
		// a leaf cluster is the largest append of these records: 24 vertices
		if (c.levelFills) {
			EXPECT_GT(fullest, lowered.levelCapacity - 24);
		}
		EXPECT_LE(a.v.childTries, lowered.childTries + VEGETAL_LEVELS); // each loop on the stack counts once more
		if (c.triesRunOut) {
			EXPECT_GT(a.v.childTries, lowered.childTries);
		}
		if (c.p == &wide) {
			EXPECT_EQ(a.At(0)->nFaces, 0); // refused whole, as a trunk past 50,000 is
		}
	}
	{
		Plant a(&small, 5.0f, 12, 0);
		EXPECT_EQ(Hash(a.v, 3), whole);
	}
	struct Taken {
		CVegetalLimits asked;
		int capacity, tries;
	} taken[] = {
	    {{1 << 30, 1 << 30}, VEGETAL_ACCUMULATOR, VEGETAL_MAX_CHILD_TRIES},
	    {{0, -5}, 1, 0},
	    {{}, VEGETAL_ACCUMULATOR, VEGETAL_MAX_CHILD_TRIES},
	};
	for (const Taken& t : taken) {
		VegetalLimits() = t.asked;
		CVegetalParams bare = Params(0, 0.0f, 0.0f);
		Plant a(&bare, 5.0f, 1, 0);
		EXPECT_EQ(a.v.capacity, t.capacity);
		EXPECT_EQ(a.v.tryLimit, t.tries);
	}
	Plant a(&small, 5.0f, 12, 0);
	EXPECT_EQ(Hash(a.v, 3), whole);
}

TEST(Plants, ClonesShareAndNeverFreeWhatTheyShare) {
	CVegetalParams a = Params(2, 0.6f, 0.4f), b = a;
	CVegetal v;
	EXPECT_EQ(v.isClone(&a, 3.0f, &b, 3.0f), 1);
	b.wave = 3;
	b.reserved[2] = 9;
	CRandomManager other(0, 10);
	b.random = &other;
	EXPECT_EQ(v.isClone(&a, 3.0f, &b, 3.0f), 1); // not compared
	EXPECT_EQ(v.isClone(&a, 3.0f, &b, 3.5f), 0);
	struct Field {
		const char* name;
		void (*change)(CVegetalParams&);
	} fields[] = {
	    {"levels", [](CVegetalParams& q) { q.levels++; }},
	    {"spread", [](CVegetalParams& q) { q.spread++; }},
	    {"extra", [](CVegetalParams& q) { q.extra += 1; }},
	    {"branching", [](CVegetalParams& q) { q.branching += 1; }},
	    {"segments", [](CVegetalParams& q) { q.segments++; }},
	    {"childStart", [](CVegetalParams& q) { q.childStart += 1; }},
	    {"lengthRatio", [](CVegetalParams& q) { q.lengthRatio += 1; }},
	    {"leafSize", [](CVegetalParams& q) { q.leafSize += 1; }},
	    {"radiusRatio", [](CVegetalParams& q) { q.radiusRatio += 1; }},
	    {"leafLevel", [](CVegetalParams& q) { q.leafLevel++; }},
	};
	for (const Field& f : fields) {
		CVegetalParams c = a;
		f.change(c);
		EXPECT_EQ(v.isClone(&a, 3.0f, &c, 3.0f), 0) << f.name;
	}
	CVegetal* src = new CVegetal();
	src->setTex(1, 2, 3, 4, 5);
	src->gen(&a, 3.0f, 0, 0);
	const int faces = src->objects[0]->nFaces;
	CVegetal* c = new CVegetal();
	c->clone(&b, src);
	EXPECT_EQ(c->cloned, 1);
	EXPECT_EQ(c->objects[1], src->objects[1]);
	EXPECT_EQ(c->buffers[0], src->buffers[0]);
	EXPECT_EQ(c->textures[4], 5);
	EXPECT_TRUE(c->allMax.x == src->allMax.x && c->leafMin.y == src->leafMin.y);
	c->freeUnusefullStuffs();
	EXPECT_EQ(c->objects[0], nullptr);
	ASSERT_NE(src->objects[0], nullptr);
	EXPECT_EQ(src->objects[0]->nFaces, faces);
	c->clean();
	EXPECT_EQ(c->cloned, 0);
	ASSERT_NE(src->buffers[0], nullptr);
	EXPECT_EQ(src->buffers[0]->nIndices, 3 * faces);
	delete c;
	// the source frees its own: meshes first, then buffers (LeakSanitizer checks the rest)
	src->spare = new CObject3D();
	src->freeUnusefullStuffs();
	EXPECT_EQ(src->objects[0], nullptr);
	EXPECT_EQ(src->spare, nullptr);
	src->clean();
	EXPECT_EQ(src->buffers[0], nullptr);
	delete src;
}

TEST(Plants, HostileRecordsFinishBounded) {
	struct Case {
		const char* name;
		CVegetalParams p;
		float size;
	} cases[] = {
	    {"ten levels", Params(10, 0.3f, 0.2f), 5.0f},
	    {"spread 0",
	     [] {
		     auto p = Params(3, 0.5f, 0.2f);
		     p.spread = 0;
		     return p;
	     }(),
	     5.0f},
	    {"spread 4",
	     [] {
		     auto p = Params(3, 0.5f, 0.2f);
		     p.spread = 4;
		     return p;
	     }(),
	     5.0f},
	    {"branching 1000", Params(2, 1000.0f, 0.2f), 5.0f},
	    {"size 1e6", Params(3, 0.5f, 0.2f), 1e6f},
	    {"segments 2^31 - 1",
	     [] {
		     auto p = Params(2, 0.5f, 0.2f);
		     p.segments = 0x7fffffff;
		     return p;
	     }(),
	     5.0f},
	};
	// The second build has no body at its last branch level, so nothing there ever fills: without a bound on the
	// children tried, this record (the shape of a fuzzed scene file) would try 50,001 at each of them.
	CVegetalParams endless = Params(9, 1e4f, 0.0f);
	endless.segments = 0x7fffffff;
	for (int flag : {0, 1}) {
		SCOPED_TRACE(flag);
		Plant a(&endless, 5.0f, 1, flag);
		EXPECT_LE(a.v.totalFaces, VEGETAL_LEVELS * VEGETAL_ACCUMULATOR);
		EXPECT_LE(a.v.childTries, VEGETAL_MAX_CHILD_TRIES + VEGETAL_LEVELS); // each loop on the stack counts once more
		// the first build's trunk would take 2^30 segments and is refused; the second's has three
		if (flag == 0)
			EXPECT_EQ(a.v.totalFaces, 0);
		else
			EXPECT_GT(a.v.objects[1]->nFaces, 0);
	}
	for (Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The metaball builds of the bushy records feed up to 4,096 tubes to the field, each sampled point summing
		// them all: bounded, but minutes under the sanitizers. The spread cases run both builders.
		const bool both = std::string(c.name).rfind("spread", 0) == 0;
		for (int meta = 0; meta < (both ? 2 : 1); meta++) {
			Plant a(&c.p, c.size, 1, 0, meta);
			EXPECT_LE(a.v.totalFaces, VEGETAL_LEVELS * VEGETAL_ACCUMULATOR + METABALLS_MAX_TRIANGLES);
			for (int L = 0; L < VEGETAL_LEVELS; L++)
				if (a.v.objects[L]) {
					EXPECT_LE(a.v.objects[L]->nFaces, METABALLS_MAX_TRIANGLES);
				}
		}
	}
}
