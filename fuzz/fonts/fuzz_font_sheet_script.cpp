// Arbitrary font-sheet scripts read through the element-script reader into the generator and applied, then a
// short text rendered with whatever settings they left. A script that opens no font leaves no face, and
// nothing renders without one. Runs in an empty folder of its own, so relative "NAME" and "BITMAP" paths
// name nothing; the seeds name DejaVu Sans by its Debian path. Every input starts from a generator made afresh
// (the settings a script leaves are the next one's otherwise); only its FreeType library is kept.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "fonts/Font2DGenerator.h"
#include "script/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static bool moved = [] {
		char folder[] = "/tmp/fuzz_font_sheet_XXXXXX";
		return mkdtemp(folder) && chdir(folder) == 0;
	}();
	(void)moved;
	static CFont2DGenerator g;
	{
		FT_Library kept = g.library;
		g.library = nullptr;
		g.~CFont2DGenerator();
		::new (&g) CFont2DGenerator;
		g.library = kept;
	}
	g.init();
	VirtualTextFile f;
	f.SetText(reinterpret_cast<const char*>(data), size);
	g.readScriptFile(&f);
	if (!g.face && g.string("a")) abort();
	// rendering costs grow with the size and the passes: keep each run short
	// (bold passes: a pass over the whole line per 64 of boldStrength, about half the bold percent at size 24)
	if (g.face && g.size > 0 && g.size <= 24 && g.outlinePasses <= 8 && g.shadowX < 64 && g.shadowY < 64 &&
	    g.bold <= 400) {
		free(g.generate("Ag\"%"));
		if (g.outWidth < 0 || g.outHeight < 0) abort();
	}
	g.clean();
	return 0;
}
