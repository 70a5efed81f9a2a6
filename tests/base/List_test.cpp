#include "base/List.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

template <class L> std::vector<int> Values(L& l) {
	std::vector<int> v;
	for (auto* e = l.First; e; e = e->next) v.push_back(e->value);
	return v;
}

// Walks both ways and checks the links and the count against each other.
template <class T> void ExpectConsistent(const CList<T>& l) {
	int n = 0;
	const CElement<T>* prev = nullptr;
	for (const CElement<T>* e = l.First; e; e = e->next, n++) {
		EXPECT_EQ(e->prev, prev);
		prev = e;
	}
	EXPECT_EQ(l.Last, prev);
	EXPECT_EQ(l.nb, n);
}

void Fill(CList<int>& l, std::initializer_list<int> v) {
	for (int x : v) l.Add(x);
}

TEST(List, ValueSharesTheNodeAddress) {
	CList<std::string> l;
	std::string* s = l.InsertLast();
	EXPECT_TRUE(s->empty()); // default-constructed in the node
	*s = "outline";
	EXPECT_EQ(static_cast<void*>(l.First), static_cast<void*>(s));
	EXPECT_EQ(CList<std::string>::ElementOf(s), l.First);
}

TEST(List, IndexedAccessResumesFromCache) {
	CList<int> l;
	Fill(l, {10, 20, 30});
	const int order[] = {0, 1, 2, 1, 0};
	for (int i : order) {
		CElement<int>* before = l.CacheNode;
		int beforeIndex = l.CacheIndex;
		EXPECT_EQ(l[i], 10 * (i + 1));
		EXPECT_EQ(l.CacheIndex, i);
		// after the first access each step moves one link from the cached node
		if (beforeIndex >= 0) {
			EXPECT_TRUE(l.CacheNode == before->next || l.CacheNode == before->prev);
		}
	}
	EXPECT_EQ(l[5], 30); // past the end: the last node
	// the cache holds the index reached, so stepping back from a request past the end stays right
	EXPECT_EQ(l[1], 20);
	EXPECT_EQ(l[7], 30);
	EXPECT_EQ(l[2], 30);
	EXPECT_EQ(l[-2], 10);
	EXPECT_EQ(l[2], 30);

	l[1];
	l.Add(40);
	EXPECT_EQ(l.CacheIndex, -1); // any insertion drops the cached position
	EXPECT_EQ(l[3], 40);
	l.Del(0);
	EXPECT_EQ(l.CacheIndex, -1);
	EXPECT_EQ(l[0], 20);
	EXPECT_EQ(l[2], 40);
	EXPECT_EQ(l.SetCurrent(1), &l.First->next->value);
	EXPECT_EQ(l.SetCurrent(-1), &l.First->value);
}

TEST(List, DelByIndex) {
	struct Case {
		int index;
		std::vector<int> left;
	};
	const Case cases[] = {{0, {2, 3}}, {-3, {2, 3}}, {3, {1, 2, 3}}, {2, {1, 2}}, {1, {1, 3}}, {99, {1, 2, 3}}};
	for (const Case& c : cases) {
		CList<int> l;
		Fill(l, {1, 2, 3});
		l.Del(c.index);
		EXPECT_EQ(Values(l), c.left) << c.index;
		ExpectConsistent(l);
	}
	CList<int> one;
	one.Add(5);
	one.Del(0);
	EXPECT_EQ(one.First, nullptr);
	EXPECT_EQ(one.Last, nullptr);
	one.Del(0); // empty: nothing happens
	EXPECT_EQ(one.nb, 0);
}

TEST(List, DelElAndCursorSafety) {
	CList<int> l;
	Fill(l, {1, 2, 3, 4});
	l.GetFirst();
	l.GetNext(); // cursor on 2
	l.DelEl(l.Last);
	EXPECT_EQ(*l.GetCurrent(), 2); // untouched by a delete elsewhere
	EXPECT_EQ(Values(l), (std::vector<int>{1, 2, 3}));
	l.DelEl(l.First);
	EXPECT_EQ(Values(l), (std::vector<int>{2, 3}));
	ExpectConsistent(l);
	// deleting the node under the cursor leaves no dangling cursor
	l.DelEl(l.Current);
	EXPECT_EQ(l.Current, nullptr);
	EXPECT_EQ(l.GetNext(), nullptr);
	EXPECT_EQ(l.DeleteAndGetNext(), nullptr); // no cursor: nothing deleted
	EXPECT_EQ(Values(l), (std::vector<int>{3}));
	l.GetFirst2();
	l.Del(0);
	EXPECT_EQ(l.Current2, nullptr);
	ExpectConsistent(l);
}

