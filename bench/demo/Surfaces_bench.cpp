// The iso-surface mesher on the two halves InitMandel computes (the fractal field at level 1, step 0.02), the field
// sampling alone, and the peer: scikit-image's marching_cubes on the same sampled grid, timed by
// tests/fixtures/marching_cubes.py.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "demo/Surfaces.h"

namespace {

// Half k's box: x and y from -75 to 0, z from -75 to 0 (k = 0) or 0 to 75 (k = 1).
void Box(int k, int b[6]) {
	const int lo = -75, d = 150;
	// Three minima, then three maxima. d * k is multiplied before halving, so for k = 1 z runs
	// from -75 + 75 = 0 to -75 + 150 = 75; both halves include the plane z = 0.
	const int box[6] = {lo, lo, lo + d * k / 2, lo + d / 2, lo + d / 2, lo + d * (k + 1) / 2};
	for (int i = 0; i < 6; i++) b[i] = box[i];
}

void BM_SampleHalf(benchmark::State& st) {
	int b[6];
	Box((int)st.range(0), b);
	for (auto _ : st) {
		int inside = 0;
		// Both ends are included, so each axis has 76 points and a half takes 76 * 76 * 76 =
		// 438,976 samples.
		for (int x = b[0]; x <= b[3]; x++)
			for (int y = b[1]; y <= b[4]; y++)
				for (int z = b[2]; z <= b[5]; z++)
					inside += function(20, (float)x * 0.02f, (float)y * 0.02f, (float)z * 0.02f) < 1.0f;
		benchmark::DoNotOptimize(inside);
	}
}

void BM_CalculateHalf(benchmark::State& st) {
	int b[6];
	Box((int)st.range(0), b);
	CSurfaces s;
	for (auto _ : st) {
		s.Init((char*)"");
		// Must equal the 0.02f step of the sampling loops, or the benchmarks would cover different
		// regions of the field.
		s.cellSize = 0.02f;
		s.SetEquipotentielle(1.0f, 0.0001f);
		s.Calculate(0, b[0], b[1], b[2], b[3], b[4], b[5]);
		benchmark::DoNotOptimize(s.mesh.nFaces);
	}
	st.counters["faces"] = s.mesh.nFaces;
}

void BM_ScikitMarchingCubes(benchmark::State& st) {
	int b[6];
	Box((int)st.range(0), b);
	const std::string path = "/tmp/bench_surfaces_grid_" + std::to_string(getpid()) + ".f32";
	{
		// The inner block closes the stream, which flushes the grid to disk before the script
		// opens it.
		std::ofstream f(path, std::ios::binary);
		for (int x = b[0]; x <= b[3]; x++)
			for (int y = b[1]; y <= b[4]; y++)
				for (int z = b[2]; z <= b[5]; z++) {
					// The cast to int drops any fraction, so the peer's grid holds whole numbers
					// stored as floats.
					const float v = (float)(int)function(20, (float)x * 0.02f, (float)y * 0.02f, (float)z * 0.02f);
					f.write(reinterpret_cast<const char*>(&v), 4);
				}
	}
	// The file has no header, so the point counts go on the command line: 0 - (-75) + 1 = 76 per
	// axis.
	const std::string cmd = "/usr/bin/python3 '" ENGINE_SOURCE_DIR "/tests/fixtures/marching_cubes.py' " + path + " " +
	                        std::to_string(b[3] - b[0] + 1) + " " + std::to_string(b[4] - b[1] + 1) + " " +
	                        std::to_string(b[5] - b[2] + 1) + " 1.0 0.02 5";
	for (auto _ : st) {
		double area = 0, volume = 0, seconds = -1;
		FILE* p = popen(cmd.c_str(), "r");
		if (!p || std::fscanf(p, "%lf %lf %lf", &area, &volume, &seconds) != 3) {
			if (p) pclose(p);
			st.SkipWithError("scikit-image run failed (python3-skimage is needed)");
			// Leaves the loop rather than the function, so the grid file is still removed.
			break;
		}
		pclose(p);
		// Only the third number the script prints is counted, not the cost of launching Python.
		st.SetIterationTime(seconds);
	}
	std::remove(path.c_str());
}

} // namespace

BENCHMARK(BM_SampleHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalculateHalf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScikitMarchingCubes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
