// The engine's linked lists: CList<T> (with a cursor, a second cursor for nested walks and a cached
// index), CList1<T>, and the keyed CMap<K, V> and CMapSort<K, V>.
//
// Every node is one heap allocation that holds the value itself, first, so a pointer to a node and
// a pointer to its value are the same address. Lists are never copied: owners copy element by element.
// No locks: a list belongs to one thread at a time, and the cursor is part of the list, so nested
// walks over one list use the second cursor.
#pragma once

#include <cassert>
#include <cstring>
#include <type_traits>

template <class T> struct CElement {
	T value{};
	CElement* next = nullptr;
	CElement* prev = nullptr;
};

template <class T> class CList {
public:
	CElement<T>* First = nullptr;
	CElement<T>* Last = nullptr;
	CElement<T>* Current = nullptr;  // moved by the iteration calls, InsertCurrent and DeleteAndGetNext
	CElement<T>* Current2 = nullptr; // second cursor: moved only by its users
	int nb = 0;                      // number of nodes

	CList() = default;
	~CList() { Free(); }
	CList(const CList&) = delete;
	CList& operator=(const CList&) = delete;

	int Length() const { return nb; }

	static T* ValueOf(CElement<T>* e) { return e ? &e->value : nullptr; }
	// the node holding a value handed out by this list
	static CElement<T>* ElementOf(T* v) { return reinterpret_cast<CElement<T>*>(v); }

	// [SECTION] Iteration: each returns the value under the cursor, null past the end
	T* GetFirst() {
		Current = First;
		return ValueOf(Current);
	}
	T* GetNext() {
		if (Current) Current = Current->next;
		return ValueOf(Current);
	}
	T* GetCurrent() { return ValueOf(Current); }
	T* GetFirst2() {
		Current2 = First;
		return ValueOf(Current2);
	}
	T* GetNext2() {
		if (Current2) Current2 = Current2->next;
		return ValueOf(Current2);
	}

	// The node at zero-based index i; an index at or past the end gives the last node, a negative one
	// the first. Resumes from the position reached last time, so walking by increasing or decreasing
	// index costs one step per access. Null on an empty list.
	CElement<T>* GetElement(int i) {
		CElement<T>* e = CacheNode;
		int at = CacheIndex;
		if (at < 0 || !e) {
			e = First;
			at = 0;
			if (!e) return nullptr;
		}
		while (at > i && e->prev) {
			e = e->prev;
			at--;
		}
		while (at < i && e->next) {
			e = e->next;
			at++;
		}
		// The index actually reached is kept, not i: after a request past the end the cache must
		// still name the last node's own index, or the next request would land on the wrong node.
		CacheNode = e;
		CacheIndex = at;
		return e;
	}
	T& operator[](int i) {
		assert(nb > 0 && "indexed access on an empty list");
		return GetElement(i)->value;
	}

	// Places the cursor on index i (on the first node for i < 0); returns its value.
	T* SetCurrent(int i) {
		Current = i < 0 ? First : GetElement(i);
		return ValueOf(Current);
	}

	// [SECTION] Insertion
	T* InsertLast() {
		CElement<T>* e = new CElement<T>;
		Link(e);
		return &e->value;
	}
	T* Add(const T& v) {
		T* p = InsertLast();
		*p = v;
		return p;
	}
	// Inserts after the cursor, or at the front without one; the new node becomes the cursor.
	T* InsertCurrent(const T& v) {
		CacheIndex = -1;
		CElement<T>* e = new CElement<T>;
		e->value = v;
		if (Current) {
			e->prev = Current;
			e->next = Current->next;
			if (Current->next)
				Current->next->prev = e;
			else
				Last = e;
			Current->next = e;
		} else {
			e->next = First;
			if (First)
				First->prev = e;
			else
				Last = e;
			First = e;
		}
		nb++;
		Current = e;
		return &e->value;
	}

	// [SECTION] Deletion

	// Deletes the node under the cursor and returns the new cursor (the next node; null after the
	// last). Replaces the step to the next node inside a loop. Null, with nothing deleted, when the
	// list is empty or the cursor is off the list.
	T* DeleteAndGetNext() {
		CacheIndex = -1;
		if (nb <= 0 || !Current) return nullptr;
		CElement<T>* e = Current;
		Current = e->next;
		Unlink(e);
		return ValueOf(Current);
	}
	// Deletes the node at a zero-based index (the first for index <= 0); nothing past the end.
	void Del(int index) {
		CacheIndex = -1;
		if (nb < 1) return;
		CElement<T>* e = First;
		for (int i = 0; i < index; i++) {
			e = e->next;
			if (!e) return;
		}
		ForgetCursors(e);
		Unlink(e);
	}
	// Deletes a node of this list.
	void DelEl(CElement<T>* e) {
		CacheIndex = -1;
		if (nb <= 0 || !e) return;
		ForgetCursors(e);
		Unlink(e);
	}
	void Free() {
		CElement<T>* e = First;
		while (e) {
			CElement<T>* n = e->next;
			delete e;
			e = n;
		}
		First = Last = Current = Current2 = nullptr;
		nb = 0;
		CacheIndex = -1;
		CacheNode = nullptr;
	}

	int CacheIndex = -1; // index of CacheNode; -1 when no position is cached
	CElement<T>* CacheNode = nullptr;

protected:
	void Link(CElement<T>* e) {
		CacheIndex = -1;
		e->prev = Last;
		if (Last)
			Last->next = e;
		else
			First = e;
		Last = e;
		nb++;
	}
	// A cursor left on a deleted node would dangle: it falls off the list instead.
	void ForgetCursors(CElement<T>* e) {
		if (Current == e) Current = nullptr;
		if (Current2 == e) Current2 = nullptr;
	}
	void Unlink(CElement<T>* e) {
		if (Current2 == e) Current2 = nullptr;
		if (CacheNode == e) CacheNode = nullptr;
		if (e->prev)
			e->prev->next = e->next;
		else
			First = e->next;
		if (e->next)
			e->next->prev = e->prev;
		else
			Last = e->prev;
		delete e;
		nb--;
		CacheIndex = -1;
	}
};

