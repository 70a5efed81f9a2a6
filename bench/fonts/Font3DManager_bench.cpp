// 3D text: every printable glyph (0x21 to 0x7E) of DejaVu Sans built bevelled with 6 points per curve, and a
// 40-character string merged into one mesh with its edge buffer, against FreeType decomposing the same glyphs'
// outlines alone (loading included), the floor of any build. The string needs the renderer for its effects.

#include <benchmark/benchmark.h>

#include <freetype/ftoutln.h>

#include "BenchRenderer.h"
#include "fonts/Font3DManager.h"

namespace {

const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void Settings(CFont3DManager* f) {
	f->setParams(6, 100);
	f->setParams(7, 30);
	f->setParams(9, 1);
	f->setParams(10, 800);
	f->setParams(11, 6);
}

void BM_GenChar(benchmark::State& state) {
	CFont3DManager f;
	f.init(0);
	if (!f.load(FONT)) return state.SkipWithError("no DejaVu Sans");
	Settings(&f);
	for (auto _ : state) {
		f.clean();
		for (int c = 0x21; c <= 0x7E; c++) f.genChar((char)c, f.curveSteps, 2);
	}
}
BENCHMARK(BM_GenChar)->Unit(benchmark::kMillisecond);

int Count(const FT_Vector*, void* n) {
	++*static_cast<int*>(n);
	return 0;
}
int Conic(const FT_Vector*, const FT_Vector*, void* n) {
	*static_cast<int*>(n) += 6;
	return 0;
}
int Cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* n) {
	*static_cast<int*>(n) += 6;
	return 0;
}

void BM_FreeTypeDecompose(benchmark::State& state) {
	FT_Library lib;
	FT_Face face;
	if (FT_Init_FreeType(&lib) || FT_New_Face(lib, FONT, 0, &face)) return state.SkipWithError("no DejaVu Sans");
	FT_Set_Char_Size(face, 8192, 0, 0, 0);
	const FT_Outline_Funcs funcs = {Count, Count, Conic, Cubic, 0, 0};
	for (auto _ : state) {
		int points = 0;
		for (int c = 0x21; c <= 0x7E; c++) {
			FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_BITMAP);
			FT_Outline_Decompose(&face->glyph->outline, &funcs, &points);
		}
		benchmark::DoNotOptimize(points);
	}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeDecompose)->Unit(benchmark::kMillisecond);

// The glyphs are cached after the first string, as in use: this is the merge, the buffers' conversion and the
// edge buffer.
void BM_GenString(benchmark::State& state) {
	C3DAPIBASE* r = Renderer();
	if (!r) return state.SkipWithError("no GL context");
	CFont3DManager f;
	f.init(0);
	f.set(r);
	if (!f.load(FONT)) return state.SkipWithError("no DejaVu Sans");
	Settings(&f);
	f.buildDrawBuffers = 1;
	const char* text = "The quick brown fox jumps over a lazy dog";
	for (auto _ : state) f.genString(text);
}
BENCHMARK(BM_GenString)->Unit(benchmark::kMillisecond);

} // namespace
