// Edge tables (EdgeList, EdgeList2, EdgeListD, _EdgeListD) and the word copy they close gaps with.
// Globals: none. Threads: any, for a table the calling thread owns.
#include "base/EdgeTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Keeps growable arrays of edges and answers every lookup by a linear scan from the front.
// EdgeList and EdgeList2 treat (a, b) and (b, a) as one edge when they add with a search, while
// TEdgeListD moves an open edge to a second list when its reverse arrives. Removal closes the gap
// with this word copy, so record order is kept but the indices of later records drop by one.
// Appending may move an array, so a record pointer or reference does not outlive the next append.
void memcopy(void* dst, const void* src, int n) {
	unsigned char* d = static_cast<unsigned char*>(dst);
	const unsigned char* s = static_cast<const unsigned char*>(src);
	for (int i = 0; i < n / 4; i++) {
		uint32_t w;
		std::memcpy(&w, s + 4 * i, 4);
		std::memcpy(d + 4 * i, &w, 4);
	}
}

// Grows an edge array when an owner under-sized it: the records are kept instead of overrunning.
template <class R> static bool Reserve(R*& list, int& max, int need) {
	if (need <= max) return true;
	// Doubling from at least 8 keeps reallocations rare: max 12 with need 13 gives 24. The added
	// records are not zeroed, so whoever appends must write the whole record.
	int n = max < 8 ? 8 : max;
	while (n < need) n *= 2;
	R* grown = static_cast<R*>(std::realloc(list, sizeof(R) * (size_t)n));
	if (!grown) return false;
	list = grown;
	max = n;
	return true;
}

// [SECTION] EdgeList

EdgeList::~EdgeList() {
	Free();
}

void EdgeList::Init(int n) {
	Free();
	if (n > 0) {
		List = static_cast<CEdge*>(std::calloc((size_t)n, sizeof(CEdge)));
		// Max stays 0 when the allocation fails, and the next append then tries to allocate
		// through Reserve.
		if (List) Max = n;
	}
}

void EdgeList::Free() {
	std::free(List);
	List = nullptr;
	nList = 0;
	Max = 0;
}

CEdge* EdgeList::Append() {
	if (!Reserve(List, Max, nList + 1)) return nullptr;
	return &List[nList++];
}

void EdgeList::AddEdge2(int a, int b) {
	CEdge* e = Append();
	if (!e) return;
	*e = CEdge{a, b, 0, {0, 0, 0}, a + b};
}

void EdgeList::AddEdge(int a, int b) {
	if (WitchEdge(a, b) < 0) AddEdge2(a, b);
}

void EdgeList::AddEdge_(int a, int b) {
	int i = WitchEdge(a, b);
	if (i >= 0)
		List[i].flag = 1;
	else
		AddEdge2(a, b);
}

int EdgeList::iAddEdge(int a, int b) {
	int i = WitchEdge(a, b);
	// The shift by one keeps a found record 0 apart from a new record 0: found records 0 and 3
	// return -1 and -4.
	if (i >= 0) return -(i + 1);
	AddEdge2(a, b);
	return nList - 1;
}

int EdgeList::WitchEdge2(int from, int a, int b) const {
	if (from < 0) from = 0;
	int sum = a + b;
	for (int i = from; i < nList; i++) {
		const CEdge& e = List[i];
		// The sum only rules edges out: (2, 5) and (3, 4) both give 7, so the vertices are still
		// compared below.
		if (e.sum != sum) continue;
		if ((e.a == a && e.b == b) || (e.a == b && e.b == a)) return i;
	}
	return -1;
}

int EdgeList::WitchEdge(int a, int b) const {
	return WitchEdge2(0, a, b);
}

int EdgeList::WitchEdgeStrict(int a, int b) const {
	for (int i = 0; i < nList; i++)
		if (List[i].a == a && List[i].b == b) return i;
	return -1;
}

int EdgeList::Next(int v) const {
	for (int i = 0; i < nList; i++)
		if (List[i].flag == 0 && List[i].a == v) return i;
	return -1;
}

