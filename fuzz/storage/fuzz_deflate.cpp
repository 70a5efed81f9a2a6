// The own deflate decoder on arbitrary streams: the first two bytes choose the output limit.
#include "storage/LZCompress.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 2) return 0;
	unsigned int limit = (data[0] | (data[1] << 8)) * 4u;
	std::vector<char> out(limit ? limit : 1);
	LZCOMPRESS& c = TheClassForCompatibility;
	c.outputLimit = limit;
	c.nodeCount = 0;
	unsigned int r = c.DEFLATE_block(reinterpret_cast<const char*>(data + 2), static_cast<unsigned int>(size - 2), out.data(), 0);
	c.nodeCount = 0;
	if (r > limit) std::abort();
	return 0;
}
