// Fonte loading: the column tests, the cutting of glyphs by empty columns, the packing of glyph strips into
// 512 x 512 pages, the pixel conversion of the copy, and the three loaders that upload the pages as textures.
// Reads the renderer handed to SetAPI; main thread only (the upload goes through the renderer).
//
// Index: [SECTION] Column tests, [SECTION] Cutting, [SECTION] Packing, [SECTION] Loaders

#include "fonts/Fonte.h"
#include "fonts/FontsLocal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/EngineLog.h"
#include "render/3DAPIBase.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

// [SECTION] Column tests

bool TestColonneVide(int x, const char* data, int w, int h, int r, int g, int b, int a) {
	for (int y = 0; y < h; y++) {
		const unsigned char* p = reinterpret_cast<const unsigned char*>(data) + ((size_t)y * w + x) * 4;
		if (p[0] != r || p[1] != g || p[2] != b || p[3] != a) return false;
	}
	return true;
}

bool TestColonneVideAlpha(int x, const char* data, int w, int h, int, int, int, int) {
	for (int y = 0; y < h; y++)
		if (data[((size_t)y * w + x) * 4 + 3] != 0) return false;
	return true;
}

namespace {

bool EmptyColumn(const unsigned char* rgba, int w, int h, int x, const int* key) {
	const char* data = reinterpret_cast<const char*>(rgba);
	return key ? TestColonneVide(x, data, w, h, key[0], key[1], key[2], key[3]) : TestColonneVideAlpha(x, data, w, h);
}

// From column *scan: skips empty columns, then the run; *scan ends on the column after the run (or w).
// Returns the run's first column, w when no run is left.
int NextRun(const unsigned char* rgba, int w, int h, const int* key, int* scan) {
	int x = *scan;
	while (x < w && EmptyColumn(rgba, w, h, x, key)) x++;
	const int start = x;
	while (x < w && !EmptyColumn(rgba, w, h, x, key)) x++;
	*scan = x;
	return start;
}

} // namespace

// [SECTION] Cutting

int FonteCountRuns(const unsigned char* rgba, int w, int h, const int* key) {
	int runs = 0, scan = 0;
	while (NextRun(rgba, w, h, key, &scan) < w) runs++;
	return runs;
}

int FonteCut(const unsigned char* rgba, int w, int h, const unsigned char* charset, int count, FonteRule rule,
             const int* key, FonteGlyph* glyphs) {
	// Only the alpha-mode loaders count runs: a strip with one run more than the set has characters carries a
	// double quote drawn as two strokes, which the cut then takes as one glyph.
	const bool alphaMode = key == nullptr;
	const int runs = rule != FONTE_RULE_SIMPLE && alphaMode ? FonteCountRuns(rgba, w, h, key) : -1;
	const bool splitQuote = rule != FONTE_RULE_SIMPLE && alphaMode && runs > count;
	const bool split168 = rule == FONTE_RULE_MEMORY && runs == count + 2;
	const bool skip128 = rule == FONTE_RULE_MEMORY && runs >= 0 && runs < count;
	int scan = 0, widest = 0;
	for (int i = 0; i < count; i++) {
		FonteGlyph& g = glyphs[i];
		g = FonteGlyph{};
		if ((rule == FONTE_RULE_SIMPLE && i == 160) || (skip128 && i == 128)) {
			g.srcX = scan; // takes no run: the scan stays where it is
			continue;
		}
		const bool split = (splitQuote && charset[i] == 0x22) || (split168 && i == 168);
		const int start = NextRun(rgba, w, h, key, &scan);
		if (start >= w) {
			g.srcX = w;
			continue;
		}
		int end = scan;
		if (split) {
			int second = scan;
			if (NextRun(rgba, w, h, key, &second) < w) {
				end = second;
				scan = second;
			}
		}
		g.srcX = start;
		g.width = end - start;
		if (g.width > widest) widest = g.width;
	}
	return widest;
}

// [SECTION] Packing

