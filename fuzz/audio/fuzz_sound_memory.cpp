// libFuzzer target: any bytes through the sound effect loaders from memory, plain and resampled
// (LoadSndMem tries OGG and then WAV). No output is opened: the slots' OpenAL calls do nothing. A refused
// image takes no slot.
#include "audio/Sound.h"
#include "audio/SoundFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 2 || size > (1u << 20)) return 0;
	// The first two bytes pick the resampling rate; the rest is the file.
	const int rate = (int)(data[0] | (data[1] << 8)) * 4 - 8000;
	std::vector<char> bytes(data + 2, data + size);
	// Each load's slot is freed again, so a load finds every slot free, and a refused one leaves them so.
	auto check = [](SOUNDBUFFER* s) {
		if (!s)
			for (int i = 0; i < SOUND_SLOTS; i++)
				if (al_sound.busy[i] || al_sound.sounds[i]) abort();
		FreeSound(s);
	};
	check(LoadSndMem(bytes.data(), (int)bytes.size()));
	check(LoadWavMem(bytes.data(), (int)bytes.size()));
	if (rate > 2000 || rate <= 0) check(LoadSndMem(bytes.data(), (int)bytes.size(), rate));
	check(LoadWavMem(bytes.data(), (int)bytes.size(), rate > 2000 ? rate : 44100));
	return 0;
}
