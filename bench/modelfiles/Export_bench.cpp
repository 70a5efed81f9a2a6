// The exporters: Save3DS and SaveX of a model of about a million vertices against assimp's 3DS and DirectX
// exporters writing the same model (imported from our file, so both write the same meshes), in vertices a second.
#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"

namespace {

// The files go to the temporary folder, not the folder the benchmark runs in.
std::string Temp(const char* name) {
	return (std::filesystem::temp_directory_path() / name).string();
}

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
	const std::string path = Temp("bench_export.3ds");
	for (auto _ : state) b.Save3DS(path.c_str());
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_SaveX(benchmark::State& state) {
	BASIC3D& b = Model();
	const std::string path = Temp("bench_export.x");
	for (auto _ : state) b.SaveX(path.c_str());
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

void BM_AssimpExport(benchmark::State& state, const char* name, const char* format) {
	BASIC3D& b = Model();
	const std::string path = Temp(name);
	const char* ours = path.c_str();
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
	const std::string out = Temp((std::string("bench_assimp.") + format).c_str());
	for (auto _ : state)
		if (exp.Export(scene, format, out) != AI_SUCCESS) state.SkipWithError(exp.GetErrorString());
	state.SetItemsProcessed(state.iterations() * SIDE * SIDE);
}

} // namespace

BENCHMARK(BM_Save3DS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpExport, 3ds, "bench_ours.3ds", "3ds")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveX)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpExport, x, "bench_ours.x", "x")->Unit(benchmark::kMillisecond);
