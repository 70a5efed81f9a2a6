// LZCOMPRESS: construction, the published deflate tables, canonical code assignment shared by the
// decoder and the encoder, and the global coder TheClassForCompatibility.
// Globals: defines TheClassForCompatibility (one thread at a time, no locks).
#include "storage/LZCompress.h"

#include <cstdlib>
#include <cstring>

const int LENGTH_LENGTH[32] = {3,  4,  5,  6,  7,  8,  9,  10, 11,	13,	 15,  17,  19,	23,	 27, 31,
							   35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 259, 0, 0};
const int LENGTH_EXTRABITS[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
								  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0, 0};
const int DIST_DIST[32] = {1,	2,	 3,	  4,	5,	  7,	9,	  13,	 17,	25,	   33,	  49,	 65,	97,	   129, 193,
						   257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 0};
const int DIST_EXTRABITS[32] = {0, 0, 0, 0, 1, 1, 2, 2,	  3,  3,  4,  4,  5,  5,  6, 6,
								7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
const int masks_shift[32] = {0x0,		0x1,	   0x3,		  0x7,		 0xf,		0x1f,	   0x3f,	  0x7f,
							 0xff,		0x1ff,	   0x3ff,	  0x7ff,	 0xfff,		0x1fff,	   0x3fff,	  0x7fff,
							 0xffff,	0x1ffff,   0x3ffff,	  0x7ffff,	 0xfffff,	0x1fffff,  0x3fffff,  0x7fffff,
							 0xffffff,	0x1ffffff, 0x3ffffff, 0x7ffffff, 0xfffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff};
const int masks_pow[32] = {0x1,		  0x2,		 0x4,		0x8,	   0x10,	  0x20,		 0x40,		0x80,
						   0x100,	  0x200,	 0x400,		0x800,	   0x1000,	  0x2000,	 0x4000,	0x8000,
						   0x10000,	  0x20000,	 0x40000,	0x80000,   0x100000,  0x200000,	 0x400000,	0x800000,
						   0x1000000, 0x2000000, 0x4000000, 0x8000000, 0x10000000, 0x20000000, 0x40000000, 0x7fffffff};

LZCOMPRESS TheClassForCompatibility;

LZCOMPRESS::LZCOMPRESS() {
	// malloc rather than new: a failed allocation leaves the pool null (decoding then reports
	// LZ_ERROR_POOL) instead of throwing before main.
	pool = static_cast<_LZ_Node*>(std::malloc(sizeof(_LZ_Node) * POOL_NODES));
}

LZCOMPRESS::~LZCOMPRESS() {
	nodeCount = 0;
	rootLitteral = nullptr;
	rootDistance = nullptr;
	std::free(pool);
	pool = nullptr;
	std::free(prefixCost);
	std::free(searchMemo);
	std::free(searchDiagonals);
	searchMemo = nullptr;
	searchDiagonals = nullptr;
	std::free(encodeSeen);
	std::free(encodeHead);
	std::free(encodePrev);
	std::free(encodeRunHead);
	std::free(encodeRunPrev);
	std::free(encodeRunKey);
	std::free(encodeLongHead);
	std::free(encodeLongPrev);
	encodeSeen = nullptr;
	encodeHead = nullptr;
	encodePrev = nullptr;
	encodeRunHead = nullptr;
	encodeRunPrev = nullptr;
	encodeRunKey = nullptr;
	encodeLongHead = nullptr;
	encodeLongPrev = nullptr;
	prefixCost = nullptr;
}

// Canonical codes of RFC 1951 from the lengths in the table: codes of one length are consecutive in
// symbol order, shorter codes first. Returns false when the lengths ask for more codes than exist.
namespace {

struct ByteTables {
	unsigned char reverse[256];
	unsigned long long spread[256]; // byte k of entry v = bit k of v
	constexpr ByteTables() : reverse(), spread() {
		for (int v = 0; v < 256; v++) {
			unsigned int r = 0;
			unsigned long long w = 0;
			for (int b = 0; b < 8; b++) {
				r |= ((v >> b) & 1u) << (7 - b);
				w |= static_cast<unsigned long long>((v >> b) & 1) << (8 * b);
			}
			reverse[v] = static_cast<unsigned char>(r);
			spread[v] = w;
		}
	}
};
constexpr ByteTables kByteTables;
constexpr const unsigned char* kReverse = kByteTables.reverse;
constexpr const unsigned long long* kSpread = kByteTables.spread;

} // namespace

bool LZCOMPRESS::assignCodes(LZ_Code* table, int symbols, int maxBits) {
	int count[16] = {};
	for (int s = 0; s < symbols; s++) {
		if (table[s].length < 0 || table[s].length > maxBits) return false;
		count[table[s].length]++;
	}
	count[0] = 0;
	int left = 1;
	for (int l = 1; l <= maxBits; l++) {
		left = (left << 1) - count[l];
		if (left < 0) return false;
	}
	unsigned int next[16] = {};
	unsigned int code = 0;
	for (int l = 1; l <= maxBits; l++) {
		code = (code + count[l - 1]) << 1;
		next[l] = code;
	}
	for (int s = 0; s < symbols; s++) {
		LZ_Code& c = table[s];
		if (c.length == 0) {
			c.code = c.reversed = 0;
			continue;
		}
		c.code = next[c.length]++;
		// reversed through a byte table, the bits by eight at a time: the decoder does this per block
		unsigned int r = (static_cast<unsigned int>(kReverse[c.code & 0xFF]) << 8 | kReverse[(c.code >> 8) & 0xFF]) >>
						 (16 - c.length);
		c.reversed = r;
		std::memcpy(c.bits, &kSpread[r & 0xFF], 8);
		std::memcpy(c.bits + 8, &kSpread[(r >> 8) & 0xFF], 8);
	}
	return true;
}

bool LZCOMPRESS::ALPHABETLITTERAL_() { return assignCodes(litteral, LIT_SYMBOLS, 15); }
bool LZCOMPRESS::ALPHABETDISTANCE_() { return assignCodes(distance, DIST_SYMBOLS, 15); }
bool LZCOMPRESS::ALPHABETCODELENGTHS_() { return assignCodes(codeLengths, CL_SYMBOLS, 7); }

void LZCOMPRESS::ALPHABETLITTERAL_fixed() {
	for (int s = 0; s < 288; s++) litteral[s].length = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
	// Lengths over all 288 symbols fix the codes; only 0..285 are ever built into a tree.
	assignCodes(litteral, 288, 15);
}

void LZCOMPRESS::ALPHABETDISTANCE_fixed() {
	for (int s = 0; s < 32; s++) distance[s].length = 5;
	assignCodes(distance, 32, 15);
}

// The encoder's twins: same canonical codes; a symbol of length 0 gets code 0.
void LZCOMPRESS::encodeCodes(LZ_Code* table, int symbols) {
	// The encoder's own search never oversubscribes, so the result needs no check here.
	assignCodes(table, symbols, 15);
}

void LZCOMPRESS::ALPHABETLITTERAL_encode() { encodeCodes(litteral, LIT_SYMBOLS); }
void LZCOMPRESS::ALPHABETDISTANCE_encode() { encodeCodes(distance, DIST_SYMBOLS); }
void LZCOMPRESS::ALPHABETCODELENGTHS_encode() { encodeCodes(codeLengths, CL_SYMBOLS); }
void LZCOMPRESS::ALPHABETLITTERAL_encode_fixed() { ALPHABETLITTERAL_fixed(); }
void LZCOMPRESS::ALPHABETDISTANCE_encode_fixed() { ALPHABETDISTANCE_fixed(); }
