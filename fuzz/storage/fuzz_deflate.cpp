// The own deflate decoder on arbitrary streams: the first two bytes choose the output limit. Where zlib
// reads the same raw stream without a fault, the own decoder must give the same bytes.
#include "storage/LZCompress.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// zlib's raw inflate into at most limit bytes: the bytes, and whether they are sure (the final block
// ended, or the limit was reached, with no fault on the way)
bool zlibReads(const uint8_t* data, size_t size, unsigned int limit, std::vector<unsigned char>& out, bool& ended) {
	z_stream z{};
	if (inflateInit2(&z, -15) != Z_OK) return false;
	out.assign(limit ? limit : 1, 0);
	z.next_in = const_cast<Bytef*>(data);
	z.avail_in = static_cast<uInt>(size);
	z.next_out = out.data();
	z.avail_out = limit;
	int r = inflate(&z, Z_FINISH);
	unsigned int got = limit - z.avail_out;
	inflateEnd(&z);
	out.resize(got);
	ended = r == Z_STREAM_END;
	return ended || (got == limit && (r == Z_OK || r == Z_BUF_ERROR));
}

} // namespace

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
	std::vector<unsigned char> expected;
	bool ended = false;
	if (limit && zlibReads(data + 2, size - 2, limit, expected, ended)) {
		// zlib gives out the part of a stored block that the input holds, where the own decoder refuses a
		// stored block cut short as truncated: then what came before must agree
		bool cut = !ended && c.error == LZ_ERROR_TRUNCATED;
		if (!cut && (c.error != LZ_OK || r != expected.size())) std::abort();
		if (r > expected.size() || std::memcmp(out.data(), expected.data(), r) != 0) std::abort();
	}
	return 0;
}
