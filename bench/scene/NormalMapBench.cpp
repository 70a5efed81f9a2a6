// Normal maps from height fields: the scene's line-profile map against the natural peer, a central-difference
// normal map over the same tiling field; and the CPU side of a bump map's textures with horizon maps (no
// renderer, so nothing is uploaded).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "scene/Textures.h"
#include "scene/ZEB.h"

namespace {

std::vector<char> Field(int n) {
	std::mt19937 rng(7);
	std::vector<char> f(static_cast<size_t>(n) * n);
	for (size_t i = 0; i < f.size(); i++) f[i] = static_cast<char>(rng() % 5 == 0 ? rng() & 0xFF : (i ? f[i - 1] : 0));
	return f;
}

// The peer: gradient by central differences, normal (-dx, -dy, 1) normalised into bytes.
unsigned char* CentralDifferences(const unsigned char* h, int w, int ht) {
	unsigned char* out = new unsigned char[static_cast<size_t>(w) * ht * 4];
	for (int y = 0; y < ht; y++)
		for (int x = 0; x < w; x++) {
			const float dx = (h[y * w + (x + 1) % w] - h[y * w + (x + w - 1) % w]) * (0.5f / 255.0f) * 25.0f;
			const float dy = (h[((y + 1) % ht) * w + x] - h[((y + ht - 1) % ht) * w + x]) * (0.5f / 255.0f) * 25.0f;
			const float k = 1.0f / std::sqrt(dx * dx + dy * dy + 0.64f);
			unsigned char* o = out + (static_cast<size_t>(y) * w + x) * 4;
			o[0] = static_cast<unsigned char>(dx * 127.0f * k + 128.0f);
			o[1] = static_cast<unsigned char>(128.0f - dy * 127.0f * k);
			o[2] = static_cast<unsigned char>(101.6f * k + 128.0f);
			o[3] = h[y * w + x];
		}
	return out;
}

void BM_LineProfileNormalMap(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	std::vector<char> f = Field(n);
	for (auto _ : state) {
		unsigned char* m = getnormalmapfromheightfield(f.data(), n, n);
		benchmark::DoNotOptimize(m);
		delete[] m;
	}
	state.SetItemsProcessed(state.iterations() * n * n);
}

void BM_CentralDifferences(benchmark::State& state) {
	const int n = static_cast<int>(state.range(0));
	std::vector<char> f = Field(n);
	for (auto _ : state) {
		unsigned char* m = CentralDifferences(reinterpret_cast<unsigned char*>(f.data()), n, n);
		benchmark::DoNotOptimize(m);
		delete[] m;
	}
	state.SetItemsProcessed(state.iterations() * n * n);
}

void BM_CreateBumpMapWithHorizons(benchmark::State& state) {
	const int n = 1024;
	std::vector<char> f = Field(n);
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB));
		return new (p) ZEB;
	}();
	scene->HorizonMaps = 1;
	for (auto _ : state) scene->CreateBumpMap(0, f.data(), n, n);
	state.SetItemsProcessed(state.iterations() * n * n);
}

} // namespace

BENCHMARK(BM_LineProfileNormalMap)->RangeMultiplier(2)->Range(256, 2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CentralDifferences)->RangeMultiplier(2)->Range(256, 2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateBumpMapWithHorizons)->Unit(benchmark::kMillisecond);
