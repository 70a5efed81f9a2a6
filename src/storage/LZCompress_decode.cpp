// LZCOMPRESS decoding half: raw deflate streams (stored, fixed and dynamic blocks) into a buffer
// bounded by the output limit. Each Huffman block's codes go straight from their lengths into two-level
// lookup tables (the node pool and its trees serve the single-symbol readers). Every bit read is
// checked against the input length.
// Globals: reads LZCOMPRESS_Bmi2 and the processor's features (otherwise works on the coder object it is called
// on). Threads: one call at a time per object.
#include "storage/LZCompress.h"

#include "base/Processor.h" // ProcessorFeatures: BMI2 for the faster build of the symbol loop

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

namespace {

// The 64 bits of the stream from bit p on (first bit least significant), zeros past the end.
// 57 of them are always valid, enough for a length code, its extra bits, a distance code and its extra bits.
inline unsigned long long peekBits(const unsigned char* src, unsigned int len, unsigned long long p) {
	unsigned long long byte = p >> 3;
	unsigned long long v = 0;
	if (byte + 8 <= len) {
		std::memcpy(&v, src + byte, 8);
	} else {
		for (unsigned int i = 0; i < 8 && byte + i < len; i++) v |= static_cast<unsigned long long>(src[byte + i]) << (8 * i);
	}
	return v >> (p & 7);
}

// RFC 1951's order of the code-length code lengths in a dynamic header.
const unsigned char CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A decoding table entry. Bits 0-7: the bits the symbol takes with its extra bits (a shift of the low byte
// consumes it whole); 8-11: the bits of the code alone (where the extra bits start), or the index bits of a
// second-level table; 16-30: the value (a literal, the base of a length or distance, the start of a
// second-level table); the flags say which. An entry of 0 is no code.
constexpr unsigned int E_LITERAL = 1u << 31; // a literal: one test of the sign
constexpr unsigned int E_MATCH = 1u << 15;	 // a length (literal/length table) or a distance (distance table)
constexpr unsigned int E_END = 1u << 14;
constexpr unsigned int E_SECOND = 1u << 13;
constexpr unsigned int entry(unsigned int flags, unsigned int value, unsigned int codeBits, unsigned int extra) {
	return flags | (value << 16) | (codeBits << 8) | (codeBits + extra);
}
inline unsigned int entryBits(unsigned int e) { return e & 0xff; }
inline unsigned int entryCodeBits(unsigned int e) { return (e >> 8) & 15; }
inline unsigned int entryValue(unsigned int e) { return (e >> 16) & 0x7fff; }
// the value of a length or distance entry with its extra bits, from the bits it was looked up with
inline unsigned int entryAmount(unsigned int e, unsigned long long bits) {
	return entryValue(e) + static_cast<unsigned int>((bits & ((1ull << entryBits(e)) - 1)) >> entryCodeBits(e));
}

} // namespace

_LZ_Node* LZCOMPRESS::NewNode() {
	if (!pool || nodeCount >= POOL_NODES) return nullptr;
	_LZ_Node* n = &pool[nodeCount++];
	*n = _LZ_Node{};
	return n;
}

bool LZCOMPRESS::LZ_TreeAdd(_LZ_Node** root, int value, unsigned int code, int length) {
	if (!*root) {
		*root = NewNode();
		if (!*root) return false;
	}
	_LZ_Node* n = *root;
	for (int i = 0; i < length; i++) {
		// a code may not run through a leaf already placed
		if (n != *root && n->length > 0 && !n->left && !n->right) return false;
		_LZ_Node** child = ((code >> i) & 1) ? &n->right : &n->left;
		if (!*child) {
			*child = NewNode();
			if (!*child) return false;
		}
		n = *child;
	}
	if (length > 0 && (n->left || n->right)) return false;
	n->value = value;
	n->code = code;
	n->length = length;
	return true;
}

bool LZCOMPRESS::LZ_Init_tree() {
	nodeCount = 0;
	rootLitteral = nullptr;
	rootDistance = nullptr;
	for (int s = 0; s < LIT_SYMBOLS; s++)
		if (!LZ_TreeAdd(&rootLitteral, s, litteral[s].reversed, litteral[s].length)) return false;
	for (int s = 0; s < DIST_SYMBOLS; s++)
		if (!LZ_TreeAdd(&rootDistance, s, distance[s].reversed, distance[s].length)) return false;
	buildFast(litFast, LIT_TABLE_BITS, rootLitteral);
	buildFast(distFast, DIST_TABLE_BITS, rootDistance);
	return true;
}

int LZCOMPRESS::LZ_GetValue(_LZ_Node** root, unsigned int bits) {
	_LZ_Node* n = *root;
	if (!n) {
		lastCodeLength = 0;
		return 0;
	}
	for (int i = 0; i < 32; i++) {
		_LZ_Node* child = ((bits >> i) & 1) ? n->right : n->left;
		if (!child) break;
		n = child;
	}
	lastCodeLength = n->length;
	return n->value;
}

int LZCOMPRESS::LZ_GetValue_D(_LZ_Node** root, unsigned int bits) { return LZ_GetValue(root, bits); }

// A leaf is a node without children that carries a real code; the root of a tree whose symbols all
// have length 0 is not one.
void LZCOMPRESS::fillFast(FastEntry* table, int tableBits, _LZ_Node* node, unsigned int pattern, int depth) {
	if (!node->left && !node->right) {
		if (node->length <= 0 || depth == 0) return;
		for (unsigned int k = pattern; k < (1u << tableBits); k += 1u << depth)
			table[k] = FastEntry{static_cast<unsigned short>(node->value), static_cast<unsigned char>(depth), FAST_LEAF};
		return;
	}
	if (depth == tableBits) {
		table[pattern] = FastEntry{static_cast<unsigned short>(node - pool), static_cast<unsigned char>(depth), FAST_NODE};
		return;
	}
	if (node->left) fillFast(table, tableBits, node->left, pattern, depth + 1);
	if (node->right) fillFast(table, tableBits, node->right, pattern | (1u << depth), depth + 1);
}

void LZCOMPRESS::buildFast(FastEntry* table, int tableBits, _LZ_Node* root) {
	for (int i = 0; i < (1 << tableBits); i++) table[i] = FastEntry{0, 0, FAST_NONE};
	if (root) fillFast(table, tableBits, root, 0, 0);
}

// Decodes one code from bits (first bit least significant); returns the symbol and its length in
// *length, or -1 when the bits are no code of the tree.
inline int LZCOMPRESS::decodeFast(const FastEntry* table, int tableBits, unsigned long long bits, int* length) const {
	const FastEntry& e = table[bits & ((1u << tableBits) - 1)];
	if (e.kind == FAST_LEAF) {
		*length = e.length;
		return e.value;
	}
	if (e.kind == FAST_NONE) return -1;
	_LZ_Node* n = &pool[e.value];
	int depth = e.length;
	while (depth < 16) {
		_LZ_Node* child = ((bits >> depth) & 1) ? n->right : n->left;
		if (!child) break;
		n = child;
		depth++;
	}
	if (n->left || n->right || n->length != depth) return -1;
	*length = depth;
	return n->value;
}

int LZCOMPRESS::decodeLITTERAL_LENGTH(const char* src, unsigned int srcLength, unsigned long long bitpos) {
	unsigned long long w = peekBits(reinterpret_cast<const unsigned char*>(src), srcLength, bitpos);
	int len = 0;
	int s = decodeFast(litFast, LIT_TABLE_BITS, w, &len);
	if (s < 0) return -1;
	lastCodeLength = len;
	if (s > 256) {
		int t = s - 257;
		int extra = LENGTH_EXTRABITS[t];
		lastLength = LENGTH_LENGTH[t] + static_cast<int>((w >> len) & masks_shift[extra]);
		lastCodeLength += extra;
	}
	return s;
}

int LZCOMPRESS::decodeDISTANCE(const char* src, unsigned int srcLength, unsigned long long bitpos) {
	unsigned long long w = peekBits(reinterpret_cast<const unsigned char*>(src), srcLength, bitpos);
	int len = 0;
	int s = decodeFast(distFast, DIST_TABLE_BITS, w, &len);
	if (s < 0) return -1;
	int extra = DIST_EXTRABITS[s];
	lastDistance = DIST_DIST[s] + static_cast<int>((w >> len) & masks_shift[extra]);
	lastCodeLength = len + extra;
	return s;
}

namespace {

// Each symbol's entry less its code length, which a block adds: e + (l << 8) + l. The two literal/length
// and distance symbols that only the fixed codes give a length have none: they are no code when read.
struct EntryTables {
	unsigned int literal[288];
	unsigned int distance[32];
	unsigned char reverse[256];
	constexpr EntryTables() : literal(), distance(), reverse() {
		// the base lengths and distances and their extra bits, as RFC 1951 gives them
		constexpr unsigned short lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
												   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
		constexpr unsigned char lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
												   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
		constexpr unsigned short distBase[30] = {1,	  2,   3,	4,	  5,	7,	  9,	13,	  17,	25,
												 33,  49,  65,	97,	  129,	193,  257,	385,  513,	769,
												 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
		for (int s = 0; s < 256; s++) literal[s] = entry(E_LITERAL, static_cast<unsigned int>(s), 0, 0);
		literal[256] = entry(E_END, 0, 0, 0);
		for (int s = 257; s < LZCOMPRESS::LIT_SYMBOLS; s++)
			literal[s] = entry(E_MATCH, lengthBase[s - 257], 0, lengthExtra[s - 257]);
		for (int s = 0; s < LZCOMPRESS::DIST_SYMBOLS; s++)
			distance[s] = entry(E_MATCH, distBase[s], 0, s < 4 ? 0 : static_cast<unsigned int>(s / 2 - 1));
		for (int v = 0; v < 256; v++) {
			unsigned int r = 0;
			for (int b = 0; b < 8; b++) r |= ((static_cast<unsigned int>(v) >> b) & 1u) << (7 - b);
			reverse[v] = static_cast<unsigned char>(r);
		}
	}
};
constexpr EntryTables kEntries;

// RFC 1951's fixed code lengths, over all 288 and 32 symbols: the two unused ones of each take part in
// the canonical codes
struct FixedLengths {
	unsigned char literal[288];
	unsigned char distance[32];
	constexpr FixedLengths() : literal(), distance() {
		for (int s = 0; s < 288; s++) literal[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
		for (int s = 0; s < 32; s++) distance[s] = 5;
	}
};
constexpr FixedLengths kFixed;

} // namespace

// Fills a two-level table from the code lengths of the symbols, with the canonical codes of RFC 1951
// (codes of one length consecutive in symbol order, shorter codes first), bit-reversed as they are read.
// Returns false when the lengths ask for more codes than exist.
// The first level grows with the code length: the codes of length l each take their one entry among the
// first 2^l, and going to length l + 1 copies those 2^l entries once, so a short code ends up in every
// entry it is a prefix of for the price of a block copy. A longer code goes into the second-level table
// of its first tableBits bits, sized for the longest code under that prefix. Entries no code reaches stay
// "no code", which is how an incomplete set of lengths shows when read.
bool LZCOMPRESS::buildDecodeTables(unsigned int* table, int tableBits, const unsigned char* lengths, int symbols,
								   bool literals) {
	const unsigned int first = 1u << tableBits;
	const unsigned int firstMask = first - 1;
	const int capacity = literals ? LIT_SECOND : DIST_SECOND;
	const unsigned int* base = literals ? kEntries.literal : kEntries.distance;

	// the symbols in order of length (and of symbol within a length)
	int count[16] = {};
	for (int s = 0; s < symbols; s++) count[lengths[s]]++;
	{
		int left = 1;
		for (int l = 1; l < 16; l++) {
			left = (left << 1) - count[l];
			if (left < 0) return false;
		}
	}
	int start[17];
	start[1] = 0;
	for (int l = 1; l < 16; l++) start[l + 1] = start[l] + count[l];
	unsigned short order[288];
	unsigned short reversed[288]; // the code of order[k], bit-reversed
	{
		int at[17];
		for (int l = 1; l <= 16; l++) at[l] = start[l];
		for (int s = 0; s < symbols; s++)
			if (lengths[s]) order[at[lengths[s]]++] = static_cast<unsigned short>(s);
		unsigned int code = 0;
		for (int l = 1; l < 16; l++) {
			for (int k = start[l]; k < start[l + 1]; k++, code++)
				reversed[k] = static_cast<unsigned short>(
					(static_cast<unsigned int>(kEntries.reverse[code & 0xff]) << 8 | kEntries.reverse[code >> 8]) >> (16 - l));
			code <<= 1;
		}
	}
	auto entryOf = [&](int k, int l) {
		const unsigned int b = base[order[k]];
		return b ? b + (static_cast<unsigned int>(l) << 8) + static_cast<unsigned int>(l) : 0u;
	};

	table[0] = table[1] = 0;
	unsigned int size = 2;
	for (int l = 1; l <= tableBits; l++) {
		if ((1u << l) > size) {
			std::memcpy(table + size, table, size * sizeof(unsigned int));
			size <<= 1;
		}
		for (int k = start[l]; k < start[l + 1]; k++) table[reversed[k]] = entryOf(k, l);
	}

	// the second level: the prefixes of the long codes, each with its longest code (few: the rarest symbols).
	// Codes under one prefix come one after the other in canonical order.
	const int longFrom = start[tableBits + 1], longTo = start[16];
	unsigned short prefixes[288];
	unsigned char longest[288];
	int nPrefixes = 0;
	for (int k = longFrom; k < longTo; k++) {
		const unsigned int prefix = reversed[k] & firstMask;
		if (nPrefixes == 0 || prefixes[nPrefixes - 1] != prefix) {
			prefixes[nPrefixes] = static_cast<unsigned short>(prefix);
			longest[nPrefixes++] = 0;
		}
		const unsigned char l = lengths[order[k]];
		if (l > longest[nPrefixes - 1]) longest[nPrefixes - 1] = l;
	}
	int used = 0;
	for (int j = 0; j < nPrefixes; j++) {
		unsigned int prefix = prefixes[j];
		int bits = longest[j] - tableBits;
		if (used + (1 << bits) > capacity) return false;
		table[prefix] = E_SECOND | (static_cast<unsigned int>(used) << 16) | (static_cast<unsigned int>(bits) << 8) |
						static_cast<unsigned int>(tableBits);
		for (int k = 0; k < (1 << bits); k++) table[first + used + k] = 0;
		used += 1 << bits;
	}
	for (int k = longFrom; k < longTo; k++) {
		const int l = lengths[order[k]];
		const unsigned int code = reversed[k];
		const unsigned int head = table[code & firstMask];
		const unsigned int bits = entryCodeBits(head);
		unsigned int* second = table + first + entryValue(head);
		const unsigned int e = entryOf(k, l);
		for (unsigned int i = code >> tableBits; i < (1u << bits); i += 1u << (l - tableBits)) second[i] = e;
	}
	return true;
}

bool LZCOMPRESS::buildCodeLengthFast() {
	for (int i = 0; i < 128; i++) {
		clFast[i] = -1;
		clFastLength[i] = 0;
	}
	for (int s = 0; s < CL_SYMBOLS; s++) {
		int l = codeLengths[s].length;
		if (l == 0) continue;
		for (unsigned int k = codeLengths[s].reversed; k < 128; k += 1u << l) {
			clFast[k] = static_cast<short>(s);
			clFastLength[k] = static_cast<unsigned char>(l);
		}
	}
	return true;
}

int LZCOMPRESS::decodeCODELENGTHS(const char* src, unsigned int srcLength, unsigned long long bitpos) {
	unsigned long long w = peekBits(reinterpret_cast<const unsigned char*>(src), srcLength, bitpos);
	int s = clFast[w & 127];
	lastCodeLength = s < 0 ? 0 : clFastLength[w & 127];
	return s;
}

// Decodes the symbols of one fixed or dynamic block whose tables are built. Returns false on a fault
// (error says which); p and outRef are left after what was decoded.
// The bits sit in a 64-bit buffer refilled with one unaligned load. While at least 16 input bytes and a
// longest match plus eight bytes of output are left, symbols are read with no other checks and matches
// are copied eight bytes at a time; near either end the careful loop takes over: there the buffer is fed
// zeros past the input, and any symbol that took those bits is refused as truncated.
[[gnu::always_inline]] inline bool LZCOMPRESS::decodeHuffmanBlockBody(const unsigned char* src, unsigned int srcLength,
																	 unsigned long long& p, unsigned char* dst,
																	 unsigned int& outRef) {
	const unsigned long long end = static_cast<unsigned long long>(srcLength) * 8;
	const unsigned int limit = outputLimit;
	// the output position, the last match and the tables are kept in locals: every byte stored through dst
	// could otherwise change them as far as the compiler knows
	unsigned int out = outRef;
	unsigned int length = static_cast<unsigned int>(lastLength);
	unsigned int dist = static_cast<unsigned int>(lastDistance);
	unsigned long long ip = p >> 3; // next input byte to load (may run past the end: zeros)
	unsigned long long buf = 0;
	unsigned int cnt = 0; // valid bits in buf
	bool nearEnd = false;
	auto refill = [&]() {
		if (ip + 8 <= srcLength) {
			unsigned long long w;
			std::memcpy(&w, src + ip, 8);
			buf |= w << cnt;
			ip += (63 - cnt) >> 3;
			cnt |= 56;
		} else {
			nearEnd = true;
			while (cnt <= 56) {
				unsigned long long b = ip < srcLength ? src[ip] : 0;
				buf |= b << cnt;
				ip++;
				cnt += 8;
			}
		}
	};
	auto consumed = [&]() { return ip * 8 - cnt; };
	auto finish = [&](bool ok) {
		p = consumed();
		outRef = out;
		lastLength = static_cast<int>(length);
		lastDistance = static_cast<int>(dist);
		return ok;
	};
	refill();
	{
		unsigned int drop = static_cast<unsigned int>(p & 7);
		buf >>= drop;
		cnt -= drop;
	}
	const unsigned int* const lit = litTable;
	const unsigned int* const dis = distTable;
	constexpr unsigned int LIT_FIRST = 1u << LIT_TABLE_BITS;
	constexpr unsigned int DIST_FIRST = 1u << DIST_TABLE_BITS;
	auto litEntry = [lit](unsigned long long bits) {
		unsigned int e = lit[bits & (LIT_FIRST - 1)];
		if (e & E_SECOND) [[unlikely]]
			e = lit[LIT_FIRST + entryValue(e) + ((bits >> LIT_TABLE_BITS) & ((1u << entryCodeBits(e)) - 1))];
		return e;
	};
	auto distEntry = [dis](unsigned long long bits) {
		unsigned int e = dis[bits & (DIST_FIRST - 1)];
		if (e & E_SECOND) [[unlikely]]
			e = dis[DIST_FIRST + entryValue(e) + ((bits >> DIST_TABLE_BITS) & ((1u << entryCodeBits(e)) - 1))];
		return e;
	};

	// ---- the fast loop ----
	// An iteration writes two literals, or a literal and a match, and a match copy runs up to 7 bytes past
	// its end (or to 40 bytes past its start): less than 2 + 258 + 8 bytes of output. It loads input at
	// most 12 bytes past where it starts (the first refill moves on 4 bytes at most, then 8 from there).
	constexpr unsigned int OUT_SLACK = 2 + 258 + 8;
	if (ip + 16 <= srcLength && limit >= OUT_SLACK && out <= limit - OUT_SLACK) {
		const unsigned char* in = src + ip;
		const unsigned char* const inLast = src + (srcLength - 16);
		unsigned char* op = dst + out;
		unsigned char* const opLast = dst + (limit - OUT_SLACK);
		// the bit buffer in registers of its own (the careful loop's refill holds the others' addresses)
		unsigned long long bb = buf;
		unsigned int bc = cnt;
		// A refill may run again over bits already held: it only ORs in the same stream bits.
		auto fastRefill = [&]() {
			unsigned long long w;
			std::memcpy(&w, in, 8);
			bb |= w << bc;
			in += (63 - bc) >> 3;
			bc |= 56;
		};
		auto consume = [&](unsigned int e) {
			bb >>= entryBits(e);
			bc -= entryBits(e);
		};
		auto leave = [&]() {
			ip = static_cast<unsigned long long>(in - src);
			out = static_cast<unsigned int>(op - dst);
			buf = bb;
			cnt = bc;
		};
		auto fail = [&](int why) {
			error = why;
			leave();
			return finish(false);
		};
		// Each lookup is made from the bits held before a refill, which always hold enough for it, so that
		// no refill stands between one symbol's entry and the next: the refills overlap the lookups. The
		// next symbol's entry is looked up before a match is copied, so that the lookup and the copy overlap.
		// A second-level entry is neither a literal nor a match: it is resolved only where those tests fail.
		auto litFirst = [lit](unsigned long long bits) { return lit[bits & (LIT_FIRST - 1)]; };
		auto litSecond = [lit](unsigned int e, unsigned long long bits) {
			return lit[LIT_FIRST + entryValue(e) + ((bits >> LIT_TABLE_BITS) & ((1u << entryCodeBits(e)) - 1))];
		};
		fastRefill();
		unsigned int e = litEntry(bb);
		do {
			fastRefill(); // at least 56 bits
			if (e & E_LITERAL) {
				// two literals at most before the next refill: 2 x 15 bits of the 56
				consume(e);
				*op++ = static_cast<unsigned char>(e >> 16);
				e = litFirst(bb);
				if (e & E_LITERAL) {
					consume(e);
					*op++ = static_cast<unsigned char>(e >> 16);
					e = litFirst(bb);
					continue;
				}
			}
			// at least 41 bits: a length code with its extra bits (20), then a distance code's lookup (15)
			if (!(e & E_MATCH)) [[unlikely]] {
				if (!(e & E_SECOND)) break; // the end of the block, or no code: the careful loop says which
				e = litSecond(e, bb);
				continue;
			}
			unsigned long long bits = bb;
			consume(e);
			length = entryAmount(e, bits);
			unsigned int d = dis[bb & (DIST_FIRST - 1)];
			if (!(d & E_MATCH)) [[unlikely]] d = distEntry(bb);
			fastRefill(); // at least 56 bits again: a distance with its extra bits (28), then a lookup (15)
			if (!(d & E_MATCH)) return fail(LZ_ERROR_SYMBOL);
			bits = bb;
			consume(d);
			dist = entryAmount(d, bits);
			if (dist > static_cast<size_t>(op - dst)) return fail(LZ_ERROR_DISTANCE);
			e = litFirst(bb);
			unsigned char* o = op;
			const unsigned char* from = o - dist;
			unsigned char* const stop = o + length;
			op = stop;
			if (dist >= 8) [[likely]] {
				// eight bytes at a time, the first 40 whatever the length, past the match but within the output:
				// each chunk reads only bytes written before it, and what lies past the match is written again
				// later
				std::memcpy(o, from, 8);
				std::memcpy(o + 8, from + 8, 8);
				std::memcpy(o + 16, from + 16, 8);
				std::memcpy(o + 24, from + 24, 8);
				std::memcpy(o + 32, from + 32, 8);
				if (length > 40) [[unlikely]] {
					o += 40;
					from += 40;
					do {
						std::memcpy(o, from, 8);
						o += 8;
						from += 8;
					} while (o < stop);
				}
			} else if (dist == 1) {
				const unsigned long long v = 0x0101010101010101ull * *from;
				std::memcpy(o, &v, 8);
				std::memcpy(o + 8, &v, 8);
				std::memcpy(o + 16, &v, 8);
				std::memcpy(o + 24, &v, 8);
				std::memcpy(o + 32, &v, 8);
				if (length > 40) {
					o += 40;
					do {
						std::memcpy(o, &v, 8);
						o += 8;
					} while (o < stop);
				}
			} else {
				while (o < stop) *o++ = *from++;
			}
		} while (in <= inLast && op <= opLast);
		leave();
	}

	// ---- the careful loop ----
	bool ok = true;
	while (out < limit) {
		// one symbol with its match takes at most 15 + 5 + 15 + 13 = 48 bits
		if (cnt < 48) refill();
		const unsigned int e = litEntry(buf);
		if (!(e & (E_LITERAL | E_MATCH | E_END))) {
			error = LZ_ERROR_SYMBOL;
			ok = false;
			break;
		}
		unsigned long long bits = buf;
		buf >>= entryBits(e);
		cnt -= entryBits(e);
		if (e & E_LITERAL) {
			if (nearEnd && consumed() > end) {
				error = LZ_ERROR_TRUNCATED;
				ok = false;
				break;
			}
			dst[out++] = static_cast<unsigned char>(e >> 16);
			continue;
		}
		if (e & E_END) {
			if (nearEnd && consumed() > end) {
				error = LZ_ERROR_TRUNCATED;
				ok = false;
				break;
			}
			lastCodeLength = static_cast<int>(entryBits(e));
			break;
		}
		const unsigned int matchLength = entryAmount(e, bits);
		const unsigned int d = distEntry(buf);
		if (!(d & E_MATCH)) {
			error = LZ_ERROR_SYMBOL;
			ok = false;
			break;
		}
		bits = buf;
		buf >>= entryBits(d);
		cnt -= entryBits(d);
		const unsigned int matchDist = entryAmount(d, bits);
		if (nearEnd && consumed() > end) {
			error = LZ_ERROR_TRUNCATED;
			ok = false;
			break;
		}
		if (matchDist > out) {
			error = LZ_ERROR_DISTANCE;
			ok = false;
			break;
		}
		length = matchLength;
		dist = matchDist;
		unsigned int n = matchLength > limit - out ? limit - out : matchLength;
		unsigned char* o = dst + out;
		const unsigned char* from = o - matchDist;
		unsigned char* const stop = o + n;
		if (matchDist >= n) {
			std::memcpy(o, from, n);
		} else if (matchDist == 1) {
			std::memset(o, *from, n);
		} else {
			while (o < stop) *o++ = *from++;
		}
		out += n;
	}
	return finish(ok);
}

bool LZCOMPRESS::decodeHuffmanBlockPlain(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
										 unsigned char* dst, unsigned int& out) {
	symbolLoopBmi2 = false;
	return decodeHuffmanBlockBody(src, srcLength, p, dst, out);
}

int LZCOMPRESS_Bmi2 = -1;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The symbol loop spends much of its time on shifts by a variable count and on masks of a variable width,
// which BMI2 does in one instruction each, without moving the count to a fixed register.
__attribute__((target("bmi2"))) bool LZCOMPRESS::decodeHuffmanBlockBmi2(const unsigned char* src, unsigned int srcLength,
																		unsigned long long& p, unsigned char* dst,
																		unsigned int& out) {
	symbolLoopBmi2 = true;
	return decodeHuffmanBlockBody(src, srcLength, p, dst, out);
}

bool LZCOMPRESS::decodeHuffmanBlock(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
									unsigned char* dst, unsigned int& out) {
	const bool bmi2 = ProcessorFeatures().bmi2;
	return bmi2 && LZCOMPRESS_Bmi2 != 0 ? decodeHuffmanBlockBmi2(src, srcLength, p, dst, out)
										: decodeHuffmanBlockPlain(src, srcLength, p, dst, out);
}
#else
bool LZCOMPRESS::decodeHuffmanBlockBmi2(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
										unsigned char* dst, unsigned int& out) {
	return decodeHuffmanBlockPlain(src, srcLength, p, dst, out);
}

bool LZCOMPRESS::decodeHuffmanBlock(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
									unsigned char* dst, unsigned int& out) {
	return decodeHuffmanBlockPlain(src, srcLength, p, dst, out);
}
#endif

unsigned int LZCOMPRESS::DEFLATE_block(const char* srcChars, unsigned int srcLength, char* dstChars, unsigned int pos) {
	const unsigned char* src = reinterpret_cast<const unsigned char*>(srcChars);
	unsigned char* dst = reinterpret_cast<unsigned char*>(dstChars);
	const unsigned long long end = static_cast<unsigned long long>(srcLength) * 8;
	unsigned long long p = 0;
	unsigned int out = pos;
	error = LZ_OK;
	// the fixed tables are kept from one fixed block to the next of this stream only: how a stream is decoded
	// never depends on the stream before it
	tablesFixed = false;
	if (!pool) {
		error = LZ_ERROR_POOL;
		return out;
	}
	while (out < outputLimit) {
		if (p + 3 > end) {
			error = LZ_ERROR_TRUNCATED;
			break;
		}
		unsigned long long h = peekBits(src, srcLength, p);
		unsigned int bfinal = h & 1;
		unsigned int btype = (h >> 1) & 3;
		if (btype == 3) {
			error = LZ_ERROR_BLOCK_TYPE;
			break;
		}
		if (btype == 0) {
			unsigned long long at = (p + 10) / 8; // first byte boundary after the 3 header bits
			if (at + 4 > srcLength) {
				error = LZ_ERROR_TRUNCATED;
				break;
			}
			unsigned int len = src[at] | (src[at + 1] << 8);
			if (at + 4 + len > srcLength) {
				error = LZ_ERROR_TRUNCATED;
				break;
			}
			unsigned int n = len < outputLimit - out ? len : outputLimit - out;
			std::memcpy(dst + out, src + at + 4, n);
			out += n;
			p = (at + 4 + len) * 8;
		} else {
			if (btype == 1) {
				p += 3;
				if (!tablesFixed) {
					buildDecodeTables(litTable, LIT_TABLE_BITS, kFixed.literal, 288, true);
					buildDecodeTables(distTable, DIST_TABLE_BITS, kFixed.distance, 32, false);
					tablesFixed = true;
				}
			} else {
				tablesFixed = false;
				if (p + 17 > end) {
					error = LZ_ERROR_TRUNCATED;
					break;
				}
				unsigned int hlit = (h >> 3) & 31;
				unsigned int hdist = (h >> 8) & 31;
				unsigned int hclen = (h >> 13) & 15;
				if (hlit > 29 || hdist > 29) {
					error = LZ_ERROR_HEADER;
					break;
				}
				p += 17;
				for (int i = 0; i < CL_SYMBOLS; i++) codeLengths[i].length = 0;
				for (unsigned int i = 0; i < hclen + 4; i++) {
					codeLengths[CL_ORDER[i]].length = static_cast<int>(peekBits(src, srcLength, p) & 7);
					p += 3;
				}
				if (p > end) {
					error = LZ_ERROR_TRUNCATED;
					break;
				}
				if (!ALPHABETCODELENGTHS_()) {
					error = LZ_ERROR_CODES;
					break;
				}
				buildCodeLengthFast();
				const unsigned int total = hlit + 257 + hdist + 1;
				unsigned char lengths[286 + 32];
				unsigned int n = 0;
				// one look at the stream serves several symbols: a symbol and its extra bits take 7 + 7 at most
				// of the 57 bits a look holds
				unsigned long long x = 0;
				unsigned int held = 0;
				while (n < total) {
					if (held < 14) {
						x = peekBits(src, srcLength, p);
						held = 57;
					}
					int s = clFast[x & 127];
					if (s < 0) {
						error = LZ_ERROR_SYMBOL;
						break;
					}
					const unsigned int used = clFastLength[x & 127];
					p += used;
					x >>= used;
					held -= used;
					int value = 0;
					unsigned int run = 1;
					unsigned int extra = 0;
					if (s < 16) {
						value = s;
					} else if (s == 16) {
						if (n == 0) {
							error = LZ_ERROR_REPEAT;
							break;
						}
						value = lengths[n - 1];
						run = 3 + (x & 3);
						extra = 2;
					} else if (s == 17) {
						run = 3 + (x & 7);
						extra = 3;
					} else {
						run = 11 + (x & 127);
						extra = 7;
					}
					p += extra;
					x >>= extra;
					held -= extra;
					// a run may go past the count; what lies beyond is dropped
					for (unsigned int k = 0; k < run && n < total; k++) lengths[n++] = static_cast<unsigned char>(value);
				}
				if (error != LZ_OK) break;
				if (p > end) {
					error = LZ_ERROR_TRUNCATED;
					break;
				}
				// symbols past the counts the header gives have no code
				unsigned char distLengths[DIST_SYMBOLS] = {};
				std::memcpy(distLengths, lengths + hlit + 257, hdist + 1);
				std::memset(lengths + hlit + 257, 0, LIT_SYMBOLS - (hlit + 257));
				if (!buildDecodeTables(litTable, LIT_TABLE_BITS, lengths, LIT_SYMBOLS, true) ||
					!buildDecodeTables(distTable, DIST_TABLE_BITS, distLengths, DIST_SYMBOLS, false)) {
					error = LZ_ERROR_CODES;
					break;
				}
			}
			if (!decodeHuffmanBlock(src, srcLength, p, dst, out)) break;
		}
		if (bfinal) break;
	}
	return out;
}

unsigned int LZCOMPRESS::DEFLATE_zlibBlock(const char* src, unsigned int srcLength, char* dst, int pos) {
	nodeCount = 0;
	if (srcLength < 2) {
		error = LZ_ERROR_TRUNCATED;
		return static_cast<unsigned int>(pos);
	}
	unsigned int r = DEFLATE_block(src + 2, srcLength - 2, dst, static_cast<unsigned int>(pos));
	nodeCount = 0;
	return r;
}
