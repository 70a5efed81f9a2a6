// LZCOMPRESS encoding half: LZ77 tokens behind a set of the three-byte sequences seen and a bounded
// backward search, blocks of 1,024 tokens coded with the fixed codes or with dynamic codes whose
// lengths come from a bounded search for the cheapest assignment. No block is marked final.
// Globals: none (works on the coder object it is called on). Threads: one call at a time per object.
#include "storage/LZCompress.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const unsigned char CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The same fields gathered in a word and written four bytes at a time. Every field's value fits its width
// and the output past the position is zero, so this writes what adding each field in turn wrote.
class BitSink {
public:
	BitSink(unsigned char* out, unsigned int p) : out_(out), at_(p >> 3), held_(p & 7), word_(out[p >> 3]) {
		word_ &= (1u << held_) - 1;
	}
	void put(unsigned int value, int n) {
		word_ |= static_cast<unsigned long long>(value) << held_;
		held_ += static_cast<unsigned int>(n);
		if (held_ >= 32) {
			const unsigned int low = static_cast<unsigned int>(word_);
			std::memcpy(out_ + at_, &low, 4);
			at_ += 4;
			word_ >>= 32;
			held_ -= 32;
		}
	}
	// Writes the bytes still held; returns the bit position.
	unsigned int finish() {
		for (unsigned int k = 0; 8 * k < held_; k++) out_[at_ + k] = static_cast<unsigned char>(word_ >> (8 * k));
		return at_ * 8 + held_;
	}

private:
	unsigned char* out_;
	unsigned int at_;   // first byte the word starts at
	unsigned int held_; // bits held in the word
	unsigned long long word_;
};

constexpr int HASH_BITS = 16;

inline unsigned int hash3(const unsigned char* s) {
	unsigned int v = s[0] | (s[1] << 8) | (s[2] << 16);
	return (v * 2654435761u) >> (32 - HASH_BITS);
}

// The first place from `from` on (below n) whose frequency is above c, or n. f holds n frequencies and
// at least three zeros after them, which are above nothing.
inline int firstAbove(const unsigned int* f, int from, int n, unsigned int c) {
#if defined(__SSE2__)
	// the frequencies are below 2^31 here, so the signed comparison orders them as unsigned ones
	const __m128i limit = _mm_set1_epi32(static_cast<int>(c));
	int j = from;
	for (; j < n; j += 4) {
		const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + j));
		const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, limit)));
		if (mask) {
			const int at = j + __builtin_ctz(static_cast<unsigned int>(mask));
			return at < n ? at : n;
		}
	}
	return n;
#else
	for (int j = from; j < n; j++)
		if (f[j] > c) return j;
	return n;
#endif
}

// The order of the exchange sort "for each i, for each j after it, swap when r[j] is more frequent than
// r[i]", which the code lengths (and so the streams) depend on through its order of equal frequencies.
// Pass i only swaps at the records of the rest, the places whose frequency beats every one before them
// from r[i] on; the frequencies are kept side by side so that each next one is looked for four at a time.
void exchangeSortDecreasing(repetition* r, int n) {
	if (n < 2) return;
	constexpr int ROOM = 512;
	unsigned int f[ROOM + 4];
	bool small = n <= ROOM;
	for (int k = 0; small && k < n; k++) {
		if (r[k].frequency >= 0x80000000u) small = false;
		f[k] = r[k].frequency;
	}
	if (!small) {
		// larger than any alphabet of the coder, or frequencies no count of it reaches: the plain passes
		for (int i = 0; i < n - 1; i++)
			for (int j = i + 1; j < n; j++)
				if (r[j].frequency > r[i].frequency) {
					repetition t = r[i];
					r[i] = r[j];
					r[j] = t;
				}
		return;
	}
	f[n] = f[n + 1] = f[n + 2] = f[n + 3] = 0;
	for (int i = 0; i < n - 1; i++) {
		unsigned int c = f[i];
		for (int j = firstAbove(f, i + 1, n, c); j < n; j = firstAbove(f, j + 1, n, c)) {
			repetition t = r[i];
			r[i] = r[j];
			r[j] = t;
			f[j] = c;
			c = r[i].frequency;
		}
		f[i] = c;
	}
}

} // namespace