// The packet list: a CList whose DeleteAndGetNext also resets the count when the list runs empty.
template <class T> class CList1 : public CList<T> {
public:
	T* DeleteAndGetNext() {
		T* r = CList<T>::DeleteAndGetNext();
		if (!this->First) {
			this->nb = 0;
			this->Last = nullptr;
		}
		return r;
	}
};

// A CList that keeps its nodes: Free empties it into a spare chain, and the insertions take their nodes from that
// chain before they allocate, so a list that is emptied and filled again and again (a step's contacts and events)
// allocates only while it grows past everything it held before. A chain that runs dry grows by as many nodes as
// the list holds (16 at least), so a list that keeps growing a little allocates ever more rarely. The deletions of
// single nodes are CList's own: they free the node. Each node is still one allocation of its own.
template <class T> class CRecycledList : public CList<T> {
public:
	CRecycledList() = default;
	~CRecycledList() {
		Free();
		while (spare) {
			CElement<T>* n = spare->next;
			delete spare;
			spare = n;
		}
	}

	T* InsertLast() {
		CElement<T>* e = Take();
		this->Link(e);
		return &e->value;
	}
	T* Add(const T& v) {
		T* p = InsertLast();
		*p = v;
		return p;
	}
	// Every node goes to the spare chain; the list is then as CList::Free leaves it.
	void Free() {
		if (this->Last) {
			this->Last->next = spare;
			spare = this->First;
			spares += this->nb;
		}
		this->First = this->Last = this->Current = this->Current2 = nullptr;
		this->nb = 0;
		this->CacheIndex = -1;
		this->CacheNode = nullptr;
	}
	// Nodes held for the coming insertions.
	int Spares() const { return spares; }
	// Nodes held and in use together.
	int Capacity() const { return this->nb + spares; }
	// Adds spare nodes until the list holds room for n values in all; allocates nothing when it has.
	void Reserve(int n) {
		while (Capacity() < n) {
			CElement<T>* e = new CElement<T>;
			e->next = spare;
			spare = e;
			spares++;
		}
	}

private:
	CElement<T>* Take() {
		if (!spare) {
			const int grow = this->nb > 16 ? this->nb : 16;
			for (int k = 0; k < grow; k++) {
				CElement<T>* e = new CElement<T>;
				e->next = spare;
				spare = e;
			}
			spares += grow;
		}
		CElement<T>* e = spare;
		spare = e->next;
		spares--;
		e->value = T{};
		e->next = e->prev = nullptr;
		return e;
	}
	CElement<T>* spare = nullptr; // linked by next alone
	int spares = 0;
};

