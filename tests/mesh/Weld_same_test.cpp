// Welding gives exactly what the plain window scan gave: the kept vertices, every field of every vertex and face
// in order, the settings, and the source left in the same state (its order and its scratch fields). The plain way
// is kept here as it was: the source sorted into slices by the old code, then for each vertex every earlier
// vertex of the window tried in index order until one passes. The seeded meshes crowd several candidates
// within reach of one vertex (the lowest index must win), put copies at the tolerance and one float step either
// side of it, across the cells of any grid, and mix in groups, texture coordinates, points that are not finite
// and points far out.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MeshCompare.h"
#include "MeshTestUtil.h"
#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"

using namespace meshtest;

namespace {

namespace reference {

constexpr int SLICES = 512;

int SliceOf(float k, float lo, float hi) {
	const float f = (k - lo) * 511.0f * (1.0f / (hi - lo));
	if (f != f) return SLICES / 2;
	const unsigned s = static_cast<unsigned>(meshlocal::TruncInt(f));
	return s >= static_cast<unsigned>(SLICES) ? SLICES / 2 : static_cast<int>(s);
}

float AxisOf(const CVector& p, int axis) {
	return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

int LongestAxis(const CObject3D* o) {
	CVector lo = Vec(1e7f, 1e7f, 1e7f), hi = Vec(-1e7f, -1e7f, -1e7f);
	for (int i = 0; i < o->nVertices; i++) {
		const CVector& p = o->Vertices[i].Stok;
		lo = Vec(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
		hi = Vec(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
	}
	const float ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
	if (ex >= ey && ex >= ez) return 0;
	if (ey >= ez && ey >= ex) return 1;
	return 2;
}

// Members of each slice in the order they were met, appended one by one.
std::vector<int> SliceOrder(const std::vector<int>& slice, int* counts) {
	std::vector<std::vector<int>> lists(SLICES);
	for (size_t i = 0; i < slice.size(); i++) lists[static_cast<size_t>(slice[i])].push_back(static_cast<int>(i));
	std::vector<int> order;
	for (int s = 0; s < SLICES; s++) {
		counts[s] = static_cast<int>(lists[static_cast<size_t>(s)].size());
		order.insert(order.end(), lists[static_cast<size_t>(s)].begin(), lists[static_cast<size_t>(s)].end());
	}
	return order;
}

template <class T> void Gather(T* a, const std::vector<int>& order) {
	std::vector<T> old(a, a + order.size());
	for (size_t j = 0; j < order.size(); j++) a[j] = old[static_cast<size_t>(order[j])];
}

int ReorderY(CObject3D* o) {
	if (o->nVertices < 256) return o->nVertices;
	const int axis = LongestAxis(o);
	float kmin = 1e7f, kmax = -1e7f;
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		f.work = (AxisOf(o->Vertices[f.i0].Stok, axis) + AxisOf(o->Vertices[f.i1].Stok, axis) +
		          AxisOf(o->Vertices[f.i2].Stok, axis)) *
		         0.33333334f;
		kmin = std::fmin(kmin, f.work);
		kmax = std::fmax(kmax, f.work);
	}
	if (!(kmax - kmin > SMALLF2)) return o->nVertices;
	std::vector<int> slice(static_cast<size_t>(o->nFaces));
	for (int i = 0; i < o->nFaces; i++)
		slice[static_cast<size_t>(i)] = SliceOf(o->Faces[i].work, kmin - SMALLF2, kmax + SMALLF2);
	int counts[SLICES];
	Gather(o->Faces, SliceOrder(slice, counts));
	float vmin = 1e7f, vmax = -1e7f;
	for (int i = 0; i < o->nVertices; i++) {
		vmin = std::fmin(vmin, AxisOf(o->Vertices[i].Stok, axis));
		vmax = std::fmax(vmax, AxisOf(o->Vertices[i].Stok, axis));
	}
	std::vector<int> vslice(static_cast<size_t>(o->nVertices));
	for (int i = 0; i < o->nVertices; i++)
		vslice[static_cast<size_t>(i)] = SliceOf(AxisOf(o->Vertices[i].Stok, axis), vmin - SMALLF2, vmax + SMALLF2);
	const std::vector<int> order = SliceOrder(vslice, counts);
	int w = 0;
	for (int s = 0; s < SLICES; s++) w = std::max(w, counts[s]);
	std::vector<int> renum(static_cast<size_t>(o->nVertices));
	for (int j = 0; j < o->nVertices; j++) renum[static_cast<size_t>(order[static_cast<size_t>(j)])] = j;
	Gather(o->Vertices, order);
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		f.Init(renum[static_cast<size_t>(f.i0)], renum[static_cast<size_t>(f.i1)], renum[static_cast<size_t>(f.i2)]);
	}
	o->SetFaces();
	return w;
}

float Dist2(const CVector2& a, const CVector2& b) {
	const float dx = a.x - b.x, dy = a.y - b.y;
	return dx * dx + dy * dy;
}

float Len2(const CVector& a, const CVector& b) {
	const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
	return dx * dx + dy * dy + dz * dz;
}

// rep[j]: -1 for a kept vertex, else the kept vertex it merges into.
template <class Pass> std::vector<int> Scan(CObject3D* o, bool onlyUnmerged, Pass pass) {
	const int n = o->nVertices;
	const int w = ReorderY(o);
	const int window = 2 * (w < n ? w : n);
	std::vector<int> rep(static_cast<size_t>(n), -1);
	for (int j = 0; j < n; j++) o->Vertices[j].imass = -1;
	for (int j = 0; j < n; j++) {
		CVertex& vj = o->Vertices[j];
		vj.tag = 1;
		for (int l = std::max(0, j - window); l < j; l++) {
			if (onlyUnmerged && rep[static_cast<size_t>(l)] >= 0) continue;
			if (!pass(j, l)) continue;
			const int r = o->Vertices[l].imass >= 0 ? o->Vertices[l].imass : l;
			vj.tag = 0;
			vj.imass = r;
			rep[static_cast<size_t>(j)] = r;
			break;
		}
	}
	return rep;
}

void SettingsInto(CObject3D* c, const CObject3D* o) {
	c->Coo = o->Coo;
	c->Rot = o->Rot;
	for (int i = 0; i < 6; i++) c->Planes[i] = o->Planes[i];
	c->nPlanes = o->nPlanes;
	for (int i = 0; i < 16; i++) c->EnvSettings[i] = o->EnvSettings[i];
	c->Status = o->Status;
	c->Reflection = o->Reflection;
	c->Link = o->Link;
	c->Option = o->Option;
	c->SceneIntA = o->SceneIntA;
}

// Kept vertices copied whole, faces whose corners stay apart copied whole with new corners.
CObject3D* Result(CObject3D* o, const std::vector<int>& rep, bool clearMap) {
	const int n = o->nVertices;
	std::vector<int> index(static_cast<size_t>(n), -1);
	int kept = 0;
	for (int j = 0; j < n; j++)
		if (rep[static_cast<size_t>(j)] < 0) {
			index[static_cast<size_t>(j)] = kept;
			o->Vertices[j].tag2 = kept++;
		}
	for (int j = 0; j < n; j++)
		if (rep[static_cast<size_t>(j)] >= 0)
			index[static_cast<size_t>(j)] = index[static_cast<size_t>(rep[static_cast<size_t>(j)])];
	std::vector<CVertex> vs;
	for (int j = 0; j < n; j++)
		if (rep[static_cast<size_t>(j)] < 0) vs.push_back(o->Vertices[j]);
	std::vector<CFace> fs;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		const int a = index[static_cast<size_t>(f.i0)], b = index[static_cast<size_t>(f.i1)],
		          d = index[static_cast<size_t>(f.i2)];
		if (a == b || b == d || a == d) continue;
		CFace t = f;
		t.Init(a, b, d);
		if (clearMap)
			for (auto& m : t.Map) m.x = m.y = 0.0f;
		fs.push_back(t);
	}
	CObject3D* c = new CObject3D();
	c->nVertices = static_cast<int>(vs.size());
	c->Vertices = vs.empty() ? nullptr : new CVertex[vs.size()]();
	for (size_t i = 0; i < vs.size(); i++) c->Vertices[i] = vs[i];
	c->nFaces = static_cast<int>(fs.size());
	c->Faces = fs.empty() ? nullptr : new CFace[fs.size()]();
	for (size_t i = 0; i < fs.size(); i++) c->Faces[i] = fs[i];
	c->SetFaces();
	c->CalculateNormals(-1);
	SettingsInto(c, o);
	naming(c->Name, o->Name);
	return c;
}

CObject3D* ConvertLinear(CObject3D* o, float x) {
	const float tol = x * SMALLF;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		o->Vertices[f.i0].group = o->Vertices[f.i1].group = o->Vertices[f.i2].group = static_cast<short>(f.tag & 0xffff);
	}
	const std::vector<int> rep = Scan(o, false, [&](int j, int l) {
		const CVertex& p = o->Vertices[j];
		const CVertex& q = o->Vertices[l];
		return p.group == q.group && Len2(p.Stok, q.Stok) < tol && Dist2(p.Map, q.Map) < SMALLF2 &&
		       Dist2(p.Map2, q.Map2) < SMALLF2;
	});
	return Result(o, rep, false);
}

CObject3D* ConvertLinearSimple_m(CObject3D* o, float a, float b) {
	const std::vector<int> rep = Scan(o, true, [&](int j, int l) {
		return Len2(o->Vertices[j].Stok, o->Vertices[l].Stok) < a * a &&
		       Dist2(o->Vertices[j].Map, o->Vertices[l].Map) < b * b;
	});
	return Result(o, rep, true);
}

} // namespace reference

