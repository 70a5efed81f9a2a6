// Hostile animation files through the in-memory read of ZEB::LoadAnim, on a scene kept from one input to the
// next: a refused file leaves the container as it was, an accepted one holds arrays for its counts only (the
// world and added counts at 8,220 and 8,224, keyCount + 1 keys each). Every input starts from the same scene: its
// container (the shared one) emptied and zero-filled, as a scene's first read makes it, so no read takes the
// base camera values or the counts of the one before.
// Globals: MyFILEBuffer (set here, cleared by LoadAnim), anim_container_by_default. Threads: the fuzzer's one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "scene/Animation.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

namespace {

int32_t CountAt(const uint8_t* data, size_t at) {
	int32_t v;
	std::memcpy(&v, data + at, sizeof v);
	return v;
}

// Arrays in exactly the slots below count (none at all for a container without keys).
template <class T> bool ArraysBelow(T* const (&tracks)[ANIM_SLOTS], int count, bool keys) {
	for (int i = 0; i < ANIM_SLOTS; i++)
		if ((tracks[i] != nullptr) != (keys && i < count)) return false;
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB)); // the scene counts on zero-filled storage
		return new (p) ZEB;
	}();
	anim_container_by_default.Empty();
	anim_container_by_default.Clear();
	scene->Anim = &anim_container_by_default;
	std::vector<char> image(data, data + size);
	const anim_class* before = scene->Anim;
	const int keys = before->keyCount;
	SetZEBTemporaryFile(image.data(), static_cast<unsigned>(size));
	const int r = scene->LoadAnim("fuzz input");
	if (MyFILEBuffer) std::abort();
	if (r == 0 && (scene->Anim != before || scene->Anim->keyCount != keys)) std::abort();
	if (r == 1) {
		if (size < 8268 + 4) std::abort();
		const anim_class& a = *scene->Anim;
		const int w = CountAt(data, 8220), n = CountAt(data, 8224);
		const bool k = a.keyCount >= 0;
		if (!ArraysBelow(a.worldKeyA, w, k) || !ArraysBelow(a.worldKeyScalar, w, k) ||
		    !ArraysBelow(a.addedKeyRotation, n, k) || !ArraysBelow(a.addedKeyScalar, n, k) || (a.keyEye != nullptr) != k)
			std::abort();
		// The arrays go now rather than at the next read: an input that ends with more blocks allocated than
		// freed makes libFuzzer run it a second time to look for a leak. The key count stays for the check above.
		scene->Anim->Empty();
	}
	return 0;
}
