// Hostile animation files through the in-memory read of ZEB::LoadAnim, on a scene kept from one input to the
// next: a refused file leaves the container as it was, an accepted one holds arrays for its counts only.
// Globals: MyFILEBuffer (set here, cleared by LoadAnim), anim_container_by_default. Threads: the fuzzer's one.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "scene/Animation.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB)); // the scene counts on zero-filled storage
		return new (p) ZEB;
	}();
	std::vector<char> image(data, data + size);
	const anim_class* before = scene->Anim;
	const int keys = before ? before->keyCount : 0;
	SetZEBTemporaryFile(image.data(), static_cast<unsigned>(size));
	const int r = scene->LoadAnim("fuzz input");
	if (MyFILEBuffer) std::abort();
	if (r == 0 && before && scene->Anim->keyCount != keys) std::abort();
	if (r == 1 && size < 8268 + 4) std::abort();
	return 0;
}
