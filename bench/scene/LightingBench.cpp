// Shadow trees of a point light on a scene of about 50,000 faces: the build (CalculeBSPLight), then the point
// query Lighted against its natural peers on the same triangles and segments: Embree's occlusion query
// (rtcOccluded1) and a brute-force segment-triangle loop. The three answers are compared before timing.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h> // rtcOccluded1: the peer of the point query

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "scene/LightMaps.h"
#include "spatial/BSPLight.h"

#include "../SameResult.h"

namespace {

constexpr int SIDE = 9;     // cells per box side: 6 x 81 x 2 = 972 faces a box
constexpr int OBJECTS = 52; // 50,544 faces

// A closed box of centre c and half size h, each side split into SIDE x SIDE quads, normals outward.
CObject3D* Box(CVector c, float h) {
	std::vector<CVector> v;
	std::vector<int> f;
	for (int axis = 0; axis < 3; axis++)
		for (int sign = -1; sign <= 1; sign += 2) {
			const int base = static_cast<int>(v.size());
			const int u = (axis + 1) % 3, w = (axis + 2) % 3;
			for (int i = 0; i <= SIDE; i++)
				for (int j = 0; j <= SIDE; j++) {
					float p[3];
					p[axis] = sign * h;
					p[u] = -h + 2 * h * i / SIDE;
					p[w] = -h + 2 * h * j / SIDE;
					v.push_back(CVector{p[0], p[1], p[2]});
				}
			for (int i = 0; i < SIDE; i++)
				for (int j = 0; j < SIDE; j++) {
					const int a = base + i * (SIDE + 1) + j, b = a + SIDE + 1, d = a + 1, e = b + 1;
					f.insert(f.end(), {a, b, e, a, e, d});
				}
		}
	CObject3D* o = new CObject3D;
	o->Init(static_cast<int>(v.size()), static_cast<int>(f.size()) / 3);
	for (size_t i = 0; i < v.size(); i++) o->Vertices[i].Stok = v[i];
	for (int k = 0; k < o->nFaces; k++) o->Faces[k].Init(f[3 * k], f[3 * k + 1], f[3 * k + 2]);
	o->SetFaces();
	o->CalculateNormals(-1);
	// outward normals: flip the faces that point to the centre
	for (int k = 0; k < o->nFaces; k++)
		if (o->Faces[k].Norm.dot(o->Vertices[o->Faces[k].i0].Stok) < 0.0f) std::swap(o->Faces[k].i1, o->Faces[k].i2);
	o->SetFaces();
	o->CalculateNormals(-1);
	o->Coo = c;
	o->Calculate();
	return o;
}

struct Fixture {
	ZEB* s = nullptr;
	C3DAPIBASE* api = new C3DAPIBASE;
	std::vector<float> tris; // world triangles, 9 floats each
	std::vector<CVector> points;
	CVector light{0, 20, 0};
	RTCDevice device = nullptr;
	RTCScene scene = nullptr;