int FontePack(FonteGlyph* glyphs, int count, int height, int first, int maxPages, std::vector<FonteStrip>* strips) {
	if (height < 0 || height > FONTE_PAGE) return -1;
	int page = 0, y = 0;
	for (int k = 0; k < count;) {
		const int srcK = glyphs[k].srcX;
		if (glyphs[k].width >= FONTE_PAGE) return -1;
		int end = srcK + glyphs[k].width, l = k + 1;
		while (l < count && glyphs[l].srcX + glyphs[l].width - srcK < FONTE_PAGE) {
			if (glyphs[l].srcX + glyphs[l].width > end) end = glyphs[l].srcX + glyphs[l].width;
			l++;
		}
		for (int i = k; i < l; i++) {
			glyphs[i].pageX = glyphs[i].srcX - srcK;
			glyphs[i].pageY = y;
			glyphs[i].texture = first + page;
		}
		strips->push_back({srcK, end - srcK, page, y});
		// one empty row between strips; the page closes as soon as another strip would not fit, even after
		// the last one
		if (y + 2 * height + 1 >= FONTE_PAGE) {
			page++;
			y = 0;
			if (page >= maxPages) return -1;
		} else {
			y += height + 1;
		}
		k = l;
	}
	return page + 1;
}

void FonteCopyStrips(const unsigned char* rgba, int w, int h, const std::vector<FonteStrip>& strips, FonteCopy copy,
                     const int* key, unsigned char* const* pages) {
	for (const FonteStrip& s : strips) {
		unsigned char* page = pages[s.page];
		const int cols = s.srcX + s.width <= w ? s.width : w - s.srcX;
		for (int row = 0; row < h && s.y + row < FONTE_PAGE; row++) {
			const unsigned char* src = rgba + ((size_t)row * w + s.srcX) * 4;
			unsigned char* dst = page + ((size_t)(s.y + row) * FONTE_PAGE) * 4;
			for (int x = 0; x < cols && x < FONTE_PAGE; x++, src += 4, dst += 4) {
				dst[0] = src[0];
				dst[1] = src[1];
				dst[2] = src[2];
				dst[3] = src[3];
				if (copy == FONTE_COPY_KEY && src[0] == key[0] && src[1] == key[1] && src[2] == key[2]) {
					dst[0] = dst[1] = dst[2] = dst[3] = 0;
				} else if (copy == FONTE_COPY_ALPHA2) {
					dst[3] = src[3] >= 128 ? 255 : (unsigned char)(2 * src[3]);
				}
			}
		}
	}
}

// [SECTION] Loaders

bool FontsGreyToRGBA(IMAGE_DATAS* picture) {
	const size_t n = (size_t)picture->width * picture->height;
	unsigned char* rgba = static_cast<unsigned char*>(malloc(n * 4 + 1));
	if (rgba)
		for (size_t i = 0; i < n; i++) {
			rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = picture->data[i];
			rgba[4 * i + 3] = 255;
		}
	free(picture->data);
	picture->data = rgba;
	picture->isGray = 0;
	picture->hasAlpha = 0;
	return rgba != nullptr;
}

Fonte::~Fonte() {
	free(charset);
}

void Fonte::SetBackgroundColor(int r, int g, int b, int a) {
	background[0] = r;
	background[1] = g;
	background[2] = b;
	background[3] = a;
}

void Fonte::Free() {
	if (api)
		for (int p = 0; p < pageCount; p++) api->FreeTexture(firstTexture + p);
	pageCount = 0;
}

// Frees what an earlier load made: a refused load leaves the font empty, drawing nothing.
void Fonte::Empty() {
	Free();
	free(charset);
	charset = nullptr;
	for (FonteGlyph& g : glyphs) g = FonteGlyph{};
	memset(charIndex, 0, sizeof charIndex);
	width = height = maxWidth = 0;
	pixels = nullptr;
}

