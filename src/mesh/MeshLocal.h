// Small vector helpers shared by the mesh sources. Plain functions on CVector so that the hot loops read as the
// formulas they implement; matrices are applied inline as row vectors (p x M, translation in m[12..14]).
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/Matrix.h"
#include "base/Vector.h"
#include "mesh/Object3D.h" // AllocateMeshArray, ReleaseMeshArray

namespace meshlocal {

// The storage of the working arrays that the mesh operations keep from call to call, taken as the vertex and
// face arrays take theirs (AllocateMeshArray), and from 1 MiB on rounded up to whole large pages: the array is then
// backed by large pages to its end, and its first touch is a few faults where it would be hundreds or thousands
// (on a virtual machine each costs about as much as clearing a large page's tenth). A resize leaves records of
// plain types as the storage holds them instead of writing zeros first: each such array is written before it is
// read, and the writes that make its pages would otherwise come twice.
template <class T> struct ScratchAllocator {
	using value_type = T;
	ScratchAllocator() = default;
	template <class U> ScratchAllocator(const ScratchAllocator<U>&) noexcept {}
	T* allocate(size_t n) { return static_cast<T*>(AllocateMeshArray(Bytes(n))); }
	void deallocate(T* p, size_t n) noexcept { ReleaseMeshArray(p, Bytes(n)); }
	static size_t Bytes(size_t n) {
		constexpr size_t LARGE_PAGE = size_t(2) << 20, ROUNDED_FROM = size_t(1) << 20;
		const size_t bytes = n * sizeof(T);
		return bytes < ROUNDED_FROM ? bytes : (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
	}
	template <class U, class... Args> void construct(U* p, Args&&... args) {
		if constexpr (sizeof...(Args) == 0 && std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>)
			return; // the storage is the record, as after a copy into it
		else
			::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
	}
	template <class U> bool operator==(const ScratchAllocator<U>&) const noexcept { return true; }
};
template <class T> using ScratchVector = std::vector<T, ScratchAllocator<T>>;

inline CVector V(float x, float y, float z) {
	CVector r;
	r.x = x;
	r.y = y;
	r.z = z;
	return r;
}
inline CVector Sub(const CVector& a, const CVector& b) {
	return V(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline CVector Plus(const CVector& a, const CVector& b) {
	return V(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline CVector Scale(const CVector& a, float s) {
	return V(a.x * s, a.y * s, a.z * s);
}
inline float Dot(const CVector& a, const CVector& b) {
	return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CVector Cross(const CVector& a, const CVector& b) {
	return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float Len2(const CVector& a) {
	return a.x * a.x + a.y * a.y + a.z * a.z;
}
inline float Len(const CVector& a) {
	return std::sqrt(Len2(a));
}
// Divides by the length; a zero vector stays zero.
inline CVector Unit(const CVector& a) {
	float n = Len(a);
	return n > 0.0f ? V(a.x / n, a.y / n, a.z / n) : a;
}
inline CVector MulPoint(const CVector& p, const CMatrix& m) {
	return V(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
	         p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]);
}
inline CVector MulDir(const CVector& p, const CMatrix& m) {
	return V(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
	         p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]);
}
// The object matrix: rotation by Rot (degrees) first, then the translation Coo.
inline CMatrix ObjectMatrix(const CVector& rot, const CVector& coo) {
	CMatrix m;
	m.Id();
	m.RotationDegre(rot.x, rot.y, rot.z);
	m.Translation(coo.x, coo.y, coo.z);
	return m;
}

// Truncation toward zero that stays defined for any float: NaN gives 0, values past the int range clamp.
inline int TruncInt(float f) {
	if (!(f == f)) return 0;
	if (f >= 2147483520.0f) return 2147483647;
	if (f <= -2147483648.0f) return -2147483647 - 1;
	return static_cast<int>(f);
}

// Elements of type T spaced stride bytes apart: fields read in place in an array of records, or a compact copy.
template <class T> struct Strided {
	const char* base = nullptr;
	size_t stride = sizeof(T);
	Strided() = default;
	Strided(const T* first, size_t bytes) : base(reinterpret_cast<const char*>(first)), stride(bytes) {}
	const T& operator[](size_t i) const { return *reinterpret_cast<const T*>(base + stride * i); }
};

// The order ReorderY gives a mesh, worked out from its positions and corners alone so that a caller can move the
// records once, together with its own writes. Filled by PlanReorderY (Object3D_reorder.cpp); a plan
// kept for the next mesh keeps its arrays.
struct ReorderPlan {
	int window = 0; // what ReorderY returns
	int stage = 0;  // 0: the mesh stays as it is; 1: only the faces' work keys are written; 2: all is reordered
	ScratchVector<float> work;      // old face -> its work key (stages 1 and 2)
	ScratchVector<int> faceOrder;   // new face -> old face (stage 2)
	ScratchVector<int> vertexOrder; // new vertex -> old vertex (stage 2)
	ScratchVector<int> renum;       // old vertex -> new vertex (stage 2)
	ScratchVector<int> slices;      // working room of PlanReorderY
};
// pos: the nVertices rest positions; i0, i1, i2: the corners of each of the nFaces faces.
void PlanReorderY(Strided<CVector> pos, int nVertices, Strided<int> i0, Strided<int> i1, Strided<int> i2, int nFaces,
                  ReorderPlan& plan);

// Asks for the cache lines of one record before it is read.
template <class T> inline void Prefetch(const T* p) {
	const char* c = reinterpret_cast<const char*>(p);
	for (size_t b = 0; b < sizeof(T); b += 64) __builtin_prefetch(c + b);
	__builtin_prefetch(c + sizeof(T) - 1);
}
// The same for a record about to be written whole: its lines are fetched before the writes wait for them.
template <class T> inline void PrefetchForWrite(const T* p) {
	const char* c = reinterpret_cast<const char*>(p);
	for (size_t b = 0; b < sizeof(T); b += 64) __builtin_prefetch(c + b, 1);
	__builtin_prefetch(c + sizeof(T) - 1, 1);
}

// a[j] = a[order[j]] for every j at once, in place: each cycle of the permutation is walked once, holding one
// record aside. place(dst, src, j, old) writes the record that lands at j (taken from old; dst may be src) and
// lets the caller change it on the way; it is called once for every j. touch(j) is called some steps before
// the record of j is placed, for the caller to ask for what place will read.
template <class T, class Place, class Touch>
void PermuteInPlace(T* a, const int* order, size_t n, std::vector<char>& done, Place place, Touch touch) {
	// The walk jumps across the whole array, so each record it takes is asked for some steps ahead of its move:
	// the loads of several records are then under way at once.
	constexpr int AHEAD = 8;
	done.assign(n, 0);
	for (size_t s = 0; s < n; s++) {
		if (done[s]) continue;
		if (static_cast<size_t>(order[s]) == s) {
			done[s] = 1;
			place(a[s], a[s], s, s);
			continue;
		}
		size_t ahead = s;
		for (int d = 0; d < AHEAD; d++) {
			ahead = static_cast<size_t>(order[ahead]);
			Prefetch(a + ahead);
			touch(ahead);
			if (ahead == s) break;
		}
		const T held = a[s];
		size_t j = s;
		while (true) {
			done[j] = 1;
			const size_t k = static_cast<size_t>(order[j]);
			if (k == s) {
				place(a[j], held, j, s);
				break;
			}
			if (ahead != s) {
				ahead = static_cast<size_t>(order[ahead]);
				Prefetch(a + ahead);
				touch(ahead);
			}
			place(a[j], a[k], j, k);
			j = k;
		}
	}
}
template <class T, class Place>
void PermuteInPlace(T* a, const int* order, size_t n, std::vector<char>& done, Place place) {
	PermuteInPlace(a, order, n, done, place, [](size_t) {});
}

} // namespace meshlocal
