// PNG helpers shared by the reader and the writers: the chunk CRC (and its table), the small
// byte helpers and the fifteen row-reconstruction routines.
// Globals: crc_table and crc_table_computed (filled once, at first use, from any
// thread); the alpha-mode settings PNG_* are defined here and read by the readers.
// Threads: everything here may be called from any thread.
#include "storage/Png.h"
#include "storage/PngLocal.h"

#include <mutex> // call_once: the CRC table is filled once even when decoders start together

#include <zlib.h>

int PNG_Opacity = 255;
float PNG_valueofbeefsteack = 0.2f;
int PNG_Color = 0;
int PNG_r = 0, PNG_g = 0, PNG_b = 0;

unsigned int crc_table[256];
std::atomic<int> crc_table_computed{0};

void make_crc_table() {
	static std::once_flag once;
	std::call_once(once, [] {
		for (unsigned n = 0; n < 256; n++) {
			unsigned c = n;
			for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
			crc_table[n] = c;
		}
		crc_table_computed.store(1, std::memory_order_release);
	});
}

// The running register of the table walk, c = crc_table[(c ^ byte) & 0xff] ^ (c >> 8), is zlib's crc32
// without its inversions at both ends; zlib's runs several bytes a step, which matters on the chunks of
// a large picture.
unsigned long update_crc(unsigned long crc, const unsigned char* bytes, int length) {
	if (!crc_table_computed.load(std::memory_order_acquire)) make_crc_table(); // still there for its readers
	if (length <= 0) return crc;
	uLong c = crc32((crc ^ 0xffffffffUL) & 0xffffffffUL, bytes, static_cast<uInt>(length));
	return (c ^ 0xffffffffUL) & 0xffffffffUL;
}

unsigned long crc(const char* type, const unsigned char* bytes, int length) {
	unsigned long c = update_crc(0xffffffffUL, reinterpret_cast<const unsigned char*>(type), 4);
	c = update_crc(c, bytes, length);
	return (c ^ 0xffffffffUL) & 0xffffffffUL;
}

unsigned PAETH(unsigned a, unsigned b, unsigned c) {
	int p = int(a) + int(b) - int(c);
	int pa = iabs(p - int(a)), pb = iabs(p - int(b)), pc = iabs(p - int(c));
	if (pa <= pb && pa <= pc) return a;
	if (pb <= pc) return b;
	return c;
}

int pi_abs(int v) {
	return v < 0 ? -v : v;
}
int iabs(int v) {
	return v < 0 ? -v : v;
}

unsigned int B00(const char* bytes) {
	return png_local::be32(reinterpret_cast<const unsigned char*>(bytes));
}