// Every field of the meshes: their vertices and faces, then the settings a weld carries over.
void ExpectSameMesh(const CObject3D* want, const CObject3D* got) {
	ASSERT_NO_FATAL_FAILURE(meshcompare::ExpectSameVerticesAndFaces(want, got));
	ASSERT_EQ(std::string(want->Name), std::string(got->Name));
	ASSERT_TRUE(meshcompare::Same(want->Coo, got->Coo));
	ASSERT_EQ(want->Option, got->Option);
	ASSERT_EQ(want->SceneIntA, got->SceneIntA);
	ASSERT_EQ(want->Status, got->Status);
}

// A soup of faces over clusters of points. Each cluster has a centre; its copies sit at the centre, at random
// offsets within a few radii, or exactly one radius away (and one float step either side) along an axis, so that
// several earlier copies pass for most vertices and the first of them decides. radius is the weld distance the
// mesh is made for; offset moves the whole mesh (far out, float steps are coarse).
struct SoupShape {
	int faces;
	float radius;
	float spread;  // cluster centres fall in a cube of this side
	float offset;  // added to every coordinate
	float oddness; // share of copies with another group, texture coordinate or an odd position
	bool farOut = true; // some odd copies lie at 1e30, past what any grid of cells can count
};

MeshPtr ClusterSoup(const SoupShape& s, uint32_t seed) {
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(0.0f, 1.0f);
	const int clusters = std::max(4, s.faces / 2);
	std::vector<CVector> centre(static_cast<size_t>(clusters));
	for (auto& c : centre) c = Vec(s.spread * u(rng) + s.offset, s.spread * u(rng) + s.offset, s.spread * u(rng) + s.offset);
	MeshPtr m(new CObject3D());
	m->Init(3 * s.faces, s.faces);
	naming(m->Name, "soup");
	m->Option = 7;
	m->SceneIntA = 3;
	for (int f = 0; f < s.faces; f++) {
		for (int k = 0; k < 3; k++) {
			CVertex& v = m->Vertices[3 * f + k];
			const size_t c = static_cast<size_t>(rng() % static_cast<uint32_t>(clusters));
			CVector p = centre[c];
			const uint32_t kind = rng() % 6;
			float* axis = kind % 3 == 0 ? &p.x : (kind % 3 == 1 ? &p.y : &p.z);
			const float r = s.radius;
			switch (rng() % 5) {
			case 0: break; // the centre itself: a tie with every other copy at the centre
			case 1: *axis += r * (u(rng) - 0.5f) * 3.0f; break;
			case 2: *axis = kind < 3 ? *axis + r : *axis - r; break; // exactly at the radius
			case 3: *axis = std::nextafter(*axis + r, kind < 3 ? 1e30f : -1e30f); break;
			default:
				p.x += r * (u(rng) - 0.5f);
				p.y += r * (u(rng) - 0.5f);
				p.z += r * (u(rng) - 0.5f);
			}
			if (u(rng) < s.oddness * 0.1f) p.x = std::nanf("");
			if (s.farOut && u(rng) < s.oddness * 0.1f) p.y = 1e30f;
			v.Stok = p;
			v.Norm = Vec(0, 1, 0);
			v.Map.x = static_cast<float>(c) * 0.01f + (u(rng) < s.oddness ? 0.03f * u(rng) : 0.0f);
			v.Map.y = 0.5f;
			v.Map2.y = u(rng) < s.oddness ? 0.04f : 0.0f;
			v.Diffuse.Init(u(rng), 0.5f, 0.25f, 1.0f);
			v.Aux.x = static_cast<float>(3 * f + k); // names the vertex wherever it goes
			v.Weight[1] = u(rng);
			v.Index[2] = static_cast<uint16_t>(rng() % 7);
		}
		CFace& face = m->Faces[f];
		face.Init(3 * f, 3 * f + 1, 3 * f + 2);
		face.tag = u(rng) < s.oddness ? 1 : 0;
		face.nT = static_cast<short>(f % 5);
		face.Map[1].x = u(rng);
	}
	m->SetFaces();
	return m;
}

