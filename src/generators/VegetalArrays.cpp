// A bushy plant fills its levels up to 50,000 vertices and faces each, the arrays doubling on the way; every step
// was a fresh allocation (past the allocator's size classes, so mapped and faulted in anew) for two builds of
// every plant. The arrays are kept by size instead, up to a bound, and handed out again reset to the records a
// fresh new[] makes, so a plant comes out the same whichever arrays it got.
// Per thread: each generating thread has its own kept arrays.
#include "generators/VegetalArrays.h"

#include "base/NoCoverage.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "generators/Generator.h"
#include "mesh/Object3D.h"

namespace {

constexpr size_t KEPT_BYTES = size_t(64) << 20; // of each kind

template <class T> struct Kept {
	std::vector<std::pair<int, T*>> arrays;
	size_t bytes = 0;
	~Kept() {
		for (auto& a : arrays) delete[] a.second;
	}
};

template <class T> Kept<T>& KeptOf() {
	thread_local Kept<T> kept;
	return kept;
}

// Left out of the coverage instrumentation (and out of line, where it would be instrumented as part of its caller):
// whether a kept array of the size is there depends on what was built before, which a fuzzer must not take for a
// different input.
template <class T> ENGINE_NO_COVERAGE T* Take(int size) {
	if (size <= 0) return nullptr;
	Kept<T>& k = KeptOf<T>();
	for (size_t i = 0; i < k.arrays.size(); i++) {
		if (k.arrays[i].first != size) continue;
		T* a = k.arrays[i].second;
		k.arrays[i] = k.arrays.back();
		k.arrays.pop_back();
		k.bytes -= sizeof(T) * size_t(size);
		std::fill(a, a + size, T{});
		return a;
	}
	return new T[size_t(size)];
}

template <class T> ENGINE_NO_COVERAGE void Keep(T* array, int size) {
	if (!array) return;
	Kept<T>& k = KeptOf<T>();
	const size_t bytes = sizeof(T) * size_t(size > 0 ? size : 0);
	if (size <= 0 || k.bytes + bytes > KEPT_BYTES) {
		delete[] array;
		return;
	}
	k.arrays.emplace_back(size, array);
	k.bytes += bytes;
}

} // namespace

CVertex* TakeLevelVertices(int size) {
	return Take<CVertex>(size);
}
CFace* TakeLevelFaces(int size) {
	return Take<CFace>(size);
}
void KeepLevelVertices(CVertex* array, int size) {
	Keep(array, size);
}
void KeepLevelFaces(CFace* array, int size) {
	Keep(array, size);
}

void KeepLevelArrays(CGenerator* g) {
	if (!g) return;
	Keep(g->vertices, g->maxVertices);
	Keep(g->faces, g->maxFaces);
	g->vertices = nullptr;
	g->faces = nullptr;
	g->maxVertices = g->maxFaces = 0;
}

size_t KeptLevelBytes() {
	return KeptOf<CVertex>().bytes + KeptOf<CFace>().bytes;
}