template <class K, class V> struct CMapElement {
	V value{};
	K key{};
	CMapElement* next = nullptr;
	CMapElement* prev = nullptr;
};

// Keyed list in order of arrival; keys are not checked for duplicates.
template <class K, class V> class CMap {
public:
	CMapElement<K, V>* First = nullptr;
	CMapElement<K, V>* Last = nullptr;
	CMapElement<K, V>* Current = nullptr;
	int nb = 0;

	CMap() = default;
	~CMap() { Free(); }
	CMap(const CMap&) = delete;
	CMap& operator=(const CMap&) = delete;

	// appends a default value under the key; returns it
	V* Add(const K& key) {
		CMapElement<K, V>* e = new CMapElement<K, V>;
		e->key = key;
		e->prev = Last;
		if (Last)
			Last->next = e;
		else
			First = e;
		Last = e;
		nb = nb <= 0 ? 1 : nb + 1;
		return &e->value;
	}
	V* GetFirst() {
		Current = First;
		return Current ? &Current->value : nullptr;
	}
	V* GetNext() {
		if (Current) Current = Current->next;
		return Current ? &Current->value : nullptr;
	}
	void Free() {
		while (First) {
			CMapElement<K, V>* n = First->next;
			delete First;
			First = n;
		}
		Last = Current = nullptr;
		nb = 0;
	}
};

// Find-or-create by key. Values are plain records, zero-filled when created. The search resumes
// from the node it stopped at last time; the list is in key order only when new keys are first
// asked for in increasing order.
template <class K, class V> class CMapSort {
	static_assert(std::is_trivially_copyable_v<V>, "CMapSort values are plain records");

public:
	CMapElement<K, V>* First = nullptr;
	CMapElement<K, V>* Last = nullptr;
	CMapElement<K, V>* Cache = nullptr;
	int nb = 0;

	CMapSort() = default;
	~CMapSort() { Free(); }
	CMapSort(const CMapSort&) = delete;
	CMapSort& operator=(const CMapSort&) = delete;

	V& operator[](const K& key) {
		if (!First) {
			CMapElement<K, V>* e = Create(key);
			First = Last = e;
			nb = 1;
			return e->value;
		}
		CMapElement<K, V>* e;
		if (Cache) {
			e = Cache;
			if (e->key > key) {
				while (!(e->key == key) && e->prev) e = e->prev;
			} else {
				while (!(e->key == key) && e->next) e = e->next;
			}
		} else {
			e = First;
			while (!(e->key == key) && e->next) e = e->next;
		}
		Cache = e;
		if (e->key == key) return e->value;
		CMapElement<K, V>* n = Create(key);
		if (e == Last) {
			n->prev = Last;
			Last->next = n;
			Last = n;
		} else {
			n->next = First;
			First->prev = n;
			First = n;
		}
		nb++;
		return n->value;
	}
	void Free() {
		while (First) {
			CMapElement<K, V>* n = First->next;
			delete First;
			First = n;
		}
		Last = Cache = nullptr;
		nb = 0;
	}

private:
	static CMapElement<K, V>* Create(const K& key) {
		CMapElement<K, V>* e = new CMapElement<K, V>;
		std::memset(static_cast<void*>(&e->value), 0, sizeof(V));
		e->key = key;
		return e;
	}
};
