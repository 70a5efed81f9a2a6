// Fuzz target: the reassembler of a link's frames. The input is a byte stream preceded by two bytes that seed where
// it is cut. Fed whole or in random pieces, the same frames must come out in the same order, each with a length
// of 0 to 1023, and a bad length must stop both readings at the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network/Paquet.h"

namespace {
struct Reading {
	std::vector<std::string> frames;
	bool error = false;
};

void Drain(CFrameReader& reader, Reading& out) {
	PAQUET p;
	for (;;) {
		CFrameReader::Result r = reader.Next(&p);
		if (r == CFrameReader::ERROR) out.error = true;
		if (r != CFrameReader::PACKET) return;
		if (p.length < 0 || p.length > PAQUET_MAX_LENGTH) std::abort();
		std::string f((const char*)&p.type, 2);
		f.append(p.tag, 8);
		f.append(p.data, p.length);
		out.frames.push_back(f);
	}
}

// Feeds pieces of at most `most` bytes (1 when most is 0), chosen by a small generator from the seed.
Reading Read(const uint8_t* data, size_t size, unsigned seed, size_t most) {
	CFrameReader* reader = new CFrameReader;
	Reading out;
	size_t at = 0;
	while (at < size && !out.error) {
		seed = seed * 1103515245u + 12345u;
		size_t piece = most ? 1 + (seed >> 16) % most : 1;
		if (piece > size - at) piece = size - at;
		int taken = reader->Feed(data + at, (int)piece);
		at += (size_t)taken;
		Drain(*reader, out);
		if (taken == 0 && !out.error) std::abort(); // a drained reader always has room for more
	}
	delete reader;
	return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 2) return 0;
	unsigned seed = data[0] | (data[1] << 8);
	Reading whole = Read(data + 2, size - 2, seed, CFrameReader::CAPACITY);
	Reading pieces = Read(data + 2, size - 2, seed ^ 0x5A5Au, 1 + seed % 64);
	if (whole.frames != pieces.frames || whole.error != pieces.error) std::abort();
	return 0;
}
