// The sphere grid of mesh bodies: it narrows the faces of a mesh pair, the edges of a mesh body against a
// collision mesh and the faces a particle is tested against, without losing a contact; the step keeps its
// world centres and the face boxes with the body.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "mesh/Object3D.h"
#include "mesh/SpherePartition.h"
#include "physics/POB.h"
#include "physics/Particle.h"
#include "physics/Physic.h"
#include "physics/PhysicGrid.h"
#include "TestVec.h"

namespace {

// A closed ball mesh about its own origin, prepared for the face tests.
CObject3D* BallMesh(float R, int n) {
	CObject3D* m = new CObject3D();
	m->Sphere(R, n);
	m->SetFaces();
	m->CalculateNormals(-1);
	m->CalculateSphereFaceOnCoef1();
	return m;
}

// A mesh body of radius R carrying m (and its grid when asked), moved to `at` the way the step moves it.
struct MeshBody {
	CPhysicObject b;
	CObject3D* mesh = nullptr;
	MeshBody(float R, int n, bool grid) {
		mesh = BallMesh(R, n);
		b.IsAFullMesh();
		b.MeshRef = mesh;
		b.InitRadius(R * 1.05f);
		b.Pob = new CPOB();
		b.Pob->InitCube(2 * R, 2 * R, 2 * R);
		if (grid) b.Partition = mesh->CreateSpherePartition(4);
	}
	~MeshBody() {
		b.MeshRef = nullptr;
		DeleteMesh(mesh);
	}
	void MoveTo(CVector at) {
		b.Pos = at;
		CMatrix M;
		M.Id();
		b.Matrices[PHYSIC_ROTATION] = M;
		M.Translation(at);
		b.Matrices[PHYSIC_WORLD] = M;
		mesh->Calculate(&b.Matrices[PHYSIC_WORLD], &b.Matrices[PHYSIC_ROTATION]);
		for (int k = 0; k < mesh->nFaces; k++) PhysicFaceBoxUpdate(mesh, mesh->Faces[k]);
		PhysicGridUpdate(&b);
	}
	// Every cell in use carried far away, as a grid that does not cover its mesh would be.
	void ScatterGrid() {
		for (CSphereCell& c : b.Partition->Cells) c.WorldCenter = Vec(500, 500, 500);
	}
};

std::vector<CVector> Points(CPhysic& w) {
	std::vector<CVector> p;
	for (CElement<CPhysicContact>* e = w.contacts[0].First; e; e = e->next) p.push_back(e->value.point);
	w.contacts[0].Free();
	return p;
}

void ExpectSame(const std::vector<CVector>& a, const std::vector<CVector>& b, const char* what) {
	ASSERT_EQ(a.size(), b.size()) << what;
	for (size_t i = 0; i < a.size(); i++) {
		EXPECT_EQ(a[i].x, b[i].x) << what << " contact " << i;
		EXPECT_EQ(a[i].y, b[i].y) << what << " contact " << i;
		EXPECT_EQ(a[i].z, b[i].z) << what << " contact " << i;
	}
}

} // namespace

TEST(PhysicGrid, APartitionNumbersEveryVertexWithACellInUse) {
	MeshBody a(1.0f, 10, true);
	const CSpherePartition* g = a.b.Partition;
	ASSERT_NE(PhysicGridOf(&a.b), nullptr);
	for (int n : {g->nx, g->ny, g->nz}) EXPECT_TRUE(n >= 1 && n <= 4);
	EXPECT_EQ(g->nx, 4) << "the widest axis takes all four cells";
	for (int v = 0; v < a.mesh->nVertices; v++) {
		const int c = a.mesh->Vertices[v].group;
		ASSERT_TRUE(c >= 0 && c < 64);
		EXPECT_TRUE(PhysicGridCellInUse(g, c)) << "vertex " << v;
	}
	// a grid with no cell along an axis is no grid
	CSpherePartition empty;
	CPhysicObject o;
	o.Partition = &empty;
	EXPECT_EQ(PhysicGridOf(&o), nullptr);
	o.Partition = nullptr;
	CSpherePartition two = *g;
	two.nx = 2;
	two.ny = 4;
	two.nz = 1;
	EXPECT_FALSE(PhysicGridCellInUse(&two, 2));
	EXPECT_TRUE(PhysicGridCellInUse(&two, 1 + 4 * 3));
	EXPECT_FALSE(PhysicGridCellInUse(&two, 1 + 16));
}

