// Hostile raw-data files through the in-memory file: RawData(1) reads the records of the used slots (2 and 7)
// and must stop at any size that does not fit what the image holds, keeping the slots it did not reach.
// The two slots are emptied after every input. Globals: MyFILEBuffer (set here, cleared by the read). Threads: the
// fuzzer's one.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "scene/ZEB.h"
#include "storage/MyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB)); // the scene counts on zero-filled storage
		ZEB* z = new (p) ZEB;
		z->KeepRawPixels = 1;
		z->SetDumpName("unused: the in-memory file is read");
		z->Textures[2].used = z->Textures[7].used = 1;
		return z;
	}();
	std::vector<char> image(data, data + size);
	SetZEBTemporaryFile(image.data(), static_cast<unsigned>(size));
	scene->RawData(1);
	if (MyFILEBuffer) std::abort();
	for (int slot : {2, 7}) {
		const InfoTexture& t = scene->Textures[slot];
		const InfoTexture& b = scene->BumpMaps[slot];
		if (t.pixels && (t.width <= 0 || t.height <= 0)) std::abort();
		if (b.pixels && (b.width <= 0 || b.height <= 0)) std::abort();
	}
	// The slots a read did not reach keep what they held: the next input starts from empty slots, as the first did.
	for (int slot : {2, 7})
		for (InfoTexture* t : {&scene->Textures[slot], &scene->BumpMaps[slot]}) {
			delete[] t->pixels;
			t->pixels = nullptr;
			t->width = t->height = 0;
		}
	scene->RawDataLoaded = 0;
	return 0;
}
