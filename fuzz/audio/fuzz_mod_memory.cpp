// libFuzzer target: the MOD reader on a memory image with its size. A refused image leaves the song empty.
#include "audio/ModReaders.h"
#include "audio/ModSong.h"
#include "audio/Periods.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static const bool periods = (CalculesPeriodes(), true);
	(void)periods;
	std::vector<char> bytes(data, data + size);
	MODFileTypeMem(bytes.data(), (int)bytes.size());
	Mod* song = NewModRecord();
	static Mod* const empty = NewModRecord();
	if (!ReadModSongMem(bytes.data(), (int)bytes.size(), song) && std::memcmp(song, empty, sizeof(Mod)) != 0) abort();
	FreeModSong(song);
	return 0;
}