TEST(PhysicGrid, TwoMeshBodiesKeepEveryContactThroughTheirGrids) {
	auto w = std::make_unique<CPhysic>();
	MeshBody a(1.0f, 10, true), b(1.0f, 10, true);
	w->NewObject(&a.b);
	w->NewObject(&b.b);
	a.MoveTo(Vec(0.2f, 0.1f, -0.1f));
	b.MoveTo(Vec(1.5f, 0.4f, 0.3f));
	CSpherePartition* g1 = a.b.Partition;
	CSpherePartition* g2 = b.b.Partition;
	// without grids: the reference
	a.b.Partition = b.b.Partition = nullptr;
	ASSERT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 1);
	const std::vector<CVector> plain = Points(*w);
	ASSERT_GE(plain.size(), 8u);
	struct Case {
		bool one, two;
		const char* what;
	};
	for (const Case& c :
	     {Case{true, true, "both grids"}, Case{true, false, "first grid"}, Case{false, true, "second grid"}}) {
		a.b.Partition = c.one ? g1 : nullptr;
		b.b.Partition = c.two ? g2 : nullptr;
		EXPECT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 1) << c.what;
		ExpectSame(Points(*w), plain, c.what);
	}
	// the grids are read: scattered cells leave no candidate face
	a.b.Partition = g1;
	b.b.Partition = g2;
	for (int which = 0; which < 2; which++) {
		a.MoveTo(a.b.Pos);
		b.MoveTo(b.b.Pos);
		(which ? b : a).ScatterGrid();
		EXPECT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 0) << "scattered grid " << which;
		EXPECT_TRUE(Points(*w).empty());
	}
	// vertices whose cell numbers lie outside the grid are tested as if their cell were marked
	b.b.Partition = nullptr;
	for (int v = 0; v < a.mesh->nVertices; v++) a.mesh->Vertices[v].group = 77;
	a.MoveTo(a.b.Pos);
	b.MoveTo(b.b.Pos);
	a.ScatterGrid();
	EXPECT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 1);
	ExpectSame(Points(*w), plain, "unplaced vertices");
	b.b.Partition = g2;
}

TEST(PhysicGrid, TheStepCarriesTheGridAndTheFaceBoxesWithTheBody) {
	auto w = std::make_unique<CPhysic>();
	w->SetTimeInterval(0.01f);
	w->SetIterations(2);
	w->setStaticDeterminationMethod(100000);
	MeshBody a(1.0f, 8, true);
	a.b.SetMass(1);
	w->NewObject(&a.b);
	const CVector at = Vec(3, -2, 1);
	a.b.Pos = at;
	w->Init();
	a.b.Countdown = 100000;
	w->CalculateScene();
	const CVector moved = a.b.Pos;
	EXPECT_NEAR((moved - at).Norme(), 0.0f, 1e-5f) << "no gravity, no speed";
	const CSpherePartition* g = a.b.Partition;
	for (int c = 0; c < 64; c++) {
		if (!PhysicGridCellInUse(g, c)) continue;
		const CVector want = g->Cells[c].Center + moved;
		EXPECT_NEAR((g->Cells[c].WorldCenter - want).Norme(), 0.0f, 1e-4f) << "cell " << c;
	}
	for (int f = 0; f < a.mesh->nFaces; f++) {
		const CFace& face = a.mesh->Faces[f];
		const CVertex* v = a.mesh->Vertices;
		const CVector mean = (v[face.i0].Stok + v[face.i1].Stok + v[face.i2].Stok) * (1.0f / 3.0f) + moved;
		const float* m = &face.Map[0].x;
		EXPECT_NEAR((Vec(m[0], m[1], m[2]) - mean).Norme(), 0.0f, 1e-4f) << "face box " << f;
		EXPECT_GE(m[3], 0.0f);
	}
	// a second body meeting it where it now is finds contacts (the boxes are not left at the origin)
	MeshBody b(1.0f, 8, true);
	w->NewObject(&b.b);
	b.MoveTo(moved + Vec(1.2f, 0.3f, 0.2f));
	EXPECT_EQ(w->IsObject1CollidingObject2(0, 1, 1, 0), 1);
	EXPECT_FALSE(Points(*w).empty());
}

