// DeflateDatasZLIB on arbitrary records: 4 bytes of raw size (kept small), 1 byte of type, then the
// data with its two-byte zlib header; zlib first, then the own decoder.
#include "storage/Inflate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 7) return 0;
	unsigned int raw;
	std::memcpy(&raw, data, 4);
	raw %= 1u << 20;
	std::vector<char> bytes(data + 5, data + size);
	Inflate r{static_cast<unsigned int>(data[4] % 6), static_cast<unsigned int>(bytes.size() - 2), raw, bytes.data()};
	char* out = DeflateDatasZLIB(&r);
	std::free(out);
	unsigned char* own = DeflateDatas(&r);
	std::free(own);
	return 0;
}