TEST(List, DeleteAndGetNextEmptiesTheList) {
	CList<int> l;
	Fill(l, {1, 2, 3, 4, 5});
	std::vector<int> seen;
	for (int* p = l.GetFirst(); p;) {
		seen.push_back(*p);
		p = l.DeleteAndGetNext();
		ExpectConsistent(l);
	}
	EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
	EXPECT_EQ(l.nb, 0);
	EXPECT_EQ(l.First, nullptr);
	EXPECT_EQ(l.Last, nullptr);
	EXPECT_EQ(l.Current, nullptr);
	EXPECT_EQ(l.DeleteAndGetNext(), nullptr);

	// deleting selected nodes inside a walk; the last one returns null and leaves no cursor
	Fill(l, {1, 2, 3, 4, 5, 6});
	for (int* p = l.GetFirst(); p;) p = (*p % 2 == 0) ? l.DeleteAndGetNext() : l.GetNext();
	EXPECT_EQ(Values(l), (std::vector<int>{1, 3, 5}));
	l.SetCurrent(2);
	EXPECT_EQ(l.DeleteAndGetNext(), nullptr);
	EXPECT_EQ(l.Current, nullptr);
	EXPECT_EQ(l.Last->value, 3);
	ExpectConsistent(l);
	l.SetCurrent(1);
	EXPECT_EQ(l.DeleteAndGetNext(), nullptr);
	EXPECT_EQ(l.First, l.Last);
	ExpectConsistent(l);
}

TEST(List, InsertCurrent) {
	CList<int> l;
	l.InsertCurrent(7);
	EXPECT_EQ(l.nb, 1);
	EXPECT_EQ(l.First, l.Last);
	EXPECT_EQ(l.Current, l.First);
	l.InsertCurrent(8);
	l.InsertCurrent(9);
	EXPECT_EQ(Values(l), (std::vector<int>{7, 8, 9}));
	l.SetCurrent(0);
	l.InsertCurrent(1); // between the cursor and its next
	EXPECT_EQ(Values(l), (std::vector<int>{7, 1, 8, 9}));
	EXPECT_EQ(*l.GetCurrent(), 1);
	l.Current = nullptr;
	l.InsertCurrent(0); // no cursor: at the front
	EXPECT_EQ(Values(l), (std::vector<int>{0, 7, 1, 8, 9}));
	ExpectConsistent(l);
	l[2];
	l.InsertCurrent(5);
	EXPECT_EQ(l.CacheIndex, -1);
}

TEST(List, SecondCursorWalksInsideFirst) {
	CList<int> l;
	Fill(l, {1, 2, 3});
	int pairs = 0;
	for (int* a = l.GetFirst(); a; a = l.GetNext())
		for (int* b = l.GetFirst2(); b; b = l.GetNext2()) pairs += (*a < *b);
	EXPECT_EQ(pairs, 3);
	l.Free();
	EXPECT_EQ(l.nb, 0);
	EXPECT_EQ(l.GetFirst(), nullptr);
	EXPECT_EQ(l.GetElement(0), nullptr);
}

TEST(List1, DeleteAndGetNextToEmpty) {
	CList1<int> l;
	for (int i = 0; i < 3; i++) l.Add(i);
	int n = 0;
	for (int* p = l.GetFirst(); p; p = l.DeleteAndGetNext()) n++;
	EXPECT_EQ(n, 3);
	EXPECT_EQ(l.nb, 0);
	EXPECT_EQ(l.First, nullptr);
	EXPECT_EQ(l.Last, nullptr);
}

struct Rec {
	int n;
	float f;
};

// A value whose default is not zero: a node taken again must come back as a new one would.
struct Defaulted {
	int a = 7;
	float b = 0.5f;
};

TEST(RecycledList, FreedNodesServeTheNextInsertionsAsNewOnes) {
	CRecycledList<Defaulted> l;
	std::vector<const void*> held;
	for (int k = 0; k < 40; k++) {
		Defaulted* d = l.InsertLast();
		d->a = k;
		d->b = -1.0f;
		held.push_back(d);
	}
	// 16 at first, then as many again as the list held each time the chain ran dry: 16 + 16 + 32
	EXPECT_EQ(l.Spares(), 24);
	l.Free();
	EXPECT_EQ(l.nb, 0);
	EXPECT_EQ(l.First, nullptr);
	EXPECT_EQ(l.Last, nullptr);
	EXPECT_EQ(l.GetFirst(), nullptr);
	EXPECT_EQ(l.Spares(), 64);
	for (int round = 0; round < 3; round++) {
		for (int k = 0; k < 64; k++) {
			Defaulted* d = round == 1 ? l.Add(Defaulted{k, 2.0f}) : l.InsertLast();
			if (round != 1) {
				EXPECT_EQ(d->a, 7) << round << " " << k;
				EXPECT_EQ(d->b, 0.5f);
				d->a = k;
			}
			if (k < 40) {
				EXPECT_NE(std::find(held.begin(), held.end(), d), held.end()) << "a node of before";
			}
		}
		EXPECT_EQ(l.Spares(), 0) << "the 64 nodes held, none allocated";
		ExpectConsistent(l);
		int k = 0;
		for (Defaulted* d = l.GetFirst(); d; d = l.GetNext(), k++) EXPECT_EQ(d->a, k);
		EXPECT_EQ(k, 64);
		// the indexed access and its cache start again with the new nodes
		EXPECT_EQ(l[63].a, 63);
		EXPECT_EQ(l[5].a, 5);
		l.Free();
		EXPECT_EQ(l.GetElement(0), nullptr);
	}
}