TEST(PhysicGrid, AMeshBodyOnAGroundMeshKeepsItsContactsThroughItsGrid) {
	CObject3D* ground = new CObject3D();
	ground->Grid(10, 10, 8);
	auto w = std::make_unique<CPhysic>();
	ASSERT_TRUE(w->AddMesh(ground, 0.5f, 0.3f, 6));
	w->meshes[0].Actualise(0);
	const float up = ground->Faces[0].NormCalc.y;
	MeshBody a(1.0f, 10, true);
	w->NewObject(&a.b);
	a.MoveTo(Vec(0.3f, up * 0.8f, 0.2f)); // sunk 0.2 into the ground
	CSpherePartition* g = a.b.Partition;
	a.b.Partition = nullptr;
	ASSERT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), 1);
	const std::vector<CVector> plain = Points(*w);
	ASSERT_FALSE(plain.empty());
	for (const CVector& p : plain) EXPECT_NEAR(p.y, 0.0f, 1e-4f) << "on the ground's plane";
	a.b.Partition = g;
	EXPECT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), 1);
	ExpectSame(Points(*w), plain, "with the grid");
	a.ScatterGrid();
	EXPECT_EQ(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0), 0) << "scattered: no cell straddles the ground";
	EXPECT_TRUE(Points(*w).empty());
	w->meshes[0].bsp.Free();
	DeleteMesh(ground);
}

TEST(PhysicGrid, AParticleMeetsAMeshBodyThroughItsGrid) {
	auto w = std::make_unique<CPhysic>();
	MeshBody a(1.0f, 10, true);
	w->NewObject(&a.b);
	a.MoveTo(Vec(2, 0, 0));
	CSpherePartition* g = a.b.Partition;
	struct Case {
		CVector p0, p1;
		int hit;
	};
	const Case cases[] = {
	    {Vec(0, 0.1f, 0), Vec(1.5f, 0.1f, 0), 1}, // enters the ball from outside
	    {Vec(0, 1.5f, 0), Vec(4, 1.5f, 0), 0},    // passes over it
	    {Vec(2, 0, 0), Vec(2.2f, 0, 0), 0},       // wholly inside: meets no face
	};
	for (const Case& c : cases) {
		CVector p0 = c.p0, p1 = c.p1;
		a.b.Partition = nullptr;
		const int plain = w->ParticleCollisionObject(p0, p1, 0, 0, 0);
		a.b.Partition = g;
		EXPECT_EQ(plain, c.hit);
		EXPECT_EQ(w->ParticleCollisionObject(p0, p1, 0, 0, 0), c.hit);
	}
	a.ScatterGrid();
	CVector p0 = cases[0].p0, p1 = cases[0].p1;
	EXPECT_EQ(w->ParticleCollisionObject(p0, p1, 0, 0, 0), 0) << "scattered grid: no face is a candidate";
	w->contacts[0].Free();
}

namespace {

// The face box as the step has always made it, with the C library's own fminf and fmaxf, called through pointers
// so that no compiler may turn their arguments round: the corners' least and greatest, and the larger of the two
// half extents, the one above the centre passed first.
float (*volatile libraryMin)(float, float) = fminf;
float (*volatile libraryMax)(float, float) = fmaxf;
std::vector<float> LibraryFaceBox(const float a[3], const float b[3], const float c[3]) {
	float centre[3], half[3];
	for (int k = 0; k < 3; k++) {
		centre[k] = (a[k] + b[k] + c[k]) * (1.0f / 3.0f);
		const float lo = libraryMin(a[k], libraryMin(b[k], c[k]));
		const float hi = libraryMax(a[k], libraryMax(b[k], c[k]));
		half[k] = libraryMax(hi - centre[k], centre[k] - lo);
	}
	return {centre[0], centre[1], centre[2], half[0], half[1], half[2]};
}

float Bits(uint32_t u) {
	float f;
	std::memcpy(&f, &u, sizeof f);
	return f;
}

} // namespace