unsigned int ib(unsigned int v) {
	return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// [SECTION] Row reconstruction

namespace png_local {

template <int BPP>
static void unfilter(int filter, const unsigned char* x, const unsigned char* prev, unsigned char* out, size_t n) {
	if (filter == 0) {
		if (out != x) memcpy(out, x, n);
		return;
	}
	if (prev == nullptr) {
		// The row above the first is a zero row: Up is None, Paeth is Sub.
		switch (filter) {
			case 2:
				if (out != x) memcpy(out, x, n);
				return;
			case 3:
				for (size_t i = 0; i < BPP && i < n; i++) out[i] = x[i];
				for (size_t i = BPP; i < n; i++) out[i] = (unsigned char)(x[i] + (out[i - BPP] >> 1));
				return;
			default:
				for (size_t i = 0; i < BPP && i < n; i++) out[i] = x[i];
				for (size_t i = BPP; i < n; i++) out[i] = (unsigned char)(x[i] + out[i - BPP]);
				return;
		}
	}
	switch (filter) {
		case 1:
			for (size_t i = 0; i < BPP && i < n; i++) out[i] = x[i];
			for (size_t i = BPP; i < n; i++) out[i] = (unsigned char)(x[i] + out[i - BPP]);
			return;
		case 2:
			for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(x[i] + prev[i]);
			return;
		case 3:
			for (size_t i = 0; i < BPP && i < n; i++) out[i] = (unsigned char)(x[i] + (prev[i] >> 1));
			for (size_t i = BPP; i < n; i++) out[i] = (unsigned char)(x[i] + ((unsigned(out[i - BPP]) + prev[i]) >> 1));
			return;
		default: // 4 and every value above it
			for (size_t i = 0; i < BPP && i < n; i++) out[i] = (unsigned char)(x[i] + prev[i]);
			for (size_t i = BPP; i < n; i++) {
				int a = out[i - BPP], b = prev[i], c = prev[i - BPP];
				int pa = b - c, pb = a - c, pc = a + b - c - c;
				pa = pa < 0 ? -pa : pa;
				pb = pb < 0 ? -pb : pb;
				pc = pc < 0 ? -pc : pc;
				int p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
				out[i] = (unsigned char)(x[i] + p);
			}
			return;
	}
}

void unfilterRow(int filter, int bpp, const unsigned char* x, const unsigned char* prev, unsigned char* out, size_t n) {
	switch (bpp) {
		case 1:
			unfilter<1>(filter, x, prev, out, n);
			break;
		case 3:
			unfilter<3>(filter, x, prev, out, n);
			break;
		default:
			unfilter<4>(filter, x, prev, out, n);
			break;
	}
}

} // namespace png_local

static void reconstruct(int filter, int bpp, int row, char* filtered, char* reconstructed, HEADER* header) {
	size_t stride = size_t(header->width) * bpp;
	auto* x = reinterpret_cast<unsigned char*>(filtered) + stride * row;
	auto* out = reinterpret_cast<unsigned char*>(reconstructed) + stride * row;
	const unsigned char* prev = row > 0 ? out - stride : nullptr;
	png_local::unfilterRow(filter, bpp, x, prev, out, stride);
}

void FilterNONE(int row, char* f, char* r, HEADER* h) {
	reconstruct(0, 3, row, f, r, h);
}
void FilterSUB(int row, char* f, char* r, HEADER* h) {
	reconstruct(1, 3, row, f, r, h);
}
void FilterUP(int row, char* f, char* r, HEADER* h) {
	reconstruct(2, 3, row, f, r, h);
}
void FilterAVERAGE(int row, char* f, char* r, HEADER* h) {
	reconstruct(3, 3, row, f, r, h);
}
void FilterPAETH(int row, char* f, char* r, HEADER* h) {
	reconstruct(4, 3, row, f, r, h);
}
void AFilterNONE(int row, char* f, char* r, HEADER* h) {
	reconstruct(0, 4, row, f, r, h);
}
void AFilterSUB(int row, char* f, char* r, HEADER* h) {
	reconstruct(1, 4, row, f, r, h);
}
void AFilterUP(int row, char* f, char* r, HEADER* h) {
	reconstruct(2, 4, row, f, r, h);
}
void AFilterAVERAGE(int row, char* f, char* r, HEADER* h) {
	reconstruct(3, 4, row, f, r, h);
}
void AFilterPAETH(int row, char* f, char* r, HEADER* h) {
	reconstruct(4, 4, row, f, r, h);
}
void gFilterNONE(int row, char* f, char* r, HEADER* h) {
	reconstruct(0, 1, row, f, r, h);
}
void gFilterSUB(int row, char* f, char* r, HEADER* h) {
	reconstruct(1, 1, row, f, r, h);
}
void gFilterUP(int row, char* f, char* r, HEADER* h) {
	reconstruct(2, 1, row, f, r, h);
}
void gFilterAVERAGE(int row, char* f, char* r, HEADER* h) {
	reconstruct(3, 1, row, f, r, h);
}
void gFilterPAETH(int row, char* f, char* r, HEADER* h) {
	reconstruct(4, 1, row, f, r, h);
}
