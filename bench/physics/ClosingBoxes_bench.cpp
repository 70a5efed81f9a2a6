// The closing-box pair tests (box/box, box/cube, box/sphere, cylinder/box; mode 0 only tests, mode 1 also appends
// the contacts) against ODE's dCollide on the same 512 random placements (box-box, box-sphere, cylinder-box; up to
// 16 contacts), and one walk of two 64-leaf box trees against ODE colliding two hash spaces of the same 64 boxes.
// Items are pair tests, or walks.
#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "physics/POB.h"
#include "physics/Physic.h"

namespace {

// Times the engine's box pair tests and a box tree walk next to ODE on the same geometry. Scene
// holds random pairs and Trees two overlapping lattices, each kept both as engine bodies in a
// world and as ODE geoms with matching sizes and placements. Bodies get their shape first, then
// their matrices, and are then added to the world in index order, because the tests address them
// by index. Both fixtures hold an Ode member that must outlive every geom.
constexpr int PAIRS = 512; // bodies 2i and 2i + 1

enum Pair { BOX_BOX, BOX_CUBE, BOX_SPHERE, CYLINDER_BOX };

struct Ode {
	Ode() { dInitODE2(0); }
	~Ode() { dCloseODE(); }
};

// The body's rotation matrix (row vectors) as ODE's (column vectors, rows of four).
void SetPlacement(dGeomID g, const CPhysicObject& b) {
	const CMatrix& M = b.Matrices[PHYSIC_ROTATION];
	dMatrix3 R;
	for (int i = 0; i < 3; i++) {
		// The indices are swapped to transpose: R[1] takes M.m[4] and R[4] takes M.m[1]. The
		// fourth element of each row is padding.
		for (int j = 0; j < 3; j++) R[4 * i + j] = M.m[4 * j + i];
		R[4 * i + 3] = 0;
	}
	dGeomSetRotation(g, R);
	dGeomSetPosition(g, b.Pos.x, b.Pos.y, b.Pos.z);
}

void Orient(CPhysicObject& b, std::mt19937& rng) {
	std::uniform_real_distribution<float> unit(-1, 1);
	b.Q.Init(unit(rng), unit(rng), unit(rng), unit(rng));
	b.Q.Normalise();
	CMatrix M;
	M.Id();
	M.OrientationQuaternion(b.Q);
	// Stored before the translation is applied, so this matrix is rotation alone, while the world
	// matrix below also carries the position.
	b.Matrices[PHYSIC_ROTATION] = M;
	M.Translation(b.Pos);
	b.Matrices[PHYSIC_WORLD] = M;
}

struct Scene {
	// First member, so ODE is started before any geom is created and closed after the destructor
	// body has destroyed them.
	Ode ode;
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	std::vector<std::unique_ptr<CPhysicObject>> bodies;
	std::vector<CPOB> boxes; // body 2i's box (and body 2i + 1's for box/box)
	std::vector<dGeomID> geoms;

