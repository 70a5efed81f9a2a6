// The mesh accumulator CGenerator: vertices and faces of several meshes appended into arrays of fixed capacity,
// with its own face topology and coplanar floods (Generator_topology.cpp) and a small mesh script
// (Generator_script.cpp).
#pragma once

#include "base/Matrix.h"
#include "mesh/Object3D.h"

// A plain record: whoever makes one allocates both arrays (the vertices as constructed records), sets the
// capacities and both counts to 0, empties it by setting both counts to 0 again, and frees the arrays and the
// record when done. Held face indices always name held vertices. One thread at a time; nothing is locked.
struct CGenerator {
	int nVertices = 0;
	int nFaces = 0;
	CVertex* vertices = nullptr; // room for maxVertices
	CFace* faces = nullptr;      // room for maxFaces
	int maxVertices = 0;
	int maxFaces = 0;

	// [SECTION] Appends (Generator.cpp)
	// The bounded appends: vertices beyond maxVertices are dropped, and so is every face beyond maxFaces or
	// naming a dropped vertex (dropped faces are not counted).
	// Rest positions and normals.
	void Add(CObject3D* mesh);
	// Transformed positions and normals taken as the rest ones; the second face tag comes along.
	void AddCalc(CObject3D* mesh);
	// Transforms the mesh by m into its own transformed fields (normals not renormalised), then as AddCalc.
	void AddMatrix(CObject3D* mesh, CMatrix m);
	// Every face's winding reversed (corners 1 and 2 swapped); normals and corner coordinates as they are.
	void AddInverse(CObject3D* mesh);

	// The unchecked appends: when the result would not fit, nothing is appended (the marks they leave in the
	// mesh may be there all the same).
	// The faces whose tag equals tag and only the vertices they use (overwrites the mesh's vertex tags).
	void AddSelected(CObject3D* mesh, int tag);
	void AddSelectedCalc(CObject3D* mesh, int tag);
	// Region by region (faces of one plane, connected or not), each region with its own vertex copies. Needs
	// the mesh's face pointers; overwrites its face tag2 (region numbers from 1) and vertex tag and tag2.
	void AddPlanar(CObject3D* mesh);
	// Face by face, three vertex copies each, the first texture coordinates shifted by whole numbers so that
	// the face's smallest u and v land in [-1, 0).
	void AddPlanarMod(CObject3D* mesh);
	// Transformed vertices, and the faces whose geometry agrees with their transformed normal (and that are
	// not degenerate). Overwrites the mesh's vertex tag2.
	void AddMinimized(CObject3D* mesh);
	// A welded copy of the mesh, reusing held vertices closer than tolerance; the mesh loses its morph keys.
	void AddMinimizedVerticesIndexing(CObject3D* mesh, float tolerance);
	// Per connected coplanar region, the faces' corner coordinates become per-vertex ones (the first face of
	// the region that reaches a vertex decides). Changes the mesh's tags, pointers, normals and marks.
	void AddConvertingFaceMappingToPerVertexMapping(CObject3D* mesh);
	// Numbers the mesh's coplanar regions (from 1) in its face tag2; appends nothing.
	void AddWithOptimization(CObject3D* mesh);

	// [SECTION] Results and queries (Generator.cpp)
	// A new mesh (owned by the caller, ended with DeleteMesh) of what is held; empty when nothing is. Never null.
	CObject3D* pResObjet();
	// The same with fewer fields, by value: the caller owns the arrays.
	CObject3D ResObjet();
	// Every held face's pointers to the held vertices its indices name.
	void SetFaces();
	// True when a held face has (i, j, k) in one of its three turns; the reversed turns do not count.
	bool FacePresent(int i, int j, int k);

