// libFuzzer target: AddMusicMem (the S3M, XM and MOD readers, chosen by signature) on a memory
// image with its size; the song, if one is read, is released again.
#include "audio/ModSong.h"
#include "audio/ModSongList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static const bool ready = (InitMods(), true);
	(void)ready;
	std::vector<char> bytes(data, data + size);
	const int index = AddMusicMem(bytes.data(), (int)bytes.size());
	if (index >= 0) FreeModSong(Liste_mods[index]);
	InitMods();
	return 0;
}
