#pragma once
// CVertexBuffer: the engine's drawable geometry record. Per-vertex arrays live in memory (structure of arrays);
// with bit 0x200000 they are mirrored, one whole array after another, in one GL vertex buffer and one element
// buffer. Writing follows lock, set, unlock: the unlock uploads. The same record, with a unit cube, serves as
// an effect holder. VBContainer is the registry of every initialised buffer. Main thread only.

#include <cstdint>

#include "base/List.h"
#include "base/Matrix.h"
#include "base/Vector.h"
#include "render/IndicesSE.h"

class C3DAPIBASE;
class CVertexProgram;
class CObject3D;
class CEffectParameter;
struct CMatrix;
struct CVector4;
struct CRGBA;
struct CVertex;

// Format flag bits read by storage.
enum : uint32_t {
	VB_POSITIONS = 0x1,
	VB_COLORS = 0x2,
	VB_UV0 = 0x4,
	VB_NORMALS = 0x8,
	VB_UV1 = 0x40,
	VB_UV1_LAYOUT6 = 0x200,
	VB_UV2 = 0x400,
	VB_UV1_COLORS = 0x800,
	VB_NORMALS2 = 0x1000,
	VB_PROGRAM = 0x4000,
	VB_SKINNING = 0x8000,
	VB_UV3 = 0x40000,
	VB_MORPH = 0x80000,
	VB_GLBUFFERS = 0x200000,
	VB_MORPH_DRAW = 0x1000000,
	VB_ALL_MEMORY = 0x2000000,
	VB_RENDERER_OWN = 0x4000000,
};

constexpr int VB_STAGES = 16;

// The arrays a buffer's GL vertex buffer holds (GLBufferArrays), one bit each.
enum : uint32_t {
	VBA_POSITIONS = 0x1,
	VBA_COLORS = 0x2,
	VBA_NORMALS = 0x4,
	VBA_UV0 = 0x8,
	VBA_UV1 = 0x10,
	VBA_UV2 = 0x20,
	VBA_UV3 = 0x40,
	VBA_SKIN = 0x80,
	VBA_MORPH_KEYS = 0x100,
};

class CVertexBuffer {
public:
	uint32_t Flags;
	int32_t nVertices = 0;
	int32_t nIndices = 0;
	CVertexBuffer* Child = nullptr; // owned
	CVertexBuffer* LOD = nullptr;   // owned
	uint8_t DrawSwitch = 0;
	int32_t nVerticesDrawn = 0;
	int32_t nIndicesDrawn = 0;
	int32_t Layout = 0;
	CList<CIndicesSE> Groups;
	CObject3D* SourceMesh = nullptr;
	CVector ViewPoint;
	int32_t LightIndex = -1;
	float ExtrudeLength = 0.0f;
	void* Work1 = nullptr; // allocated with new char[] by the conversions
	void* Work2 = nullptr;
	CVertexProgram* Program = nullptr;
	C3DAPIBASE* API = nullptr;
	char* StageNames[VB_STAGES] = {}; // allocated with new char[]; "" is never freed
	// A name's buffer that resetAssignation unbound, kept for the next association of its stage so that effects
	// that rebind their textures every frame allocate nothing; freed by Release.
	char* StageNameSpare[VB_STAGES] = {};
	int32_t BumpLight1 = 0, BumpLight2 = 0, BumpLight3 = 0;
	int32_t LockedStream = -1;
	float MorphBlend = 0.0f;
	int32_t ProgramShared = 0;
	int32_t NoGLBuffers = 0;
	int32_t edgeTriangles = 0, capsStart = 0;
	int32_t MorphKeyA = -1, MorphKeyB = 0;
	uint8_t DrawOption = 1;
	int32_t EffectId = -666;
	int32_t ReceivesSceneVariables = 0; // the scene's per-frame setters write this effect's variables
	int32_t ContextStamp = 0;           // written by the scene's setters; read by nothing here
	uint8_t ParametersChanged = 0;
	uint8_t Initialised = 0;
	int32_t SingleEffect = 0;
	uint8_t ValueCoef = 0;
	uint32_t GLVertexBuffer = 0, GLIndexBuffer = 0;
	uint8_t UseGLBuffers = 0;
	// Per morph key: where the draw finds positions and normals (a pointer, or a byte offset into the GL buffer).
	uint64_t* MorphPositionAt = nullptr;
	uint64_t* MorphNormalAt = nullptr;
	float** MorphPositions = nullptr; // per key, 3 floats per vertex
	float** MorphNormals = nullptr;
	int32_t nKeys = 0;
	int32_t* Indices = nullptr; // what the draw addresses: IndexMemory, or null (offset 0) with GL buffers
	int32_t* IndexMemory = nullptr;
	// Where the draw finds each array: a memory pointer, or a byte offset into the GL vertex buffer.
	uint64_t ColorsAt = 0, VerticesAt = 0, TexCooAt = 0, TexCoo2At = 0, TexCoo3At = 0, TexCoo4At = 0, NormalsAt = 0,
	         WeightsAt = 0, SkinAt = 0, MatrixIndicesAt = 0;
	// The arrays in memory; the setters write here.
	float* Colors = nullptr;   // r, g, b, a
	float* Vertices = nullptr; // x, y, z
	float* TexCoo = nullptr;   // u, v
	float* TexCoo2 = nullptr;
	float* TexCoo3 = nullptr;
	float* TexCoo4 = nullptr;
	float* Normals = nullptr; // x, y, z; one block with RestNormals
	float* Weights = nullptr; // four per vertex; one block with Skin and MatrixIndices
	float* Skin = nullptr;    // four per vertex: 2 x matrix index + weight
	uint8_t* MatrixIndices = nullptr;
	CEffectParameter* ParameterIndex[256] = {};
	float* RestNormals = nullptr;
	float* Normals2 = nullptr;
	CEffectParameter* StageParameters[VB_STAGES] = {};