	explicit Scene(Pair kind) {
		std::mt19937 rng(31);
		std::uniform_real_distribution<float> pos(-1.5f, 1.5f), half(0.2f, 1.0f);
		// Sized once up front, so pointers to the elements stay valid. Entries of bodies that are
		// not boxes stay unused.
		boxes.resize(2 * PAIRS);
		for (int i = 0; i < 2 * PAIRS; i++) {
			bodies.push_back(std::make_unique<CPhysicObject>());
			CPhysicObject& b = *bodies.back();
			b.Pos.Init(pos(rng), pos(rng), pos(rng));
			const bool second = i % 2 == 1;
			// All three are drawn even for a sphere, which needs one. Every body thus uses up the
			// same amount of random numbers, and each kind of pair gets the same positions and
			// turns.
			const float hx = half(rng), hy = half(rng), hz = half(rng);
			dGeomID g;
			if (second && kind == BOX_SPHERE) {
				b.IsASphere();
				b.InitRadius(hx);
				g = dCreateSphere(nullptr, hx);
			} else if (second && kind == BOX_CUBE) {
				b.IsACube();
				CVector x, y, z;
				x.Init(1, 0, 0);
				y.Init(0, 1, 0);
				z.Init(0, 0, 1);
				b.InitCube_x(hx, x);
				b.InitCube_y(hy, y);
				b.InitCube_z(hz, z);
				g = dCreateBox(nullptr, 2 * hx, 2 * hy, 2 * hz);
			} else if (!second && kind == CYLINDER_BOX) {
				CVector z;
				z.Init(0, 0, 1);
				b.IsACylinder();
				// Radius hx and full length 4 * hz along z, matching ODE, whose cylinders lie
				// along their local z axis.
				b.InitCylinder(hx, 4 * hz, z);
				g = dCreateCylinder(nullptr, hx, 4 * hz);
			} else {
				b.IsAPob();
				// InitCube takes full sides, as dCreateBox does, while the InitCube_x family above
				// takes half extents: for hx = 0.5 this passes 1.0 and that one 0.5.
				boxes[static_cast<size_t>(i)].InitCube(2 * hx, 2 * hy, 2 * hz);
				g = dCreateBox(nullptr, 2 * hx, 2 * hy, 2 * hz);
			}
			Orient(b, rng); // after the kind, whose setter resets the rotation
			SetPlacement(g, b);
			geoms.push_back(g);
			world->NewObject(&b);
		}
	}
	~Scene() {
		for (dGeomID g : geoms) dGeomDestroy(g);
	}
	int Test(Pair kind, int i, int mode) {
		CPOB* a = &boxes[static_cast<size_t>(2 * i)];
		CPOB* b = &boxes[static_cast<size_t>(2 * i + 1)];
		switch (kind) {
			case BOX_BOX:
				return world->IsPobClosing1CollidingPobClosing2(2 * i, 2 * i + 1, a, b, mode, 0);
			case BOX_CUBE:
				return world->IsPobClosing1CollidingCube2(2 * i, 2 * i + 1, a, mode, 0);
			case BOX_SPHERE:
				return world->IsPobClosing1CollidingSphere2(2 * i, 2 * i + 1, a, mode, 0);
			default:
				// Here the box belongs to the second body, so b is passed instead of a.
				return world->IsCylinder1CollidingPobClosing2(2 * i, 2 * i + 1, b, mode, 0);
		}
	}
};

void BM_Engine(benchmark::State& state) {
	const Pair kind = static_cast<Pair>(state.range(0));
	const int mode = static_cast<int>(state.range(1));
	Scene scene(kind);
	int touching = 0;
	for (auto _ : state) {
		// Restarted on each pass, so the counter reports the share of the last pass, which sees
		// the same placements as the others.
		touching = 0;
		for (int i = 0; i < PAIRS; i++) touching += scene.Test(kind, i, mode);
		scene.world->contacts[0].Free();
		benchmark::DoNotOptimize(touching);
	}
	state.counters["touching"] = touching / static_cast<double>(PAIRS);
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

void BM_OdeCollide(benchmark::State& state) {
	const Pair kind = static_cast<Pair>(state.range(0));
	Scene scene(kind);
	dContactGeom contacts[16];
	int touching = 0;
	for (auto _ : state) {
		touching = 0;
		for (int i = 0; i < PAIRS; i++)
			touching += dCollide(scene.geoms[static_cast<size_t>(2 * i)], scene.geoms[static_cast<size_t>(2 * i + 1)],
			                     16, contacts, sizeof(dContactGeom)) > 0;
		benchmark::DoNotOptimize(touching);
	}
	state.counters["touching"] = touching / static_cast<double>(PAIRS);
	state.SetItemsProcessed(state.iterations() * PAIRS);
}

// [SECTION] Tree against tree: 64 boxes of half extent 0.3 on a 4 x 4 x 4 lattice of spacing 1, under a complete
// tree of bounding boxes; the second tree the same, shifted by (0.5, 0.45, 0.4) and turned slightly.

CPOB* Build(const std::vector<CVector>& centres, int from, int to) {
	// The bounds start from the first centre, so the range must not be empty.
	CVector lo = centres[static_cast<size_t>(from)], hi = lo;
	for (int i = from; i < to; i++) {
		const CVector& c = centres[static_cast<size_t>(i)];
		lo.Init(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
		hi.Init(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
	}
	CPOB* n = new CPOB();
	// The bounds cover centres only; 0.6 adds a half extent of 0.3 on both sides. The root spans
	// centres 0 to 3, so its side is 3.6 around 1.5, and a leaf is a cube of 0.6.
	n->InitCube(hi.x - lo.x + 0.6f, hi.y - lo.y + 0.6f, hi.z - lo.z + 0.6f);
	n->centre = (lo + hi) * 0.5f;
	if (to - from > 1) {
		n->nodeKind = POB_TREE;
		// Halving the index range halves the lattice, because i varies slowest in the list: the
		// first two levels split along i, the next two along j, the last two along k. That gives
		// 64 leaves six levels down.
		n->child1 = Build(centres, from, (from + to) / 2);
		n->child2 = Build(centres, (from + to) / 2, to);
	}
	return n;
}

struct Trees {
	Ode ode;
	std::unique_ptr<CPhysic> world = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	dSpaceID spaces[2];
	Trees() {
		std::vector<CVector> c;
		for (int i = 0; i < 4; i++)
			for (int j = 0; j < 4; j++)
				for (int k = 0; k < 4; k++) {
					CVector v;
					v.Init(static_cast<float>(i), static_cast<float>(j), static_cast<float>(k));
					c.push_back(v);
				}
		a.IsAPob();
		b.IsAPob();
		a.Pob = Build(c, 0, 64);
		b.Pob = Build(c, 0, 64);
		CQuaternion q;
		q.Init(1, 0.05f, 0.03f, 0.02f);
		q.Normalise();
		CMatrix M;
		M.Id();
		a.Matrices[PHYSIC_ROTATION] = M;
		a.Matrices[PHYSIC_WORLD] = M;
		b.Pos.Init(0.5f, 0.45f, 0.4f);
		M.OrientationQuaternion(q);
		b.Matrices[PHYSIC_ROTATION] = M;
		M.Translation(b.Pos);
		b.Matrices[PHYSIC_WORLD] = M;
		world->NewObject(&a);
		world->NewObject(&b);
		for (int s = 0; s < 2; s++) {
			spaces[s] = dHashSpaceCreate(nullptr);
			const CPhysicObject& owner = s ? b : a;
			for (const CVector& v : c) {
				dGeomID g = dCreateBox(spaces[s], 0.6f, 0.6f, 0.6f);
				const CVector w = TransformPoint(v, owner.Matrices[PHYSIC_WORLD]);
				SetPlacement(g, owner);
				// Must follow SetPlacement, which also moves the geom to the owner's origin. Each
				// box has its own centre, carried into the world by the owner's matrix.
				dGeomSetPosition(g, w.x, w.y, w.z);
			}
		}
	}
	~Trees() {
		// Destroying an ODE space also destroys the geoms in it, so they are not tracked
		// separately.
		dSpaceDestroy(spaces[0]);
		dSpaceDestroy(spaces[1]);
	}
};

void BM_EngineTreeWalk(benchmark::State& state) {
	Trees t;
	for (auto _ : state) {
		benchmark::DoNotOptimize(t.world->IsPob1CollidingPob2(0, 1, t.a.Pob, t.b.Pob, 1, 0, 0));
		// Read before Free empties the list.
		state.counters["contacts"] = t.world->contacts[0].nb;
		t.world->contacts[0].Free();
	}
	state.SetItemsProcessed(state.iterations());
}

// Called by ODE for each pair of geoms that may touch; data is the caller's running total, to
// which up to 16 contacts per pair are added.
void Near(void* data, dGeomID g1, dGeomID g2) {
	dContactGeom contacts[16];
	*static_cast<int*>(data) += dCollide(g1, g2, 16, contacts, sizeof(dContactGeom));
}

void BM_OdeSpaceCollide2(benchmark::State& state) {
	Trees t;
	int found = 0;
	for (auto _ : state) {
		found = 0;
		// A space is itself a geom in ODE, so the casts are valid. The call tests boxes of one
		// space against the other's, not within a space, as the tree walk does.
		dSpaceCollide2(reinterpret_cast<dGeomID>(t.spaces[0]), reinterpret_cast<dGeomID>(t.spaces[1]), &found, Near);
		benchmark::DoNotOptimize(found);
	}
	state.counters["contacts"] = found;
	state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_Engine)->ArgsProduct({{BOX_BOX, BOX_CUBE, BOX_SPHERE, CYLINDER_BOX}, {0, 1}});
BENCHMARK(BM_OdeCollide)->Arg(BOX_BOX)->Arg(BOX_CUBE)->Arg(BOX_SPHERE)->Arg(CYLINDER_BOX);
BENCHMARK(BM_EngineTreeWalk);
BENCHMARK(BM_OdeSpaceCollide2);