int LZCOMPRESS::CodeLength(unsigned int length) {
	int t = 0;
	while (t < 28 && !(static_cast<unsigned int>(LENGTH_LENGTH[t + 1]) > length)) t++;
	return 257 + t;
}

int LZCOMPRESS::CodeDistance(unsigned int dist) {
	int d = 0;
	while (d < 29 && !(static_cast<unsigned int>(DIST_DIST[d + 1]) > dist)) d++;
	return d;
}

void LZCOMPRESS::PrepareCodeLengths() {
	std::memset(currentCounts, 0, sizeof(currentCounts));
	std::memset(bestCounts, 0, sizeof(bestCounts));
}

void LZCOMPRESS::RetiensCodeLengths(unsigned int cost, int lengths) {
	std::memset(bestCounts, 0, sizeof(bestCounts));
	for (int l = 0; l < lengths; l++) bestCounts[l] = currentCounts[l];
	bestCost = cost;
}

void LZCOMPRESS::StockeCodeLengths(int lengths) {
	int r = 0;
	for (int l = 0; l < lengths; l++)
		for (int k = 0; k < bestCounts[l]; k++) symbolRecords[r++].length = l;
}

// The frequencies of the records taken in order are summed through prefix sums prepared for the
// search, so each cost is one term per length, however many symbols there are.
unsigned int LZCOMPRESS::CalculeGAIN(int lengths, repetition* records) {
	unsigned int cost = 0;
	int r = 0;
	for (int l = 0; l < lengths; l++) {
		int n = currentCounts[l];
		if (n == 0) continue;
		unsigned int sum;
		if (prefixCost) {
			sum = prefixCost[r + n] - prefixCost[r];
		} else {
			sum = 0;
			for (int k = 0; k < n; k++) sum += records[r + k].frequency2;
		}
		cost += static_cast<unsigned int>(l) * sum;
		r += n;
	}
	return cost;
}

inline unsigned int LZCOMPRESS::frequencySum(int from, int n) const {
	if (n <= 0) return 0;
	if (prefixCost) return prefixCost[from + n] - prefixCost[from];
	unsigned int sum = 0;
	for (int k = 0; k < n; k++) sum += searchRecords[from + k].frequency2;
	return sum;
}

// The search gives the sorted records lengths that never decrease: below length 7 it tries every
// number of symbols at each length (leaving at least two codes free for the rest, unless all of the rest
// fit), from length 7 on it halves the free codes, and an assignment whose symbols all find a code is
// priced by CalculeGAIN; the first one found of the lowest cost is kept. What a node of that search can
// reach depends only on (symbols left, length, free codes), whatever road led there, so each node's
// cheapest continuation is worked out once and remembered: the same assignment comes out as from
// walking every road, at a fraction of the work.
void LZCOMPRESS::recursCodelengths2(int a, int L, int count, repetition* records) {
	int fixed = 0;
	for (int l = 1; l < L && l < 500; l++) fixed += currentCounts[l];
	// the nodes are remembered for at most 128 free codes, which the search from one code pair keeps to
	if (L < 1 || count < 0 || count > (1 << (L < 7 ? L : 7)) || a < 0) return;
	searchRecords = records;
	searchUsed = fixed + a;
	// sized once for the largest alphabet, so that searches of every alphabet share it
	// sized once for the largest alphabet, so that searches of every alphabet share it; calloc, because
	// a search touches few of its pages and the zero pages of a fresh mapping cost nothing until then
	if (searchUsed + 1 > searchSymbols) {
		int symbols = searchUsed + 1 > LIT_SYMBOLS + 3 ? searchUsed + 1 : LIT_SYMBOLS + 3;
		size_t n = static_cast<size_t>(SEARCH_LENGTHS) * static_cast<size_t>(symbols) * SEARCH_CODES;
		SearchNode* memo = static_cast<SearchNode*>(std::calloc(n, sizeof(SearchNode)));
		if (!memo) return;
		std::free(searchMemo);
		searchMemo = memo;
		searchSymbols = symbols;
		searchStamp = 0;
	}
	if (++searchStamp == 0) {
		std::memset(searchMemo, 0,
		            sizeof(SearchNode) * static_cast<size_t>(SEARCH_LENGTHS) * static_cast<size_t>(searchSymbols) *
		                SEARCH_CODES);
		searchStamp = 1;
	}

	unsigned long long tail = cheapestBelow(a, L, count);
	if (tail == ~0ull) return;
	unsigned long long cost = tail;
	for (int l = 1, r = 0; l < L; l++) {
		cost += static_cast<unsigned long long>(l) * frequencySum(r, currentCounts[l]);
		r += currentCounts[l];
	}
	if (cost >= bestCost) return;

	// the counts of the road to that assignment, as the walk would have left them when it priced it
	int end = L;
	while (true) {
		if (L > 6) {
			for (int i = 0;; i++) {
				if (count >= a) {
					currentCounts[L + i] = a;
					end = L + i;
					break;
				}
				int k = count / 2;
				currentCounts[L + i] = k;
				a -= k;
				count = 2 * (count - k);
			}
			break;
		}
		if (count >= a) {
			currentCounts[L] = a;
			end = L;
			break;
		}
		int j = node(a, L, count).choice;
		currentCounts[L] = j;
		a -= j;
		count = 2 * (count - j);
		L++;
	}
	RetiensCodeLengths(static_cast<unsigned int>(cost), end + 1);
	for (int l = 0; l < 500; l++) currentCounts[l] = 0;
}