struct Tolerances {
	Tolerances() { SetNormalTolerances(); }
	~Tolerances() { SetNormalTolerances(); }
};

// (faces, radius, spread, offset, oddness): meshes below ReorderY's 256 vertices (window = whole mesh), dense
// and sparse clusters, far from the origin, with many odd copies.
const SoupShape kShapes[] = {
    {60, 0.00316f, 0.02f, 0.0f, 0.2f},   {400, 0.00316f, 0.05f, 0.0f, 0.1f}, {900, 0.00316f, 0.3f, 0.0f, 0.2f},
    {900, 0.00316f, 0.03f, 250.0f, 0.1f}, {700, 0.02f, 0.5f, -3.0f, 0.5f},   {1200, 0.00316f, 1.0f, 0.0f, 0.0f},
};

// Shapes whose points all fit a grid of cells (points that are not finite still mixed in), and one too small
// along every axis for ReorderY to sort it (its faces' keys are still written).
const SoupShape kGridShapes[] = {
    {900, 0.00316f, 0.3f, 0.0f, 0.2f, false},  {1500, 0.00316f, 0.08f, 0.0f, 0.3f, false},
    {900, 0.00316f, 0.03f, 250.0f, 0.1f, false}, {700, 0.02f, 0.5f, -3.0f, 0.5f, false},
    {400, 0.0001f, 0.0002f, 0.0f, 0.2f, false},
};

} // namespace

