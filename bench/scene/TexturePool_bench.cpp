// The texture decoding pool on 64 pictures of 1,024 x 1,024 (half PNG, half lossless JPEG 2000) with 1, 2 and 4
// workers, against its peers on the same files: OpenJPEG's own opj_decompress with -threads N over the JPEG 2000
// half, and a plain libpng loop over the PNG half.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "scene/TexturePool.h"
#include "scene/ZEB.h"

namespace {

// Times picture decoding three ways on one set of generated files. The set is built at the first
// request and shared by the benchmarks: 32 PNG files held in memory, and 32 JPEG 2000 files held
// both in memory and on disk. The pool run copies all 64 into the texture slots of one scene,
// decodes them and empties the slots, with only the decoding timed. The peers take one half each,
// the command line tool from disk and libpng from memory, so rates compare per picture.
constexpr int SIDE = 1024;
constexpr int HALF = 32;

// ok turns true only after all 64 pictures are encoded and read back; the benchmarks check it
// before touching the vectors.
struct Inputs {
	std::string dir;
	std::vector<std::vector<unsigned char>> png, jp2;
	bool ok = false;
};

// Smooth gradients with noise: pictures that compress like textures, not like static.
std::vector<unsigned char> Picture(int k) {
	std::vector<unsigned char> p(static_cast<size_t>(SIDE) * SIDE * 4);
	// The seed depends on k alone, so picture k has the same texels on every run.
	unsigned seed = 1234567u * (k + 1);
	for (int y = 0; y < SIDE; y++)
		for (int x = 0; x < SIDE; x++) {
			seed = seed * 1103515245u + 12345u;
			unsigned char* t = &p[(static_cast<size_t>(y) * SIDE + x) * 4];
			// The cast wraps modulo 256: with k = 0, x = 1023 gives 255, and noise of 15 makes
			// 270, stored as 14.
			t[0] = static_cast<unsigned char>(x / 4 + k * 3 + (seed >> 28));
			t[1] = static_cast<unsigned char>(y / 4 + (seed >> 29));
			t[2] = static_cast<unsigned char>(128 + 100 * std::sin((x + y + k) * 0.01));
			// x ^ y is at most 1023, so alpha stays between 128 and 255.
			t[3] = static_cast<unsigned char>(255 - (x ^ y) / 8);
		}
	return p;
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<unsigned char> ReadAll(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

const Inputs& Files() {
	static Inputs in = [] {
		Inputs r;
		char tmpl[] = "/tmp/bench_pool_XXXXXX";
		if (!mkdtemp(tmpl)) return r;
		r.dir = tmpl;
		// Static because the exit handler is a lambda without captures; built before the handler
		// is registered, it is still alive when the handler runs.
		static std::string cleanup = "rm -rf " + r.dir;
		std::atexit([] { std::system(cleanup.c_str()); });
		std::system(("mkdir -p " + r.dir + "/jp2").c_str());
		for (int k = 0; k < 2 * HALF; k++) {
			const std::vector<unsigned char> p = Picture(k);
			const std::string name = r.dir + "/p" + std::to_string(k) + ".png";
			png_image img{};
			img.version = PNG_IMAGE_VERSION;
			img.width = img.height = SIDE;
			img.format = PNG_FORMAT_RGBA;
			if (!png_image_write_to_file(&img, name.c_str(), 0, p.data(), 0, nullptr)) return r;
			if (k < HALF) {
				r.png.push_back(ReadAll(name));
			} else {
				// These files stay in a directory of their own until exit, since the command line
				// peer decodes the whole directory.
				const std::string jp = r.dir + "/jp2/p" + std::to_string(k) + ".jp2";
				if (std::system(("opj_compress -i " + name + " -o " + jp + " >/dev/null 2>&1").c_str()) != 0) return r;
				r.jp2.push_back(ReadAll(jp));
			}
			std::remove(name.c_str());
		}
		r.ok = true;
		return r;
	}();
	return in;
}

ZEB* Scene() {
	static ZEB* z = [] {
		void* p = std::calloc(1, sizeof(ZEB));
		return new (p) ZEB;
	}();
	return z;
}

void Load(ZEB& z, const Inputs& in) {
	for (int k = 0; k < 2 * HALF; k++) {
		InfoTexture& t = z.Textures[k];
		// Slot 40, for example, takes jp2[8].
		const std::vector<unsigned char>& bytes = k < HALF ? in.png[k] : in.jp2[k - HALF];
		t.used = 1;
		// Each slot gets its own new[] block because Unload releases it with delete[]; the shared
		// inputs stay intact for the next iteration.
		unsigned char* copy = new unsigned char[bytes.size()];
		std::memcpy(copy, bytes.data(), bytes.size());
		(k < HALF ? t.pngData : t.jp2Data) = copy;
		(k < HALF ? t.pngSize : t.jp2Size) = static_cast<int>(bytes.size());
	}
}

void Unload(ZEB& z) {
	for (int k = 0; k < 2 * HALF; k++) {
		InfoTexture& t = z.Textures[k];
		// Frees the decoded output as well as the sources, and nulls each pointer so a later pass
		// cannot free it twice.
		for (unsigned char** p : {&t.pixels, &t.pngData, &t.jp2Data, &t.overglow}) {
			delete[] * p;
			*p = nullptr;
		}
		t.used = 0;
	}
}

void BM_PoolDecode(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("libpng and opj_compress are needed");
	ZEB& z = *Scene();
	for (auto _ : state) {
		state.PauseTiming();
		Load(z, in);
		state.ResumeTiming();
		LOADTEXTURE_Run(&z, POOL_TEXTURES, 0, 0, static_cast<int>(state.range(0)));
		state.PauseTiming();
		Unload(z);
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * 2 * HALF);
}

void BM_OpjDecompress(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("opj_decompress is needed");
	const std::string cmd = "opj_decompress -threads " + std::to_string(state.range(0)) + " -ImgDir " + in.dir +
	                        "/jp2 -OutFor RAW >/dev/null 2>&1"; // the raw pictures land beside the inputs
	// Each pass also pays for starting the process, reading the files and writing the raw output.
	for (auto _ : state)
		if (std::system(cmd.c_str()) != 0) return state.SkipWithError("opj_decompress failed");
	state.SetItemsProcessed(state.iterations() * HALF);
}

void BM_LibpngLoop(benchmark::State& state) {
	const Inputs& in = Files();
	if (!in.ok) return state.SkipWithError("libpng is needed");
	std::vector<unsigned char> out(static_cast<size_t>(SIDE) * SIDE * 4);
	for (auto _ : state)
		for (const std::vector<unsigned char>& f : in.png) {
			png_image img{};
			img.version = PNG_IMAGE_VERSION;
			png_image_begin_read_from_memory(&img, f.data(), f.size());
			// Set between the two calls: the first fills img from the header, the second converts
			// to the format asked for here.
			img.format = PNG_FORMAT_RGBA;
			png_image_finish_read(&img, nullptr, out.data(), 0, nullptr);
			benchmark::DoNotOptimize(out.data());
		}
	state.SetItemsProcessed(state.iterations() * HALF);
}

// Wall time is what counts, as work done by other threads or a child process does not show in the
// main thread's CPU time.
BENCHMARK(BM_PoolDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpjDecompress)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpngLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
