// The chunked model file: LoadBASIC3D of a model of about a million vertices, in MB of raw chunk stream a second,
// and Save at its two compression settings, against zlib inflating (and deflating) the same block alone: the
// floor every load and save stands on. Each pair is checked once to have done the same work (see SameResult.h).
#include <benchmark/benchmark.h>
#include <zlib.h> // uncompress, compress2: the floor

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"

#include "../SameResult.h"

namespace {

// The files go to the temporary folder, not the folder the benchmark runs in.
std::string Temp(const char* name) {
	return (std::filesystem::temp_directory_path() / name).string();
}

constexpr int SIDE = 1000; // SIDE x SIDE vertices in one grid mesh

const char* Path() {
	return "bench_model.b3d";
}

void MakeGrid(BASIC3D& b) {
	BASIC3D_Mesh* m = b.meshes.Add(1);
	m->name = strdup("grid");
	CObject3D* o = new CObject3D();
	const int nf = 2 * (SIDE - 1) * (SIDE - 1);
	o->Init(SIDE * SIDE, nf);
	for (int y = 0; y < SIDE; y++)
		for (int x = 0; x < SIDE; x++) {
			CVertex& v = o->Vertices[y * SIDE + x];
			v.Stok.Init(static_cast<float>(x), 0.01f * ((x * 7 + y * 13) % 100), static_cast<float>(y));
			v.Map.Init(x / float(SIDE), y / float(SIDE));
		}
	int f = 0;
	for (int y = 0; y + 1 < SIDE; y++)
		for (int x = 0; x + 1 < SIDE; x++) {
			const int a = y * SIDE + x;
			o->Faces[f].Init(a, a + 1, a + SIDE);
			o->Faces[f++].nT = static_cast<short>(x & 3);
			o->Faces[f].Init(a + 1, a + SIDE + 1, a + SIDE);
			o->Faces[f++].nT = static_cast<short>(y & 3);
		}
	o->SetFaces();
	m->object = o;
}

std::string ReadAll(const char* path) {
	std::string s;
	FILE* f = std::fopen(path, "rb");
	if (!f) return s;
	char buf[1 << 16];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
	std::fclose(f);
	return s;
}

struct Saved {
	std::string file;
	unsigned packed = 0, raw = 0;
	Saved() {
		BASIC3D b;
		MakeGrid(b);
		b.Save(Path(), 0);
		file = ReadAll(Path());
		std::memcpy(&packed, file.data() + 37, 4);
		std::memcpy(&raw, file.data() + 41, 4);
	}
};

const Saved& File() {
	static Saved s;
	return s;
}

// The pairs' checks, once each (see SameResult.h): the load gives the saved grid back and zlib inflates the same
// stored block to its raw length; a file saved with either setting loads back to the grid, and zlib's stream of the
// block's raw bytes inflates back to them.
void RequireGrid(const char* path, const std::string& pair) {
	BASIC3D b;
	sameresult::Require(b.LoadBASIC3D(path), pair, "the load failed");
	BASIC3D_Mesh* m = b.meshes.GetFirst();
	sameresult::Require(b.meshes.nb == 1 && m && m->object, pair, "not one mesh with geometry");
	BASIC3D g;
	MakeGrid(g);
	const CObject3D *got = m->object, *want = g.meshes.GetFirst()->object;
	sameresult::Require(got->nVertices == want->nVertices && got->nFaces == want->nFaces, pair, "counts differ");
	for (int v = 0; v < got->nVertices; v++)
		sameresult::Require(got->Vertices[v].Stok.x == want->Vertices[v].Stok.x &&
		                        got->Vertices[v].Stok.y == want->Vertices[v].Stok.y &&
		                        got->Vertices[v].Stok.z == want->Vertices[v].Stok.z,
		                    pair, "vertex " + std::to_string(v) + " moved");
	for (int f = 0; f < got->nFaces; f++)
		sameresult::Require(got->Faces[f].i0 == want->Faces[f].i0 && got->Faces[f].i1 == want->Faces[f].i1 &&
		                        got->Faces[f].i2 == want->Faces[f].i2,
		                    pair, "face " + std::to_string(f) + " differs");
}

// The stored block's raw bytes, through zlib.
std::vector<char> RawBlock(const Saved& s) {
	const std::string z = std::string("\x78\xda", 2) + s.file.substr(45, s.packed);
	std::vector<char> raw(s.raw);
	uLongf n = s.raw;
	const int r =
	    uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
	sameresult::Require(r == Z_OK && n == s.raw, "the saved block", "zlib does not inflate it to its raw length");
	return raw;
}

void CheckLoad() {
	sameresult::Once("load", [] {
		RawBlock(File());
		RequireGrid(Path(), "load / zlib inflate");
	});
}

void CheckSave(int setting) {
	sameresult::Once("save/" + std::to_string(setting), [setting] {
		const std::string pair = "save " + std::to_string(setting) + " / zlib deflate";
		BASIC3D b;
		MakeGrid(b);
		const std::string path = Temp("bench_model_check.b3d");
		sameresult::Require(b.Save(path.c_str(), setting), pair, "the save failed");
		RequireGrid(path.c_str(), pair);
		std::remove(path.c_str());
		const std::vector<char> raw = RawBlock(File());
		std::vector<char> z(compressBound(File().raw)), back(File().raw);
		uLongf m = z.size(), n = back.size();
		sameresult::Require(compress2(reinterpret_cast<Bytef*>(z.data()), &m,
		                              reinterpret_cast<const Bytef*>(raw.data()), File().raw, 6) == Z_OK &&
		                        uncompress(reinterpret_cast<Bytef*>(back.data()), &n,
		                                   reinterpret_cast<const Bytef*>(z.data()), m) == Z_OK,
		                    pair, "zlib's stream does not read back");
		sameresult::Equal(back, raw, pair + ": zlib's stream");
	});
}

void BM_LoadBASIC3D(benchmark::State& state) {
	CheckLoad();
	const Saved& s = File();
	for (auto _ : state) {
		BASIC3D b;
		if (!b.LoadBASIC3D(Path())) state.SkipWithError("load failed");
		benchmark::DoNotOptimize(b.meshes.nb);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.raw);
}

void BM_ZlibInflateBlock(benchmark::State& state) {
	CheckLoad();
	const Saved& s = File();
	const std::string z = std::string("\x78\xda", 2) + s.file.substr(45, s.packed);
	std::vector<char> out(s.raw);
	for (auto _ : state) {
		uLongf n = s.raw;
		uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.raw);
}

void BM_Save(benchmark::State& state) {
	CheckSave(static_cast<int>(state.range(0)));
	BASIC3D b;
	MakeGrid(b);
	const unsigned raw = File().raw;
	const std::string path = Temp("bench_model_save.b3d");
	for (auto _ : state) b.Save(path.c_str(), static_cast<int>(state.range(0)));
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * raw);
}

// zlib alone on the same raw stream at its default level, which both settings of the container use.
void BM_ZlibDeflateStream(benchmark::State& state) {
	CheckSave(0);
	CheckSave(1);
	const Saved& s = File();
	const std::string z = std::string("\x78\xda", 2) + s.file.substr(45, s.packed);
	std::vector<char> raw(s.raw);
	uLongf n = s.raw;
	uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
	std::vector<char> out(compressBound(s.raw));
	for (auto _ : state) {
		uLongf m = out.size();
		compress2(reinterpret_cast<Bytef*>(out.data()), &m, reinterpret_cast<const Bytef*>(raw.data()), s.raw,
		          static_cast<int>(state.range(0)));
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.raw);
}

} // namespace

BENCHMARK(BM_LoadBASIC3D)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateStream)->Arg(6)->Unit(benchmark::kMillisecond);