bool Fonte::Build(unsigned char* rgba, int w, int h, const char* set, int first, FonteRule rule, const int* key,
                  FonteCopy copy, int maxPages) {
	static unsigned char defaultSet[FONTE_DEFAULT_COUNT + 1];
	if (!defaultSet[0])
		for (int i = 0; i < FONTE_DEFAULT_COUNT; i++) defaultSet[i] = (unsigned char)(0x21 + i);
	const unsigned char* chars = set ? reinterpret_cast<const unsigned char*>(set) : defaultSet;
	const size_t count = strlen(reinterpret_cast<const char*>(chars));
	const char* refusal = nullptr;
	if (count > FONTE_MAX_GLYPHS) refusal = "character set longer than 256";
	else if (w < 0 || h < 0 || (!rgba && (size_t)w * h > 0)) refusal = "no picture";
	else if (h > FONTE_PAGE) refusal = "picture taller than 512 rows";
	FonteGlyph cut[FONTE_MAX_GLYPHS];
	std::vector<FonteStrip> strips;
	int pages = 0, widest = 0;
	if (!refusal) {
		pixels = rgba;
		widest = FonteCut(rgba, w, h, chars, (int)count, rule, key, cut);
		pages = FontePack(cut, (int)count, h, first, maxPages, &strips);
		if (pages < 0) refusal = widest >= FONTE_PAGE ? "glyph 512 columns or wider" : "too many pages";
		else if (!api) refusal = "no renderer";
	}
	std::vector<unsigned char*> buffers;
	if (!refusal) {
		for (int p = 0; p < pages; p++) buffers.push_back(static_cast<unsigned char*>(calloc(FONTE_PAGE * FONTE_PAGE, 4)));
		for (unsigned char* b : buffers)
			if (!b) refusal = "out of memory";
	}
	if (!refusal) {
		FonteCopyStrips(rgba, w, h, strips, copy, key, buffers.data());
		api->SetParams(7, 16); // pages without mipmaps
		int made = 0;
		while (made < pages &&
		       api->CreateTexture(first + made, FONTE_PAGE, reinterpret_cast<const char*>(buffers[made]), FONTE_PAGE, 1))
			made++;
		api->SetParams(7, 15);
		if (made < pages) {
			for (int p = 0; p < made; p++) api->FreeTexture(first + p);
			refusal = "page texture refused";
		}
	}
	for (unsigned char* b : buffers) free(b);
	pixels = nullptr;
	if (refusal) {
		if (LOGING) EngineLog((std::string("FONTS: font refused: ") + refusal).c_str());
		Empty();
		return false;
	}
	free(charset);
	charset = static_cast<char*>(malloc(count + 1));
	memcpy(charset, chars, count + 1);
	memcpy(glyphs, cut, count * sizeof(FonteGlyph));
	for (size_t i = count; i < FONTE_MAX_GLYPHS; i++) glyphs[i] = FonteGlyph{};
	width = w;
	height = h;
	firstTexture = first;
	pageCount = pages;
	maxWidth = widest;
	memset(charIndex, 0, sizeof charIndex);
	for (size_t i = 0; i < count; i++) charIndex[chars[i]] = (int)i; // the last occurrence wins
	return true;
}

bool Fonte::Load(const char* png, const char* set, int first) {
	IMAGE_DATAS picture;
	if (!png || !READ_PNG(png, &picture, 0)) {
		free(picture.data); // the reader's failure picture, or nothing when the file could not be opened
		if (LOGING) EngineLog("FONTS: font picture unreadable");
		Empty();
		return false;
	}
	if (picture.isGray && !FontsGreyToRGBA(&picture)) { // one byte per pixel: the cut reads four
		Empty();
		return false;
	}
	const bool alphaMode = picture.hasAlpha != 0;
	const bool ok = Build(picture.data, picture.width, picture.height, set, first, FONTE_RULE_FILE,
	                      alphaMode ? nullptr : background, alphaMode ? FONTE_COPY_PLAIN : FONTE_COPY_KEY,
	                      FONTE_MAX_PAGES_PNG);
	free(picture.data);
	return ok;
}

bool Fonte::MemLoad(char* data, int w, int h, const char* set, int first) {
	const bool ok = Build(reinterpret_cast<unsigned char*>(data), w, h, set, first, FONTE_RULE_MEMORY, nullptr,
	                      FONTE_COPY_ALPHA2, FONTE_MAX_PAGES_MEM);
	free(data);
	return ok;
}

bool Fonte::sMemLoad(char* data, int w, int h, const char* set, int first) {
	const bool ok = Build(reinterpret_cast<unsigned char*>(data), w, h, set, first, FONTE_RULE_SIMPLE, nullptr,
	                      FONTE_COPY_ALPHA2, FONTE_MAX_PAGES_MEM);
	free(data);
	return ok;
}
