// Edge tables over vertex indices: which edges a triangle set has, which are shared, which form
// its boundary. Linear searches over arrays sized by Init; the mesh code sizes them (typically
// three or six edges per face). Safe on any thread for a table the thread owns.
#pragma once

// One edge of EdgeList and EdgeListD. Kept to seven 32-bit words: owners copy records by words.
struct CEdge {
	int a;        // first vertex (start of a directed edge)
	int b;        // second vertex (end of a directed edge)
	int flag;     // 1 = shared (EdgeList::AddEdge_) or already walked (Next2)
	int extra[3]; // carried along for the owners; the tables never read them
	int sum;      // a + b, kept by EdgeList as a quick filter; EdgeListD leaves it 0
};
static_assert(sizeof(CEdge) == 28);

// One edge of _EdgeListD.
struct CShortEdge {
	int a;
	int b;
	int flag;
};
static_assert(sizeof(CShortEdge) == 12);

// Copies n / 4 whole 32-bit words forward; may move a block to a lower address inside one array.
void memcopy(void* dst, const void* src, int n);

// Undirected edges. Releases its array in the destructor.
struct EdgeList {
	CEdge* List = nullptr;
	int nList = 0;
	int Max = 0; // records allocated; an append past it grows the array rather than overrun

	EdgeList() = default;
	~EdgeList();
	EdgeList(const EdgeList&) = delete;
	EdgeList& operator=(const EdgeList&) = delete;

	void Init(int n);
	void Free();
	// appends unless the undirected edge is present
	void AddEdge(int a, int b);
	// flags a present undirected edge as shared, else appends it with flag 0
	void AddEdge_(int a, int b);
	// appends without searching
	void AddEdge2(int a, int b);
	// returns the new record's index, or -(i + 1) when the edge already is record i
	int iAddEdge(int a, int b);
	// returns the index of the undirected edge, -1 if absent
	int WitchEdge(int a, int b) const;
	// the same search from index 'from'; -1 when from >= count
	int WitchEdge2(int from, int a, int b) const;
	// returns the index of exactly (a, b), -1 if absent
	int WitchEdgeStrict(int a, int b) const;
	// returns the first unflagged edge starting at v, -1 if none
	int Next(int v) const;
	// removes record i, moving the later ones down
	void Del(int i);
	// removes the first pair of records that describe one undirected edge; nothing if none
	void DelDoubleEdges();

private:
	CEdge* Append();
};

// Undirected edges found by the packed key (min << 16) + max: unique while indices stay below 65536.
// No destructor: the owner calls Free.
struct EdgeList2 {
	unsigned int* List = nullptr; // three words per edge: a, b, key
	int nList = 0;
	int Max = 0;

	void Init(int n);
	void Free();
	// appends unless an edge with the same key is present
	void AddEdge(int a, int b);
	// returns the index of the edge with the key of (a, b), -1 if none
	int WitchEdge(int a, int b) const;
};

// Directed edges that cancel against their reverse: once every triangle of a closed set is added,
// the open list holds exactly the boundary, each edge oriented as its triangle ran.
// No destructor: the owner calls Free. EdgeListD and _EdgeListD differ only in their record.
template <class R> struct TEdgeListD {
	R* List = nullptr; // open edges, waiting for their reverse
	int nList = 0;
	R* Matched = nullptr; // edges whose reverse arrived
	int nMatched = 0;
	int Max = 0; // records allocated in each list

	void Init(int n);
	// releases both lists; the table is used again only after Init
	void Free();
	// moves the open reverse (b, a) to the matched list, else opens (a, b)
	void AddEdge(int a, int b);
	// opens (a, b) unless its reverse is open; nothing moves
	void AddEdge2(int a, int b);
	// opens (a, b) unless an edge between a and b is open either way
	void AddEdge3(int a, int b);
	// opens (a, b, flag) without searching
	void AddEdge0(int a, int b, int flag);
	// moves open record i to the matched list
	void Elimine(int i);
	// index of the open reverse (b, a); -1 if none
	int QuelEdge(int a, int b) const;
	// index of the open (a, b); -1 if none
	int QuelEdge0(int a, int b) const;
	// index of the open edge between a and b either way; -1 if none
	int QuelEdge2(int a, int b) const;
	int WitchEdge(int a, int b) const { return QuelEdge2(a, b); }
	// index of the matched edge between a and b either way; -1 if none
	int QuelEdgeD(int a, int b) const;
	// index of the first unflagged open edge starting at v; -1 if none
	int Suivant(int v) const;
	int Next(int v) const { return Suivant(v); }
	// flags the first unflagged open edge touching v and returns its other end; -1 if none
	int Next2(int v);
	// as Next2, comparing the representatives rep[] of the vertices
	int Next2(int v, const int* rep);

private:
	bool Grow(int need);
	void Remove(int i);
};

struct EdgeListD : TEdgeListD<CEdge> {};
struct _EdgeListD : TEdgeListD<CShortEdge> {};
