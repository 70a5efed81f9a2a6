// Reference raw-deflate reader for the storage tests (see DeflateReference.h).
#include "DeflateReference.h"

namespace {

// Reads bits from the lowest of each byte upwards, p counting bits from the start of s. Past the
// end a read gives 0 and sets over, which stays set, so callers can read several fields and test
// once.
struct Bits {
	const uint8_t* s;
	size_t len;
	uint64_t p = 0;
	bool over = false;
	int bit() {
		if ((p >> 3) >= len) {
			over = true;
			return 0;
		}
		int b = (s[p >> 3] >> (p & 7)) & 1;
		p++;
		return b;
	}
	// The first bit read becomes the lowest: 1, 0, 1 gives 5. With n of 0 nothing is consumed, as
	// length and distance codes without extra bits need.
	int get(int n) {
		int v = 0;
		for (int i = 0; i < n; i++) v |= bit() << i;
		return v;
	}
};

struct Huff {
	int count[16] = {};
	std::vector<int> symbol;
	// Sorts the symbols by code length, then by value. Lengths {2, 1, 3, 3} give offs[1..3] = 0,
	// 1, 2 and symbol = {1, 0, 2, 3}.
	bool build(const std::vector<int>& lengths) {
		for (int& c : count) c = 0;
		for (int l : lengths) {
			if (l < 0 || l > 15) return false;
			count[l]++;
		}
		// Length 0 marks an unused symbol; left counted, it would shift the offset of every real
		// length.
		count[0] = 0;
		int offs[16] = {};
		for (int l = 1; l < 16; l++) offs[l] = offs[l - 1] + count[l - 1];
		symbol.assign(lengths.size(), 0);
		for (size_t s = 0; s < lengths.size(); s++)
			if (lengths[s]) symbol[offs[lengths[s]]++] = static_cast<int>(s);
		// Only an over-subscribed set is refused. An incomplete one passes, and decode returns -1
		// for its unassigned codes.
		return KraftSum(lengths) <= 32768;
	}
	// canonical decode, first bit most significant within the code
	int decode(Bits& b) const {
		int code = 0, first = 0, index = 0;
		for (int l = 1; l < 16; l++) {
			code |= b.bit();
			int c = count[l];
			// first is the lowest code of length l, index the number of shorter codes. With the
			// lengths above, bits 1, 1, 0 reach l = 3 with code 6, first 6 and index 2, so
			// symbol[2] = 2.
			if (code - c < first) return symbol[index + (code - first)];
			index += c;
			first += c;
			first <<= 1;
			code <<= 1;
		}
		return -1;
	}
};

const int LBASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LEXT[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DBASE[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int DEXT[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

} // namespace

long KraftSum(const std::vector<int>& lengths) {
	long k = 0;
	for (int l : lengths)
		if (l > 0) k += 1L << (15 - l);
	return k;
}

RefResult RefInflate(const uint8_t* src, size_t len, size_t limit) {
	RefResult r;
	Bits b{src, len};
	while (r.out.size() < limit) {
		RefBlock blk;
		blk.final = b.get(1);
		blk.type = b.get(2);
		if (b.over) return r;
		if (blk.type == 3) return r;
		if (blk.type == 0) {
			// A stored block's length starts on a byte boundary: p = 3 moves to 8.
			b.p = (b.p + 7) & ~7ull;
			int n = b.get(16);
			int nn = b.get(16);
			if (b.over || (n ^ 0xFFFF) != nn) return r;
			for (int i = 0; i < n && r.out.size() < limit; i++) r.out.push_back(static_cast<uint8_t>(b.get(8)));
			if (b.over) return r;
		} else {
			Huff lit, dist;
			std::vector<int> ll(288, 0), dl(30, 0);
			if (blk.type == 1) {
				for (int s = 0; s < 288; s++) ll[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
				// Thirty 5-bit codes sum to 30720, an incomplete set that build must accept.
				for (int& d : dl) d = 5;
			} else {
				int hlit = b.get(5) + 257, hdist = b.get(5) + 1, hclen = b.get(4) + 4;
				if (hlit > 286 || hdist > 30) return r;
				std::vector<int> cl(19, 0);
				for (int i = 0; i < hclen; i++) cl[ORDER[i]] = b.get(3);
				Huff clh;
				if (!clh.build(cl)) return r;
				std::vector<int> lens;
				// Both alphabets share one list of lengths, so a repeat may run from the literal
				// lengths into the distance lengths.
				while (static_cast<int>(lens.size()) < hlit + hdist) {
					int s = clh.decode(b);
					if (s < 0 || b.over) return r;
					if (s < 16) lens.push_back(s);
					else if (s == 16) {
						if (lens.empty()) return r;
						int v = lens.back(), n = 3 + b.get(2);
						for (int i = 0; i < n; i++) lens.push_back(v);
					} else if (s == 17) {
						int n = 3 + b.get(3);
						for (int i = 0; i < n; i++) lens.push_back(0);
					} else {
						int n = 11 + b.get(7);
						for (int i = 0; i < n; i++) lens.push_back(0);
					}
				}
				if (static_cast<int>(lens.size()) > hlit + hdist) return r; // a run across the end
				ll.assign(lens.begin(), lens.begin() + hlit);
				dl.assign(lens.begin() + hlit, lens.end());
				blk.litLengths = ll;
				blk.distLengths = dl;
				blk.clLengths = cl;
			}
			if (!lit.build(ll) || !dist.build(dl)) return r;
			for (;;) {
				if (r.out.size() >= limit) {
					// the encoder still closes its last block: take its end code when it is there
					uint64_t at = b.p;
					if (lit.decode(b) == 256 && !b.over) blk.endSeen = true;
					else b.p = at, b.over = false;
					break;
				}
				int s = lit.decode(b);
				if (s < 0 || b.over) return r;
				if (s < 256) {
					r.out.push_back(static_cast<uint8_t>(s));
					blk.literals++;
					blk.tokenKinds.push_back(0);
				} else if (s == 256) {
					blk.endSeen = true;
					break;
				} else {
					s -= 257;
					// The fixed code also has symbols 286 and 287, which stand for no length.
					if (s >= 29) return r;
					int length = LBASE[s] + b.get(LEXT[s]);
					int d = dist.decode(b);
					if (d < 0 || d >= 30) return r;
					int distance = DBASE[d] + b.get(DEXT[d]);
					if (b.over || static_cast<size_t>(distance) > r.out.size()) return r;
					blk.matches++;
					blk.tokenKinds.push_back(1);
					blk.matchList.push_back({length, distance});
					// Copying byte by byte lets a match overlap its own output: distance 1 repeats
					// the last byte. The limit may cut the copy, while matchList keeps the full
					// length.
					for (int i = 0; i < length && r.out.size() < limit; i++) r.out.push_back(r.out[r.out.size() - distance]);
				}
			}
		}
		blk.tokens = blk.literals + blk.matches;
		// A block that fails midway never gets here, though its bytes stay in r.out.
		r.blocks.push_back(blk);
		r.bits = b.p;
		if (blk.final) break;
	}
	r.ok = r.out.size() == limit || (!r.blocks.empty() && r.blocks.back().final);
	return r;
}
