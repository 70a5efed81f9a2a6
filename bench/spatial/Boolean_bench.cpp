// The union of two overlapping spheres of about 1,000, 5,000 and 10,000 faces each by the solid-tree booleans (the two
// calls of a solid operation, as the mesh script makes them), against the natural peer on the same pair: CGAL's
// corefinement (corefine_and_compute_union). Each run reports the volume it found, and once both sides of a size have
// run, their volumes are compared (within 1e-4 of the larger: float planes against CGAL's exact arithmetic); the
// run stops if they differ (see SameResult.h).
#include <benchmark/benchmark.h>

#include "../../tests/spatial/SolidScenes.h"
#include "CgalCorefinement.h" // the peer; only the benchmarks and the tests' oracle link CGAL
#include "spatial/BSPVolumic.h"

#include <map>
#include <string>

#include "../SameResult.h"

namespace {

// Faces of each sphere (the benchmark's argument) from its segments: 2 x slices x (stacks - 1).
int Slices(int faces) {
	return faces == 1024 ? 32 : (faces == 5040 ? 72 : 100);
}
int Stacks(int faces) {
	return faces == 1024 ? 17 : (faces == 5040 ? 36 : 51);
}

struct Pair {
	explicit Pair(int faces)
	    : a(solidscenes::Sphere(CVector{0, 0, 0}, 1.0f, Slices(faces), Stacks(faces))),
	      b(solidscenes::Sphere(CVector{0.7f, 0.3f, 0.2f}, 0.9f, Slices(faces), Stacks(faces))) {}
	CObject3D* a;
	CObject3D* b;
	~Pair() {
		DeleteMesh(a);
		DeleteMesh(b);
	}
};

cgalpeer::Mesh* ToCgal(const CObject3D* o) {
	std::vector<double> xyz;
	std::vector<int> triangles;
	for (int i = 0; i < o->nVertices; i++) {
		const CVector& p = o->Vertices[i].Calc;
		xyz.insert(xyz.end(), {p.x, p.y, p.z});
	}
	// CGAL turns counter-clockwise seen from outside: the reverse of the mesh winding
	for (int i = 0; i < o->nFaces; i++)
		triangles.insert(triangles.end(), {o->Faces[i].i0, o->Faces[i].i2, o->Faces[i].i1});
	return cgalpeer::MeshFromTriangles(xyz, triangles);
}

// The volumes found so far, by size: ours and the peer's.
std::map<int, double> oursFound, peerFound;

void CompareVolumes(int faces) {
	if (!oursFound.count(faces) || !peerFound.count(faces)) return;
	sameresult::Once("union/" + std::to_string(faces), [faces] {
		sameresult::Close(oursFound[faces], peerFound[faces], 1e-4,
		                  "solid-tree union / CGAL on " + std::to_string(faces), "volumes");
	});
}

void BM_SolidTreeUnion(benchmark::State& state) {
	Pair p(static_cast<int>(state.range(0)));
	double volume = 0.0;
	for (auto _ : state) {
		CBSPVolumic v;
		CObject3D* ra = v.Boolean(p.a, p.b, 2, 1.0f, 1.0f);
		CObject3D* rb = v.Boolean(p.b, p.a, 2, 1.0f, -1.0f);
		volume = (ra ? solidscenes::Volume(ra) : 0.0) + (rb ? solidscenes::Volume(rb) : 0.0);
		state.counters["faces"] = (ra ? ra->nFaces : 0) + (rb ? rb->nFaces : 0);
		if (ra) DeleteMesh(ra);
		if (rb) DeleteMesh(rb);
	}
	state.counters["volume"] = volume;
	oursFound[static_cast<int>(state.range(0))] = volume;
	CompareVolumes(static_cast<int>(state.range(0)));
}

void BM_CgalCorefinementUnion(benchmark::State& state) {
	Pair p(static_cast<int>(state.range(0)));
	cgalpeer::Mesh* a = ToCgal(p.a);
	cgalpeer::Mesh* b = ToCgal(p.b);
	if (!a || !b) {
		state.SkipWithError("the spheres do not convert to CGAL meshes");
		cgalpeer::FreeMesh(a);
		cgalpeer::FreeMesh(b);
		return;
	}
	double volume = 0.0;
	int faces = 0;
	for (auto _ : state) {
		cgalpeer::Union(*a, *b, &volume, &faces);
		state.counters["faces"] = double(faces);
	}
	state.counters["volume"] = volume;
	peerFound[static_cast<int>(state.range(0))] = volume;
	CompareVolumes(static_cast<int>(state.range(0)));
	cgalpeer::FreeMesh(a);
	cgalpeer::FreeMesh(b);
}

} // namespace

BENCHMARK(BM_SolidTreeUnion)->Arg(1024)->Arg(5040)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CgalCorefinementUnion)->Arg(1024)->Arg(5040)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