inline LZCOMPRESS::SearchNode& LZCOMPRESS::node(int a, int L, int count) {
	return searchMemo[(static_cast<size_t>(L) * searchSymbols + static_cast<size_t>(a)) * SEARCH_CODES +
	                  static_cast<size_t>(count)];
}

// The cost, over the a rarest records, of the cheapest assignment the search reaches from a node with
// count codes free at length L; ~0 when it reaches none.
unsigned long long LZCOMPRESS::cheapestBelow(int a, int L, int count) {
	const int M = maxCodeLength;
	const int r = searchUsed - a;
	if (L > M) return ~0ull;
	if (count >= a) return static_cast<unsigned long long>(L) * frequencySum(r, a);
	SearchNode& n = node(a, L, count);
	if (n.stamp == searchStamp) return n.cost;
	unsigned long long best = ~0ull;
	int choice = 0;
	if (L > 6) {
		// from length 7 on there is one road: half of the free codes at each length
		unsigned long long cost = 0;
		for (int i = 0, at = r, left = a, free = count; L + i <= M; i++) {
			if (free >= left) {
				best = cost + static_cast<unsigned long long>(L + i) * frequencySum(at, left);
				break;
			}
			int k = free / 2;
			cost += static_cast<unsigned long long>(L + i) * frequencySum(at, k);
			at += k;
			left -= k;
			free = 2 * (free - k);
		}
	} else if (L == 6 && M >= 7) {
		// the nodes below are at length 7, where the road is one: looked up here, without a call for each
		SearchNode* row = &node(0, 7, 0);
		const unsigned int stamp = searchStamp;
		const unsigned int* sums = prefixCost;
		const unsigned int total = sums ? sums[searchUsed] : 0;
		for (int j = 0; j <= count - 2; j++) {
			const int left = a - j, free = 2 * (count - j);
			unsigned long long below;
			if (free >= left) {
				below = 7ull * frequencySum(r + j, left);
			} else {
				SearchNode& m = row[static_cast<size_t>(left) * SEARCH_CODES + static_cast<size_t>(free)];
				if (m.stamp == stamp) {
					below = m.cost;
				} else if (sums) {
					// the walk on the prefix sums straight: the records left always run to the last one,
					// so their sum is the total less the sum before them, and each length starts where
					// the one before ended
					below = ~0ull;
					unsigned long long cost = 0;
					unsigned int before = sums[r + j];
					for (int len = 7, at = r + j, rest = left, open = free; len <= M; len++) {
						if (open >= rest) {
							below = cost + static_cast<unsigned long long>(len) * (total - before);
							break;
						}
						const int k = open / 2;
						at += k;
						const unsigned int next = sums[at];
						cost += static_cast<unsigned long long>(len) * (next - before);
						before = next;
						rest -= k;
						open = 2 * (open - k);
					}
					m.cost = below;
					m.choice = 0;
					m.stamp = stamp;
				} else {
					below = cheapestBelow(left, 7, free);
				}
				if (below == ~0ull) continue;
			}
			unsigned long long c = below + 6ull * frequencySum(r, j);
			if (c < best) best = c, choice = j;
		}
	} else {
		for (int j = 0; j <= count - 2; j++) {
			unsigned long long below = cheapestBelow(a - j, L + 1, 2 * (count - j));
			if (below == ~0ull) continue;
			unsigned long long c = below + static_cast<unsigned long long>(L) * frequencySum(r, j);
			if (c < best) best = c, choice = j;
		}
	}
	n.cost = best;
	n.choice = static_cast<short>(choice);
	n.stamp = searchStamp;
	return best;
}