	// [SECTION] Effect holder fields (VertexBuffer_effects.cpp)
	// Per pass: the linked program and its two shader objects; Release deletes them unless ProgramShared.
	uint32_t GLProgram[VB_STAGES] = {}, GLVertexShader[VB_STAGES] = {}, GLFragmentShader[VB_STAGES] = {};
	// Per pass: the GLSL texts the translator handed out (malloc'd, owned unless ProgramShared).
	char* VertexText[VB_STAGES] = {};
	char* FragmentText[VB_STAGES] = {};
	// Emulated-program path only.
	int32_t EmulatedStageTexture[VB_STAGES] = {};
	int32_t PassVertexId[VB_STAGES] = {}, PassFragmentId[VB_STAGES] = {};
	uint8_t PassFlag[VB_STAGES] = {};

	// Flags is left for the creator to set, as with every creator of this record.
	CVertexBuffer() : Flags(0) {}
	~CVertexBuffer() = default;
	CVertexBuffer(const CVertexBuffer&) = delete;
	CVertexBuffer& operator=(const CVertexBuffer&) = delete;

	void Init(int nv, int ni, int nkeys);
	void Init(int nv, int ni) { Init(nv, ni, 0); }
	// Frees everything the buffer owns; a second call frees nothing. The record may be initialised again.
	void Release();
	void SetAPI(void*) {}
	int SizeVB(int) { return 0; }

	void LockVertices() { LockedStream = -1; }
	void LockStream(int k) { LockedStream = k; }
	void UnlockVertices();
	void UnlockStream();
	void LockIndices() {}
	void UnlockIndices();

