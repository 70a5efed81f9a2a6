// Loading the world objects of a scene file: 200 objects of 500 faces (100,000 in all), in the plain form and in
// PACK!, from the in-memory image, against the peer: zlib inflating the same stored blocks and nothing else. Each
// pair is checked once (see SameResult.h): the load gives back the 200 objects of 502 vertices and 500 faces, and
// every stored block inflates whole to its stated size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

#include "../SameResult.h"

namespace {

constexpr int OBJECTS = 200;
constexpr int COLUMNS = 251; // two rows of vertices: 2 x 250 faces

ZEB* NewScene() {
	void* p = std::calloc(1, sizeof(ZEB));
	return p ? new (p) ZEB : nullptr;
}

void DeleteScene(ZEB* z) {
	z->Clean();
	z->~ZEB();
	std::free(z);
}

// The file of the scene saved with the flags, read back into memory.
std::vector<char> SavedScene(int flags) {
	ZEB* z = NewScene();
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> d(-50.0f, 50.0f);
	for (int i = 0; i < OBJECTS; i++) {
		CObject3D* o = new CObject3D;
		o->Init(2 * COLUMNS, 2 * (COLUMNS - 1));
		std::snprintf(o->Name, sizeof(o->Name), "object %d", i);
		for (int v = 0; v < o->nVertices; v++) {
			o->Vertices[v].Stok.Init(d(rng), d(rng), d(rng));
			o->Vertices[v].Map.x = d(rng);
			o->Vertices[v].Map.y = d(rng);
		}
		for (int c = 0; c < COLUMNS - 1; c++) {
			o->Faces[2 * c].Init(c, c + 1, COLUMNS + c);
			o->Faces[2 * c + 1].Init(c + 1, COLUMNS + c + 1, COLUMNS + c);
			o->Faces[2 * c].nT = o->Faces[2 * c + 1].nT = static_cast<short>(c % 7);
		}
		z->WorldObjects[i] = o;
	}
	z->nWorldObjects = OBJECTS;
	const std::string path = "/tmp/bench_zebload_" + std::to_string(getpid()) + ".zeb";
	std::vector<char> data;
	if (z->Save(path.c_str(), false, 0, false, flags)) {
		std::ifstream in(path, std::ios::binary);
		data.assign(std::istreambuf_iterator<char>(in), {});
	}
	std::remove(path.c_str());
	DeleteScene(z);
	return data;
}

uint32_t U32(const std::vector<char>& b, size_t at) {
	uint32_t v;
	std::memcpy(&v, b.data() + at, 4);
	return v;
}

// Offset of the world-object count: the header, the object flags, the links, the settings and the vectors.
constexpr size_t WORLD_AT = 360 + 8192 + 4 + 92 + 88;

// Every stored block of the world objects inflated by zlib in turn (the blocks carry no zlib header); the first
// block that does not inflate whole to its stated size, or -1.
int InflateBlocks(const std::vector<char>& file, std::vector<unsigned char>& out) {
	size_t at = WORLD_AT + 4;
	int bad = -1;
	for (int i = 0; i < OBJECTS; i++) {
		const uint32_t packed = U32(file, at), unpacked = U32(file, at + 4);
		out.resize(unpacked);
		z_stream s{};
		inflateInit2(&s, -15);
		s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at + 8));
		s.avail_in = packed;
		s.next_out = out.data();
		s.avail_out = unpacked;
		const int r = inflate(&s, Z_FINISH);
		if ((r != Z_STREAM_END || s.total_out != unpacked) && bad < 0) bad = i;
		inflateEnd(&s);
		benchmark::DoNotOptimize(out.data());
		at += 8 + packed;
	}
	return bad;
}

void CheckSameWork(const std::vector<char>& file, int flags) {
	sameresult::Once("load/" + std::to_string(flags), [&file, flags] {
		const std::string pair = std::string("world-object load / zlib, ") + (flags ? "PACK!" : "plain");
		ZEB* z = NewScene();
		std::vector<char> image(file);
		SetZEBTemporaryFile(image.data(), static_cast<unsigned>(image.size()));
		z->Load("bench", 0x8000 | 0x400);
		sameresult::Require(z->nWorldObjects == OBJECTS, pair,
		                    "the load gave " + std::to_string(z->nWorldObjects) + " objects");
		for (int i = 0; i < OBJECTS; i++) {
			const CObject3D* o = z->WorldObjects[i];
			sameresult::Require(o && o->nVertices == 2 * COLUMNS && o->nFaces == 2 * (COLUMNS - 1), pair,
			                    "object " + std::to_string(i) + " came back with other counts");
		}
		DeleteScene(z);
		std::vector<unsigned char> out;
		const int bad = InflateBlocks(file, out);
		sameresult::Require(bad < 0, pair, "block " + std::to_string(bad) + " does not inflate whole");
	});
}

void Load(benchmark::State& state, int flags) {
	const std::vector<char> file = SavedScene(flags);
	if (file.size() < WORLD_AT + 4 || U32(file, WORLD_AT) != OBJECTS) {
		state.SkipWithError("the scene could not be saved");
		return;
	}
	CheckSameWork(file, flags);
	ZEB* z = NewScene();
	std::vector<char> image(file);
	for (auto _ : state) {
		SetZEBTemporaryFile(image.data(), static_cast<unsigned>(image.size()));
		const unsigned r = z->Load("bench", 0x8000 | 0x400);
		benchmark::DoNotOptimize(r);
		if (z->nWorldObjects != OBJECTS) state.SkipWithError("the scene did not load");
	}
	state.SetItemsProcessed(state.iterations() * OBJECTS * 2 * (COLUMNS - 1));
	DeleteScene(z);
}

// The peer: every stored block of the world objects inflated by zlib.
void Inflate(benchmark::State& state, int flags) {
	const std::vector<char> file = SavedScene(flags);
	if (file.size() < WORLD_AT + 4 || U32(file, WORLD_AT) != OBJECTS) {
		state.SkipWithError("the scene could not be saved");
		return;
	}
	CheckSameWork(file, flags);
	std::vector<unsigned char> out;
	for (auto _ : state) benchmark::DoNotOptimize(InflateBlocks(file, out));
	state.SetItemsProcessed(state.iterations() * OBJECTS * 2 * (COLUMNS - 1));
}

void BM_LoadWorldObjectsPlain(benchmark::State& state) {
	Load(state, 0);
}
void BM_InflateWorldObjectsPlain(benchmark::State& state) {
	Inflate(state, 0);
}
void BM_LoadWorldObjectsPack(benchmark::State& state) {
	Load(state, 0x40);
}
void BM_InflateWorldObjectsPack(benchmark::State& state) {
	Inflate(state, 0x40);
}

BENCHMARK(BM_LoadWorldObjectsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateWorldObjectsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWorldObjectsPack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateWorldObjectsPack)->Unit(benchmark::kMillisecond);

} // namespace
