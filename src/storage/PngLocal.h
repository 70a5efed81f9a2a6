#pragma once
// Shared inside the PNG sources only.
#include <cstddef>
#include <cstring>

namespace png_local {

inline unsigned int be32(const unsigned char* p) {
	return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

inline void putBe32(unsigned char* p, unsigned int v) {
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

// Rebuilds one row of n bytes; x may equal out (in place). prev is the rebuilt row
// above, or null for the first row. Filter values from 4 up are taken as Paeth.
void unfilterRow(int filter, int bpp, const unsigned char* x, const unsigned char* prev, unsigned char* out, size_t n);

} // namespace png_local