int LZCOMPRESS::nbrerepetitionsids(repetition* records, int index) {
	int n = 1;
	for (int k = index - 1; k >= 0 && records[k].frequency == records[index].frequency; k--) n++;
	return n;
}

int LZCOMPRESS::n_rdifferentzero(repetition* records, int index) {
	int k = index;
	while (k >= 0 && records[k].frequency == 0) k--;
	return k;
}

// The older search: groups of records of equal frequency, from index onwards, take the current length
// or one less, or are split between the two; the cheapest assignment that passes the Kraft test over
// 2^bits is kept in the best counts. Nothing calls it: recursCodelengths2 replaced it.
void LZCOMPRESS::recursCodeLengths(int bits, repetition* records, int count, int depth, int index, int length) {
	if (depth > 64 || length < 1 || length > 15) return;
	if (index >= count) {
		// Kraft: sum of 2^(bits - L) over the lengths must not exceed 2^bits
		long long kraft = 0;
		for (int l = 1; l <= 15; l++)
			if (currentCounts[l]) kraft += static_cast<long long>(currentCounts[l]) << (bits > l ? bits - l : 0);
		if (kraft > (1ll << bits)) return;
		unsigned int cost = CalculeGAIN(16, records);
		if (cost < bestCost) RetiensCodeLengths(cost, 16);
		return;
	}
	int group = 1;
	while (index + group < count && records[index + group].frequency == records[index].frequency) group++;
	for (int split = 0; split <= group; split++) {
		// split records at length - 1 (when there is one), the rest at length
		if (split > 0 && length - 1 < 1) break;
		if (split > 0) currentCounts[length - 1] += split;
		currentCounts[length] += group - split;
		recursCodeLengths(bits, records, count, depth + 1, index + group, length + 1 <= 15 ? length + 1 : 15);
		currentCounts[length] -= group - split;
		if (split > 0) currentCounts[length - 1] -= split;
	}
}

// Gives the records (sorted by decreasing frequency, the used ones first) their lengths.
void LZCOMPRESS::searchCodeLengths(repetition* records, int used, int maxLength) {
	unsigned int* prefix = static_cast<unsigned int*>(std::malloc(sizeof(unsigned int) * (used + 1)));
	if (prefix) {
		prefix[0] = 0;
		for (int k = 0; k < used; k++) prefix[k + 1] = prefix[k] + records[k].frequency2;
	}
	prefixCost = prefix;
	maxCodeLength = maxLength;
	bestCost = 0xFFFFFFFFu;
	PrepareCodeLengths();
	recursCodelengths2(used, 1, 2, records);
	symbolRecords = records;
	StockeCodeLengths(maxLength + 1);
	prefixCost = nullptr;
	std::free(prefix);
	completeCodeLengths(records, used);
}

// The search may leave codes of its longest length unused. Deflate readers such as zlib reject a set of
// lengths that is not complete (short of a lone code of length 1), so the most frequent symbols of the
// longest length move up a length, one code each, until none is left over. The unused codes are all at
// the longest length, where each move takes exactly one of them, and the lengths keep their order, so
// the result is complete and costs no more than the assignment found.
void LZCOMPRESS::completeCodeLengths(repetition* records, int used) {
	if (used < 2) return;
	for (;;) {
		int longest = 0;
		for (int k = 0; k < used; k++)
			if (records[k].length > longest) longest = records[k].length;
		if (longest < 1 || longest > 15) return;
		// codes left over, in codes of the longest length
		long long left = 1ll << longest;
		for (int k = 0; k < used; k++) left -= 1ll << (longest - records[k].length);
		if (left <= 0) return;
		int first = 0;
		while (records[first].length != longest) first++;
		int atLongest = 0;
		for (int k = first; k < used && records[k].length == longest; k++) atLongest++;
		int moves = static_cast<int>(left < atLongest ? left : atLongest);
		for (int k = first; k < first + moves; k++) records[k].length--;
	}
}

