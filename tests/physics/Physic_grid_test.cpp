// The sphere grid of mesh bodies: it narrows the faces of a mesh pair, the edges of a mesh body against a
// collision mesh and the faces a particle is tested against, without losing a contact; the step keeps its
// world centres and the face boxes with the body.
#include <gtest/gtest.h>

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
