// The deflate encoder's match finder against the plain walk over every candidate (tests/storage/DeflateWalk.h):
// every token of the stream must be the walk's, and zlib's raw inflate must read the stream back to the data.
//
// Input: byte 0 the improvements a search takes (0 to 255), bytes 1 and 2 the window (1 to 32,768, little-endian,
// one more than the low 15 bits), byte 3 the fixed codes alone (bit 0) and how the rest becomes the data (bits 1
// and 2): as it is; as runs, pairs of a byte and its count less one; or as a program of pieces, where the match
// finder's hard cases (runs broken by single bytes, periods of a few bytes, copies at the window's reach) take a
// few bytes each instead of thousands:
//   0x00-0x7F n: the next n + 1 bytes as they are;
//   0x80-0xFF o: a copy of L = (o & 0x3F) + 1 bytes (16 times that with bit 6 set) from D back, with D from the
//     next byte d: d + 1 below 0xF0 (a period of 1 to 240 when D < L); 0xF0-0xF7 the next two bytes plus 1;
//     0xF8-0xFF the window less 4 to plus 3. A copy from past the start copies from the start.
#include "../../tests/storage/DeflateWalk.h"
#include "storage/LZCompress.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What the walk costs grows with the data times the window: past this the input is cut.
constexpr size_t MAX_DATA = 1u << 15;

std::vector<uint8_t> runsOf(const uint8_t* p, size_t n) {
	std::vector<uint8_t> out;
	for (size_t i = 0; i + 1 < n && out.size() < MAX_DATA; i += 2) out.insert(out.end(), p[i + 1] + 1u, p[i]);
	if (out.size() > MAX_DATA) out.resize(MAX_DATA);
	return out;
}

std::vector<uint8_t> piecesOf(const uint8_t* p, size_t n, unsigned int window) {
	std::vector<uint8_t> out;
	size_t i = 0;
	while (i < n && out.size() < MAX_DATA) {
		const unsigned int o = p[i++];
		if (o < 0x80) {
			for (size_t k = 0; k <= o && i < n; k++) out.push_back(p[i++]);
			continue;
		}
		const size_t length = ((o & 0x3Fu) + 1) * (o & 0x40u ? 16 : 1);
		if (i >= n) break;
		const unsigned int d = p[i++];
		size_t distance;
		if (d < 0xF0) {
			distance = d + 1u;
		} else if (d < 0xF8) {
			if (i + 2 > n) break;
			distance = (p[i] | (p[i + 1] << 8)) + 1u;
			i += 2;
		} else {
			distance = window + (d - 0xF8u);
			distance = distance > 4 ? distance - 4 : 1;
		}
		if (out.empty()) continue;
		if (distance > out.size()) distance = out.size();
		for (size_t k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
	}
	if (out.size() > MAX_DATA) out.resize(MAX_DATA);
	return out;
}

[[noreturn]] void fail(const char* what, size_t token, const deflate_walk::Token& got,
                       const deflate_walk::Token& want) {
	std::fprintf(stderr, "deflate encoder: %s at token %zu: (%d, %d) where the walk gives (%d, %d)\n", what, token,
	             got.first, got.second, want.first, want.second);
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 4) return 0;
	const int maxTries = data[0];
	const unsigned int window = ((data[1] | (data[2] << 8)) & 0x7FFFu) + 1;
	const unsigned char quick = data[3] & 1;
	const unsigned int mode = (data[3] >> 1) & 3;
	const uint8_t* rest = data + 4;
	const size_t n = size - 4;
	std::vector<uint8_t> bytes;
	if (mode == 1) {
		bytes = runsOf(rest, n);
	} else if (mode >= 2) {
		bytes = piecesOf(rest, n, window);
	} else {
		bytes.assign(rest, rest + (n < MAX_DATA ? n : MAX_DATA));
	}

	LZCOMPRESS& coder = TheClassForCompatibility;
	coder.quick = quick;
	unsigned char* stream =
	    coder.LZ77_Huffman0(bytes.data(), static_cast<unsigned int>(bytes.size()), maxTries, static_cast<int>(window));
	if (!stream) std::abort();
	const unsigned int length = coder.outputLength;

	// zlib, the independent reader, gives the data back from the stream (which has no final block)
	std::vector<uint8_t> back(bytes.size() + 1);
	z_stream z{};
	if (inflateInit2(&z, -15) != Z_OK) std::abort();
	z.next_in = stream;
	z.avail_in = length;
	z.next_out = back.data();
	z.avail_out = static_cast<uInt>(back.size());
	const int r = inflate(&z, Z_SYNC_FLUSH);
	const size_t out = z.total_out;
	inflateEnd(&z);
	if ((r != Z_OK && r != Z_BUF_ERROR) || out != bytes.size() ||
	    (out && std::memcmp(back.data(), bytes.data(), bytes.size()) != 0)) {
		std::fprintf(stderr, "deflate encoder: zlib read %zu bytes of %zu back (result %d)\n", out, bytes.size(), r);
		std::abort();
	}

	const RefResult read = RefInflate(stream, length, bytes.size());
	std::free(stream);
	if (!read.ok || read.out != bytes) std::abort();
	const std::vector<deflate_walk::Token> got = deflate_walk::TokensOf(read);
	const std::vector<deflate_walk::Token> want =
	    deflate_walk::WalkEveryCandidate(bytes.data(), bytes.size(), maxTries, static_cast<int>(window));
	for (size_t k = 0; k < got.size() && k < want.size(); k++)
		if (got[k] != want[k]) fail("a token differs", k, got[k], want[k]);
	if (got.size() != want.size()) {
		std::fprintf(stderr, "deflate encoder: %zu tokens where the walk gives %zu\n", got.size(), want.size());
		std::abort();
	}
	return 0;
}