TEST(WeldSame, ConvertLinearAsThePlainWindowScan) {
	Tolerances t;
	// tolerance factors: the shapes' own radius (1), wider and narrower ones, none and a negative one
	const float factors[] = {1.0f, 40.0f, 0.3f, 0.0f, -1.0f};
	uint32_t seed = 11;
	for (const SoupShape& s : kShapes)
		for (float x : factors) {
			SCOPED_TRACE("faces " + std::to_string(s.faces) + ", offset " + std::to_string(s.offset) + ", factor " +
			             std::to_string(x));
			MeshPtr src = ClusterSoup(s, seed++);
			MeshPtr want(src->Duplicate2()), got(src->Duplicate2());
			MeshPtr w(reference::ConvertLinear(want.get(), x));
			MeshPtr g(got->ConvertLinear(x));
			ExpectSameMesh(w.get(), g.get());
			// the source is left reordered, with the same scratch fields
			ExpectSameMesh(want.get(), got.get());
			// the soups are made to weld at their radius, and nothing welds without a tolerance
			if (x >= 1.0f) {
				EXPECT_LT(w->nVertices, src->nVertices);
			}
			if (x <= 0.0f) {
				EXPECT_EQ(w->nVertices, src->nVertices);
			}
		}
}

// The same on meshes that the grid serves, with a morph key that must follow its vertices in the source's new
// order, and with several welds of one mesh in a row (a weld keeps working arrays from call to call).
TEST(WeldSame, ConvertLinearOnGriddedSoupsWithKeys) {
	Tolerances t;
	uint32_t seed = 51;
	for (const SoupShape& s : kGridShapes)
		for (float x : {1.0f, 40.0f, 0.3f}) {
			SCOPED_TRACE("faces " + std::to_string(s.faces) + ", spread " + std::to_string(s.spread) + ", factor " +
			             std::to_string(x));
			MeshPtr src = ClusterSoup(s, seed++);
			MeshPtr want(src->Duplicate2()), got(src->Duplicate2());
			got->nKeys = 1;
			got->Keys[0] = new CShortVertex[static_cast<size_t>(got->nVertices)]();
			for (int i = 0; i < got->nVertices; i++) got->Keys[0][i].Norm.x = got->Vertices[i].Aux.x;
			MeshPtr w(reference::ConvertLinear(want.get(), x));
			MeshPtr g(got->ConvertLinear(x));
			ExpectSameMesh(w.get(), g.get());
			ExpectSameMesh(want.get(), got.get());
			for (int i = 0; i < got->nVertices; i++)
				ASSERT_EQ(got->Keys[0][i].Norm.x, got->Vertices[i].Aux.x) << "key of vertex " << i;
			if (x >= 1.0f) {
				EXPECT_LT(w->nVertices, src->nVertices);
			}
			// a second weld of the result, and of a smaller mesh after a larger one
			MeshPtr w2(reference::ConvertLinear(w.get(), x)), g2(g->ConvertLinear(x));
			ExpectSameMesh(w2.get(), g2.get());
		}
}

