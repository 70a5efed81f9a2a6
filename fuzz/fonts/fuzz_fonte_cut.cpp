// Arbitrary picture sizes, pixels and character sets through the bitmap font's cutting and packing, and a
// memory load without a renderer. Every glyph stays inside the picture and inside its page, every strip inside
// its page, and a refused load leaves the font empty.
//
// Input: rule (byte 0, low two bits; bit 4 adds 256 to the set length), set length (byte 1), width (bytes 2-3,
// little-endian, below 2,048), height (bytes 4-5, below 640, lowered to keep 262,144 pixels at most), the set's bytes (a zero ends it early), then
// RGBA pixels, repeated to fill the picture (zeros when none are given).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fonts/Fonte.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 6) return 0;
	const FonteRule rule = (FonteRule)(data[0] % 3);
	const size_t setLength = data[1] + ((data[0] & 0x10) ? 256 : 0);
	const int w = (data[2] | data[3] << 8) % 2048;
	int h = (data[4] | data[5] << 8) % 640;
	if ((size_t)w * h > (1u << 18)) h = (1 << 18) / w; // a megabyte of pixels keeps each run short
	size_t at = 6;
	std::vector<unsigned char> set;
	while (set.size() < setLength && at < size && data[at]) set.push_back(data[at++]);
	set.push_back(0);
	const size_t n = (size_t)w * h * 4;
	std::vector<unsigned char> rgba(n, 0);
	if (at < size)
		for (size_t i = 0; i < n; i++) rgba[i] = data[at + i % (size - at)];
	const int count = (int)set.size() - 1;

	if (count <= FONTE_MAX_GLYPHS) {
		std::vector<FonteGlyph> glyphs(FONTE_MAX_GLYPHS);
		const int key[4] = {rgba.empty() ? 0 : rgba[0], 0, 0, 255};
		FonteCut(rgba.data(), w, h, set.data(), count, rule, data[0] & 4 ? key : nullptr, glyphs.data());
		for (int i = 0; i < count; i++)
			if (glyphs[i].srcX < 0 || glyphs[i].width < 0 || glyphs[i].srcX + glyphs[i].width > w) abort();
		std::vector<FonteStrip> strips;
		const int pages = FontePack(glyphs.data(), count, h, 5, FONTE_MAX_PAGES_PNG, &strips);
		if (pages > 0) {
			for (int i = 0; i < count; i++) {
				const FonteGlyph& g = glyphs[i];
				if (g.pageX < 0 || g.pageX + g.width >= FONTE_PAGE || g.pageY < 0 || g.pageY + h > FONTE_PAGE ||
				    g.texture < 5 || g.texture >= 5 + pages)
					abort();
			}
			for (const FonteStrip& s : strips)
				if (s.page < 0 || s.page >= pages || s.y + h > FONTE_PAGE || s.width >= FONTE_PAGE || s.srcX < 0)
					abort();
			if (pages <= 2) {
				static std::vector<unsigned char> a(FONTE_PAGE * FONTE_PAGE * 4), b(a.size()); // written, never read
				unsigned char* buffers[2] = {a.data(), b.data()};
				FonteCopyStrips(rgba.data(), w, h, strips, (FonteCopy)(data[0] >> 5 & 1 ? 2 : data[0] >> 6 & 1),
				                key, buffers);
			}
		} else if (pages == 0 || pages < -1) {
			abort();
		}
	}

	// without a renderer every load is refused, after the same checks and cut
	Fonte font;
	char* copy = static_cast<char*>(malloc(n + 1));
	if (n) memcpy(copy, rgba.data(), n);
	const bool loaded = rule == FONTE_RULE_SIMPLE ? font.sMemLoad(copy, w, h, (const char*)set.data(), 0)
	                                              : font.MemLoad(copy, w, h, (const char*)set.data(), 0);
	if (loaded || font.pageCount != 0 || font.charset || font.height != 0) abort();
	for (const FonteGlyph& g : font.glyphs)
		if (g.width) abort();
	return 0;
}
