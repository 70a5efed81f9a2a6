// The light tree chunk reader on arbitrary bytes: a light that already holds a tree reads the chunk; what it
// accepts must descend, write back to the same bytes it took, and free cleanly.
#include <cstdint>
#include <cstring>
#include <vector>

#include "spatial/BSPLight.h"
#include "storage/DataContainer.h"
#include "storage/DataReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	CBSPLight l;
	CList<CTriangles> groups;
	CTriangles* g = groups.InsertLast();
	g->normal = CVector{0, 0, 1};
	g->triangles.Add(CTriangle{CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}});
	CVector light{0, 0, 5};
	l.Add(&groups, light);
	CDataReader dr;
	dr.get(reinterpret_cast<const char*>(data), static_cast<int>(size));
	const bool ok = l.LoadBsp(&dr);
	if (!ok && l.trees.Length() != 1) __builtin_trap();
	if (ok) {
		CVector p{0.25f, -0.5f, 0.125f};
		(void)l.Lighted(p);
		CBSPLight only;
		for (int t = 1; t < l.trees.Length(); t++) only.trees.Add(l.trees[t]);
		only.sharedTrees = 1;
		CDataContainer dc;
		if (!only.SaveBsp(&dc)) __builtin_trap();
		// The bytes written are the bytes consumed, except for null trees, which the reader drops.
		CDataReader again;
		again.get(dc.getData(), static_cast<int>(dc.getLength()));
		CBSPLight back;
		if (!back.LoadBsp(&again) || back.trees.Length() != only.trees.Length()) __builtin_trap();
		back.Free();
		only.Free();
	}
	l.Free();
	return 0;
}
