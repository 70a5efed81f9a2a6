// CMetaballs::Calculate on a plant-like field (a trunk and two levels of branches as metaball tubes, cell 0.23, as
// the plant generator's first build uses), against scikit-image's marching_cubes on the same sampled grid, timed by
// tests/fixtures/marching_cubes.py. Once both have run, their surfaces' areas and enclosed volumes are compared
// (see SameResult.h), within 3 %: the two polygonisers place their vertices on the cell edges each its own way
// (ours measured 0.982 of the peer's area and 0.978 of its volume on this field).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "generators/Metaballs.h"

#include "../SameResult.h"
#include "../mesh/SameMesh.h"

namespace {

CMetaballs* PlantField() {
	CMetaballs* m = new CMetaballs();
	m->centerResult = 0;
	m->buildBuffer = 0;
	m->bufferNormals = 0;
	m->SetEquipotentielle(3.8f, 0.0001f);
	m->cellSize = 0.23f;
	const CVector base{0, 0, 0}, top{0, -4, 0};
	m->AddMetaballTube(base, top, 0.8f, 0.5f);
	for (int i = 0; i < 6; i++) {
		const float a = 1.047f * float(i);
		const CVector s{0, -1.5f - 0.4f * float(i), 0};
		const CVector e = s + CVector{1.8f * std::cos(a), -1.2f, 1.8f * std::sin(a)};
		m->AddMetaballTube(s, e, 0.4f, 0.25f);
		for (int k = 0; k < 3; k++) {
			const float b = a + 0.6f * float(k - 1);
			const CVector f = e + CVector{0.8f * std::cos(b), -0.6f, 0.8f * std::sin(b)};
			m->AddMetaballTube(e, f, 0.25f, 0.15f);
		}
	}
	return m;
}

// The area and the enclosed volume (absolute) of each side's surface, once known.
double oursArea = -1, oursVolume = -1, peerArea = -1, peerVolume = -1;

void CompareSurfaces() {
	if (oursArea < 0 || peerArea < 0) return;
	sameresult::Once("surface", [] {
		sameresult::Close(oursArea / peerArea, 1.0, 0.03, "metaballs / marching cubes", "area over the peer's");
		sameresult::Close(oursVolume / peerVolume, 1.0, 0.03, "metaballs / marching cubes", "volume over the peer's");
	});
}

void BM_MetaballsCalculate(benchmark::State& st) {
	CMetaballs* m = PlantField();
	for (auto _ : st) {
		benchmark::DoNotOptimize(m->Calculate());
	}
	st.counters["faces"] = m->object.nFaces;
	const samemesh::Measure measured = samemesh::Measured(m->object);
	oursArea = measured.area;
	oursVolume = measured.volume;
	CompareSurfaces();
	m->Free();
	delete m;
}

// The peer: the same grid (the field at every point of the polygoniser's range) through scikit-image.
void BM_ScikitMarchingCubes(benchmark::State& st) {
	CMetaballs* m = PlantField();
	m->Calculate();
	const int lo[3] = {m->gridMin[0], m->gridMin[1], m->gridMin[2]},
	          hi[3] = {m->gridMax[0], m->gridMax[1], m->gridMax[2]};
	const std::string path = "/tmp/bench_metaball_grid_" + std::to_string(getpid()) + ".f32";
	{
		std::ofstream f(path, std::ios::binary);
		for (int i = lo[0]; i <= hi[0]; i++)
			for (int j = lo[1]; j <= hi[1]; j++)
				for (int k = lo[2]; k <= hi[2]; k++) {
					CVector p{float(i) * m->cellSize, float(j) * m->cellSize, float(k) * m->cellSize};
					const float v = m->Potentiel(p);
					f.write(reinterpret_cast<const char*>(&v), 4);
				}
	}
	const std::string cmd = "/usr/bin/python3 '" ENGINE_SOURCE_DIR "/tests/fixtures/marching_cubes.py' " + path + " " +
	                        std::to_string(hi[0] - lo[0] + 1) + " " + std::to_string(hi[1] - lo[1] + 1) + " " +
	                        std::to_string(hi[2] - lo[2] + 1) + " 3.8 " + std::to_string(m->cellSize) + " 20";
	m->Free();
	delete m;
	for (auto _ : st) {
		double area = 0, volume = 0, seconds = -1;
		FILE* p = popen(cmd.c_str(), "r");
		if (!p || std::fscanf(p, "%lf %lf %lf", &area, &volume, &seconds) != 3) {
			if (p) pclose(p);
			st.SkipWithError("scikit-image run failed (python3-skimage is needed)");
			break;
		}
		pclose(p);
		st.SetIterationTime(seconds);
		peerArea = area;
		peerVolume = std::fabs(volume);
	}
	CompareSurfaces();
	std::remove(path.c_str());
}

} // namespace

BENCHMARK(BM_MetaballsCalculate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScikitMarchingCubes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
