// libFuzzer target: the PNG file reader on any file, in each of its alpha modes (the brightness mode with and
// without its colour replacement, and the mode that returns palette indices). The file reader has branches of its
// own (the header's CRC, its modes 1, 2 and 7), so it is fuzzed apart from the memory reader. The last byte picks
// the mode and is not part of the file.
#include "storage/Png.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static const std::string path = "/tmp/fuzz_png_file_" + std::to_string(getpid()) + ".png";
	if (size < 1 || size > (1u << 20)) return 0;
	const uint8_t pick = data[size - 1];
	FILE* f = fopen(path.c_str(), "wb");
	if (!f) return 0;
	const bool written = fwrite(data, 1, size - 1, f) == size - 1;
	fclose(f);
	if (!written) return 0;
	static const char MODES[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, char(PNG_MODE_INDICES)};
	PNG_Color = pick >> 7;
	IMAGE_DATAS pic{};
	READ_PNG(path.c_str(), &pic, MODES[(pick & 0x7f) % 10]);
	free(pic.data);
	return 0;
}
