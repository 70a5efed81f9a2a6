// Hostile scene files through the in-memory load: the header, the first blocks and every section this build
// reads, on a scene kept from one input to the next (so a refused file must leave it loadable, and empty; an
// accepted one is emptied the same way after its checks) and a renderer that never started video, so nothing
// touches GL. The plants a file holds are built within lowered bounds (a level of 300 vertices, 1,024 children
// tried): the builder's whole bounds are fuzz_plant_record's, while here a bushy plant took most of an input.
// Globals: MyFILEBuffer (set here, cleared by the load), VECTOR_MULTI, precalc_colors. Threads: the fuzzer's one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "generators/Vegetal.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB)); // the scene counts on zero-filled storage
		ZEB* z = new (p) ZEB;
		z->Renderer = new C3DAPIBASE;
		VegetalLimits() = CVegetalLimits{300, 1024};
		return z;
	}();
	std::vector<char> image(data, data + size); // the load may only read the size it is given
	SetZEBTemporaryFile(image.data(), static_cast<unsigned>(size));
	const unsigned result = scene->Load("fuzz input", 0x400);
	if (MyFILEBuffer) std::abort();
	if (result == 0 && scene->LoadFailure == nullptr && size < 360) std::abort();
	// A refused file leaves nothing of itself: no lights, links, thumbnail or text.
	if (result == 0 && scene->LoadFailure != nullptr &&
	    (scene->nLights != 0 || scene->linkCount != 0 || scene->Thumb != nullptr || scene->Text[0] != 0))
		std::abort();
	if (scene->LoadFailure == nullptr) {
		// An accepted file is emptied as a refused one is, so that an input frees what it made (an input ending
		// with more blocks than it began makes libFuzzer run it again for a leak check) and the next one starts
		// from the scene a refusal leaves.
		scene->ResetWorldObjectsAnd(1);
		std::memset(scene->Text, 0, sizeof(scene->Text));
		scene->SetThumb(nullptr, 0);
		for (unsigned char*& t : scene->SavedBlocks) {
			delete[] t;
			t = nullptr;
		}
		scene->linkCount = 0;
	}
	// Either way nothing of the file stays in a row.
	if (scene->nWorldObjects != 0 || scene->nAddedObjects != 0 || scene->nVegetals != 0 || scene->UsedSceneRows() != 0)
		std::abort();
	return 0;
}