unsigned int LZCOMPRESS::CodageHuffman(unsigned int* tokens, unsigned int start, unsigned int count, char* outChars,
                                       unsigned int bitpos, unsigned int final) {
	unsigned char* out = reinterpret_cast<unsigned char*>(outChars);
	repetition lit[LIT_SYMBOLS];
	repetition dist[DIST_SYMBOLS];
	for (int s = 0; s < LIT_SYMBOLS; s++) lit[s] = repetition{0, 0, static_cast<unsigned int>(s), 0};
	for (int s = 0; s < DIST_SYMBOLS; s++) dist[s] = repetition{0, 0, static_cast<unsigned int>(s), 0};
	lit[256].frequency = 1;
	bool anyDistance = false;
	unsigned int e = start;
	for (unsigned int t = 0; t < count; t++) {
		if (tokens[e] < 256) {
			lit[tokens[e]].frequency++;
			e++;
		} else {
			lit[tokens[e]].frequency++;
			dist[tokens[e + 1]].frequency++;
			anyDistance = true;
			e += 4;
		}
	}
	const unsigned int endEntry = e;

	dynamic = (anyDistance && quick == 0) ? 1 : 0;
	BitSink bits(out, bitpos);
	if (dynamic) {
		auto sortDecreasing = [](repetition* r, int n) {
			exchangeSortDecreasing(r, n);
			for (int i = 0; i < n; i++) r[i].frequency2 = r[i].frequency;
		};
		auto giveLengths = [this](repetition* r, int n, int maxLength, LZ_Code* table) {
			int used = 0;
			for (int i = 0; i < n; i++) {
				r[i].length = 0;
				if (r[i].frequency) used++;
			}
			searchCodeLengths(r, used, maxLength);
			for (int i = 0; i < n; i++) table[r[i].symbol].length = r[i].frequency ? r[i].length : 0;
		};
		sortDecreasing(lit, LIT_SYMBOLS);
		sortDecreasing(dist, DIST_SYMBOLS);
		for (int s = 0; s < 288; s++) litteral[s].length = 0;
		for (int s = 0; s < 32; s++) distance[s].length = 0;
		giveLengths(lit, LIT_SYMBOLS, 15, litteral);
		giveLengths(dist, DIST_SYMBOLS, 15, distance);

		// run-length code the 316 lengths into code-length symbols
		int seq[LIT_SYMBOLS + DIST_SYMBOLS];
		for (int s = 0; s < LIT_SYMBOLS; s++) seq[s] = litteral[s].length;
		for (int s = 0; s < DIST_SYMBOLS; s++) seq[LIT_SYMBOLS + s] = distance[s].length;
		const int total = LIT_SYMBOLS + DIST_SYMBOLS;
		int sym[total];
		int rep[total];
		int ns = 0;
		for (int i = 0; i < total;) {
			int v = seq[i];
			if (v != 0) {
				int r = 1;
				while (r < 6 && i + r < total && seq[i + r] == v) r++;
				bool prevSame = i > 0 && seq[i - 1] == v;
				if (i == 0 || (r < 3 && prevSame)) {
					sym[ns] = v, rep[ns++] = 1;
					i++;
				} else if (prevSame) {
					sym[ns] = 16, rep[ns++] = r;
					i += r;
				} else {
					sym[ns] = v, rep[ns++] = 1;
					if (r - 1 >= 3) {
						sym[ns] = 16, rep[ns++] = r - 1;
						i += r;
					} else {
						i++;
					}
				}
			} else {
				int r = 0;
				while (r < 138 && i + r < total && seq[i + r] == 0) r++;
				if (r < 3) {
					sym[ns] = 0, rep[ns++] = 1;
					i++;
				} else {
					sym[ns] = r <= 10 ? 17 : 18, rep[ns++] = r;
					i += r;
				}
			}
		}

		// the code-length alphabet
		repetition cl[CL_SYMBOLS];
		for (int s = 0; s < CL_SYMBOLS; s++) cl[s] = repetition{0, 0, static_cast<unsigned int>(s), 0};
		for (int k = 0; k < ns; k++) cl[sym[k]].frequency++;
		for (int i = 0; i < CL_SYMBOLS; i++)
			for (int j = 0; j < CL_SYMBOLS; j++)
				if (cl[j].frequency < cl[i].frequency) {
					repetition t = cl[i];
					cl[i] = cl[j];
					cl[j] = t;
				}
		for (int i = 0; i < CL_SYMBOLS; i++) cl[i].frequency2 = cl[i].frequency;
		for (int s = 0; s < CL_SYMBOLS; s++) codeLengths[s].length = 0;
		giveLengths(cl, CL_SYMBOLS, 7, codeLengths);

		ALPHABETDISTANCE_encode();
		ALPHABETLITTERAL_encode();
		ALPHABETCODELENGTHS_encode();

		int hdist = 29;
		if (ns > 0 && (sym[ns - 1] == 17 || sym[ns - 1] == 18)) {
			hdist = 29 - rep[ns - 1];
			ns--;
		}
		int hclen = 19;
		while (hclen > 4 && codeLengths[CL_ORDER[hclen - 1]].length == 0) hclen--;
		bits.put(final | (2u << 1), 3);
		bits.put(29, 5);
		bits.put(static_cast<unsigned int>(hdist), 5);
		bits.put(static_cast<unsigned int>(hclen - 4), 4);
		for (int k = 0; k < hclen; k++) bits.put(static_cast<unsigned int>(codeLengths[CL_ORDER[k]].length), 3);
		for (int k = 0; k < ns; k++) {
			const LZ_Code& c = codeLengths[sym[k]];
			bits.put(c.reversed, c.length);
			if (sym[k] == 16)
				bits.put(static_cast<unsigned int>(rep[k] - 3), 2);
			else if (sym[k] == 17)
				bits.put(static_cast<unsigned int>(rep[k] - 3), 3);
			else if (sym[k] == 18)
				bits.put(static_cast<unsigned int>(rep[k] - 11), 7);
		}
	} else {
		ALPHABETDISTANCE_encode_fixed();
		ALPHABETLITTERAL_encode_fixed();
		bits.put(final | (1u << 1), 3);
	}

	for (e = start; e < endEntry;) {
		unsigned int v = tokens[e];
		if (v < 256) {
			bits.put(litteral[v].reversed, litteral[v].length);
			e++;
			continue;
		}
		int t = static_cast<int>(v) - 257;
		bits.put(litteral[v].reversed, litteral[v].length);
		if (LENGTH_EXTRABITS[t]) bits.put(tokens[e + 2], LENGTH_EXTRABITS[t]);
		unsigned int d = tokens[e + 1];
		bits.put(distance[d].reversed, distance[d].length);
		if (DIST_EXTRABITS[d]) bits.put(tokens[e + 3], DIST_EXTRABITS[d]);
		e += 4;
	}
	bits.put(litteral[256].reversed, litteral[256].length);
	return bits.finish();
}