	void SetVertex(int v, float x, float y, float z);
	void SetVertex(int v, const CVector& p) { SetVertex(v, p.x, p.y, p.z); }
	void SetNormal(int v, float x, float y, float z);
	void SetNormal(int v, const CVector& n) { SetNormal(v, n.x, n.y, n.z); }
	void SetColor(int v, float r, float g, float b, float a);
	void SetColor(int v, float r, float g, float b) { SetColor(v, r, g, b, 1.0f); }
	void SetTexCoo(int v, float u, float w);
	void SetTexCoo(int v, const CVector2& t) { SetTexCoo(v, t.x, t.y); }
	void SetTexCoo2(int v, float u, float w) { Put2(TexCoo2, v, u, w); }
	void SetTexCoo2(int v, const CVector2& t) { Put2(TexCoo2, v, t.x, t.y); }
	void SetTexCoo3(int v, float u, float w) { Put2(TexCoo3, v, u, w); }
	void SetTexCoo3(int v, const CVector2& t) { Put2(TexCoo3, v, t.x, t.y); }
	void SetTexCoo4(int v, float u, float w) { Put2(TexCoo4, v, u, w); }
	void SetTexCoo4(int v, const CVector2& t) { Put2(TexCoo4, v, t.x, t.y); }
	void SetWeights(int v, int k, float w);
	float SetMatrixIndex(int v, int k, int m);
	void InitWeights(int v, int k);
	void InitMatrixIndex(int v, int k);
	void SetIndices(int t, int a, int b, int c);
	void SetIndice(int i, int v) { IndexMemory[i] = v; }

	// [SECTION] Effects (VertexBuffer_effects.cpp)
	// null on success (also when an effect is already compiled); else a malloc'd error text the caller frees
	char* SetVertexProgram(const char* text);
	char* SetVertexProgram(const char* text, int target);
	void setMatrix(const char* name, const CMatrix& m);
	void setMatrixArrayElement(const char* name, int i, const CMatrix& m);
	void setMatrixViewProj(const char* name);
	void setMatrixViewProjTex(const char* name);
	void setMatrixWorldViewProj(const char* name);
	void setMatrixWorld(const char* name);
	void setVector(const char* name, const CVector& v);
	void setVector4(const char* name, const CVector4& v);
	void setVectorArrayElement(const char* name, int i, const CVector& v);
	void setPoint(const char* name, const CVector& p);
	void setRGB(const char* name, const CRGBA& c);
	void setRGB(const char* name, float r, float g, float b);
	void setRGBA(const char* name, float r, float g, float b, float a);
	void setFloat(const char* name, float f);
	void setDword(const char*, unsigned int) {}
	// 0 when an existing record was updated; the stage (or -1) on the emulated path
	int setTexture(const char* name, int texture);
	int setTextureVS(const char* name, int texture);
	int setLightmap(const char* name, int lightmap);
	void setTextureAssociation(const char* name, int stage);
	// Binds a texture name of the shader to a GL texture object of the renderer itself (its black or white one).
	int setTextureObject(const char* name, uint32_t glName);
	void resetAssignation();
	// shares source's compiled effect; source must outlive this buffer
	void CloneVertexProgram(CVertexBuffer* source);
	// a unit cube with positions, colours and UV0, ready for SetVertexProgram
	void BasicEffect();
	// the record of that name in the program's list; null when none
	CEffectParameter* FindParameter(const char* name);

	// ---- Meshes into buffers: one buffer vertex per mesh vertex, three indices per face in face order.
	// A mesh whose faces name vertices it does not have is refused (false) and the buffer left untouched.
	bool CreateFrom2(CObject3D* mesh, int flags);
	// Only the faces tagged `tag`, with their vertices in mesh order; false (buffer untouched) when none.
	bool CreateFrom(CObject3D* mesh, int tag, int flags);
	// Morph key k of the mesh into stream `stream` - 1 (0: the base arrays).
	void FillMorphStream(int stream, CObject3D* mesh, int k);

	// ---- Lighting on the processor into colours and first texture coordinates, for drawing without
	// GPU lighting. The buffer must have been made from the same mesh.
	void PhongVertexBuffer(CObject3D* mesh);
	void ApplyPhong(const CMatrix& m, CObject3D* mesh) { ApplyPhong(m, mesh, 1.0f); }
	void ApplyPhong(const CMatrix& m, CObject3D* mesh, float k);
	void ApplySimplePhong(const CMatrix& m, CObject3D* mesh) { ApplyPhong(m, mesh, 1.0f); }
	void ApplyWhitePhong(const CMatrix& m, CObject3D* mesh, float k);
	void ApplyMorph(CObject3D* a, CObject3D* b, float t);

