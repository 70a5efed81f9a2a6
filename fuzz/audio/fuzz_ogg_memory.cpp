// libFuzzer target: an OGG image opened and decoded as a sound effect (Load_OGGMem) and as a music
// (opened as OGG_PlayMem opens it, without the thread, and mixed for a few seconds). A refused image leaves
// the player stopped.
#include "audio/OggPlayer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > (1u << 20)) return 0;
	std::vector<char> bytes(data, data + size);
	free(Load_OGGMem(bytes.data(), (int)bytes.size()));
	// Looped, so a stream that ends keeps being reopened.
	if (!OGG_OpenMem(bytes.data(), (int)bytes.size(), 1)) {
		for (int i = 0; i < 40; i++) OGG_MixNext(OGG_BLOCK_FRAMES);
	} else if (OGG_Playing != 0) {
		abort();
	}
	OGG_Stop();
	return 0;
}