TEST(WeldSame, SimpleMergeAsThePlainWindowScan) {
	Tolerances t;
	uint32_t seed = 101;
	for (const SoupShape& s : kShapes)
		for (float a : {s.radius, 3.0f * s.radius, 1e-9f}) {
			SCOPED_TRACE("faces " + std::to_string(s.faces) + ", radius " + std::to_string(a));
			MeshPtr src = ClusterSoup(s, seed++);
			MeshPtr want(src->Duplicate2()), got(src->Duplicate2());
			MeshPtr w(reference::ConvertLinearSimple_m(want.get(), a, 0.02f));
			MeshPtr g(got->ConvertLinearSimple_m(a, 0.02f));
			ExpectSameMesh(w.get(), g.get());
			ExpectSameMesh(want.get(), got.get());
		}
}

// Meshes large enough for the weld's working arrays to take mappings of their own (1 MiB and more), welded after
// released mesh arrays filled with other bytes are kept for reuse: the arrays come to the weld holding those bytes
// (and a larger mesh makes every array grow), so nothing may be read before the weld wrote it. Then a smaller mesh
// after the larger one, whose arrays still hold the larger one's records past its end.
TEST(WeldSame, LargeMeshesOverReusedStorage) {
	Tolerances t;
	for (int round = 0; round < 2; round++) {
		// released arrays of the sizes the weld asks for, each filled with a byte that is no record's
		for (size_t mib : {2, 4, 6, 8, 4, 2}) {
			const size_t bytes = mib << 20;
			void* p = AllocateMeshArray(bytes);
			std::memset(p, round ? 0xff : 0xa5, bytes);
			ReleaseMeshArray(p, bytes);
		}
		uint32_t seed = 201 + static_cast<uint32_t>(round);
		for (const SoupShape& s : {SoupShape{24000, 0.00316f, 1.0f, 0.0f, 0.2f, false},
		                           SoupShape{13000, 0.00316f, 0.6f, 0.0f, 0.1f, false}}) {
			SCOPED_TRACE("faces " + std::to_string(s.faces) + ", round " + std::to_string(round));
			MeshPtr src = ClusterSoup(s, seed++);
			MeshPtr want(src->Duplicate2()), got(src->Duplicate2());
			MeshPtr w(reference::ConvertLinear(want.get(), 1.0f));
			MeshPtr g(got->ConvertLinear(1.0f));
			ExpectSameMesh(w.get(), g.get());
			ExpectSameMesh(want.get(), got.get());
			EXPECT_LT(w->nVertices, src->nVertices);
		}
	}
}