	Fixture() {
		void* p = std::calloc(1, sizeof(ZEB));
		s = new (p) ZEB;
		s->Renderer = api;
		s->LightReach = 1000.0f;
		for (int i = 0; i < OBJECTS; i++) {
			CObject3D* o = Box(CVector{-28.0f + 8.0f * (i % 8), 3.0f, -24.0f + 8.0f * (i / 8)}, 1.5f);
			s->WorldObjects[i] = o;
			for (int k = 0; k < o->nFaces; k++) {
				const CFace& F = o->Faces[k];
				for (int c : {F.i0, F.i1, F.i2}) {
					const CVector& q = o->Vertices[c].Calc;
					tris.insert(tris.end(), {q.x, q.y, q.z});
				}
			}
		}
		s->nWorldObjects = OBJECTS;
		s->CalcLinks();
		// every object sees every other: all of them are casters
		s->VisibilityMatrix = new unsigned char[OBJECTS * OBJECTS];
		std::fill(s->VisibilityMatrix, s->VisibilityMatrix + OBJECTS * OBJECTS, 1);
		s->nVisibility = OBJECTS;
		s->Boxes(-1);
		api->SetLightPoint(0, light, 1, 1, 1, 1, 1000);
		api->NbLights = 1;
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> x(-32.0f, 32.0f), z(-28.0f, 28.0f);
		for (int i = 0; i < 4096; i++) points.push_back(CVector{x(rng), 0.0f, z(rng)});
		device = rtcNewDevice(nullptr);
		scene = rtcNewScene(device);
		RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
		const size_t n = tris.size() / 9;
		float* vb = static_cast<float*>(
		    rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
		std::copy(tris.begin(), tris.end(), vb);
		unsigned* ib = static_cast<unsigned*>(
		    rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
		for (unsigned k = 0; k < 3 * n; k++) ib[k] = k;
		rtcCommitGeometry(g);
		rtcAttachGeometry(scene, g);
		rtcReleaseGeometry(g);
		rtcCommitScene(scene);
	}

	bool Embree(const CVector& p) const {
		RTCIntersectContext ctx;
		rtcInitIntersectContext(&ctx);
		RTCRay ray{};
		ray.org_x = p.x, ray.org_y = p.y, ray.org_z = p.z;
		const CVector d = light - p;
		ray.dir_x = d.x, ray.dir_y = d.y, ray.dir_z = d.z;
		ray.tnear = 1e-4f;
		ray.tfar = 1.0f - 1e-4f;
		ray.mask = 0xFFFFFFFF;
		rtcOccluded1(scene, &ctx, &ray);
		return ray.tfar >= 0.0f; // -inf when occluded
	}

	bool Brute(const CVector& p) const {
		const CVector d = light - p;
		for (size_t k = 0; k < tris.size(); k += 9) {
			const CVector a{tris[k], tris[k + 1], tris[k + 2]}, b{tris[k + 3], tris[k + 4], tris[k + 5]},
			    c{tris[k + 6], tris[k + 7], tris[k + 8]};
			const CVector e1 = b - a, e2 = c - a;
			CVector h;
			h.cross(d, e2);
			const float det = e1.dot(h);
			if (std::fabs(det) < 1e-12f) continue;
			const float inv = 1.0f / det;
			const CVector sv = p - a;
			const float u = sv.dot(h) * inv;
			if (u < 0.0f || u > 1.0f) continue;
			CVector q;
			q.cross(sv, e1);
			const float v = d.dot(q) * inv;
			if (v < 0.0f || u + v > 1.0f) continue;
			const float t = e2.dot(q) * inv;
			if (t > 1e-4f && t < 1.0f - 1e-4f) return false;
		}
		return true;
	}
};

Fixture& Get() {
	static Fixture* f = [] {
		Fixture* x = new Fixture;
		x->s->CalculeBSPLight(0);
		// The three answers are compared once: they may differ only on points within a hair of a shadow edge.
		int bsp = 0, brute = 0;
		for (const CVector& p0 : x->points) {
			CVector p = p0;
			const bool e = x->Embree(p);
			bsp += x->s->LightTrees[0]->Lighted(p) != e;
			brute += x->Brute(p) != e;
		}
		std::fprintf(stderr, "trees %d; of %zu points, BSP differs from Embree on %d, brute force on %d\n",
		             x->s->LightTrees[0]->trees.Length(), x->points.size(), bsp, brute);
		sameresult::Require(bsp <= 8 && brute <= 8, "Lighted / Embree / brute force",
		                    "more than 8 of the 4,096 points answered otherwise");
		return x;
	}();
	return *f;
}

void BM_CalculeBSPLight(benchmark::State& state) {
	Fixture& f = Get();
	for (auto _ : state) {
		f.s->CalculeBSPLight(0);
		benchmark::DoNotOptimize(f.s->LightTrees[0]->trees.Length());
	}
	state.counters["faces"] = static_cast<double>(f.tris.size() / 9);
}
BENCHMARK(BM_CalculeBSPLight)->Unit(benchmark::kMillisecond);

void BM_Lighted(benchmark::State& state) {
	Fixture& f = Get();
	size_t i = 0;
	for (auto _ : state) {
		CVector p = f.points[i++ & 4095];
		benchmark::DoNotOptimize(f.s->LightTrees[0]->Lighted(p));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lighted);

void BM_EmbreeOccluded(benchmark::State& state) {
	Fixture& f = Get();
	size_t i = 0;
	for (auto _ : state) benchmark::DoNotOptimize(f.Embree(f.points[i++ & 4095]));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmbreeOccluded);

void BM_BruteForceSegments(benchmark::State& state) {
	Fixture& f = Get();
	size_t i = 0;
	for (auto _ : state) benchmark::DoNotOptimize(f.Brute(f.points[i++ & 4095]));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BruteForceSegments);

} // namespace

// [SECTION] Light-map bake of a 64-object scene

namespace {

struct BakeScene {
	ZEB* s = nullptr;
	C3DAPIBASE* api = new C3DAPIBASE;
	BakeScene() {
		void* p = std::calloc(1, sizeof(ZEB));
		s = new (p) ZEB;
		s->Renderer = api;
		s->LightmapSize = 16;
		s->RandomShadow = 0;
		s->LightReach = 40.0f;
		s->NextLightmap = 8;
		for (int l = 0; l < 4; l++) api->SetLightPoint(l, CVector{10.0f * l, 3, 5}, 1, 0.8f, 0.6f, 0.05f, 60);
		api->NbLights = 4;
	}
	// 64 fresh boxes of 6 charts each; the bake rewrites them, so every run starts again
	void Fill() {
		for (int i = 0; i < s->nWorldObjects; i++) DeleteMesh(s->WorldObjects[i]);
		for (int i = 0; i < 64; i++) {
			CObject3D* o = new CObject3D;
			o->Cube(2.0f + 0.1f * (i % 7), 2.5f, 3.0f + 0.2f * (i % 5));
			o->Coo = CVector{5.0f * (i % 8), 1.0f, 5.0f * (i / 8)};
			o->Status = i % 2 ? 2 : 0;
			o->Calculate();
			s->WorldObjects[i] = o;
			s->WorldSwitch[i] = 0;
		}
		s->nWorldObjects = 64;
		s->NextLightmap = 8;
		s->CalcLinks();
		s->Boxes(-1);
	}
	std::vector<unsigned char> Pages() {
		std::vector<unsigned char> v;
		for (int i = 0; i < s->nWorldObjects; i++)
			if (s->WorldObjects[i]->PendingLightmaps)
				for (CElement<CPendingLightmap>* e = s->WorldObjects[i]->PendingLightmaps->First; e; e = e->next) {
					const int side = s->LightmapSize * e->value.Class / 4;
					v.insert(v.end(), e->value.Texels, e->value.Texels + side * side * 4);
				}
		return v;
	}
};

BakeScene& Bakes() {
	static BakeScene* b = new BakeScene;
	return *b;
}

// The CPU time of every thread of the process, in milliseconds: the CPU column counts the main thread alone,
// which sleeps while the workers bake; this one is comparable between the pool and the single thread whatever
// share of the cores the machine's other processes leave.
double ProcessMilliseconds() {
	timespec t;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The single-threaded bake on the main thread: reservation then each object in order, the twin's arithmetic
// without the atlas (which needs a GL context).
void BM_BakeSingleThread(benchmark::State& state) {
	BakeScene& b = Bakes();
	double cpu = 0;
	for (auto _ : state) {
		state.PauseTiming();
		b.Fill();
		state.ResumeTiming();
		const double at = ProcessMilliseconds();
		for (int i = 0; i < 64; i++) b.s->CreateLightmapWorldObject1(i);
		for (int i = 0; i < 64; i++) b.s->CreateLightmapWorldObject2(0, i);
		cpu += ProcessMilliseconds() - at;
	}
	state.counters["process_cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BakeSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BakePool(benchmark::State& state) {
	BakeScene& b = Bakes();
	static std::vector<unsigned char> reference;
	if (reference.empty()) {
		b.Fill();
		for (int i = 0; i < 64; i++) b.s->CreateLightmapWorldObject1(i);
		for (int i = 0; i < 64; i++) b.s->CreateLightmapWorldObject2(0, i);
		reference = b.Pages();
	}
	LM_TEST_CORES = static_cast<int>(state.range(0));
	double cpu = 0;
	for (auto _ : state) {
		state.PauseTiming();
		b.Fill();
		state.ResumeTiming();
		const double at = ProcessMilliseconds();
		b.s->BakeWorldObjectsOnPool();
		cpu += ProcessMilliseconds() - at;
	}
	state.counters["process_cpu_ms"] = cpu / static_cast<double>(state.iterations());
	LM_TEST_CORES = 0;
	// the pair's check: the pool's pages are the single-threaded bake's, byte for byte, whatever the workers
	sameresult::Equal(b.Pages(), reference, "bake on " + std::to_string(state.range(0)) + " workers / single thread");
}
BENCHMARK(BM_BakePool)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
