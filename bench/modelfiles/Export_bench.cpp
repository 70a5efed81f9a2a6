// The exporters: Save3DS and SaveX of a model of about a million vertices against assimp's 3DS and DirectX
// exporters writing the same model (imported from our file, so both write the same meshes), in vertices a second.
#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstring>
#include <string>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"

namespace {

constexpr int SIDE = 1000;

void MakeGrid(BASIC3D& b) {
	BASIC3D_Mesh* m = b.meshes.Add(1);
	m->name = strdup("grid");
	CObject3D* o = new CObject3D();
	o->Init(SIDE * SIDE, 2 * (SIDE - 1) * (SIDE - 1));
	for (int y = 0; y < SIDE; y++)
		for (int x = 0; x < SIDE; x++) {
			CVertex& v = o->Vertices[y * SIDE + x];
			v.Stok.Init(static_cast<float>(x), 0.01f * ((x * 7 + y * 13) % 100), static_cast<float>(y));
			v.Norm.Init(0.0f, 1.0f, 0.0f);
			v.Map.Init(x / float(SIDE), y / float(SIDE));
		}
	int f = 0;
	for (int y = 0; y + 1 < SIDE; y++)
		for (int x = 0; x + 1 < SIDE; x++) {
			const int a = y * SIDE + x;
			o->Faces[f++].Init(a, a + 1, a + SIDE);
			o->Faces[f++].Init(a + 1, a + SIDE + 1, a + SIDE);
		}
	o->SetFaces();
	m->object = o;
}

BASIC3D& Model() {
	static BASIC3D b;
	if (!b.meshes.nb) MakeGrid(b);
	return b;
}

void BM_Save3DS(benchmark::State& state) {
	BASIC3D& b = Model();
	for (auto _ : state) b.Save3DS("bench_export.3ds");
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_SaveX(benchmark::State& state) {
	BASIC3D& b = Model();
	for (auto _ : state) b.SaveX("bench_export.x");
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_AssimpExport(benchmark::State& state, const char* ours, const char* format) {
	BASIC3D& b = Model();
	if (std::strcmp(format, "3ds") == 0)
		b.Save3DS(ours);
	else
		b.SaveX(ours);
	Assimp::Importer imp;
	const aiScene* scene = imp.ReadFile(ours, 0);
	if (!scene) {
		state.SkipWithError("assimp could not read our file");
		return;
	}
	Assimp::Exporter exp;
	const std::string out = std::string("bench_assimp.") + format;
	for (auto _ : state)
		if (exp.Export(scene, format, out) != AI_SUCCESS) state.SkipWithError(exp.GetErrorString());
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

} // namespace

BENCHMARK(BM_Save3DS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpExport, 3ds, "bench_ours.3ds", "3ds")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpExport, x, "bench_ours.x", "x")->Unit(benchmark::kMillisecond);