TEST(PhysicGrid, AFaceBoxIsTheLibrarysMinimumAndMaximumBitForBit) {
	// Corner coordinates where the answer depends on the rule, not only on the order of the values: signed zeros
	// (every sign on every corner), NaNs of different payloads and signs in one, two or three corners, NaNs made
	// by the centre (infinities of both signs), and ordinary and tied values.
	const float nanA = Bits(0x7fc00000u), nanB = Bits(0xffc12345u), nanC = Bits(0x7fd00001u);
	const float inf = std::numeric_limits<float>::infinity();
	std::vector<std::array<float, 3>> axes;
	for (int signs = 0; signs < 8; signs++)
		axes.push_back({signs & 1 ? -0.0f : 0.0f, signs & 2 ? -0.0f : 0.0f, signs & 4 ? -0.0f : 0.0f});
	for (float n : {nanA, nanB})
		for (float m : {nanC, nanA, 1.0f}) {
			axes.push_back({n, m, 2.0f});
			axes.push_back({2.0f, n, m});
			axes.push_back({m, 2.0f, n});
			axes.push_back({n, -0.0f, m});
		}
	axes.push_back({nanA, nanB, nanC});
	axes.push_back({nanC, nanB, nanA});
	axes.push_back({inf, -inf, 1.0f});
	axes.push_back({inf, 0.0f, -0.0f});
	axes.push_back({-inf, -inf, 3.0f});
	axes.push_back({1.0f, 1.0f, 1.0f});
	axes.push_back({1.5f, -2.0f, 0.25f});
	axes.push_back({-3.0f, 7.0f, 7.0f});
	axes.push_back({1e-45f, -1e-45f, -0.0f}); // the smallest subnormals, whose third rounds to a zero
	CObject3D* mesh = new CObject3D();
	mesh->Init(3, 1);
	mesh->Faces[0].Init(0, 1, 2);
	int n = 0;
	// each case on every axis, the other two axes holding other cases
	for (size_t i = 0; i < axes.size(); i++, n++) {
		const std::array<float, 3>& x = axes[i];
		const std::array<float, 3>& y = axes[(i + 7) % axes.size()];
		const std::array<float, 3>& z = axes[(i + 13) % axes.size()];
		float corner[3][3];
		for (int v = 0; v < 3; v++) {
			corner[v][0] = x[static_cast<size_t>(v)];
			corner[v][1] = y[static_cast<size_t>(v)];
			corner[v][2] = z[static_cast<size_t>(v)];
			mesh->Vertices[v].Calc = CVector{corner[v][0], corner[v][1], corner[v][2]};
		}
		PhysicFaceBoxUpdate(mesh, mesh->Faces[0]);
		const CFace& f = mesh->Faces[0];
		const float got[6] = {f.Map[0].x, f.Map[0].y, f.Map[1].x, f.Map[1].y, f.Map[2].x, f.Map[2].y};
		const std::vector<float> want = LibraryFaceBox(corner[0], corner[1], corner[2]);
		for (int k = 0; k < 6; k++) {
			// Which NaN's payload a sum carries depends on the order the compiler gives its operands (it may
			// turn an addition round), in the engine's code and in this reference alike: a NaN is a NaN here,
			// every other value is compared bit for bit.
			const float wk = want[static_cast<size_t>(k)];
			if (std::isnan(wk)) {
				EXPECT_TRUE(std::isnan(got[k])) << "case " << i << ", float " << k;
				continue;
			}
			uint32_t g, w;
			std::memcpy(&g, &got[k], sizeof g);
			std::memcpy(&w, &wk, sizeof w);
			EXPECT_EQ(g, w) << "case " << i << ", float " << k;
		}
	}
	EXPECT_EQ(n, static_cast<int>(axes.size()));
	DeleteMesh(mesh);
}
