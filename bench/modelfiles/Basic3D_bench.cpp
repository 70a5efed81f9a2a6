// The chunked model file: LoadBASIC3D of a model of about a million vertices, in MB of raw chunk stream a second,
// and Save at its two compression settings, against zlib inflating (and deflating) the same block alone: the
// floor every load and save stands on.
#include <benchmark/benchmark.h>
#include <zlib.h> // uncompress, compress2: the floor

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"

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

void BM_LoadBASIC3D(benchmark::State& state) {
	const Saved& s = File();
	for (auto _ : state) {
		BASIC3D b;
		if (!b.LoadBASIC3D(Path())) state.SkipWithError("load failed");
		benchmark::DoNotOptimize(b.meshes.nb);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.raw);
}

void BM_ZlibInflateBlock(benchmark::State& state) {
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
	BASIC3D b;
	MakeGrid(b);
	const unsigned raw = File().raw;
	const std::string path = Temp("bench_model_save.b3d");
	for (auto _ : state) b.Save(path.c_str(), static_cast<int>(state.range(0)));
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * raw);
}

// zlib alone on the same raw stream at its default level, which both settings of the container use.
void BM_ZlibDeflateStream(benchmark::State& state) {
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
