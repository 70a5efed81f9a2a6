// libFuzzer target: the TGA reader on any bytes.
#include "storage/Tga.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	IMAGE_DATAS pic{};
	READ_TGA_FROM_MEM(data, size, &pic);
	free(pic.data);
	return 0;
}