	// ---- Shadow-volume edge buffers: one degenerate quad per chosen edge, its two sides carrying the
	// normals of the faces on either side, so a vertex program can stretch silhouette edges into the
	// sides of a shadow volume. The one-argument forms use the format word 0x100D.
	void CreateDegeneratedEdges(CObject3D* mesh, unsigned int flags = 0x100D);
	void CreateDegeneratedEdgesDynamic(CObject3D* mesh, unsigned int flags = 0x100D);
	void CreateDegeneratedEdgesDynamicFacing(CObject3D* mesh, unsigned int flags = 0x100D);
	void CreateDegeneratedEdgesDynamicMerged(CObject3D* mesh, unsigned int flags = 0x100D);
	// Refill stream `stream` - 1 (0: the base arrays) from the mesh through the source records.
	void FillMorphStreamEDGESDG(int stream, CObject3D* mesh);
	void FillMorphStreamEDGESDGCalc(int stream, CObject3D* mesh);
	// ---- End of the mesh conversions

	bool Morphing() const { return (Flags & VB_MORPH) != 0; }
	bool Skinned() const { return (Flags & VB_SKINNING) != 0; }
	// Which arrays the GL vertex buffer holds, by the layout (VBA_ bits); 0 without GL buffers. Their drawing
	// addresses are offsets into it; every other array's is its memory address, drawn with no GL buffer bound.
	uint32_t GLBufferArrays() const;

private:
	static void Put2(float* a, int v, float u, float w) {
		if (!a) return;
		a[2 * v] = u;
		a[2 * v + 1] = w;
	}
	void Upload(uint64_t at, const void* src, long bytes);
	void EmitVertex(int slot, const CVertex& v);
	void UploadIndices();
	void ApplyLighting(const CMatrix& m, CObject3D* mesh, float k, bool white);
	void FreeProgram();
	// [SECTION] Effect internals (VertexBuffer_effects.cpp)
	void FreeEffectObjects();
	CEffectParameter* ValueRecord(const char* name, int kind);
	CEffectParameter* NewParameter(const char* name, int kind);
	bool EmulatedSet(const char* name, const float* value, int count);
	int TextureRecord(const char* name, uint32_t glName, int kind);
	void BuildParameterIndex();
};

// The renderer-side helpers of effects (VertexBuffer_effects.cpp).
bool VertexProgramDefinedVar(CVertexBuffer* vb, const char* name);
int ProgramStringIsNative(unsigned, unsigned, int, void*);
// main thread only: the next line of text from *pos in str_vb_TemporaryString; null at the end
char* str_vb_parse(const char* text, int* pos);
// 1024-byte line scratch of str_vb_parse and addlineinfo. Main thread only.
extern char str_vb_TemporaryString[1024];

struct VBElement {
	CVertexBuffer* vb = nullptr;
	VBElement* next = nullptr;
	VBElement* prev = nullptr;
};

struct EdgeList;
// True when a face holds the welded directed edge a -> b and one holds b -> a, and the first such faces
// meet at an angle (their normals' dot product is at most 1 - SMALLF2).
bool CDED_Valid(CObject3D* mesh, int a, int b, int* weld);
// The first listed edge whose welded ends are weld[a] and weld[b] in either order; -1 when none, when
// a = b or when the list is empty.
int CDED_WitchEdge(EdgeList* list, int* weld, int a, int b);

// The registry of initialised buffers, in order of Init.
class VBContainer {
public:
	VBElement* head = nullptr;
	VBElement* tail = nullptr;
	VBElement* cursor = nullptr;
	int count = 0;
	int cached = -1;

	VBContainer() = default;
	~VBContainer() { Free(); }
	VBContainer(const VBContainer&) = delete;
	VBContainer& operator=(const VBContainer&) = delete;

	void New(CVertexBuffer* vb);
	void Del(CVertexBuffer* vb);
	// Hooks around a video restart; GL objects survive as long as the context does, so they visit and keep.
	void Release();
	void Restore();
	// Deletes every node, never the buffers.
	void Free();
};

// Every initialised buffer. Main thread only.
extern VBContainer VertexBufferContainer;
// Calls of CVertexBuffer::Init so far; never decreased. Main thread only.
extern int32_t api3d_number_vertexbuffers;
