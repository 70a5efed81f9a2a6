// The mesh object CObject3D and its records CVertex, CFace and CShortVertex.
//
// Conventions kept by every operation of the mesh:
// - Stok fields are the rest (model-space) values that operations edit; Calc fields are what Calculate makes
//   of them with the object matrix.
// - Face normals point along (P2 - P0) x (P1 - P0): a face runs clockwise seen from the side its normal
//   points to.
// - Rot is kept in degrees, unlike every other angle of the engine.
// - tag, tag2, group and mass of the vertices and tag and work of the faces are work space: an operation may
//   leave its marks there, also in the source of a copy.
// - A mesh belongs to one thread at a time; nothing is locked.
// - The scene keeps its own values on every mesh. By role, the fields it reads are:
//     status word: StatusWord (bit 8: placed by its physics body; bit 9: placed by M and M2)
//     kind: Status (2 marks water); water plane and plane count: Planes[0], nPlanes
//     box (min x, max x, min y, max y, min z, max z): LinkBox
//     stored object and rotation matrices: M, M2; morph-key count: nKeys
//     hit face, point, parameter and normal: HitFace, HitPoint, HitT, HitNorm
//     sphere centre offset and radius: BoxCenter, SphereRadius
//     shared-mesh reference (negative: none): SharedMesh; underwater flag: Underwater
//     three sub-meshes: ObjBoolean, ObjShadow, ObjBoxes; motion arrays: Extra1, Extra2
//     pending light-map list: PendingLightmaps
//   The other Scene* fields keep neutral names until the scene code that reads them exists.
// - Meshes are made with new and ended with Free then delete. There is no destructor that frees the arrays:
//   a mesh returned by value hands its arrays over to the copy.
#pragma once

#include <cstdint>
#include <cstddef> // offsetof: the layout checks below
#include <cstring>

#include "base/Color.h"
#include "base/List.h"
#include "base/Matrix.h"
#include "base/Plane.h"
#include "base/Vector.h"
#include "mesh/PhysicObject.h"

class CSphereTree;
class CVertexBuffer;
class CDataContainer;
class CDataReader;
struct EdgeListD;
struct EdgeList;

constexpr int MAX_KEYS = 1024;            // morph keys of one mesh
constexpr int MESH_RECORD_VERSION = 1001; // version of the stored mesh record
constexpr int MCV_ROW = 32;               // ints per row of the coincident-vertex table (31 indices and -1)

// The vertex and face arrays of meshes are allocated and freed through these two (the records' own new[] and
// delete[]). Arrays of 2 MiB and more get their own mapping, asked to be backed by large pages: a mesh of
// 100k faces spans thousands of 4 KiB pages, and their first touch and the scattered walks of reordering and
// welding cost more than the work; released ones are kept a while for the next arrays that fit. Smaller arrays go
// to the ordinary heap.
void* AllocateMeshArray(size_t bytes);
void ReleaseMeshArray(void* p, size_t bytes) noexcept;

struct CVertex {
	CVector Stok;     // rest position
	CVector Aux;      // auxiliary position tested by IntersectFaceMatrix; no mesh operation writes it
	CVector Calc;     // transformed position
	CVector Norm;     // rest normal
	CVector NormCalc; // transformed normal
	CVector2 Map;     // texture coordinates, set 0
	CVector2 Map2;    // texture coordinates, set 1 (light maps)
	CRGBA Diffuse;
	float Weight[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	uint16_t Index[4] = {0, 0, 0, 0}; // bone indices
	int tag = 0;
	int tag2 = 0;    // kept in the mesh record as 16 bits
	short group = 0; // welding group; scratch of other operations
	// Scratch word: a float mass, or an int (grid key, welding index) in imass.
	union {
		float mass = 0.0f;
		int imass;
	};

	void SetDiffuse(float r, float g, float b, float a) { Diffuse.Init(r, g, b, a); }

	// sized, so that the release knows how the array was allocated
	static void* operator new[](size_t bytes) { return AllocateMeshArray(bytes); }
	static void operator delete[](void* p, size_t bytes) noexcept { ReleaseMeshArray(p, bytes); }
};

struct CFace {
	int i0 = 0, i1 = 0, i2 = 0;
	CVertex* p0 = nullptr; // point into the mesh's own vertex array, set by SetFaces; never owned
	CVertex* p1 = nullptr;
	CVertex* p2 = nullptr;
	CVector Norm;
	CVector NormCalc;
	// Map and Center are nine consecutive floats that PrecomputeSides overwrites with the three side vectors
	// (Sides). They are kept as plain fields and the sides are copied in and out with memcpy.
	CVector2 Map[3];
	CVector Center;
	int f01 = -1, f12 = -1, f20 = -1; // neighbouring faces across each edge; negative = none
	int tag = 0;
	float work = 0.0f; // scratch: sort key of ReorderY and others
	short nT = 0;
	short nT2 = 0;
	unsigned char sel = 0;
	unsigned char cell = 0;
	int nL = 0;
	int nL2 = 0;
	short tag2 = 0;
	CRGBA Diffuse;
	unsigned char mark = 0;
	unsigned char mark2 = 0;
	short tag3 = 0;
	unsigned char drawMode = 0; // 0 to 3; carried by the scene file's records
	short auxIndex = 0;

