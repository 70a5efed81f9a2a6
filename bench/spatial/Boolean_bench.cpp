// The union of two overlapping 5,000-face spheres by the solid-tree booleans (the two calls of a solid
// operation, as the mesh script makes them), against the natural peer on the same pair: CGAL's corefinement
// (corefine_and_compute_union). Each run reports the volume it found, to show that both did the same work.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h> // the peer; only this program links CGAL
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include "../../tests/spatial/SolidScenes.h"
#include "spatial/BSPVolumic.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// 72 x 36 segments: 5,040 faces each.
struct Pair {
	CObject3D* a = solidscenes::Sphere(CVector{0, 0, 0}, 1.0f, 72, 36);
	CObject3D* b = solidscenes::Sphere(CVector{0.7f, 0.3f, 0.2f}, 0.9f, 72, 36);
	~Pair() {
		DeleteMesh(a);
		DeleteMesh(b);
	}
};

Mesh ToCgal(const CObject3D* o) {
	Mesh m;
	std::vector<Mesh::Vertex_index> v;
	for (int i = 0; i < o->nVertices; i++) {
		const CVector& p = o->Vertices[i].Calc;
		v.push_back(m.add_vertex(K::Point_3(p.x, p.y, p.z)));
	}
	// CGAL turns counter-clockwise seen from outside: the reverse of the mesh winding
	for (int i = 0; i < o->nFaces; i++)
		m.add_face(v[size_t(o->Faces[i].i0)], v[size_t(o->Faces[i].i2)], v[size_t(o->Faces[i].i1)]);
	return m;
}

void BM_SolidTreeUnion(benchmark::State& state) {
	Pair p;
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
}

void BM_CgalCorefinementUnion(benchmark::State& state) {
	Pair p;
	const Mesh a = ToCgal(p.a), b = ToCgal(p.b);
	double volume = 0.0;
	for (auto _ : state) {
		Mesh x = a, y = b, u;
		PMP::corefine_and_compute_union(x, y, u);
		volume = CGAL::to_double(PMP::volume(u));
		state.counters["faces"] = double(u.number_of_faces());
	}
	state.counters["volume"] = volume;
}

} // namespace

BENCHMARK(BM_SolidTreeUnion)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CgalCorefinementUnion)->Unit(benchmark::kMillisecond)->Iterations(2);