void EdgeList::Del(int i) {
	if (i < 0 || i >= nList) return;
	// The copy runs from low to high addresses, so each word is read before the overlapping move
	// overwrites it. For the last record the length is 0 and only the count changes.
	memcopy(&List[i], &List[i + 1], (int)sizeof(CEdge) * (nList - i - 1));
	nList--;
}

void EdgeList::DelDoubleEdges() {
	for (int i = 0; i < nList; i++) {
		const CEdge& e = List[i];
		for (int j = i + 1; j < nList; j++) {
			const CEdge& f = List[j];
			// One call removes one pair at most, so an edge stored three times is left once.
			if ((e.a == f.a && e.b == f.b) || (e.a == f.b && e.b == f.a)) {
				Del(j); // the later one first, so index i still names its record
				Del(i);
				return;
			}
		}
	}
}

// [SECTION] EdgeList2

static unsigned int EdgeKey(int a, int b) {
	// Ordering the two ends first gives both directions one key: (5, 2) and (2, 5) both become 2 x
	// 65536 + 5 = 131077.
	unsigned int lo = (unsigned int)(a < b ? a : b), hi = (unsigned int)(a < b ? b : a);
	return (lo << 16) + hi;
}

void EdgeList2::Init(int n) {
	Free();
	if (n > 0) {
		List = static_cast<unsigned int*>(std::calloc((size_t)n * 3, sizeof(unsigned int)));
		if (List) Max = n;
	}
}

void EdgeList2::Free() {
	std::free(List);
	List = nullptr;
	nList = 0;
	Max = 0;
}

int EdgeList2::WitchEdge(int a, int b) const {
	unsigned int key = EdgeKey(a, b);
	for (int i = 0; i < nList; i++)
		if (List[3 * i + 2] == key) return i;
	return -1;
}

void EdgeList2::AddEdge(int a, int b) {
	if (WitchEdge(a, b) >= 0) return;
	if (nList + 1 > Max) {
		// Max counts edges, not words, hence the factor 3 in the allocation and in each index.
		int n = Max < 8 ? 8 : Max * 2;
		unsigned int* grown = static_cast<unsigned int*>(std::realloc(List, sizeof(unsigned int) * 3 * (size_t)n));
		if (!grown) return;
		List = grown;
		Max = n;
	}
	List[3 * nList] = (unsigned int)a;
	List[3 * nList + 1] = (unsigned int)b;
	List[3 * nList + 2] = EdgeKey(a, b);
	nList++;
}

// [SECTION] EdgeListD, _EdgeListD

template <class R> static void SetRecord(R& r, int a, int b, int flag) {
	// Clearing the whole record zeroes extra and sum in CEdge without naming them, since
	// CShortEdge has neither and shares this template.
	std::memset(&r, 0, sizeof(R));
	r.a = a;
	r.b = b;
	r.flag = flag;
}

template <class R> void TEdgeListD<R>::Init(int n) {
	Free();
	if (n <= 0) return;
	List = static_cast<R*>(std::calloc((size_t)n, sizeof(R)));
	Matched = static_cast<R*>(std::calloc((size_t)n, sizeof(R)));
	// Both lists must exist before Max is set, because Max vouches for the room in each of them.
	if (!List || !Matched) {
		Free();
		return;
	}
	Max = n;
}

template <class R> void TEdgeListD<R>::Free() {
	std::free(List);
	std::free(Matched);
	List = Matched = nullptr;
	nList = nMatched = 0;
	Max = 0;
}

// Both lists share one capacity; an under-sized table grows both rather than overrun.
template <class R> bool TEdgeListD<R>::Grow(int need) {
	if (need <= Max) return true;
	int n = Max < 8 ? 8 : Max;
	while (n < need) n *= 2;
	R* open = static_cast<R*>(std::realloc(List, sizeof(R) * (size_t)n));
	if (!open) return false;
	List = open;
	R* matched = static_cast<R*>(std::realloc(Matched, sizeof(R) * (size_t)n));
	if (!matched) return false; // List is larger than Max, which stays right for both
	Matched = matched;
	Max = n;
	return true;
}

template <class R> void TEdgeListD<R>::AddEdge0(int a, int b, int flag) {
	if (!Grow(nList + 1)) return;
	SetRecord(List[nList++], a, b, flag);
}

