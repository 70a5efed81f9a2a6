// The mesh script on arbitrary text, run on a given mesh and into an accumulator that already holds a face: what
// was held must stay as it was, and every face appended must name held vertices. A boolean's time grows with the
// product of its operands' face counts (two tessellated spheres of 30,000 faces: minutes), the pieces its cut
// makes with the square of the planes that cross a face (the given box and a sphere of 61 segments: gigabytes),
// and the pieces of an operand's own tree build can double from plane to plane (the box merged across a sphere
// into one object: minutes and gigabytes), so both bounds are lowered: booleans of a few hundred faces each are
// still made, and a larger one meets the refusal a larger script would, sooner.
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "generators/Generator.h"
#include "spatial/BSPVolumic.h"

namespace {
// face pairs: a sphere of 12 segments (264 faces) with a cylinder of 30 (120), or a tessellated cube (192) with
// itself; pieces: a cut of the given box by a sphere of 61 segments stops at this bound in about half a second,
// the tree build of that sphere and box merged into one object at once
constexpr CMeshScriptLimits kLimits{100000, 10000};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	MeshScriptLimits() = kLimits;
	// long texts only repeat statements; they would spend the run's time on one input
	if (size > 4096) return 0;
	std::vector<char> text(data, data + size);
	text.push_back(0);
	static CVertex vertices[60000];
	static CFace faces[60000];
	CGenerator g;
	g.vertices = vertices;
	g.faces = faces;
	g.maxVertices = 60000;
	g.maxFaces = 60000;
	g.nVertices = 3;
	g.nFaces = 1;
	for (int i = 0; i < 3; i++) vertices[i].Stok = CVector{float(i), 1.0f, 2.0f};
	faces[0].Init(0, 1, 2);
	faces[0].nT = 42;
	CObject3D given;
	given.Cube2(1.0f, 2.0f, 3.0f);
	g.ReadScript(text.data(), &given);
	if (given.nVertices != 24 || given.nFaces != 12) __builtin_trap();
	if (faces[0].i2 != 2 || faces[0].nT != 42 || vertices[2].Stok.x != 2.0f) __builtin_trap();
	if (g.nVertices < 3 || g.nFaces < 1 || g.nVertices > g.maxVertices || g.nFaces > g.maxFaces) __builtin_trap();
	for (int f = 1; f < g.nFaces; f++)
		for (int k : {faces[f].i0, faces[f].i1, faces[f].i2})
			if (k < 3 || k >= g.nVertices) __builtin_trap();
	given.Free();
	// a boolean's cut starts at the size the one before reached: the next input's starts as the first one's did
	ReleaseBooleanScratch();
	// and a weld's arrays start as the first weld's did
	ReleaseWeldScratch();
	return 0;
}