	void Init(int a, int b, int c) {
		i0 = a;
		i1 = b;
		i2 = c;
	}
	void InitNorm(float x, float y, float z) { Norm.Init(x, y, z); }
	void SetDiffuse(float r, float g, float b, float a) { Diffuse.Init(r, g, b, a); }
	// Side k (0 to 2) of the storage shared with Map and Center.
	CVector Sides(int k) const {
		CVector v;
		std::memcpy(&v, reinterpret_cast<const char*>(Map) + 12 * k, 12);
		return v;
	}
	void SetSides(int k, const CVector& v) { std::memcpy(reinterpret_cast<char*>(Map) + 12 * k, &v, 12); }
	// p strictly inside the face's prism by the precomputed sides; a point on an edge is outside
	bool Inside(CVector& p);

	// sized, so that the release knows how the array was allocated
	static void* operator new[](size_t bytes) { return AllocateMeshArray(bytes); }
	static void operator delete[](void* p, size_t bytes) noexcept { ReleaseMeshArray(p, bytes); }
};

struct CShortVertex {
	CVector Stok;
	CVector Norm;
	void InitStok(float x, float y, float z) { Stok.Init(x, y, z); }
	void InitNorm(float x, float y, float z) { Norm.Init(x, y, z); }
};

// One light-map page baked on a worker and waiting for the main thread to upload it. The record owns its texels.
struct CPendingLightmap {
	int Class = 4;                   // tile kind of the page: 4, 2 or 1 cells a side
	unsigned char* Texels = nullptr; // new[]; freed with the record
	CPendingLightmap() = default;
	CPendingLightmap(const CPendingLightmap&) = delete;
	CPendingLightmap& operator=(const CPendingLightmap&) = delete;
	~CPendingLightmap() { delete[] Texels; }
};

static_assert(sizeof(CVector) == 12 && sizeof(CVector2) == 8, "records assume packed float vectors");
static_assert(offsetof(CFace, Center) == offsetof(CFace, Map) + 24, "Sides spans Map and Center");
static_assert(sizeof(CShortVertex) == 24);

// One of the two light sources an added object carries, in object space; the scene's drawing passes turn a
// slot whose attenuation is above 0 into a render light.
struct CLightSlot {
	CVector position;
	float color[3] = {};
	float unused = 0.0f;
	float attenuation = -1.0f; // > 0: the slot is a light; the frame set-up counts 0 as one too (negative: none)
	float range = 0.0f;
	int spot = 0;
	unsigned char detached = 0;
	unsigned char flags = 0;
	float fallOff = 0.0f;
	float spotRadius = 0.0f;
	int shadows = 1;
	int spare = 0;
};

class CObject3D {
public:
	char Name[128] = {};
	int StatusWord = 0;
	int nVertices = 0;
	int nFaces = 0;
	CVector Coo;                 // position
	CVector Rot;                 // rotation about x, y, z in degrees
	CVertex* Vertices = nullptr; // owned
	CFace* Faces = nullptr;      // owned
	CMatrix M;                   // world matrix as the scene's drawing reads it
	CMatrix M2;                  // read by the projected-shadow mapping
	// Kept on the object by the scene's lighting, shadow and drawing passes.
	float SceneF0 = 0.0f;
	float Radius = -1.0f;     // largest vertex distance from the origin; -1 until the scene computes it
	float RadiusCalc = -1.0f; // the copy the drawing code reads
	int SceneI0 = 0, SceneI1 = 1;
	float SceneF3 = -1.0f;
	int SceneI2 = 0;
	short SceneS0 = 0, SceneS1 = 0, SceneS2 = 0;
	EdgeListD* FaceEdges = nullptr; // owned
	void* ScenePtr = nullptr;       // not owned
	CPhysicObject Physic;
	int* MCV = nullptr;              // coincident-vertex table, nVertices rows of MCV_ROW; freed by FreeMCV only
	int MCVRows = 0;                 // rows of MCV (the vertex count it was built for)
	int MCVStride = MCV_ROW;         // ints per row; a row that fills up grows every row
	CObject3D* ObjBoolean = nullptr; // owned sub-objects used in place of the mesh by particular passes
	CObject3D* ObjShadow = nullptr;
	CObject3D* ObjBoxes = nullptr;
	CVertexBuffer* EdgesVB = nullptr; // set by the scene; not owned
	void* ClothState = nullptr;       // set by the scene; not owned
	int EnvSettings[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	int ShadowSettings[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	CVector Min; // stored bounding box
	CVector Max;
	CShortVertex* Keys[MAX_KEYS] = {}; // key k < nKeys is an owned array of nVertices
	int nKeys = 0;
	int KeyA = 0;
	int KeyB = 0;
	float KeyT = 0.0f; // blend: KeyA + (KeyB - KeyA) x KeyT
	uint32_t SceneDyn0 = 0;
	int SceneDyn1 = 0;
	int Status = 0;
	int Flags = 2;
	int Reflection = 0;
	int Link = 0;
	int Tag = 0;        // scratch of the scene's walks (candidate mark, hierarchy depth)
	int ReachLevel = 0; // link level at which a visibility walk reached the object
	int SeenMark = 0;   // non-zero: seen by the last visibility walk
	int FlagWord = 0;   // bit marks that scene operations add
	float LinkBox[6] = {}; // min x, max x, min y, max y, min z, max z
	CPlane Planes[6];
	unsigned char SceneReflection[48] = {};
	int nPlanes = 0;
	int HitFace = 0; // face of the last whole-object segment test
	CVector HitPoint;
	float HitT = 0.0f; // 0 at the segment's start, 1 at its end
	CVector HitNorm;
	CObject3D* ObjAdded = nullptr; // owned
	unsigned char Modified = 1;    // set by every operation that changes the geometry
	unsigned char SceneLightMapByte = 0;
	unsigned char Option = 0;
	unsigned char SceneAddedByte = 0;
	int SceneIntA = 0; // carried by copies
	int SceneVisInt2 = 0;
	int SceneFrameInt = -1;
	char* KeyNames = nullptr;        // owned: nKeys NUL-terminated names back to back
	float SceneAddedFloat = -666.0f; // -666 = undefined
	CVector* Extra1 = nullptr;       // owned, one per vertex
	CVector* Extra2 = nullptr;
	EdgeList* ClothEdges = nullptr;     // owned: the cloth's edges, a float rest length in each record's extra[0]
	unsigned char* SleepData = nullptr; // owned image of a sleeping mesh
	unsigned char Extended = 1;         // writes and reads the extended record
	unsigned char FontByte = 0;
	// Centre of the stored bounding box. Named apart from Center(), the average of the vertices.
	CVector BoxCenter;
	float SphereRadius = 0.0f;
	int SharedMesh = -1, Underwater = -1; // the first is carried by copies
	uint32_t SceneShadowValue = 0;
	uint32_t SceneFrame0 = 0, SceneFrame1 = 0;
	int TagFaceMin = 0;
	int TagFaceMax = 0;
	int SceneIntB = 0; // carried by copies
	void* SceneTree = nullptr;
	void* SceneLightMap0 = nullptr;
	void* SceneLightMap1 = nullptr;
	int SceneLightMapInt0 = 0, SceneLightMapInt1 = -1;
	CVertexBuffer* VB1 = nullptr; // owned
	CVertexBuffer* VB2 = nullptr; // owned
	// The object's own effects (CVertexBuffer*) that replace the scene's in the passes that name them, in the
	// order of the MATERIAL_ constants of scene/ZEBPasses.h; null: the scene's effect.
	void* SceneEffects[9] = {};
	short flatAtEnd = 0;  // non-zero: drawn flat after everything else
	short forceShown = 0; // non-zero: counts as shown
	CVector4 vsParams;    // "VSParams" and "PSParams" of its draws
	CVector4 psParams;
	void* SceneShadowPtr[3] = {};
	float lodFactor = 1.0f;    // on the camera distance of the level-of-detail test
	float lodDistance = -1.0f; // negative: the scene's distance applies
	short drawOrder = 0;       // dynamic-light passes: -1 drawn first, 0 sorted by distance, 1 last (and flat at end)
	unsigned char lateLit = 0; // drawn with the environment-mapped bump effects in the lit passes
	unsigned char treeFlag = 0; // an added object the day-light pass took this frame
	int Window = -1; // window width last returned by ReorderY; negative = none
	int PaintingMap = 0; // 1 once a painting map was laid out; nothing reads it
	// Owned, null while empty: a list member would make the mesh impossible to return by value. Free deletes it
	// with every page it holds.
	CList<CPendingLightmap>* PendingLightmaps = nullptr;
	// Set by the host when it moves a mesh that serves as a physics collision mesh; the physics clears it when
	// it takes the mesh in and after every step. Not part of the stored record.
	unsigned char Moved = 0;
	// Lights and place in the scene: up to three lights reaching the object, the six nearest lights of an added
	// object, and the world object an added object stands in (-1: none).
	int LightIndices[3] = {-1, -1, -1};
	int NearestLights[6] = {-1, -1, -1, -1, -1, -1};
	int HomeWorldObject = -1;
	// Written by the scene's bounds and light-slot pass: light indices (-666 the sun, other negatives none), of
	// which the first six are filled; the scratch marks of the light walks; a face with an emitting texture.
	int lightSlots[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	int distanceLightSlots[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	int lightMark = 0;
	int reachMark = 0;
	unsigned char emitting = 0;
	float optimalRadius = 0.0f; // half the diagonal of the mesh's own box; its centre is BoxCenter
	int shadowFlag = 0;         // copied from an added object's source to its clones
	// The light-map reservation: the chart records (new[], six vectors per chart, chart t at 6 t), owned from the
	// reservation to the end of the object's bake; the first light-map index and the chart count.
	CVector* lightmapCharts = nullptr;
	int lightmapBase = 0;
	int lightmapChartCount = 0;
	short boneTextureSlot = 0; // second texture of a skinned world object's faces
	// Added-object buffer state: the faces keep their own nT2 (environment-mapped); normals smoothed by texture;
	// the mesh the edge buffer was made from (not owned); -1 for a reflective surface inside an interior object.
	unsigned char hasSecondTexture = 0;
	unsigned char smoothedByTexture = 0;
	CObject3D* edgeSource = nullptr;
	float interiorSign = 0.0f;
	// Carried by the scene file's object records; the scene gives them their meaning.
	int group = 0; // 0 to 1023
	short skinned = 0;
	int userValue = 0;
	int objectFlags = 0;
	int planeInts[6] = {};
	float planeFloats[6] = {};
	int visibilityDepth = 0;
	int skeletonFactor = 0;    // 0 to 255: the skeleton drawing pass's "Factor" times 255
	char* tagString = nullptr; // owned (new[]), or null: the tag words of an added object
	// The scene's frame set-up, each frame: drawn this frame (1 after construction, as a load leaves every object:
	// the view tests only confirm or withdraw it), may throw a shadow into the view, and the nearest static world
	// object of a sun-lit added object that no world object holds (-1 none). An object with flat set is drawn
	// only by the flat pass. lights: the two lights the object carries.
	int visible = 1;
	int shadowVisible = 0;
	int closestWorldObject = -1;
	short flat = 0;
	CLightSlot lights[2];
	// The shadow-map passes' marks: 0 keeps the object out of every shadow map and stencil shadow; the copy of
	// visible the dynamic-light passes take; within reach of the light of the last four-direction map. (Their
	// caster and receiver mark of the light being drawn is SeenMark, the visibility walk's mark of world objects.)
	int enabled = 1;
	int inViewForLights = 0;
	int inLightReach = 0;
	// The frame techniques' base passes: the object takes part in the sun's light group this frame; its faces
	// carry a second light-map index, which also picks its sub-pass.
	unsigned char sunLit = 0;
	unsigned char secondLightMaps = 0;
	// The dynamic lights: per light slot, the renderer texture a projected spot of that slot casts (the
	// application sets them; no file stores them).
	int spotMaps[2] = {};
	// The frame techniques' lighting section: light slot k already lit this frame (reset by each frame's marks).
	int lightDone[3] = {0, 0, 0};

	CObject3D();

	// [SECTION] Lifecycle (Object3D.cpp)
	// Allocates the arrays (the caller frees old ones first); group and sel cleared, Status 0.
	void Init(int nv, int nf);
	// As Init, and every face's nT 0; Status unchanged.
	void Init2(int nv, int nf, int);
	void SetFaces();
	// Releases what the mesh owns; harmless twice and on a sleeping mesh.
	void Free();
	// Deep copy on the heap, owned by the caller.
	CObject3D* Duplicate2();
	CObject3D Duplicate();
	void FreeVB(CVertexBuffer* vb);

	// [SECTION] Record and sleeping (Object3D_record.cpp)
	void store(CDataContainer* dc);
	// Leaves the mesh unchanged and returns false when the record is not a valid one.
	bool read(CDataReader* dr);
	// Record into a byte buffer (new[], owned by the caller); returns its length.
	int storeToMemory(unsigned char** out);
	// Reads one record from size bytes; *used gets the bytes it took. False (mesh unchanged) on a bad record.
	bool readFromMemory(const unsigned char* data, int size, int* used);
	// 1 sleeps (returns the image size), any other value wakes; -1 when nothing was done or on waking.
	int SetForm(int form);
	int sleep() { return SetForm(1); }
	int awake() { return SetForm(0); }

	// [SECTION] Transforms (Object3D_transform.cpp)
	void Calculate();
	void Calculate(CMatrix* m, CMatrix* mn);
	void Apply(CMatrix& m, CMatrix& mn);
	void Set();
	void Scaling(float s);
	void Scaling(float sx, float sy, float sz);
	void Rotation(float a, float b, float c);
	void Add(CObject3D* o);
	void AddFirst(CObject3D* o);
	void AddSelected(CObject3D* o, int tag);
	void AddOnSelected(CObject3D* o, int tag);
	void SetBlend(int k, char axis);
	void ApplyBlending(int, CMatrix A, CMatrix B);

	// [SECTION] Bounds and measures (Object3D_bounds.cpp)
	CVector BoundingCenter();
	float Bounding(int axis);
	CVector BoundingCentered();
	void BoundingCenteredCoo();
	CVector Center();
	CVector CenterCalc();
	CVector Centered();
	float CalculateRadius();
	float CalculatePlanarRadius();
	float CalculateOptimalRadius();
	float CalculateMinimalRadius();
	float CalculateVolum();
	float CalculateAverageFaceLength();
	float CalculateShortestFaceLength();
	float CalculateLargestFaceLength();
	void CalculateVertexMasses();
	void GravityCenter();
	void CalculateFaceCenter();
	void CalculateFaceCenterCalc();

	// [SECTION] Segment and contact tests (Object3D_intersect.cpp)
	void PrecomputeSides();
	bool FaceApprox(CVector& p, CFace* f);
	bool IntersectFace(CVector& a, CVector& b, CFace* f);
	bool IntersectFaceApprox(CVector& a, CVector& b, CFace* f);
	bool IntersectFaceMatrix(CVector& a, CVector& b, CFace* f, CVector& n);
	bool IntersectObjet(CVector& a, CVector& b, CVector& m);
	bool IntersectObjetApprox(CVector& a, CVector& b, CVector& m);
	bool EdgeConfondue(CVector a, CVector b, CVector g, CVector h);
	bool Linked(CObject3D* o);

	// [SECTION] Ordering along the longest axis (Object3D_reorder.cpp)
	int ReorderY();
	int ReorderYFaces();

	// [SECTION] Normals (Object3D_normals.cpp)
	void CalculateNormals(int tag);
	void CalculateNormalsSimple(int tag);
	void CalculateNormalsBasic(int tag);
	void CalculateNormals2(int tag);
	void CalculateNormals2a(int tag);
	void CalculateNormalsSmoothingGroups();
	void CalculateNormalsSmoothingGroups2();
	void CalculateNormalsQuick();
	void CalculateFaceNormals();
	void CalculateFaceNormalsCalc();
	void InvertNormals();
	void CreateMCV();
	void MCVSet(int v, int w);
	int MCVGet(int, int) { return 0; }
	void FreeMCV();

	// [SECTION] Selection copies (Object3D_select.cpp)
	CObject3D* DuplicateSelected2(int value);
	CObject3D* DuplicateSelectedNot2(int value);
	CObject3D* DuplicateSelected_nT2(int value);
	CObject3D* Inverse2();
	void InverseOrientation(int flag);
	void InverseOrientation() { InverseOrientation(1); }
	CObject3D* Normalize2();
	CObject3D DuplicateSelected(int value);
	CObject3D DuplicateSelectedNot(int value);
	CObject3D DuplicateSelected_nT(int value);
	CObject3D Inverse();
	CObject3D Normalize();

	// ==== [SECTION] Mesh modelling: builders and subdivisions (Object3D_build*.cpp, Object3D_tesselate*.cpp,
	// Object3D_patch.cpp, Object3D_inflate.cpp, Object3D_mapcorners.cpp) ====
	// Builders fill this mesh (old arrays are released first) and report nothing. Outward faces have their
	// normal (P2 - P0) x (P1 - P0) pointing away from the solid.
	// Face writers: only faces nf (and nf + 1) of an existing array; no pointers, no normals.
	void Carre(int nf, int i0, int i1, int i2, int i3);
	void Carre2(int nf, int i0, int i1, int i2, int i3);
	void Carrei(int nf, int i0, int i1, int i2, int i3);
	void Triangle(int nf, int i0, int i1, int i2);
	// Boxes, prism and flat shapes (Object3D_build.cpp).
	void Cube(float sx, float sy, float sz);
	void CubeWorld(float x1, float y1, float z1, float x2, float y2, float z2);
	void Cube2(float sx, float sy, float sz);
	void Cube2i(float sx, float sy, float sz);
	void Prism(float r, float h);
	void Grid(float sx, float sz, int n);
	void Plane(float s);
	void EquiTriangle(float r);
	void Quad(CVector Q0, CVector Q1, CVector Q2, CVector Q3);
	// Spheres, tubes and solids of revolution (Object3D_buildround.cpp). Segment counts below the usable
	// minimum build an empty mesh.
	void OpenSphere2(float R, int n, int mirror);
	void OpenSphere2(float R, int n) { OpenSphere2(R, n, 0); }
	void Sphere(float R, int n);
	void OpenSphere(float R, int n);
	void OpenSphereTri(float R, int n);
	void Cylindre3(float h, float r1, float r2, int n);
	void Cylindre3void(float h, float r1, float r2, int n);
	void CorDeChasse(float L, float r1, float r2, int n);
	void CorDeChassevoid(float L, float r1, float r2, int n);
	void Cylindre(float h, float r, int n);
	void Cylindre2(float h, float r, int n);
	void Cylindre2pair(float h, float r, int n);
	void Cone(float h, float r, int n);
	void Arrow(float L, float r, int n);
	void Tore(float R, float r, int n);
	void Bone(float L);
	// Arches (Object3D_buildarc.cpp).
	void Arc0(float R, float w, int n);
	void Arc(float R, float w, int n);
	void Arc1(float R, float Ro, float w, int n);

	// Subdivisions: the 2 forms return a new heap mesh owned by the caller (end it with DeleteMesh); the plain
	// forms return that mesh by value. The input keeps its geometry (some write their scratch tags into it).
	CObject3D* Tesselate2();
	CObject3D* TesselateSelected2(int tag);
	CObject3D* SplitEdges2();
	CObject3D Tesselate();
	CObject3D TesselateSelected(int tag);
	CObject3D SplitEdges();
	// Curved patches (Object3D_patch.cpp); tag -1 takes every face.
	CObject3D* RTPatchSelected2(int tag, float factor);
	CObject3D* RTPatch2(float factor) { return RTPatchSelected2(-1, factor); }
	CObject3D* RTPatchSelected2Basic(int tag, float factor);
	CObject3D RTPatch(float factor);
	CObject3D RTPatchSelected(int tag, float factor);
	// Corner and vertex texture coordinates (Object3D_mapcorners.cpp).
	void SetMappingFacesFromVertices();
	void SetMappingVerticesFromFaces();
	// One-to-three subdivision (Object3D_tesselate3.cpp).
	CObject3D* Tesselate3();
	CObject3D* TesselateSelected3(int tag);
	// Inflating subdivision, sphere derivation, displacement (Object3D_inflate.cpp).
	CObject3D* TesselateInf2(float factor);
	CObject3D* TesselateInfSelected2(float factor);
	CObject3D* SphereDerivate2();
	CObject3D TesselateInf(float factor);
	CObject3D TesselateInfSelected(float factor);
	CObject3D SphereDerivate();
	void Displace(float distance);
	// Subdivision by edge length, one pass per call (Object3D_tesselatelength.cpp).
	CObject3D* TesselateLength2(float x);
	CObject3D* TesselateLengthSelected2(int tag, float x);
	CObject3D* TesselateLengthNb2(float x, int n);
	CObject3D* TesselateLength42(float x);
	CObject3D* TesselateLength32(float x);
	CObject3D TesselateLength(float x);
	CObject3D TesselateLengthSelected(int tag, float x);
	CObject3D TesselateLengthNb(float x, int n);
	CObject3D TesselateLength4(float x);
	CObject3D TesselateLength3(float x);

private:
	void BuildAlloc(int nv, int nf);
	void BuildFinish(bool clear);
	void CarrySettingsTo(CObject3D* out) const;
	CObject3D* TesselateLengthCore(int tag, float x, bool selected);

public:
	// ==== end of the mesh modelling section ====

	// [SECTION] Adjacency, tagging and welding (Object3D_adjacency.cpp, Object3D_tag.cpp, Object3D_weld.cpp)
	// Neighbour links f01, f12, f20 by shared corner indices (winding ignored; lowest other face wins).
	void SetF012();
	// SetF012, then every face's work = squared length of its Norm.
	void SetWF012();
	// Links by shared corner positions through a welded copy; leaves tag 0 and nL = own index on every face.
	void SetF012Near();
	// Lowest-index other face carrying the reverse of f's edge; -1 for none.
	int Face_01(int f);
	int Face_12(int f);
	int Face_20(int f);
	// As Face_01, limited to the faces the caller's edge-key table gives (4 x nVertices ints).
	int Face_01Q(int f, int* table);
	int Face_12Q(int f, int* table);
	int Face_20Q(int f, int* table);
	// Downward from f - 1 to low, then upward from f + 1 to count - 1; by index or by position.
	int Face_01QZ(int f, int low, int count);
	int Face_12QZ(int f, int low, int count);
	int Face_20QZ(int f, int low, int count);
	// By position only.
	int FaceClose_01(int f);
	int FaceClose_12(int f);
	int FaceClose_20(int f);

	// Region floods: they write v into tag (or tag2) and never enter a face whose field is not 0.
	void TagCoplanarFaces(int f, int r, int v);
	void TagHCoplanarFaces(int f, int r, int v);
	void TagCoplanarFacesSet(int f, int r, int v);
	void TagCoplanarFacesCool(int f, int r, int v);
	void TagCoplanarFacesCool2(int f, int p, int v);
	void TagCoplanarFaces_nT(int f, int r, int v);
	void TagCoplanarFaces_nTnLTag3(int f, int r, int v);
	void TagCoplanarFaces2(int f, int r, int v);
	void TagNearToNearFaces(int f, int r, int v);
	void TagGroupFaces(int f, int r, int v);
	void TagObjetCoplanarFacesTag(int f, int r, int v, int s);
	void TagCloseToCloseFaces2(int f, int, int v);
	void TagMappingCoordiantesFaces(int f, int, int v);
	void TagCoplanarFacesMC(int f, int r, int v);
	void TagCloseToCloseFaces(int f, int, int v);
	void TagCloseToCloseFaces(int f) { TagCloseToCloseFaces(f, 0, 1); }
	void TagCoplanarOnlyFaces(int f, int v);
	void Tag2CoplanarOnlyFaces(int f, int v);
	bool ChecFaceMapCoord(int g, CVector2& a, CVector2& b);
	int SetTag(unsigned flags);
	void SetTagTopo();
	int TagSelectingFacesClose();
	int TagSelectingFacesCloseNear();

	// Welding family: each returns a new heap mesh owned by the caller.
	CObject3D* ConvertLinear(float x);
	CObject3D* ConvertLinearFull(float a, float b);
	CObject3D* ConvertLinearFullNorm(float a, float b);
	CObject3D* ConvertLinearNTLV(float x);
	CObject3D* ConvertLinearSimple(float x);
	CObject3D* ConvertLinearSimple_m(float a, float b);
	CObject3D* Dedouble2();
	CObject3D Dedouble();
	// A sphere tree of the mesh's solid volume, owned by the caller (delete it after CSphereTree::Free). Defined
	// with the physics (src/physics/SphereTree_build.cpp), which links the mesh; only physics users call it.
	CSphereTree* CalculateSphereTree();
	CObject3D* Regroupe2(float x);
	CObject3D* Regroupe2();
	CObject3D Regroupe();
	void Minimal();

	// Regrouping (Object3D_regroup.cpp)
	// Rebuilds the mesh from its faces of tag 0 and of tag 1 as two groups that share no vertex.
	void SmoothingGroupFaces();
	// New mesh with one vertex set per coplanar region, the faces of a region contiguous.
	CObject3D* PlanarOptimize();
	// [END SECTION] Adjacency, tagging and welding

	// [SECTION] Coplanar re-meshing, mapping regroups and sphere partitions (Object3D_remesh.cpp,
	// Object3D_remap.cpp, Object3D_spheres.cpp; outlines, 2D BSP and triangulation in Figure.h, BSP2D.h and
	// Triangulation.h)
	// Re-meshing: each connected coplanar region becomes the triangulation of its outlines; a new heap mesh.
	// A welded copy (ConvertLinear(1)) re-meshed by OptimizeMeshBoolean_simple; never null.
	CObject3D* OptimizeMeshBoolean();
	// Every region of the mesh; leaves region numbers in the faces' tag. Never null: a region whose
	// triangulation fails keeps its own faces (counted in REMESH_KEPT_REGIONS).
	CObject3D* OptimizeMeshBoolean_simple();
	// The regions of each face tag 0 .. nTags - 1 apart; null when a region's triangulation fails.
	CObject3D* OptimizeMeshBooleanTag(int nTags);
	// As OptimizeMeshBooleanTag(1), keeping outline points where the vertex tag2 changes; null on failure.
	CObject3D* OptimizeMeshBooleanPreserveTag2();
	// New mesh with one vertex set per region of continuous mapping; new indices left in the source's group.
	CObject3D* ReMeshByMapping();
	// New mesh whose vertices are grouped by the texture of the faces that use them (textures in order of first
	// use, source order within one); only geometry and normals are carried.
	CObject3D* ReArr();
	// New partition (owned by the caller) into at most a x a x a, and at most 4 x 4 x 4, spheres; cell codes go
	// into the vertices' group and the faces' cell.
	CSpherePartition* CreateSpherePartition(int a);
	// Per-face bounding data (work: radius about the centroid; corner Map: centre and half extents of the Calc
	// corners) and edge-ownership flags in f01, f12, f20; rebuilds FaceEdges. SetF012 must run again afterwards.
	void CalculateSphereFaceOnCoef1();
	// [END SECTION] Coplanar re-meshing
	// [SECTION] Light-map charts and texture references (Object3D_lightmap.cpp)
	// Charts: edge-connected faces of one plane (Avg: of gently changing normals). Face tag := chart number 1..G;
	// Map2 of every chart vertex := its place in the chart's rectangle. Returns G + 2 records (new[], owned by
	// the caller) of 4 vectors with flag 0 (Map2 inset for a SIZE_LIGHTMAPS tile) or 6 otherwise; record 0,
	// record G + 1 and skipped charts are zeros. Never null.
	CVector* CalculateLightmapCoordinates(int flag);
	CVector* CalculateLightmapCoordinates() { return CalculateLightmapCoordinates(0); }
	CVector* CalculateLightmapCoordinatesAvg(int flag);
	void SetRefTexture();
	void SetTexture(int texture);
	void SetTexture2(int texture);
	// [END SECTION] Light-map charts

	// [SECTION] Texture-coordinate transforms (Object3D_texmap.cpp)
	// Selection: face tag := tag2 when any face has a non-zero tag2, else 1; vertices of selected faces get tag 1
	// and only their Map changes. The L forms work inside the selection's own Map rectangle.
	void InvertXMap();
	void InvertYMap();
	void RotateLeftMap();
	void RotateRightMap();
	void MappingScale(float su, float sv);
	void InvertXMapL();
	void InvertYMapL();
	void RotateLeftMapL();
	void RotateRightMapL();
	void RotateMapL(float degrees);
	// Every vertex, no selection, no tag touched.
	void ScaleMappingCoordinate(float su, float sv);
	// Map at a point of the face, by its weights over the corners' Calc positions; corner 0's Map when the face's
	// plane passes through the origin or the weights sum to 0.
	CVector2 CalculateMappingFromPointAndFace(int face, CVector& point);
	// [END SECTION] Texture-coordinate transforms

	// [SECTION] Spherical and cylindrical mappings (Object3D_mapping.cpp)
	// Map of the selected faces' corners from their direction about the mesh origin (u: azimuth, seam mended per
	// face; v: elevation, or the coordinate along the cylinder's axis over the whole mesh's range). Leaves every
	// face tag and vertex tag and tag2 at 0.
	void SphericalMapping();
	void CylindricalMapping();
	// About the longest axis of the bounding box (X on ties).
	void CylindricalMappingOrtho();
	// [END SECTION] Spherical and cylindrical mappings

	// [SECTION] Planar mappings, painting maps, bevel, cutting, stairs and tunnels (Object3D_planarmap.cpp,
	// Object3D_planargroups.cpp, Object3D_paint.cpp, Object3D_bevel.cpp, Object3D_cut.cpp, Object3D_stairs.cpp)
	// Planar Map of the selection scaled into [0, 1] by a bounding range. A range of zero width maps to 0 on
	// that axis. Plane 0: (x, z), 1: (y, z), 2: (x, y); any other plane writes nothing and keeps the marks.
	void MappingBoundsFixed(int plane);
	// Calc positions scaled by the caller's box, across its thinnest side; clears tags, tag2 and vertex tag2.
	void PlanarMappingBoundXYZ(CVector lo, CVector hi);
	// By the largest component of each vertex's own normal; a tie takes the lower axis (x before y before z).
	void PlanarMappingBound();
	// Across the thinnest axis of the whole mesh (the lower axis on ties), front faces in the left half of the
	// texture and back faces in the right; clears tags, tag2 and vertex tag2.
	void PlanarMappingBound2();
	// On the axes of an oriented box fitted to the selected faces.
	void PlanarMappingBoundOrtho();
	// Per group of coplanar (Close: edge-connected) selected faces, each filling the unit square in a frame
	// laid on a convex corner of its outline; Radial turns v away from the vertical axis. A group without an
	// outline or corner keeps its coordinates. Normals are recomputed; the selection survives as tag2 = 1.
	void PlanarMapping();
	void PlanarMappingRadial();
	void PlanarMappingClose();
	void PlanarMappingCloseRadial();
	// Light-map charts packed into one texture, Map inset one texel for a width x height texture (0 or less: no
	// inset on that axis). Clears the selection. The Avg form returns a 2048 x 2048 RGBA picture of the charts
	// (malloc, released by the caller with free); null only when that allocation fails.
	void PlanarMappingBoundPainting(int width, int height);
	unsigned char* PlanarMappingBoundPaintingAvg(int width, int height);
	// Every edge between planar regions bevelled by d (halved per region until it fits its edges). Rewrites this
	// mesh into its welded, regrouped form; the result (new, owned by the caller) winds the other way.
	CObject3D* ApplyBevel2(float d);
	CObject3D ApplyBevel(float d);
	// The part with x0 <= x <= x1 and y0 <= y <= y1, faces textured texture and corner coordinates moved by
	// (-du, -dv); empty when the rectangle is. This mesh is unchanged.
	CObject3D PortionCarree(float x0, float y0, float x1, float y1, int texture, float du, float dv);
	void FillTexture(int texture);
	// Closed flights of steps (radius > 0: winding about y, step_angle in degrees) and tunnel blocks, built into
	// this empty mesh. steps < 2 and too small a detail build an empty mesh.
	void Escalier(float run, float thickness, float width, float height, int steps, float radius, float step_angle);
	void Escalier2(float run, float thickness, float width, float height, int steps, float radius, float step_angle);
	void Tunnel(float width, float height, float length, int detail);
	void Tunnel2(float width, float height, float length, int detail);
	// [END SECTION] Planar mappings, painting maps, bevel, cutting, stairs and tunnels

private:
	void KeyNamesCopyFrom(const CObject3D* src);
	void CopySettingsFrom(const CObject3D* src);
	CObject3D* SelectionCopy(bool equal, int value);
	void GridKeys();
	void ReplaceArrays(CVertex* nv, int cv, CFace* nf, int cf);
	friend void MergeMeshes(CObject3D* self, CObject3D* o, bool first);
};

// Copies a name into a 128-character name field; a name without NUL in 128 characters becomes "OBJ".
void naming(char* dst, const char* src);
// True when x is NaN (of either sign); false for infinities and numbers.
bool __nanish(float x);
// Length of the key-name text: position of the NUL ending the last name; 0 without key names.
int anim_stringlen(CObject3D* obj);
// A heap mesh ended whole: arrays, physical record and the object.
void DeleteMesh(CObject3D* obj);

// Index of the first entry equal to value; -1 when there is none or count <= 0.
int search_value_in_tab(int* values, int count, int value);
// True when a and b lie closer than SMALLF2.
bool ABClose(CVector& a, CVector& b);
// Lets go of the calling thread's weld arrays, which welds keep from one to the next (a weld that fits them takes
// no fresh pages): the next weld starts as on a fresh thread. The same results either way.
void ReleaseWeldScratch();
// Welds a mesh of at most 50,000 vertices and faces with fixed tolerances; null when the source is larger.
CObject3D* ConvertConnerie(CObject3D* mesh);
// Factor of SMALLF in the coplanarity test of TagObjetCoplanarFacesTag and the outline clean-up; 1 unless a pass
// changes it. Main thread only.
extern float COEF_MUL_OPTIMIZEFROM;
// Regions of the last OptimizeMeshBoolean_simple whose triangulation failed and that kept their own faces. Main
// thread only.
extern int REMESH_KEPT_REGIONS;

// Per-face normal functions.
// Robust normal with a corner fallback; false (zero normal, nothing added) for a degenerate face.
bool FaceNormalePrecalc(CFace* f, CObject3D* obj);
bool FaceNormalePrecalcTag(CFace* f, CObject3D* obj);
void FaceNormalePrecalc_allsmoothing(CFace* f, CObject3D* obj);
void FaceNormalePrecalc_allsmoothing_a(CFace* f, CObject3D* obj);
void FaceNormalePrecalcXX(CFace& f, CObject3D* obj);
void FaceNormalePrecalcBase(CFace* f, CObject3D* obj);
void FaceNormalePrecalcBase2(CFace* f, CObject3D* obj);
void FaceNormalePrecalc2(CFace f, CObject3D* obj);

// ==== Mesh modelling (Object3D_tesselate.cpp) ====
// First face, in face order, with a directed edge b -> a: the neighbour across a -> b of a consistently wound
// mesh; -1 when none (or no mesh, or no faces).
int EDGEN(CObject3D* obj, int a, int b);

// ==== Painting grids and plane cuts (Object3D_paint.cpp, Object3D_cut.cpp) ====
// Marks the size x size block (size 1, 2 or 4; other sizes mark nothing) at column x, row y of a grid whose rows
// are width bytes long. The fifth argument is unused.
void setTEX(unsigned char* grid, int x, int y, int size, int, int width);
// First aligned block position whose top-left byte is free in a width x width grid, as column | (row << 16);
// -1 when none (or width <= 0, or a step <= 0).
int seekTEX(unsigned char* grid, int stepX, int stepY, int width);
// The part of mesh with a x + b y + c z + d <= 0 (a point on the plane is kept). Faces across the plane are cut,
// each with intersection vertices of its own; corner coordinates are carried, face pointers and normals are
// not set. The mesh is only read.
CObject3D CutPlane(const CObject3D& mesh, float a, float b, float c, float d);
