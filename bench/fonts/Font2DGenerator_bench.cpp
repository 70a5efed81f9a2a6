// Font sheets: generate() of the whole sheet (223 glyphs, two blanks after each) for DejaVu Sans at sizes 24
// and 48, against FreeType loading and rendering the same glyphs at the same size alone, the floor of any
// sheet. The font is fonts-dejavu-core's, by its Debian path.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "fonts/Font2DGenerator.h"

namespace {

const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void BM_FontSheetGenerate(benchmark::State& state) {
	CFont2DGenerator g;
	g.init();
	g.size = (int)state.range(0);
	g.setParams(1, 0xFFFFFF);
	g.setParams(5, 2);
	if (!g.load(FONT)) return state.SkipWithError("no DejaVu Sans");
	for (auto _ : state) {
		unsigned char* sheet = g.generate();
		benchmark::DoNotOptimize(sheet);
		free(sheet);
	}
}
BENCHMARK(BM_FontSheetGenerate)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);

// Each glyph of the sheet loaded and rendered twice, as the generator's two passes load it twice.
void BM_FreeTypeRender(benchmark::State& state) {
	FT_Library lib;
	FT_Face face;
	if (FT_Init_FreeType(&lib) || FT_New_Face(lib, FONT, 0, &face)) return state.SkipWithError("no DejaVu Sans");
	FT_Set_Char_Size(face, state.range(0) * 128, 0, 0, 0);
	for (auto _ : state)
		for (int c = 0x21; c <= 0xFF; c++) {
			FT_Load_Glyph(face, FT_Get_Char_Index(face, c), 0);
			FT_Load_Glyph(face, FT_Get_Char_Index(face, c), 0);
			FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
			benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
		}
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeTypeRender)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond);

} // namespace
