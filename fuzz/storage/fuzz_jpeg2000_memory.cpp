// libFuzzer target: the JPEG 2000 memory readers, unframed and framed, on any bytes.
#include "storage/Jpeg2000.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size > 0xffffffffu) return 0;
	IMAGE_DATAS pic{};
	int mode = size > 0 ? data[0] % 9 : 0;
	READ_JPEG2000(data, unsigned(size), &pic, mode);
	free(pic.data);
	pic = IMAGE_DATAS{};
	READ_JPEG2000_FROM_MEM(reinterpret_cast<const char*>(data), unsigned(size), &pic, mode);
	free(pic.data);
	return 0;
}