	// [SECTION] Topology and coplanar floods (Generator_topology.cpp)
	// Neighbour entries f01, f12, f20 of every held face (-1 across an open edge).
	void SetTopo();
	// The lowest other face holding the edge reversed, by search; -1 for none.
	int Face_01(int f);
	int Face_12(int f);
	int Face_20(int f);
	// The next such face after the first found; -1 for none.
	int iFace_01(int f);
	int iFace_12(int f);
	int iFace_20(int f);
	// Lists every face across the edge or with an edge on its line; list needs room for every face. Returns
	// the last face examined when it qualified, else -1.
	int Faces_01(int f, int* list, int* count);
	int Faces_12(int f, int* list, int* count);
	int Faces_20(int f, int* list, int* count);
	// True when segment a-b lies on the line of segment k-l (held vertex indices; the segments need not meet).
	bool EdgeConfondue(int a, int b, int k, int l);
	// Floods tag over the untagged faces connected to f whose normal agrees with the reference face's.
	void TagCoplanarFacesTopo(int f, int reference, int tag); // stored entries: SetTopo first
	void TagCoplanarFaces(int f, int reference, int tag);     // searched neighbours
	void TagALLRecCoplanarFaces(int f, int reference, int tag, int);
	// The same on a mesh object's faces and tags.
	void TagObjetCoplanarFaces(CObject3D* mesh, int f, int reference, int tag);
	// Every untagged face connected to f, whatever its normal.
	void TagRecursNearToNear(int f, int, int tag);
	// Untagged faces in the reference face's plane, facing either way, up to limit of them; and the reference.
	void TagAllCoplanarFaces(int reference, int tag, int limit);
	// Sorts the held faces by the distance from p of their farthest vertex (Tri) or of their centroid (Tric).
	// Needs the face pointers; stored neighbour entries are stale afterwards.
	void Tri(CVector p);
	void Tric(CVector p);

	// [SECTION] Mesh script (Generator_script.cpp)
	// Runs a script text (NUL-terminated) on up to four meshes, which are copied and never changed; appends its
	// current object to this accumulator. Reports nothing.
	void ReadScript(char* script, CObject3D* obj1, CObject3D* obj2, CObject3D* obj3, CObject3D* obj4);
	void ReadScript(char* script) { ReadScript(script, nullptr, nullptr, nullptr, nullptr); }
	void ReadScript(char* script, CObject3D* obj1) { ReadScript(script, obj1, nullptr, nullptr, nullptr); }
	void ReadScript(char* script, CObject3D* obj1, CObject3D* obj2) {
		ReadScript(script, obj1, obj2, nullptr, nullptr);
	}
	void ReadScript(char* script, CObject3D* obj1, CObject3D* obj2, CObject3D* obj3) {
		ReadScript(script, obj1, obj2, obj3, nullptr);
	}
};

// The bounds a mesh script of this thread runs within, read at the start of each run: at most the ones below (a
// larger value is taken as those). A caller that runs thousands of scripts a second and needs none of their
// booleans (a fuzzer) lowers them; every bound is then met sooner, by the same path.
// A boolean's contact tests pair the faces of its two operands, and each operand is cut down the other's tree: two
// tessellated spheres of 30,000 faces each take minutes. The pairs' default takes a mesh as large as a run may hold
// (50,000 faces) with a 400-face cutter, or two meshes of 4,000 faces.
// The cut of one operand down the other's tree can make some n^2 pieces of a face crossed by n of its planes (a box
// and a sphere of 7,000 faces: hours and gigabytes); the pieces' default is about the 256 MB of cut arrays the
// thread keeps from boolean to boolean. The same bound holds the tree build of each operand, whose pieces can
// double from plane to plane (a sphere and a box across it merged into one object); a closed mesh as large as a
// run may hold tests a fifth of it at most.
constexpr long long SCRIPT_MAX_BOOLEAN_FACE_PAIRS = 20000000;
constexpr int SCRIPT_MAX_BOOLEAN_PIECES = 1000000;
struct CMeshScriptLimits {
	// A BOOLEEN whose operands' face counts multiply past this does nothing; below 0 taken as 0
	long long booleanFacePairs = SCRIPT_MAX_BOOLEAN_FACE_PAIRS;
	// A BOOLEEN either of whose two cuts would hold more pieces than this, or either of whose operands' tree builds
	// would test more triangles one by one, does nothing; below 1 taken as 1
	int booleanPieces = SCRIPT_MAX_BOOLEAN_PIECES;
};
CMeshScriptLimits& MeshScriptLimits();

// The face's rest normal from its vertices' rest positions, at the first corner whose two edges are long
// enough; false (face unchanged) when no corner gives one.
bool FaceNormal(CFace* face, CVertex* vertices);

// [SECTION] Mesh script tokens (Generator_script.cpp)
// Operation code of a token (0 for none, -1 for "END").
int WitchOp(char* token);
// Operand code of a token (-1 for none).
int WitchRes(char* token);
// The token at *position (up to a space, a newline or the end of the text, at most TEMPORARY_STRING_SIZE - 1
// characters kept) copied into TemporaryString; *position moves past its separator. Returns TemporaryString.
char* ParseScript(char* text, int* position);
constexpr int TEMPORARY_STRING_SIZE = 1024;
// The token being read; main thread only: one script runs at a time.
extern char TemporaryString[TEMPORARY_STRING_SIZE];
