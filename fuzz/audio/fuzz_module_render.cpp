// libFuzzer target: offline rendering of a module image of any kind (TempMusicMem's reader chosen by
// signature), two seconds through the ticks and the mixer; the player's state is left as it was, an image
// no reader takes leaves the scratch song empty and writes nothing, and the voice buffers the render keeps
// for the next one are left all zero. Seeds:
// python3 tests/fixtures/modfile.py --songs fuzz/seeds/fuzz_module_render fuzz/seeds/make_module_render_seeds.json
#include "audio/ModPlayer.h"

#include "audio/ModSong.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static std::vector<short> out(2 * 44100 * 2);
	static Mod* const empty = NewModRecord();
	std::vector<char> bytes(data, data + size);
	out[0] = out[out.size() - 1] = 0x5A5A;
	if (GenerateSoundFromBuffer(bytes.data(), (int)bytes.size(), 0, out.data(), 2, 1) == 0) {
		if (std::memcmp(&TempSong, empty, sizeof(Mod)) != 0) abort();
		if (out[0] != 0x5A5A || out[out.size() - 1] != 0x5A5A) abort();
	}
	if (!RenderVoicesClear()) abort();
	return 0;
}
