#pragma once
// Helpers shared by the renderer's own files only.

#include <cstddef>

#include <xmmintrin.h> // _mm_rsqrt_ss, _mm_rcp_ss: the approximate reciprocals some results are defined by

// The processor's approximate 1/sqrt(f) (about 12 bits).
inline float RsqrtApprox(float f) {
	return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(f)));
}
// The processor's approximate 1/f (about 12 bits).
inline float RcpApprox(float f) {
	return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(f)));
}
// 1/sqrt(f) refined by one Newton step; 0 for f not above 0 (a zero length counts as 0).
inline float RsqrtNewton(float f) {
	if (!(f > 0.0f)) return 0.0f;
	const float r = RsqrtApprox(f);
	return r * (-0.5f) * (f * r * r - 3.0f);
}
// sqrt(f) from the refined reciprocal square root; 0 for f not above 0.
inline float SqrtNewton(float f) {
	return f * RsqrtNewton(f);
}
// 1/f refined by one Newton step.
inline float RcpNewton(float f) {
	const float r = RcpApprox(f);
	return r * (2.0f - f * r);
}

class C3DAPIBASE;
// The renderer's destructor: a renderer that is gone is never freed as the window's context closes.
void ForgetContextRenderer(const C3DAPIBASE* r);

class CObject3D;
// A mesh the conversions can read: arrays present for its counts and every face corner one of its own
// vertices. Meshes come from files, so a bad corner must not become a write past a buffer array.
bool MeshIsReadable(const CObject3D* mesh);

// [SECTION] What the projected lights and shadows share (3DAPI_placement.cpp; the parts that cut are defined
// beside the solid BSP in spatial/3DAPI_projectwork.cpp)
struct CMatrix;
struct CVector;
struct CCutVertex;
struct CShortFaceMap;
struct CIndicesSE;
class CBSPVolumic;
class CVertexBuffer;

// Placement of a mesh: by its physics body (status bit 8), else by its stored matrices M and M2 (status bit 9,
// only where `stored` allows it), else its rotation in degrees followed by its position. R turns normals.
void ProjectionPlacement(const CObject3D* mesh, bool stored, CMatrix* M, CMatrix* R);
// Light-facing tags from the rest data placed by (M, R): 1 when the face's normal points away from L (or is
// edge-on), else 0, and 0 for a result that is not a number.
void LightFacingTags(CObject3D* mesh, const CMatrix& M, const CMatrix& R, const CVector& L);
// The same from the calculated positions and normals as they stand.
void LightFacingTagsCalc(CObject3D* mesh, const CVector& L);
// Appends an index group: indices [first, end), vertex range [v0, v1) (-1, -1: none recorded), the textures,
// light-map pages and layer; the ints nothing gives a value are -1, the draw flag -1.
void AddProjectionGroup(CVertexBuffer* vb, int first, int end, int v0, int v1, int texture, int texture2, int lightmap,
                        int lightmap2, int layer);
// Empties the buffer's index groups.
void ClearProjectionGroups(CVertexBuffer* vb);

// Entries of each per-call work array of the projections.
constexpr int PROJECTION_WORK = 20000;

// The per-call work arrays: working vertices, sub-triangles and the remap of a working vertex to its buffer
// vertex (-1: none). Allocated once per call; `ok` is false when memory ran out (the call then does nothing).
struct CProjectionWork {
	CCutVertex* vertices = nullptr;
	CShortFaceMap* faces = nullptr;
	int* remap = nullptr;
	bool ok = false;
	CProjectionWork();
	~CProjectionWork();
	CProjectionWork(const CProjectionWork&) = delete;
	CProjectionWork& operator=(const CProjectionWork&) = delete;
	// Hands the arrays to the volume as its work area, with their capacities, nVertices working vertices and
	// nFaces sub-triangles.
	void Attach(CBSPVolumic* volume, int nVertices, int nFaces) const;
	// Sub-triangle i over working vertices a, b, c (classification state 0, face number `face`, cut mark 0).
	void SetFace(int i, int a, int b, int c, int face) const;
};

// How a unit's light cone classifies the sub-triangles: down the tree (InOut), down the tree without the
// mapping (InOutNoMap), or by the plane list then each piece's centroid (CutFacesMap or CutFaces).
enum ProjectionCut { CONE_TREE, CONE_TREE_NOMAP, CONE_PLANES_MAP, CONE_PLANES };
// Cuts the volume's work area by its tree and marks what lies inside: a retained sub-triangle ends with
// classification state -1 and its working vertices with `used` 1, every other one with state 0 (a retained
// one that the cut left whole keeps cut mark 0). Returns the number of retained sub-triangles; *count gets
// the number of sub-triangles after cutting.
int ProjectionCone(CBSPVolumic* volume, ProjectionCut how, float tolerance, int* count);
// The point of the plane (n, d) (n.p + d = 0) on the line from L through P: P times the plane's shadow
// projection, divided by its w.
CVector ShadowPoint(const CMatrix& S, const CVector& P);
// The receiving face's first mapping at its plane's point Q (corners K, their mapping uv, calculated normal n).
void FaceMappingAt(const CVector K[3], const float uv[6], const CVector& n, const CVector& Q, float* u, float* v);

// [SECTION] Kept arrays of the vertex buffers (VertexBuffer.cpp)
// Zeroed arrays for a buffer. Those of a megabyte and more come from a few mappings kept from released buffers
// (cleared again here) or, when none fits, from a fresh mapping that starts on a large-page boundary and is
// advised for large pages: a buffer rebuilt call after call then finds its pages already there instead of
// fresh ones that the system must fault in and clear one by one. Smaller ones come from calloc.
void* TakeBufferArray(size_t bytes);
// Gives an array of TakeBufferArray back (kept when it is a large one, freed otherwise); null does nothing.
void GiveBufferArray(void* p);
// A zeroed Work1 / Work2 record array: a large one as TakeBufferArray makes it, a small one with new char[].
void* TakeBufferRecords(size_t bytes);
// Gives a record array back: kept when it is a large one, else released with delete[] (as the conversions that
// make theirs with new char[] expect).
void GiveBufferRecords(void* p);
// Unmaps every kept mapping (a first call again); the live arrays stay as they are.
void DropKeptBufferArrays();
