// libFuzzer target: AddMusicMem (the S3M, XM and MOD readers, chosen by signature) on a memory
// image with its size; the song, if one is read, is released again. A refused image adds nothing to the list.
#include "audio/ModSong.h"
#include "audio/ModSongList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static const bool ready = (InitMods(), true);
	(void)ready;
	std::vector<char> bytes(data, data + size);
	const int before = Liste_mods_nm;
	const int index = AddMusicMem(bytes.data(), (int)bytes.size());
	if (index < 0 && (Liste_mods_nm != before || Liste_mods[before])) abort();
	if (index >= 0) FreeModSong(Liste_mods[index]);
	if (index >= 0) Liste_mods[index] = nullptr;
	InitMods();
	return 0;
}
