// Mesh collision tests against ODE's trimesh collider on the same input: (a) a sphere (r 0.5) sunk 0.1 into a
// 20,000-face ground mesh (100 x 100 squares over 50 x 50), engine IsObjCollidingMesh (box pretest, BSP query at
// BSP depths 6, 10 and 14, sphere against each face) against dCollide(sphere, trimesh); (b) two overlapping ball
// meshes of 180 faces each (deep overlap, and caps only), engine IsObject1CollidingObject2 (with and without
// sphere grids) against dCollide(trimesh, trimesh). Each iteration finds every contact and drops them; the
// contact counts are counters.
#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <memory>
#include <vector>

#include "mesh/Object3D.h"
#include "physics/POB.h"
#include "physics/Physic.h"
#include "physics/PhysicGrid.h"

namespace {

struct OdeInit {
	OdeInit() { dInitODE2(0); }
	~OdeInit() { dCloseODE(); }
};

// The mesh's calculated corners as an ODE trimesh (the arrays must outlive the geom).
struct OdeMesh {
	std::vector<float> v;
	std::vector<dTriIndex> idx;
	dTriMeshDataID data = nullptr;
	dGeomID geom = nullptr;
	explicit OdeMesh(const CObject3D* m) {
		for (int i = 0; i < m->nVertices; i++) {
			const CVector& c = m->Vertices[i].Calc;
			v.insert(v.end(), {c.x, c.y, c.z});
		}
		for (int f = 0; f < m->nFaces; f++) {
			const CFace& face = m->Faces[f];
			// ODE's front side is counter-clockwise, the engine's clockwise
			idx.insert(idx.end(), {static_cast<dTriIndex>(face.i0), static_cast<dTriIndex>(face.i2),
			                       static_cast<dTriIndex>(face.i1)});
		}
		data = dGeomTriMeshDataCreate();
		dGeomTriMeshDataBuildSingle(data, v.data(), 3 * sizeof(float), m->nVertices, idx.data(),
		                            static_cast<int>(idx.size()), 3 * sizeof(dTriIndex));
		geom = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
	}
	~OdeMesh() {
		dGeomDestroy(geom);
		dGeomTriMeshDataDestroy(data);
	}
};

CObject3D* Ground() {
	CObject3D* g = new CObject3D();
	g->Grid(50, 50, 100);
	return g;
}

CObject3D* BallMesh(float R, int n) {
	CObject3D* m = new CObject3D();
	m->Sphere(R, n);
	m->SetFaces();
	m->CalculateNormals(-1);
	m->CalculateSphereFaceOnCoef1();
	return m;
}

void EngineSphereOnGround(benchmark::State& state) {
	CObject3D* ground = Ground();
	auto w = std::make_unique<CPhysic>();
	w->AddMesh(ground, 0.5f, 0.3f, static_cast<int>(state.range(0))); // the depth of the mesh's BSP
	w->meshes[0].Actualise(0);
	const float up = ground->Faces[0].NormCalc.y;
	CPhysicObject s;
	s.IsASphere();
	s.InitRadius(0.5f);
	w->NewObject(&s);
	s.Pos = CVector{0.13f, up * 0.4f, 0.27f};
	int found = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(w->IsObjCollidingMesh(0, &w->meshes[0], 1, 0));
		found = w->contacts[0].nb;
		w->contacts[0].Free();
	}
	state.counters["faces"] = ground->nFaces;
	state.counters["contacts"] = found;
	state.SetItemsProcessed(state.iterations());
	w->meshes[0].bsp.Free();
	DeleteMesh(ground);
}

void OdeSphereOnGround(benchmark::State& state) {
	OdeInit init;
	CObject3D* ground = Ground();
	ground->Calculate();
	const float up = ground->Faces[0].NormCalc.y;
	OdeMesh tri(ground);
	dGeomID sphere = dCreateSphere(nullptr, 0.5);
	dGeomSetPosition(sphere, 0.13, up * 0.4, 0.27);
	dContactGeom c[64];
	int found = 0;
	for (auto _ : state) {
		found = dCollide(sphere, tri.geom, 64, c, sizeof(dContactGeom));
		benchmark::DoNotOptimize(c);
	}
	state.counters["faces"] = ground->nFaces;
	state.counters["contacts"] = found;
	state.SetItemsProcessed(state.iterations());
	dGeomDestroy(sphere);
	DeleteMesh(ground);
}

// Two ball meshes of 180 faces as full-mesh bodies, centres `apart` along x (1.5: deep overlap; 1.95: only
// caps touch); grids = 1 gives both a sphere grid.
struct TwoBalls {
	std::unique_ptr<CPhysic> w = std::make_unique<CPhysic>();
	CPhysicObject a, b;
	CObject3D* m[2];
	TwoBalls(bool grids, float apart) {
		const CVector at[2] = {{0, 0, 0}, {apart, 0.3f, 0.2f}};
		CPhysicObject* o[2] = {&a, &b};
		for (int k = 0; k < 2; k++) {
			m[k] = BallMesh(1.0f, 10);
			o[k]->IsAFullMesh();
			o[k]->MeshRef = m[k];
			o[k]->InitRadius(1.05f);
			if (grids) o[k]->Partition = m[k]->CreateSpherePartition(4);
			o[k]->Pos = at[k];
			CMatrix M;
			M.Id();
			o[k]->Matrices[PHYSIC_ROTATION] = M;
			M.Translation(at[k]);
			o[k]->Matrices[PHYSIC_WORLD] = M;
			m[k]->Calculate(&o[k]->Matrices[PHYSIC_WORLD], &o[k]->Matrices[PHYSIC_ROTATION]);
			for (int f = 0; f < m[k]->nFaces; f++) PhysicFaceBoxUpdate(m[k], m[k]->Faces[f]);
			PhysicGridUpdate(o[k]);
			w->NewObject(o[k]);
		}
	}
	~TwoBalls() {
		for (int k = 0; k < 2; k++) DeleteMesh(m[k]);
		a.MeshRef = b.MeshRef = nullptr;
	}
};

void EngineMeshAgainstMesh(benchmark::State& state) {
	TwoBalls s(state.range(0) != 0, static_cast<float>(state.range(1)) * 0.01f);
	int found = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(s.w->IsObject1CollidingObject2(0, 1, 1, 0));
		found = s.w->contacts[0].nb;
		s.w->contacts[0].Free();
	}
	state.counters["faces"] = s.m[0]->nFaces;
	state.counters["contacts"] = found;
	state.SetItemsProcessed(state.iterations());
}

void OdeMeshAgainstMesh(benchmark::State& state) {
	OdeInit init;
	TwoBalls s(false, static_cast<float>(state.range(0)) * 0.01f);
	OdeMesh t1(s.m[0]), t2(s.m[1]);
	std::vector<dContactGeom> c(1024);
	int found = 0;
	for (auto _ : state) {
		found = dCollide(t1.geom, t2.geom, static_cast<int>(c.size()), c.data(), sizeof(dContactGeom));
		benchmark::DoNotOptimize(c.data());
	}
	state.counters["faces"] = s.m[0]->nFaces;
	state.counters["contacts"] = found;
	state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(EngineSphereOnGround)->Arg(6)->Arg(10)->Arg(14);
BENCHMARK(OdeSphereOnGround);
BENCHMARK(EngineMeshAgainstMesh)->Args({0, 150})->Args({1, 150})->Args({0, 195})->Args({1, 195});
BENCHMARK(OdeMeshAgainstMesh)->Arg(150)->Arg(195);
