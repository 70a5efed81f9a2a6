// Hostile stored pictures through the decoding jobs: the bytes as a slot's PNG file, as its JPEG 2000 stream,
// and as a bump slot's stored picture and heights, with the load flags taken from the input.
// Globals: precalc_colors (read by the glow copies). Threads: the fuzzer's one.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scene/TexturePool.h"
#include "scene/ZEB.h"

namespace {

unsigned char* Copy(const uint8_t* data, size_t size) {
	unsigned char* p = new unsigned char[size ? size : 1];
	if (size) std::memcpy(p, data, size);
	return p;
}

void Release(InfoTexture& t) {
	for (unsigned char** p : {&t.pixels, &t.reduced, &t.pngData, &t.jp2Data, &t.overglow, &t.normalMap}) {
		delete[] *p;
		*p = nullptr;
	}
}

// A slot's picture must be what its size says.
void Check(const InfoTexture& t, int bpp) {
	if (!t.pixels) return;
	if (t.width <= 0 || t.height <= 0) std::abort();
	volatile unsigned char last = t.pixels[static_cast<size_t>(t.width) * t.height * bpp - 1];
	(void)last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	static bool curves = (FillPrecalcColors(), true);
	(void)curves;
	if (size < 4) return 0;
	const unsigned flags = (data[0] & 1 ? 0x100u : 0) | (data[0] & 2 ? 0x40000u : 0) | (data[0] & 4 ? 0x1000u : 0);
	const uint16_t glow = static_cast<uint16_t>(data[1] | data[2] << 8);
	const int kind = data[3] & 7;
	data += 4;
	size -= 4;
	for (int form = 0; form < 2; form++) {
		InfoTexture t;
		t.used = 1;
		t.quality = 60;
		t.overglowKind = static_cast<unsigned char>(kind);
		t.overglowValue = glow;
		(form ? t.jp2Data : t.pngData) = Copy(data, size);
		(form ? t.jp2Size : t.pngSize) = static_cast<int>(size);
		ProcessTexture(nullptr, &t, static_cast<int>(flags), 1);
		Check(t, 4);
		Release(t);
	}
	InfoTexture b;
	b.used = 1;
	b.width = 40 + (glow & 63);
	b.height = 33 + (glow >> 10);
	b.jp2Data = Copy(data, size);
	b.jp2Size = static_cast<int>(size);
	ProcessBump(nullptr, &b, static_cast<int>(flags));
	Check(b, 1);
	Release(b);
	// Heights already in the slot, of the size they claim.
	InfoTexture h;
	h.used = 1;
	h.width = 33 + ((glow >> 5) & 31);
	h.height = 40;
	h.pixels = new unsigned char[static_cast<size_t>(h.width) * h.height]();
	ProcessBumpW(nullptr, &h, static_cast<int>(flags));
	Check(h, 1);
	Release(h);
	return 0;
}