unsigned char* LZCOMPRESS::LZ77_Huffman0(unsigned char* src, unsigned int size, int maxTries, int window) {
	// Bit positions are 32-bit: 4 x size bytes of output must stay addressable by them.
	if (size > (1u << 28)) return nullptr;
	// The fields are added as 32-bit words, up to three bytes past the last byte written: the slack
	// keeps inputs of a few bytes (and an empty one) inside the area.
	const size_t outSize = static_cast<size_t>(size) * 4 + 16;
	unsigned char* out = static_cast<unsigned char*>(std::calloc(outSize, 1));
	// The working arrays stay with the coder from one stream to the next: the set of sequences seen
	// touches its 2 MiB all over, and fresh pages cost more than the search itself on small inputs.
	if (!encodeSeen) encodeSeen = static_cast<unsigned char*>(std::calloc(1u << 21, 1)); // a bit per 3-byte sequence
	if (!encodeHead) encodeHead = static_cast<int*>(std::malloc(sizeof(int) << HASH_BITS));
	if (size > encodePrevSize || !encodePrev) {
		std::free(encodePrev);
		encodePrevSize = size ? size : 1;
		encodePrev = static_cast<int*>(std::malloc(sizeof(int) * encodePrevSize));
	}
	unsigned int* tokens = static_cast<unsigned int*>(std::malloc(sizeof(unsigned int) * 8192));
	if (!out || !encodeSeen || !encodeHead || !encodePrev || !tokens) {
		std::free(out);
		std::free(tokens);
		return nullptr;
	}
	unsigned char* seen = encodeSeen;
	// Chains of earlier positions with the same 3-byte hash, nearest first: they visit the candidates of
	// the backward search in its own order, skipping the positions whose bytes cannot match.
	int* head = encodeHead;
	int* prev = encodePrev;
	for (int i = 0; i < (1 << HASH_BITS); i++) head[i] = -1;

	auto seq = [src](unsigned int at) { return src[at] | (src[at + 1] << 8) | (src[at + 2] << 16); };
	auto add = [&](unsigned int at) {
		unsigned int s = seq(at);
		seen[s >> 3] |= static_cast<unsigned char>(1u << (s & 7));
	};
	auto has = [&](unsigned int at) {
		unsigned int s = seq(at);
		return (seen[s >> 3] >> (s & 7)) & 1;
	};
	unsigned int chained = 1; // position 0 is never a candidate
	auto chainUpTo = [&](unsigned int pos) {
		for (; chained < pos; chained++) {
			unsigned int h = hash3(src + chained);
			prev[chained] = head[h];
			head[h] = static_cast<int>(chained);
		}
	};

	unsigned int bitpos = 0;
	unsigned int nTokens = 0;
	unsigned int nEntries = 0;
	unsigned int pos = 0;
	while (pos < size) {
		bool literal = true;
		unsigned int bestLen = 0, bestDist = 0;
		if (pos < 5 || pos + 3 >= size) {
			if (pos + 3 < size) add(pos);
		} else if (!has(pos)) {
			add(pos);
		} else {
			unsigned int e = pos < static_cast<unsigned int>(window) ? 0 : pos - window;
			if (pos - 1 > e && maxTries >= 1) {
				chainUpTo(pos);
				// a match stops one byte before the end and at 257 bytes: none can beat that
				unsigned int longest = size - pos - 1 < 257 ? size - pos - 1 : 257;
				const unsigned char* here = src + pos;
				int tries = 0;
				for (int k = head[hash3(here)]; k > static_cast<int>(e); k = prev[k]) {
					const unsigned char* there = src + k;
					// only a strictly longer match counts: one that differs at the best length cannot be
					if (bestLen && there[bestLen] != here[bestLen]) continue;
					if (there[0] != here[0] || there[1] != here[1] || there[2] != here[2]) continue;
					unsigned int m = 3;
					while (pos + m + 1 < size && m <= 256 && there[m] == here[m]) m++;
					if (m > bestLen) {
						bestLen = m;
						bestDist = pos - static_cast<unsigned int>(k);
						if (++tries >= maxTries || m >= longest) break;
					}
				}
				literal = bestLen == 0;
			}
		}
		if (literal) {
			tokens[nEntries++] = src[pos];
			pos++;
		} else {
			pos += bestLen;
			add(pos - 3);
			add(pos - 2);
			int ls = CodeLength(bestLen);
			int ds = CodeDistance(bestDist);
			tokens[nEntries++] = static_cast<unsigned int>(ls);
			tokens[nEntries++] = static_cast<unsigned int>(ds);
			tokens[nEntries++] = bestLen - LENGTH_LENGTH[ls - 257];
			tokens[nEntries++] = bestDist - DIST_DIST[ds];
		}
		if (++nTokens == 1024) {
			bitpos = CodageHuffman(tokens, 0, 1024, reinterpret_cast<char*>(out), bitpos, 0);
			nTokens = 0;
			nEntries = 0;
		}
	}
	if (nTokens) bitpos = CodageHuffman(tokens, 0, nTokens, reinterpret_cast<char*>(out), bitpos, 0);
	outputLength = bitpos / 8 + 1;
	std::free(tokens);
	std::memset(seen, 0, 1u << 21);
	return out;
}

unsigned char* LZCOMPRESS::QuickLZ77_Huffman(char* src, unsigned int size) {
	quick = 1;
	return LZ77_Huffman0(reinterpret_cast<unsigned char*>(src), size, 2, 256);
}

unsigned char* LZCOMPRESS::LZ77_Huffman(char* src, unsigned int size) {
	quick = 0;
	return LZ77_Huffman0(reinterpret_cast<unsigned char*>(src), size, 12, 8192);
}