template <class R> void TEdgeListD<R>::Remove(int i) {
	// The index is not checked here; Elimine does that before it calls.
	memcopy(&List[i], &List[i + 1], (int)sizeof(R) * (nList - i - 1));
	nList--;
}

template <class R> void TEdgeListD<R>::Elimine(int i) {
	if (i < 0 || i >= nList) return;
	// Room is made before the record is copied, so when memory runs out the edge stays open
	// instead of being lost.
	if (!Grow(nMatched + 1)) return;
	Matched[nMatched++] = List[i];
	Remove(i);
}

template <class R> void TEdgeListD<R>::AddEdge(int a, int b) {
	// Triangles (0, 1, 2) and (2, 1, 3) show the cancelling: the first opens 0-1, 1-2 and 2-0,
	// then 2-1 finds 1-2 and moves it to Matched. Left open are 0-1, 2-0, 1-3 and 3-2, the outline
	// of the pair.
	int i = QuelEdge(a, b);
	if (i >= 0)
		Elimine(i);
	else
		AddEdge0(a, b, 0);
}

template <class R> void TEdgeListD<R>::AddEdge2(int a, int b) {
	if (QuelEdge(a, b) < 0) AddEdge0(a, b, 0);
}

template <class R> void TEdgeListD<R>::AddEdge3(int a, int b) {
	if (QuelEdge2(a, b) < 0) AddEdge0(a, b, 0);
}

template <class R> int TEdgeListD<R>::QuelEdge(int a, int b) const {
	for (int i = 0; i < nList; i++)
		if (List[i].a == b && List[i].b == a) return i;
	return -1;
}

template <class R> int TEdgeListD<R>::QuelEdge0(int a, int b) const {
	for (int i = 0; i < nList; i++)
		if (List[i].a == a && List[i].b == b) return i;
	return -1;
}

template <class R> int TEdgeListD<R>::QuelEdge2(int a, int b) const {
	for (int i = 0; i < nList; i++)
		if ((List[i].a == a && List[i].b == b) || (List[i].a == b && List[i].b == a)) return i;
	return -1;
}

template <class R> int TEdgeListD<R>::QuelEdgeD(int a, int b) const {
	for (int i = 0; i < nMatched; i++)
		if ((Matched[i].a == a && Matched[i].b == b) || (Matched[i].a == b && Matched[i].b == a)) return i;
	return -1;
}

template <class R> int TEdgeListD<R>::Suivant(int v) const {
	// The flag is read but not set, so repeating the call gives the same edge until the caller
	// flags or removes it.
	for (int i = 0; i < nList; i++)
		if (List[i].flag == 0 && List[i].a == v) return i;
	return -1;
}

template <class R> int TEdgeListD<R>::Next2(int v) {
	for (int i = 0; i < nList; i++) {
		R& e = List[i];
		if (e.flag != 0) continue;
		// Feeding each result back in as v walks a chain whichever way its edges are stored: with
		// (0, 1) and (2, 1), starting at 0 gives 1, then 2. Without the flag the second call would
		// return to 0.
		if (e.a == v) {
			e.flag = 1;
			return e.b;
		}
		if (e.b == v) {
			e.flag = 1;
			return e.a;
		}
	}
	return -1;
}

template <class R> int TEdgeListD<R>::Next2(int v, const int* rep) {
	for (int i = 0; i < nList; i++) {
		R& e = List[i];
		if (e.flag != 0) continue;
		// Vertices with equal rep entries count as one point, which lets a walk cross between
		// duplicates. The result is the edge's own vertex index, not its representative; a result
		// of -1 must not be passed back as v, which indexes rep.
		if (rep[v] == rep[e.a]) {
			e.flag = 1;
			return e.b;
		}
		if (rep[v] == rep[e.b]) {
			e.flag = 1;
			return e.a;
		}
	}
	return -1;
}

// The member bodies are defined in this source file, so these instantiations supply them to the
// rest of the program; a further record type needs its own line here.
template struct TEdgeListD<CEdge>;
template struct TEdgeListD<CShortEdge>;
