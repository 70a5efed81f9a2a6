// LZCOMPRESS encoding half: LZ77 tokens behind a set of the three-byte sequences seen and a bounded
// backward search, blocks of 1,024 tokens coded with the fixed codes or with dynamic codes whose
// lengths come from a bounded search for the cheapest assignment. No block is marked final.
// Globals: none (works on the coder object it is called on). Threads: one call at a time per object.
#include "storage/LZCompress.h"

#include <cstdlib>
#include <cstring>


namespace {

const unsigned char CL_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The same fields gathered in a word and written four bytes at a time. Every field's value fits its width
// and the output past the position is zero, so this writes what adding each field in turn wrote.
class BitSink {
public:
	BitSink(unsigned char* out, unsigned int p) : out_(out), at_(p >> 3), held_(p & 7), word_(out[p >> 3]) {
		word_ &= (1u << held_) - 1;
	}
	// n up to 32 bits. The low word is written every time (the bytes it covers are the ones a full word
	// goes to, and its bits past those held are zero), and moved past once full: no branch to guess.
	void put(unsigned int value, int n) {
		word_ |= static_cast<unsigned long long>(value) << held_;
		held_ += static_cast<unsigned int>(n);
		const unsigned int low = static_cast<unsigned int>(word_);
		std::memcpy(out_ + at_, &low, 4);
		const unsigned int full = held_ >> 5;
		at_ += 4 * full;
		word_ >>= 32 * full;
		held_ -= 32 * full;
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

inline unsigned int hashOf(unsigned int v) { return (v * 2654435761u) >> (32 - HASH_BITS); }

// The runs a walk may follow instead of three bytes: a run of RUN_SHORTEST to RUN_LONGEST equal bytes, with
// the byte before it and the one after it (both others), hashed with its length to RUN_HASH_BITS bits. A
// window holds a few thousand of them at most, so the heads stay small.
constexpr unsigned int RUN_SHORTEST = 4;
constexpr unsigned int RUN_LONGEST = 255;
constexpr int RUN_HASH_BITS = 12;
constexpr unsigned int NO_RUN = ~0u; // the key of a position that starts no such run

inline unsigned int runKeyOf(const unsigned char* start, unsigned int length) {
	const unsigned int v = start[-1] | (start[0] << 8) | (start[length] << 16);
	return ((v ^ (length << 24)) * 2654435761u) >> (32 - RUN_HASH_BITS);
}

// The longer sequences a walk may follow last: LONG_LENGTH[level] bytes, hashed to LONG_HASH_BITS bits.
constexpr int LONG_LEVELS = 3;
constexpr int LONG_LENGTH[LONG_LEVELS] = {8, 16, 32};
constexpr int LONG_HASH_BITS = 12;

inline unsigned long long word8(const unsigned char* s) {
	unsigned long long v;
	std::memcpy(&v, s, 8);
	return v;
}

// the hash of the LONG_LENGTH[level] bytes at s, read as eight-byte words
inline unsigned int longHashOf(const unsigned char* s, int level) {
	unsigned long long h = word8(s) * 0x9E3779B97F4A7C15ull;
	for (int k = 8; k < LONG_LENGTH[level]; k += 8) h = (h ^ (h >> 29) ^ word8(s + k)) * 0xBF58476D1CE4E5B9ull;
	return static_cast<unsigned int>((h ^ (h >> 32)) * 0x94D049BB133111EBull >> (64 - LONG_HASH_BITS));
}

// The three bytes at s as one value, first byte lowest, read in one load where a fourth byte follows them.
inline unsigned int bytes3Before4(const unsigned char* s) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	unsigned int v;
	std::memcpy(&v, s, 4);
	return v & 0xFFFFFFu;
#else
	return s[0] | (s[1] << 8) | (s[2] << 16);
#endif
}

// How far the bytes at here and there (which start with three equal ones) agree, up to longest: eight
// bytes at a time while eight are left before longest.
inline unsigned int matchLength(const unsigned char* here, const unsigned char* there, unsigned int longest) {
	unsigned int m = 3;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	for (; m + 8 <= longest; m += 8) {
		unsigned long long a, b;
		std::memcpy(&a, here + m, 8);
		std::memcpy(&b, there + m, 8);
		if (a != b) return m + (static_cast<unsigned int>(__builtin_ctzll(a ^ b)) >> 3);
	}
#endif
	while (m < longest && there[m] == here[m]) m++;
	return m;
}

// The exchange sort "for each i, for each j after it, swap when r[j] is more frequent than r[i]", whose
// order of equal frequencies the code lengths (and so the streams) depend on. The block coder places the
// frequencies its blocks give by counting and works out that order where it matters (orderOfEqual); this
// sort is for counts beyond those.
void exchangeSortDecreasing(repetition* r, int n) {
	for (int i = 0; i < n - 1; i++)
		for (int j = i + 1; j < n; j++)
			if (r[j].frequency > r[i].frequency) {
				repetition t = r[i];
				r[i] = r[j];
				r[j] = t;
			}
}

// The order the exchange sort above leaves the records of frequency v in, found without sorting: r holds
// the n records before the sort, symbols is given the symbols of frequency v in that order.
//
// Among the records of v and more, the sort moves them as it moves them alone: a pass carries the rarer
// ones between its records and never makes one of them a record past its first place. Among those, a
// record of v is a record of a pass only where the pass starts, and it is then carried to the first
// place of a higher frequency after it, past the records of v that follow it. So the records of v keep
// their places until the passes reach the first of them, at the place it has among the records of v
// and more; each pass from there until the higher frequencies are all in front turns the run of v
// starting at the pass's place by one (its first record goes to its end, behind which the run ends one
// place later), and the run takes in the next records of v where it reaches them. n is at most the
// literal alphabet's size.
void orderOfEqual(const repetition* r, int n, unsigned int v, unsigned int* symbols) {
	constexpr int MOST = LZCOMPRESS::LIT_SYMBOLS;
	unsigned short at[MOST];   // each record of v: its place among the records of v and more
	unsigned int symbol[MOST]; // and its symbol
	unsigned int run[MOST];	   // the run the passes turn, from its first record
	int higher = 0, found = 0;
	for (int k = 0; k < n; k++) {
		if (r[k].frequency > v) {
			higher++;
		} else if (r[k].frequency == v) {
			at[found] = static_cast<unsigned short>(higher + found);
			symbol[found++] = r[k].symbol;
		}
	}
	int next = 0, head = 0, tail = 0;
	// the passes before the higher frequencies are all in front, from the first record of v on
	const int turns = found ? higher - at[0] : 0;
	if (turns > 0) {
		int end = at[0] - 1; // the run's last place
		auto takeIn = [&] {
			while (next < found && at[next] == end + 1) {
				run[tail++] = symbol[next];
				end = at[next++];
			}
		};
		takeIn();
		for (int t = 0; t < turns; t++) {
			run[tail++] = run[head++];
			end++;
			takeIn();
		}
	}
	int out = 0;
	for (int k = head; k < tail; k++) symbols[out++] = run[k];
	for (int k = next; k < found; k++) symbols[out++] = symbol[k];
}

// The cost of the a rarest of U records (sums: their prefix sums) from a node at length L >= 7 and not
// above M, with count codes free there: from length 7 on there is one road, half of the free codes
// at each length, so each record costs the length the road starts at plus one for each length that
// ends before it. ~0 when the road runs past M.
inline unsigned long long tailCost(const unsigned long long* sums, int U, int M, int a, int L, int count) {
	const unsigned long long total = sums[U];
	int at = U - a, left = a, free = count;
	unsigned long long cost = static_cast<unsigned long long>(L) * (total - sums[at]);
	if (left <= free) return cost;
	if (free >= 2 && free % 2 == 0) {
		// an even number of free codes stays the same from length to length, each taking half of them
		const int half = free / 2;
		if (left - free > (M - L) * half) return ~0ull;
		do {
			at += half;
			left -= half;
			cost += total - sums[at];
		} while (left > free);
		return cost;
	}
	for (int len = L; left > free;) {
		if (++len > M) return ~0ull;
		const int k = free / 2;
		at += k;
		left -= k;
		free = 2 * (free - k);
		cost += total - sums[at];
	}
	return cost;
}

} // namespace

// Past the first few, the length and distance symbols come four and two to each power of two: the
// symbol is read from the highest bit of the offset and the bits below it, rather than searched for.
int LZCOMPRESS::CodeLength(unsigned int length) {
	if (length < 11) return length < 3 ? 257 : 254 + static_cast<int>(length);
	if (length >= 258) return 285;
	const unsigned int x = length - 3;
	const int top = 31 - __builtin_clz(x);
	return 257 + 4 * (top - 1) + static_cast<int>((x >> (top - 2)) & 3);
}

int LZCOMPRESS::CodeDistance(unsigned int dist) {
	if (dist < 5) return dist ? static_cast<int>(dist) - 1 : 0;
	const unsigned int x = dist - 1;
	const int top = 31 - __builtin_clz(x);
	const int d = 2 * top + static_cast<int>((x >> (top - 1)) & 1);
	return d < 29 ? d : 29;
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

unsigned int LZCOMPRESS::CalculeGAIN(int lengths, repetition* records) {
	unsigned int cost = 0;
	int r = 0;
	for (int l = 0; l < lengths; l++) {
		unsigned int sum = 0;
		for (int k = 0; k < currentCounts[l]; k++) sum += records[r + k].frequency2;
		cost += static_cast<unsigned int>(l) * sum;
		r += currentCounts[l];
	}
	return cost;
}

inline unsigned long long LZCOMPRESS::frequencySum(int from, int n) const {
	return n <= 0 ? 0 : prefixCost[from + n] - prefixCost[from];
}

// The search gives the sorted records lengths that never decrease: below length 7 it tries every
// number of symbols at each length (leaving at least two codes free for the rest, unless all of the rest
// fit), from length 7 on it halves the free codes, and an assignment whose symbols all find a code is
// priced as CalculeGAIN prices it; the first one found of the lowest cost is kept. What a node of that
// search can reach depends only on (symbols left, length, free codes), whatever road led there, so each
// node's cheapest continuation is worked out once and remembered: the same assignment comes out as from
// walking every road, at a fraction of the work.
void LZCOMPRESS::recursCodelengths2(int a, int L, int count, repetition* records) {
	int fixed = 0;
	for (int l = 1; l < L && l < 500; l++) fixed += currentCounts[l];
	// the nodes are remembered for at most 128 free codes, which the search from one code pair keeps to
	if (L < 1 || count < 0 || count > (1 << (L < 7 ? L : 7)) || a < 0) return;
	searchRecords = records;
	searchUsed = fixed + a;
	// sized once for the largest alphabet, so that searches of every alphabet share it; calloc, because
	// a search touches few of its pages and the zero pages of a fresh mapping cost nothing until then
	if (searchUsed + 1 > searchSymbols) {
		int symbols = searchUsed + 1 > LIT_SYMBOLS + 3 ? searchUsed + 1 : LIT_SYMBOLS + 3;
		size_t n = static_cast<size_t>(SEARCH_LENGTHS) * static_cast<size_t>(symbols) * SEARCH_CODES;
		SearchNode* memo = static_cast<SearchNode*>(std::calloc(n, sizeof(SearchNode)));
		SearchDiagonal* diagonals = static_cast<SearchDiagonal*>(
		    std::calloc(static_cast<size_t>(SEARCH_LENGTHS) * static_cast<size_t>(symbols), sizeof(SearchDiagonal)));
		unsigned long long* sums =
		    static_cast<unsigned long long*>(std::malloc(sizeof(unsigned long long) * (static_cast<size_t>(symbols) + 1)));
		if (!memo || !diagonals || !sums) {
			std::free(memo);
			std::free(diagonals);
			std::free(sums);
			return;
		}
		std::free(searchMemo);
		std::free(searchDiagonals);
		std::free(prefixCost);
		searchMemo = memo;
		searchDiagonals = diagonals;
		prefixCost = sums;
		searchSymbols = symbols;
		searchStamp = 0;
	}
	if (++searchStamp == 0) {
		std::memset(searchDiagonals, 0,
		            sizeof(SearchDiagonal) * static_cast<size_t>(SEARCH_LENGTHS) * static_cast<size_t>(searchSymbols));
		searchStamp = 1;
	}
	prefixCost[0] = 0;
	for (int k = 0; k < searchUsed; k++) prefixCost[k + 1] = prefixCost[k] + records[k].frequency2;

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

// A node below length 7 is kept with the others of its diagonal (the same symbols left less free codes).
inline LZCOMPRESS::SearchNode& LZCOMPRESS::node(int a, int L, int count) {
	return searchMemo[(static_cast<size_t>(L) * searchSymbols + static_cast<size_t>(a - count)) * SEARCH_CODES +
	                  static_cast<size_t>(count)];
}

// The cost, over the a rarest records, of the cheapest assignment the search reaches from a node with
// count codes free at length L; ~0 when it reaches none.
//
// Below length 7, the node (a, count) gives j = 0 .. count - 2 symbols length L and goes on from
// (a - j, 2 (count - j)) at length L + 1. Every such child has a - j - (count - j) = a - count = e
// symbols more than half its free codes: the children of all nodes with the same e lie on one line,
// the node with a symbols left reaching those with e + 2 to a left. Priced with the frequencies before
// them (the child with x left costs its continuation plus L x the frequencies of the records before the
// x rarest), the children of node a are compared on one scale, and the node's cheapest child is the
// running minimum of that line up to a. So the nodes of a line are priced in one pass, each child once,
// instead of each node trying all of its children. Of equal costs the node keeps the child of most
// symbols left, which is the fewest symbols at length L, the first the walk of every road would find.
// The nodes of length 6, whose children at length 7 are priced by their one road without a call: kept
// apart, so that the nodes of length 5, which ask for most of them, reach them without a call either.
[[gnu::always_inline]] inline unsigned long long LZCOMPRESS::cheapestAtSix(int a, int count) {
	const int M = maxCodeLength;
	const int U = searchUsed;
	const unsigned long long* sums = prefixCost;
	if (6 > M) return ~0ull;
	if (count >= a) return 6 * (sums[U] - sums[U - a]);
	if (count < 2) return ~0ull;
	const int e = a - count;
	SearchDiagonal& d = searchDiagonals[static_cast<size_t>(6) * searchSymbols + static_cast<size_t>(e)];
	SearchNode* line = &searchMemo[(static_cast<size_t>(6) * searchSymbols + static_cast<size_t>(e)) * SEARCH_CODES];
	if (d.stamp != searchStamp) {
		d.stamp = searchStamp;
		d.reached = e + 1;
		d.best = ~0ull;
		d.argument = 0;
		// A child at length 7 has a road that ends by the longest length when x - 2 (x - e) <= room (x - e),
		// that is from (room + 2) e / (room + 1) symbols left on: the children below have none, so the running
		// minimum starts there, and a node with no child from there on has no assignment (nor a kept entry).
		const int room = M - 7;
		d.feasible = room < 0 ? 0x7FFFFFFF : ((room + 2) * e + room) / (room + 1);
	}
	if (a < d.feasible) return ~0ull;
	int x = d.reached;
	if (x < a) {
		// the line's state in registers while it is extended
		unsigned long long best = d.best;
		int argument = d.argument;
		const unsigned long long total = sums[U];
		if (x < d.feasible - 1) x = d.feasible - 1;
		for (; x < a;) {
			x++;
			const int half = x - e; // the child has twice this many codes free, and keeps them
			int at = U - x, left = x;
			const unsigned long long before = sums[at];
			// the child's cost plus 6 x the frequencies before it: 7 for each of its records, plus one
			// for each length that ends before the record
			unsigned long long c = 7 * total - before;
			while (left > 2 * half) {
				at += half;
				left -= half;
				c += total - sums[at];
			}
			if (c <= best) best = c, argument = x;
			SearchNode& n = line[half];
			n.cost = best == ~0ull ? ~0ull : best - 6 * before;
			n.choice = x - argument;
		}
		d.best = best;
		d.argument = argument;
		d.reached = x;
	}
	return line[count].cost;
}

unsigned long long LZCOMPRESS::cheapestBelow(int a, int L, int count) {
	const int M = maxCodeLength;
	const int U = searchUsed;
	const unsigned long long* sums = prefixCost;
	if (L == 6) return cheapestAtSix(a, count);
	if (L > M) return ~0ull;
	if (count >= a) return static_cast<unsigned long long>(L) * (sums[U] - sums[U - a]);
	if (L > 6) return tailCost(sums, U, M, a, L, count);
	if (count < 2) return ~0ull;
	const int e = a - count;
	SearchDiagonal& d = searchDiagonals[static_cast<size_t>(L) * searchSymbols + static_cast<size_t>(e)];
	SearchNode* line = &searchMemo[(static_cast<size_t>(L) * searchSymbols + static_cast<size_t>(e)) * SEARCH_CODES];
	if (d.stamp != searchStamp) {
		d.stamp = searchStamp;
		d.reached = e + 1;
		d.best = ~0ull;
		d.argument = 0;
	}
	// the line's state in registers: the children below do not touch this line
	unsigned long long best = d.best;
	int argument = d.argument, x = d.reached;
	const unsigned long long weight = static_cast<unsigned long long>(L);
	for (; x < a;) {
		x++;
		const unsigned long long below =
		    L == 5 ? cheapestAtSix(x, 2 * (x - e)) : cheapestBelow(x, L + 1, 2 * (x - e));
		const unsigned long long before = sums[U - x];
		if (below != ~0ull) {
			const unsigned long long c = below + weight * before;
			if (c <= best) best = c, argument = x;
		}
		SearchNode& n = line[x - e];
		n.cost = best == ~0ull ? ~0ull : best - weight * before;
		n.choice = x - argument;
	}
	d.best = best;
	d.argument = argument;
	d.reached = x;
	return line[count].cost;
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
	maxCodeLength = maxLength;
	bestCost = 0xFFFFFFFFu;
	PrepareCodeLengths();
	recursCodelengths2(used, 1, 2, records);
	symbolRecords = records;
	StockeCodeLengths(maxLength + 1);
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
		// returns the symbols used, which the sort puts first
		auto sortDecreasing = [](repetition* r, int n) {
			exchangeSortDecreasing(r, n);
			int used = 0;
			for (int i = 0; i < n; i++) {
				r[i].frequency2 = r[i].frequency;
				r[i].length = 0;
				used += r[i].frequency != 0;
			}
			return used;
		};
		// every symbol of the alphabet is one record, so each table entry below n is set
		auto giveLengths = [this](repetition* r, int n, int used, int maxLength, LZ_Code* table) {
			searchCodeLengths(r, used, maxLength);
			for (int i = 0; i < n; i++) table[r[i].symbol].length = r[i].frequency ? r[i].length : 0;
		};
		// The lengths of an alphabet whose records are in symbol order. The lengths go by place in the order of
		// decreasing frequencies, so they come from the frequencies alone, placed here by counting; which
		// symbol takes which place matters only within a run of equal frequencies that the lengths split,
		// and those runs are given the order the exchange sort leaves them in.
		auto giveCountedLengths = [&](repetition* r, int n, int maxLength, LZ_Code* table) {
			constexpr int COUNTED = 4095; // frequencies up to this are counted, as blocks of 1,024 tokens give them
			unsigned int most = 0;
			for (int k = 0; k < n; k++) most = r[k].frequency > most ? r[k].frequency : most;
			if (n > LIT_SYMBOLS || most > static_cast<unsigned int>(COUNTED)) {
				giveLengths(r, n, sortDecreasing(r, n), maxLength, table);
				return;
			}
			unsigned short place[COUNTED + 1];
			std::memset(place, 0, sizeof(unsigned short) * (most + 1));
			for (int k = 0; k < n; k++) place[r[k].frequency]++;
			const int used = n - place[0];
			for (int v = static_cast<int>(most), at = 0; v >= 0; v--) {
				const int c = place[v];
				place[v] = static_cast<unsigned short>(at);
				at += c;
			}
			repetition sorted[LIT_SYMBOLS];
			for (int k = 0; k < n; k++) {
				repetition& t = sorted[place[r[k].frequency]++];
				t = r[k];
				t.frequency2 = t.frequency;
				t.length = 0;
			}
			searchCodeLengths(sorted, used, maxLength);
			for (int k = 0; k < used;) {
				int t = k + 1;
				bool split = false;
				for (; t < used && sorted[t].frequency == sorted[k].frequency; t++) split |= sorted[t].length != sorted[k].length;
				if (split) {
					unsigned int symbols[LIT_SYMBOLS];
					orderOfEqual(r, n, sorted[k].frequency, symbols);
					for (int q = k; q < t; q++) sorted[q].symbol = symbols[q - k];
				}
				k = t;
			}
			for (int k = 0; k < n; k++) table[sorted[k].symbol].length = k < used ? sorted[k].length : 0;
		};
		litteral[286].length = litteral[287].length = 0;
		distance[30].length = distance[31].length = 0;
		giveCountedLengths(lit, LIT_SYMBOLS, 15, litteral);
		giveCountedLengths(dist, DIST_SYMBOLS, 15, distance);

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
		// Its exchanges ("for each i, for each j, swap when r[j] is less frequent than r[i]") on keys of the
		// frequency above the symbol, the swaps chosen without branches: which way each of the 361 goes is
		// hard to guess. Position i is held in a register through its pass, and the pass skips j = i, which
		// compares a record with itself.
		unsigned int key[CL_SYMBOLS] = {};
		for (int k = 0; k < ns; k++) key[sym[k]] += 1u << 5;
		for (int s = 0; s < CL_SYMBOLS; s++) key[s] |= static_cast<unsigned int>(s);
		for (int i = 0; i < CL_SYMBOLS; i++) {
			unsigned int held = key[i];
			auto exchange = [&](int j) {
				const unsigned int other = key[j];
				const bool rarer = (other >> 5) < (held >> 5);
				key[j] = rarer ? held : other;
				held = rarer ? other : held;
			};
			for (int j = 0; j < i; j++) exchange(j);
			for (int j = i + 1; j < CL_SYMBOLS; j++) exchange(j);
			key[i] = held;
		}
		repetition cl[CL_SYMBOLS];
		int clUsed = 0;
		for (int i = 0; i < CL_SYMBOLS; i++) {
			cl[i] = repetition{key[i] >> 5, 0, key[i] & 31u, key[i] >> 5};
			clUsed += cl[i].frequency != 0;
		}
		giveLengths(cl, CL_SYMBOLS, clUsed, 7, codeLengths);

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
		// each code with its extra bits after it as one field: 20 bits at most for a length, 28 for a distance
		int t = static_cast<int>(v) - 257;
		bits.put(litteral[v].reversed | (tokens[e + 2] << litteral[v].length), litteral[v].length + LENGTH_EXTRABITS[t]);
		unsigned int d = tokens[e + 1];
		bits.put(distance[d].reversed | (tokens[e + 3] << distance[d].length), distance[d].length + DIST_EXTRABITS[d]);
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
	// A chain is only followed inside the window, so the links are kept for the last positions alone, in a
	// ring of a power of two at least the window (or the input, when that is shorter): the links read stay
	// in the first caches, where one per input position took four times the input's bytes.
	const unsigned int reach = static_cast<unsigned int>(window) < size ? static_cast<unsigned int>(window) : size;
	unsigned int ring = 1;
	while (ring < reach) ring <<= 1;
	if (ring > encodePrevSize || !encodePrev || !encodeRunPrev || !encodeRunKey || !encodeLongPrev) {
		std::free(encodePrev);
		std::free(encodeRunPrev);
		std::free(encodeRunKey);
		std::free(encodeLongPrev);
		encodePrevSize = ring;
		encodePrev = static_cast<int*>(std::malloc(sizeof(int) * encodePrevSize));
		encodeRunPrev = static_cast<int*>(std::malloc(sizeof(int) * encodePrevSize));
		encodeRunKey = static_cast<unsigned int*>(std::malloc(sizeof(unsigned int) * encodePrevSize));
		encodeLongPrev = static_cast<int*>(std::malloc(sizeof(int) * encodePrevSize * LONG_LEVELS));
	}
	if (!encodeRunHead) encodeRunHead = static_cast<int*>(std::malloc(sizeof(int) << RUN_HASH_BITS));
	if (!encodeLongHead) encodeLongHead = static_cast<int*>(std::malloc(sizeof(int) * (LONG_LEVELS << LONG_HASH_BITS)));
	const unsigned int ringMask = ring - 1;
	unsigned int* tokens = static_cast<unsigned int*>(std::malloc(sizeof(unsigned int) * 8192));
	if (!out || !encodeSeen || !encodeHead || !encodePrev || !encodeRunHead || !encodeRunPrev || !encodeRunKey ||
	    !encodeLongHead || !encodeLongPrev || !tokens) {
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
	int* runHead = encodeRunHead;
	int* runPrev = encodeRunPrev;
	unsigned int* runKey = encodeRunKey;
	for (int i = 0; i < (1 << RUN_HASH_BITS); i++) runHead[i] = -1;
	int* longHead = encodeLongHead;
	int* longPrev = encodeLongPrev;
	for (int i = 0; i < (LONG_LEVELS << LONG_HASH_BITS); i++) longHead[i] = -1;

	// the positions tested and chained have a byte after their three: one load reads them
	auto seq = [src](unsigned int at) { return bytes3Before4(src + at); };
	auto add = [&](unsigned int at) {
		unsigned int s = seq(at);
		seen[s >> 3] |= static_cast<unsigned char>(1u << (s & 7));
	};
	// the last three bytes of a match may end the input
	auto addAtEnd = [&](unsigned int at) {
		unsigned int s = src[at] | (src[at + 1] << 8) | (src[at + 2] << 16);
		seen[s >> 3] |= static_cast<unsigned char>(1u << (s & 7));
	};
	auto has = [&](unsigned int at) {
		unsigned int s = seq(at);
		return (seen[s >> 3] >> (s & 7)) & 1;
	};
	unsigned int chained = 1; // position 0 is never a candidate
	auto chainUpTo = [&](unsigned int pos) {
		for (; chained < pos; chained++) {
			unsigned int h = hashOf(seq(chained));
			prev[chained & ringMask] = head[h];
			head[h] = static_cast<int>(chained);
		}
	};
	// The chain of the runs is made only as far as a walk needs it, since most walks never do: from the window's
	// far end (a position before it is never a candidate again) up to pos, each position that starts a run
	// with a byte after it, and each position's key (NO_RUN for the others).
	unsigned int runsChained = 1;
	auto chainRunsUpTo = [&](unsigned int pos, unsigned int far) {
		unsigned int p = runsChained > far + 1 ? runsChained : far + 1;
		for (; p < pos; p++) {
			unsigned int key = NO_RUN;
			if (src[p] != src[p - 1]) {
				unsigned int length = 1;
				while (length <= RUN_LONGEST && p + length < size && src[p + length] == src[p]) length++;
				if (length >= RUN_SHORTEST && length <= RUN_LONGEST && p + length < size) {
					key = runKeyOf(src + p, length);
					runPrev[p & ringMask] = runHead[key];
					runHead[key] = static_cast<int>(p);
				}
			}
			runKey[p & ringMask] = key;
		}
		if (runsChained < pos) runsChained = pos;
	};
	// the same for the chains of the longer sequences, each position that has the level's bytes
	unsigned int longChained[LONG_LEVELS] = {1, 1, 1};
	auto chainLongUpTo = [&](int level, unsigned int pos, unsigned int far) {
		int* levelHead = longHead + (level << LONG_HASH_BITS);
		int* levelPrev = longPrev + static_cast<size_t>(level) * ring;
		const unsigned int bytes = static_cast<unsigned int>(LONG_LENGTH[level]);
		const unsigned int last = size >= bytes ? size - bytes + 1 : 0; // the positions before this have the bytes
		unsigned int p = longChained[level] > far + 1 ? longChained[level] : far + 1;
		for (const unsigned int end = last < pos ? last : pos; p < end; p++) {
			int& h = levelHead[longHashOf(src + p, level)];
			levelPrev[p & ringMask] = h;
			h = static_cast<int>(p);
		}
		if (longChained[level] < pos) longChained[level] = pos;
	};

	unsigned int bitpos = 0;
	unsigned int nTokens = 0;
	unsigned int nEntries = 0;
	unsigned int pos = 0;
	// The set's 2 MiB and the hash heads are read at random and mostly miss the caches: the bytes of the
	// positions a little ahead are asked for early, every position once, so that a position a match
	// jumps to finds its byte there as well as one a literal steps to.
	constexpr unsigned int AHEAD = 16;
	unsigned int fetched = 0; // the positions below this are asked for
	const unsigned int fetchEnd = size > 3 ? size - 3 : 0;
	while (pos < size) {
		for (const unsigned int upTo = pos + AHEAD < fetchEnd ? pos + AHEAD : fetchEnd; fetched < upTo; fetched++) {
			const unsigned int s = seq(fetched);
			__builtin_prefetch(seen + (s >> 3));
			__builtin_prefetch(head + hashOf(s));
		}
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
				const int far = static_cast<int>(e);
				const int at = static_cast<int>(pos);
				// The candidates are walked nearest first along a chain of the positions whose bytes hash
				// alike: at first those of the candidates' own first three bytes, where every earlier position
				// with those bytes is a link. Only a candidate that agrees with here for more than the best
				// length can be chosen, and such a candidate has any piece of here up to that length's byte at
				// the same place: once a walk has gone on for a while, it goes on along the chain of such a
				// piece, whose links sit that far into their candidates, and takes a rarer piece each time it
				// goes on again:
				// 1. the three bytes that end at the byte the best match ended at: on runs of one value or a
				//    repeated pattern broken by other bytes, where the first chain holds the whole window, that
				//    chain holds the few candidates that agree up to the breaking byte;
				// 2. the longest run of one byte that the match holds, with the bytes around it: where the data
				//    is such runs (counts that are mostly zero), the runs of one length are few;
				// 3. the three bytes of the match seen least recently before here;
				// 4. the longest sequence of 8, 16 or 32 bytes that ends at the byte the best match ended at.
				// The candidates a chain skips could not be chosen and the order is the same, so the same match
				// comes out.
				constexpr int WALKED = 32;
				const int* links = prev; // the chain walked
				int offset = 0;			 // its links are this far into their candidates
				int stage = 0;
				int walked = 0;
				for (int k = head[hashOf(seq(pos))]; k - offset > far; k = links[k & ringMask]) {
					int c = k - offset;
					if (++walked > WALKED && bestLen >= 3) {
						walked = 0;
						// The links of the candidates from c back are chained when they lie before pos: a piece
						// further into here than that waits until the walk is far enough back.
						const int reach = at - 1 - c;
						const int best = static_cast<int>(bestLen);
						// the first stage after the present one that has a piece; none when that piece lies too
						// far into here for now
						int next = stage + 1, from = -1, kind = 0; // kind: 0 three bytes, 1 a run, 2 + level
						unsigned int length = 0;
						for (; next <= 4 && from < 0; next++) {
							if (next == 1) {
								from = best - 2;
							} else if (next == 2) {
								kind = 1;
								for (unsigned int i = 1; i < bestLen;) {
									unsigned int r = 1;
									while (i + r <= bestLen && here[i + r] == here[i]) r++;
									if (here[i] != here[i - 1] && i + r <= bestLen && r >= RUN_SHORTEST &&
									    r <= RUN_LONGEST && r > length) {
										length = r;
										from = static_cast<int>(i);
									}
									i += r;
								}
							} else if (next == 3) {
								kind = 0;
								int oldest = at;
								for (int j = 0; j <= best - 2 && j <= reach; j++) {
									const int seen = head[hashOf(bytes3Before4(here + j))];
									if (seen < oldest) oldest = seen, from = j;
								}
							} else {
								int level = -1;
								while (level + 1 < LONG_LEVELS && LONG_LENGTH[level + 1] <= best + 1) level++;
								kind = 2 + level;
								if (level >= 0) from = best + 1 - LONG_LENGTH[level];
							}
						}
						next--;
						if (from > reach) from = -1;
						if (from >= 0 && (from != offset || next != stage)) {
							const unsigned int a = pos + static_cast<unsigned int>(from);
							unsigned int h;
							if (kind == 0) {
								h = hashOf(src[a] | (src[a + 1] << 8) | (src[a + 2] << 16));
								links = prev;
								k = head[h];
							} else if (kind == 1) {
								chainRunsUpTo(pos, e);
								h = runKeyOf(src + a, length);
								links = runPrev;
								k = runHead[h];
							} else {
								chainLongUpTo(kind - 2, pos, e);
								h = longHashOf(src + a, kind - 2);
								links = longPrev + static_cast<size_t>(kind - 2) * ring;
								k = longHead[((kind - 2) << LONG_HASH_BITS) + h];
							}
							// The chain's first link at or before c + from: down the chain from its head, and at
							// once back from c + from to the first position of the same key (every position in
							// the window is a link of its key's chain), whichever reaches it first.
							const int target = c + from;
							for (int x = target; k > target; x--) {
								const unsigned int keyAt = kind == 0   ? hashOf(seq(static_cast<unsigned int>(x)))
								                           : kind == 1 ? runKey[x & ringMask]
								                                       : longHashOf(src + x, kind - 2);
								if (x - from <= far || keyAt == h) {
									k = x;
									break;
								}
								k = links[k & ringMask];
							}
							stage = next;
							offset = from;
							c = k - offset;
							if (c <= far) break;
						} else if (from >= 0) {
							stage = next;
						}
					}
					const unsigned char* there = src + c;
					// only a strictly longer match counts: one that differs at the best length cannot be
					if (bestLen && there[bestLen] != here[bestLen]) continue;
					if (bytes3Before4(there) != bytes3Before4(here)) continue;
					const unsigned int m = matchLength(here, there, longest);
					if (m > bestLen) {
						bestLen = m;
						bestDist = pos - static_cast<unsigned int>(c);
						if (++tries >= maxTries || m >= longest) break;
						// a walk that had to follow a rarer piece goes on along the one this match has
						if (stage >= 2) {
							stage--;
							walked = WALKED;
						}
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
			addAtEnd(pos - 2);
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
