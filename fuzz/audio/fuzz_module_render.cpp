// libFuzzer target: offline rendering of a module image of any kind (TempMusicMem's reader chosen by
// signature), two seconds through the ticks and the mixer; the player's state is left as it was. Seeds:
// python3 tests/fixtures/modfile.py --songs fuzz/seeds/fuzz_module_render fuzz/seeds/make_module_render_seeds.json
#include "audio/ModPlayer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static std::vector<short> out(2 * 44100 * 2);
	std::vector<char> bytes(data, data + size);
	GenerateSoundFromBuffer(bytes.data(), (int)bytes.size(), 0, out.data(), 2, 1);
	return 0;
}
