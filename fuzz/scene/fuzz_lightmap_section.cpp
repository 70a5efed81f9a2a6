// The light-map section's reader on arbitrary bytes, through the in-memory file: the first byte picks the form
// (1, 2, 3 or 5), the record storage and the pages-coded byte; the rest is the section. A section either fails or
// gives pages whose sizes follow their classes and the tile side read.
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "scene/LightmapSection.h"
#include "storage/MyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	if (size < 1) return 0;
	static const int forms[4] = {1, 2, 3, 5};
	ZEBFileHeader h;
	h.lightmapEncoding = forms[data[0] & 3];
	h.recordStorage = (data[0] >> 2) % 3;
	h.lightmapPagesCoded = (data[0] >> 4) & 1;
	h.precalcVersion = 1;
	std::vector<char> bytes(data + 1, data + size);
	SetZEBTemporaryFile(bytes.data(), static_cast<unsigned int>(bytes.size()));
	ZEBIn in;
	in.left = bytes.size();
	ZEBLightmapPages pages;
	const bool ok = ParseLightmapSection(in, h, &pages);
	Myfclose(nullptr);
	if (!ok) return 0;
	if (static_cast<int>(pages.pages.size()) != pages.n) __builtin_trap();
	for (const ZEBLightmapPage& p : pages.pages) {
		const int t = h.lightmapEncoding <= 2 ? pages.S : p.m * pages.S / 4;
		const size_t want = static_cast<size_t>(t) * t * (p.rgb ? 3 : 4);
		if (p.texels.size() != want) __builtin_trap();
	}
	return 0;
}
