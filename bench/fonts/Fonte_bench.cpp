// Bitmap fonts: loading a 223-glyph strip from a PNG file (decode, cut, pack into pages, upload) against
// libpng decoding the same file alone, the floor of any load; and glyph quads per second through AffString
// into the renderer's batch, drawn at each flush. Needs a display (run under xvfb-run); the window is the
// platform's.

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchRenderer.h"
#include "fonts/Fonte.h"

namespace {

// 223 glyphs of 3 to 9 columns, 24 rows, one empty column apart, written once by libpng.
const char* StripFile() {
	static std::string path;
	if (!path.empty()) return path.c_str();
	const int h = 24;
	std::vector<int> starts;
	int w = 1;
	for (int i = 0; i < 223; i++) {
		starts.push_back(w);
		w += 3 + i % 7 + 1;
	}
	std::vector<unsigned char> rgba((size_t)w * h * 4, 0);
	for (int i = 0; i < 223; i++)
		for (int x = starts[i]; x < starts[i] + 3 + i % 7; x++)
			for (int y = 0; y < h; y++) {
				unsigned char* p = &rgba[((size_t)y * w + x) * 4];
				p[0] = p[1] = p[2] = 255;
				p[3] = (unsigned char)((x * 31 + y * 17) % 256 | 1);
			}
	path = "/tmp/bench_fonts_strip_" + std::to_string(getpid()) + ".png";
	png_image image{};
	image.version = PNG_IMAGE_VERSION;
	image.width = w;
	image.height = h;
	image.format = PNG_FORMAT_RGBA;
	if (!png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) path.clear();
	return path.c_str();
}

void BM_FonteLoad(benchmark::State& state) {
	C3DAPIBASE* r = Renderer();
	if (!r || !*StripFile()) return state.SkipWithError("no GL context or no strip file");
	for (auto _ : state) {
		Fonte f;
		f.SetAPI(r);
		if (!f.Load(StripFile(), nullptr, 200)) return state.SkipWithError("load refused");
		f.Free();
	}
}
BENCHMARK(BM_FonteLoad)->Unit(benchmark::kMillisecond);

void BM_LibpngDecode(benchmark::State& state) {
	if (!*StripFile()) return state.SkipWithError("no strip file");
	std::vector<unsigned char> pixels;
	for (auto _ : state) {
		png_image image{};
		image.version = PNG_IMAGE_VERSION;
		if (!png_image_begin_read_from_file(&image, StripFile())) return state.SkipWithError("libpng refused");
		image.format = PNG_FORMAT_RGBA;
		pixels.resize(PNG_IMAGE_SIZE(image));
		png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
		benchmark::DoNotOptimize(pixels.data());
	}
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond);

// 1,024 glyphs a frame in lines of 8 that stay on the 64 x 64 target, each flush drawing 128 quads.
void BM_AffString(benchmark::State& state) {
	C3DAPIBASE* r = Renderer();
	if (!r || !*StripFile()) return state.SkipWithError("no GL context or no strip file");
	static Fonte f;
	if (!f.pageCount) {
		f.SetAPI(r);
		f.SetEspacement(1);
		if (!f.Load(StripFile(), nullptr, 200)) return state.SkipWithError("load refused");
	}
	char line[9];
	for (int i = 0; i < 8; i++) line[i] = (char)(0x21 + (i * 7) % 223);
	line[8] = 0;
	for (auto _ : state) {
		r->BEGIN();
		for (int k = 0; k < 128; k++) f.AffString((float)(k % 4), (float)(k % 40), line, 1, 1, 1);
		r->END();
		glFinish();
	}
	state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AffString)->Unit(benchmark::kMillisecond);

} // namespace