TEST(RecycledList, SingleDeletionsAndTheCursorsStaySound) {
	CRecycledList<int> l;
	for (int k = 0; k < 5; k++) l.Add(k);
	l.SetCurrent(2);
	l.Current2 = l.GetElement(4);
	l.Free();
	EXPECT_EQ(l.Current, nullptr);
	EXPECT_EQ(l.Current2, nullptr);
	EXPECT_EQ(l.GetNext(), nullptr);
	for (int k = 0; k < 5; k++) l.Add(10 + k);
	l.DelEl(l.GetElement(1)); // CList's own deletion: the node is freed
	l.Del(0);
	l.GetFirst();
	EXPECT_EQ(*l.DeleteAndGetNext(), 13);
	EXPECT_EQ(Values(l), (std::vector<int>{13, 14}));
	ExpectConsistent(l);
	// a base-class Free (a caller holding a CList reference) frees the nodes; the spares stay for later
	static_cast<CList<int>&>(l).Free();
	EXPECT_EQ(l.nb, 0);
	for (int k = 0; k < 3; k++) l.Add(k);
	EXPECT_EQ(Values(l), (std::vector<int>{0, 1, 2}));
}

TEST(Map, AddKeepsArrivalOrder) {
	CMap<int, std::string> m;
	*m.Add(5) = "five";
	*m.Add(2) = "two";
	m.Add(9);
	EXPECT_EQ(m.nb, 3);
	EXPECT_EQ(m.First->key, 5);
	EXPECT_EQ(m.Last->key, 9);
	EXPECT_TRUE(m.Last->value.empty());
	std::vector<std::string> got;
	for (std::string* v = m.GetFirst(); v; v = m.GetNext()) got.push_back(*v);
	EXPECT_EQ(got, (std::vector<std::string>{"five", "two", ""}));
	EXPECT_EQ(m.Last->prev->prev, m.First);
	m.Free();
	EXPECT_EQ(m.nb, 0);
	EXPECT_EQ(m.GetFirst(), nullptr);
}

TEST(MapSort, FindOrCreate) {
	CMapSort<unsigned int, Rec> m;
	Rec& a = m[10];
	EXPECT_EQ(a.n, 0);
	EXPECT_EQ(a.f, 0.0f);
	a.n = 1;
	m[20].n = 2;
	m[30].n = 3;
	EXPECT_EQ(m.nb, 3);
	EXPECT_EQ(m[20].n, 2); // found, not created
	EXPECT_EQ(m[10].n, 1); // walked back from the cached node
	EXPECT_EQ(m.nb, 3);
	m[5].n = 5; // below everything, searched back to the first node: becomes first
	EXPECT_EQ(m.First->key, 5u);
	m[40].n = 4; // above the cached node: appended
	EXPECT_EQ(m.Last->key, 40u);
	EXPECT_EQ(m.nb, 5);
	std::vector<unsigned> keys;
	for (auto* e = m.First; e; e = e->next) keys.push_back(e->key);
	EXPECT_EQ(keys, (std::vector<unsigned>{5, 10, 20, 30, 40}));
	EXPECT_EQ(m[30].n, 3);
	EXPECT_EQ(m[5].n, 5);
	EXPECT_EQ(m.nb, 5);
	m.Free();
	EXPECT_EQ(m.nb, 0);
	EXPECT_EQ(m[1].n, 0);
	EXPECT_EQ(m.nb, 1);
}

TEST(MapSort, NotSortedWhenKeysArriveOutOfOrder) {
	CMapSort<unsigned int, Rec> m;
	m[7];
	m[3]; // no cache yet: walked from the first node to the last, so appended
	std::vector<unsigned> keys;
	for (auto* e = m.First; e; e = e->next) keys.push_back(e->key);
	EXPECT_EQ(keys, (std::vector<unsigned>{7, 3}));
}

} // namespace
