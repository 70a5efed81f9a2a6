// libFuzzer target: the PNG memory reader on any bytes, in each alpha mode's path.
#include "storage/Png.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > 0xffffffffu) return 0;
	IMAGE_DATAS pic{};
	char mode = size > 0 ? char(data[size - 1] % 9) : 0;
	_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(data), unsigned(size), &pic, mode, 128);
	free(pic.data);
	ALPHA_READ_PNG_FROM_MEM(reinterpret_cast<const char*>(data), unsigned(size), nullptr, 0);
	return 0;
}
