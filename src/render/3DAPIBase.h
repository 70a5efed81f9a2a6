#pragma once
// C3DAPIBASE: the renderer over OpenGL, with its named-state table, parameter codes, matrices, lights,
// texture containers and light-map atlas; C3DAPI is the same object with the render extensions' methods.
// The global Render is the one renderer. Main thread only: it owns the GL context.
//
// Parts of the object that belong to later stages (video start, vertex buffers, the draw, the quad batch's
// drawing) are added by their own files; what is here is complete for the state table, parameter codes,
// matrices and picking, lights and settings, textures and the light-map atlas.

#include <cstdint>

#include "base/Base.h"
#include "base/List.h"
#include "base/Matrix.h"
#include "base/Plane.h" // CPlane: the shadow-volume near plane
#include "base/Vector.h"
#include "render/Lightmap.h"
#include "render/State.h"
#include "render/TextureAPI.h"
#include "render/VertexBuffer.h"

struct IMAGE_DATAS;
struct CFace;
class CCollisionMesh; // spatial: the projections onto collision meshes are defined there

class CContextEffectParameters;
struct vpRenderState;

constexpr int MAX_LIGHTS = 1024;
constexpr int MAX_SECONDARY = 24;
constexpr int MAX_LIGHTMAP_CHAINS = 15;
// One entry per field of a pass's render-state block; the block has fewer fields than this.
constexpr int APPLIED_STATE_FIELDS = 256;
// Entries of AppliedStates that the draw and the frame cycle touch by name: the block's field numbers of
// blending, depth, polygon offset, culling and the two stencil fields (checked against the block's layout).
constexpr int AS_BLEND = 108, AS_SRCBLEND = 109, AS_DSTBLEND = 110, AS_ZENABLE = 111, AS_ZWRITE = 112, AS_ZBIAS = 113,
              AS_CULL = 120, AS_RENDERTARGET = 121, AS_STENCIL = 122;
// Target codes of parameter code 9: the screen, and secondary surface i at SURFACE_CODE + i.
constexpr int SCREEN_CODE = 13;
constexpr int SURFACE_CODE = 50038;

struct CLightRecord {
	CVector position; // a directional light's normalised direction
	float color[3] = {};
	float attenuation = 0.0f; // fall-off 1 / (distance x attenuation)
	float range = 0.0f;
	uint8_t directional = 0;
	int32_t on = 0;
	float diffuse[4] = {};
	float diffuseSaved[4] = {}; // restored into diffuse by DisableLight
	float specular[4] = {};
	float VarValue = 0.0f; // handed to the bump effects; nothing writes it
	int32_t castShadow = 1;
};

typedef int (*FixedContextCallback)(int, int, int, int, int);

class C3DAPIBASE {
public:
	// [SECTION] Members, in the groups of the renderer object
	CStatement States;
	float FPS = 0.0f;
	int32_t SurfaceActive = -1; // -1 the screen, else secondary surface i
	int32_t PassParam = 1;      // added to a group's texture number to find its bump texture
	bool StencilOn = false;
	bool Lighting = false;
	int32_t NbSecondary = 0;
	CList<CLightmap> DefaultLightmapList;
	CList<CLightmap>* LightmapList = nullptr; // points at DefaultLightmapList unless a scene swaps it
	bool Multitexture = true;
	bool ProgramHint = true;
	int32_t FrameCounters[4] = {};
	unsigned char* LMG[TEXTURE_SLOTS] = {}; // occupancy grid per light-map page slot, owned
	int32_t LMChainPage[MAX_LIGHTMAP_CHAINS] = {};
	int32_t LMChainCursor = 0;
	CMatrix MainMatrix2D;
	int32_t TextureTranslate = 0;
	int32_t TileSecondary[MAX_SECONDARY] = {};
	int32_t WidthSecondary[MAX_SECONDARY] = {};
	int32_t HeightSecondary[MAX_SECONDARY] = {};
	bool SecondaryConfigured = false;
	int32_t SecondaryTemporary = 666;
	FixedContextCallback FixedContextParameters[7] = {}; // slots -1..5 at index slot + 1
	CContextEffectParameters* EffectContext = nullptr;
	bool LOD = false;
	uint8_t lodLocked = 0; // while set, the scene's passes leave LOD alone
	CTextureAPIContainer* TextureContainer = nullptr;
	CTextureAPIContainer* LightmapContainer = nullptr;
	CTextureAPIContainer* DefaultTextureContainer = nullptr;  // owned
	CTextureAPIContainer* DefaultLightmapContainer = nullptr; // owned
	// copies of the current containers read by the draw and the multitexture path
	CTextureAPIContainer* TextureContainerDraw[3] = {};
	CTextureAPIContainer* LightmapContainerDraw[3] = {};
	int32_t VideoState = 0;
	int32_t QuadCount = 0; // quads queued in the 2D batch
	bool InFlush = false;
	CMatrix Matrix2D;
	int32_t AlphaTest = 0;
	float AlphaRef = 0.0f;
	int32_t BoundTexture[2] = {NO_ENTRY, NO_ENTRY};
	int32_t BoundLightmap[2] = {};
	CMatrix ProjMatrixGL;
	float ColorBlend[4] = {};
	uint32_t SecondaryFBO[MAX_SECONDARY] = {};
	uint32_t SecondaryTexture[MAX_SECONDARY] = {};
	uint32_t SecondaryDepth[MAX_SECONDARY] = {};
	int32_t StageEnvMode[2] = {0x2100, 0x2100}; // GL_MODULATE
	uint32_t BlackTexture = 0, WhiteTexture = 0;
	int32_t ScreenWidth = 1024, ScreenHeight = 768; // screen target in pixels
	int32_t RecordedScreen[2] = {-1, -1};            // size of the last SetProjection(w, h) for the screen
	int32_t Viewport2D[4] = {};
	int32_t NbStagesUsed = 0;
	float ScreenRatio = 1.0f, Focal = 768.0f, Near = 0.1f, Far = 3000.0f;
	bool UseSecondary = false;
	int32_t SecondaryDefault = 256;
	CLightRecord Lights[MAX_LIGHTS];
	int32_t NbLights = 0;
	// The scene's dynamic lights: 1 while they are drawn over the frame (set and cleared; no draw reads it yet).
	int32_t dynamicLightPass = 0;
	CVertexBuffer* CurrentVertexBuffer = nullptr;
	int32_t StageTexture[8] = {-555, -555, -555, -555, -555, -555, -555, -555};
	CMatrix ViewMatrix, ViewMatrixGL, WorldMatrixGL, WorldMatrix, ProjMatrix, ProjMatrix2, ViewportMatrix,
	    ReflectionMatrix;
	float Ambient[3] = {};
	int32_t AppliedStates[APPLIED_STATE_FIELDS] = {};
	int32_t DepthTest = 1, DepthWrite = 1; // what parameter code 1 last sent
	float QuadDecal[2] = {};
	bool ClearedThisFrame = false;
	CVertexBuffer* OverClassQuadEffect = nullptr;
	int32_t PolygonOffset = -666;
	int32_t Flag = -1;
	int32_t BlendSignature = -1;
	int32_t LinesMode = 0;
	// Every draw, 2D quad and render-extension operation does nothing while it is 0.
	uint8_t DrawingSwitch = 1;
	// The renderer's own buffers, made by video start.
	CVertexBuffer QuadBatch, QuadBuffer1, QuadBuffer2, QuadBuffer3, LineBuffer, ScreenPassBuffer;
	CVertexBuffer LargeBuffers[4];
	CVertexBuffer* LargeBuffer3 = nullptr; // the one the scene borrows
	CVertexBuffer* LastProgramBuffer = nullptr;

	// [SECTION] Members of the quad batch (3DAPIBase_quads.cpp)
	int32_t QuadsDepth = 0; // 1 while the queued quads are depth quads of the render extensions

	// [SECTION] Members of the draw (3DAPIBase_draw.cpp)
	CVertexBuffer* CurrentEffect = nullptr;
	int32_t SceneDrawing = 0;

	// Renderers whose video start ran, in the order they started: the destructor hands TheClass3DAPI to the
	// first of them still alive.
	C3DAPIBASE* NextStarted = nullptr;
	void NoteStarted();

	C3DAPIBASE();
	// TheClass3DAPI never outlives its renderer: when it is this one, it passes to the first started renderer
	// still alive, or to null (buffers made then have no renderer, and their renderer calls do nothing).
	~C3DAPIBASE();
	C3DAPIBASE(const C3DAPIBASE&) = delete;
	C3DAPIBASE& operator=(const C3DAPIBASE&) = delete;

	// [SECTION] State table and parameter codes
	void Stating();
	void SetParams(int code, int value);
	void SetColorBlend(float r, float g, float b, float a);
	// the 2D target matrix of w x h, mirrored in y on a secondary surface
	void setPO(CMatrix* m, float w, float h);
	void BumpMappingStates() {}
	// Draws and empties the 2D quad batch; nothing while a draw is under way or the batch is empty.
	void Flush();

	// [SECTION] Video start, surfaces and the frame cycle
	// 1, or -1 when a surface cannot be made usable
	int InitVideoWindowed(int width, int height, int mode);
	int InitVideo(int width, int height, int mode);
	int openglstuff();
	void Misc();
	// every built-in effect gets its cube; the records marked for it are compiled (3DAPIBase_effects.cpp)
	void CompileBuiltinEffects();
	// true when surface i is complete; leaves framebuffer 0 bound
	bool setupRenderTexture(int i, int w, int h);
	void cleanRenderTexture(int i);
	// Releases every GL object video start made (MiscFree, the surfaces), the registry's per-buffer objects,
	// the light-map atlas and the current container's textures; the next video start builds all again.
	void FreeVideo();
	// Deletes the current container's textures and releases the registry; video start's own objects stay.
	void DeInitVideo();
	void SetTileSecondary(int size);
	void SetTileSecondary(int code, int size);
	void SetTileSecondary(int code, int w, int h);
	void SetSecondaryAsTemporary(int n) { SecondaryTemporary = n; }
	int GetSurfaceActive() const { return SurfaceActive < 0 ? SCREEN_CODE : SURFACE_CODE + SurfaceActive; }
	bool IsPrimarySurface() const { return SurfaceActive < 0; }
	static int SecondaryTextureFromSurface(int code);
	int GetWidth() const;
	int GetHeight() const;
	void InitViewport();
	void SetViewport(int x1, int y1, int x2, int y2);
	void ClearVideoAndZBuffer() { ClearVideoAndZBuffer(0.0f, 0.0f, 0.0f, 0.0f); }
	void ClearVideoAndZBuffer(float r, float g, float b) { ClearVideoAndZBuffer(r, g, b, 0.0f); }
	void ClearVideoAndZBuffer(float r, float g, float b, float a);
	void ClearZBuffer();
	void ClearZBuffer(int, int, int, int) { ClearZBuffer(); }
	bool BEGIN();
	void END();
	void FlipDoubleBuffer();
	bool CheckDevice(int kind);
	static bool CheckExtension(const char* name, const char* list);
	static int FichierExistant(const char* path);
	// The processors this process may run on (its affinity set), at least 1.
	static int getNumCores();

	// [SECTION] Drawing a vertex buffer (3DAPIBase_draw.cpp)
	void SetEffect(CVertexBuffer* effect) { CurrentEffect = effect; }
	void SetVertexBuffer(CVertexBuffer* vb);
	void DrawVertexBuffer();
	// The built-in effect for vb, its parameters set; null when none applies. *lit marks the per-vertex
	// lighting effects; *stop asks the draw to end without drawing (3DAPIBase_effects.cpp).
	CVertexBuffer* ChooseBuiltinEffect(CVertexBuffer* vb, bool* lit, bool* stop);
	// specular power of the material of texture slot, 20 without texture or material
	float SpecularPower(int slot);

	// [SECTION] 2D quad batch and lines (3DAPIBase_quads.cpp); window pixels, y downwards
	// Quads outside Viewport2D are dropped; a full batch or one of depth quads is drawn first.
	void Quad(float x, float y, float w, float h, float u0, float v0, float u1, float v1, float r, float g, float b,
	          float a);
	void Quad(float x, float y, float w, float h, float u0, float v0, float u1, float v1, float r, float g, float b) {
		Quad(x, y, w, h, u0, v0, u1, v1, r, g, b, 1.0f);
	}
	// the top edge shifted right by t
	void QuadTaper(float x, float y, float t, float w, float h, float u0, float v0, float u1, float v1, float r,
	               float g, float b, float a);
	// half-sizes hw, hh about the centre (x, y), angle in degrees; never culled
	void QuadRot(float x, float y, float hw, float hh, float angle, float u0, float v0, float u1, float v1, float r,
	             float g, float b, float a);
	void SetQuadDecals(float dx, float dy) {
		QuadDecal[0] = dx;
		QuadDecal[1] = dy;
	}
	// One quad with two texture sets, drawn at once (before what the batch holds).
	void Quad2(float x, float y, float w, float h, float u0, float v0, float u1, float v1, float s0, float t0, float s1,
	           float t1, float r, float g, float b, float a);
	void Glow(float x, float y, float w, float h, float p0, int n, float p2, float p3);
	void Line(float x1, float y1, float x2, float y2, float r, float g, float b);
	void Line(float x1, float y1, float x2, float y2, float r, float g, float b, float a);
	void Line(float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2, float r, float g,
	          float b);
	void Line(float x1, float y1, float x2, float y2, float r1, float g1, float b1, float r2, float g2, float b2);
	void Line(const CVector& p1, const CVector& p2, float r, float g, float b);
	void Line(const CVector& p1, const CVector& p2, float r1, float g1, float b1, float r2, float g2, float b2);
	void Line2(const CVector&, const CVector&, float, float, float) {} // kept for callers; draws nothing
	// Releases what video start made: the large and small buffers, the batch, the built-in effects' buffers
	// and the black and white textures.
	void MiscFree();

	// [SECTION] Screen passes (3DAPIBase_screenpasses.cpp); drawn at once, not through the batch
	void Blur(float x, float y, float w, float h, float e, float r, float g, float b, float a) {
		Blur(x, y, w, h, e, e, r, g, b, a);
	}
	void Blur(float x, float y, float w, float h, float du, float dv, float r, float g, float b, float a);
	void DoBump(float x, float y, float w, float h, int tex, int colors, int bump, int vectors, float r, float g,
	            float b, float a);
	void DoSpecular(float x, float y, float w, float h, int bump, int vectors, float r, float g, float b, float a);

	// [SECTION] Render states at draw time (3DAPIBase_renderstates.cpp)
	// the result of the last parameter setter called, 0 when it stopped early
	int MultiTextureShaders(CIndicesSE* group, CVertexBuffer* effect);
	// the two-sided stencil set-up of the shadow-volume pass, by the named states "F" and "U"
	void ShadowVolumeStates();

	// [SECTION] Screenshots and read-back
	void SaveScreenPNG(const char* stem);
	void SaveScreenTGA(const char* stem);
	void SaveThumbnailPNG(const char* path);
	void GetScreenRAW(IMAGE_DATAS* picture);
	// false for a code that names no surface; the pixels are new[]-allocated, owned by the caller
	bool GetDataSecondary(int surface, unsigned char** pixels, int* width, int* height);

	// [SECTION] Matrices, projections and picking
	void LoadViewMatrix(const CMatrix& V);
	void LoadWorldMatrix(const CMatrix& M);
	void LoadWorldMatrixId();
	void LoadReflectionMatrix(const CMatrix& R);
	void LoadProjMatrix(const CMatrix& P);
	void LoadModelViewMatrix(const CMatrix&) {}
	void LoadModelMatrixGL(const CMatrix& M, float* out);
	void LoadMainMatrix2D(const CMatrix& M);
	void LoadMatrix2D(const CMatrix& M);
	void CalcViewProj(CMatrix* out);
	void SetProjection();
	void SetProjection2();
	void SetProjection(int w, int h);
	void SetProjection2(int w, int h);
	void SetProjectionFov(float fov);
	void SetProjectionFov(float fov, float ratio);
	void SetOrthoProjection(float w, float h);
	void SetProjection2D(float x, float y, float w, float h, float zn, float zf, float k);
	static void glProjPerspective(float* m, float fov, float aspect, float n, float f);
	static void myglOrtho(float* m, float w, float h, float n, float f);
	static void OrthoMatrix(CMatrix* m, float x0, float x1, float y0, float y1, float zn, float zf, float k);
	CVector Project(const CVector& p);
	CVector Project2D(const CVector& p);
	CVector PickVecteur(float x, float y);
	CVector PickVecteur(float x, float y, int w, int h);

	// [SECTION] Lights, materials and settings (light numbers must be 0..1023)
	void SetAmbient(float r, float g, float b);
	void SetLightPoint(int n, const CVector& pos, float r, float g, float b, float att, float range);
	void SetLightPoint(int n, const CVector& pos, float r, float g, float b, float sr, float sg, float sb, float att,
	                   float range);
	void SetLightDirectionnal(int n, const CVector& dir, float r, float g, float b);
	void EnableLight(int n);
	void EnableLightSpecular(int n);
	void DisableLight(int n);
	void EnableShadowLight(int n);
	void DisableShadowLight(int n);
	void Light(const CVector& p, const CVector& normal, float* r, float* g, float* b);
	void Light(int n, const CVector& p, const CVector& normal, float* r, float* g, float* b);
	void SetTextureGroup(const char* name);
	const char* GetTextureGroup();
	void SetTextureContainer(CTextureAPIContainer* tc);
	void SetLightmapContainer(CTextureAPIContainer* tc);
	float SetScreenRatio(float r);
	void SetFixedContextParameters(int slot, FixedContextCallback fn);
	void SetEffectContext(CContextEffectParameters* ctx) { EffectContext = ctx; }
	void SetTextureTranslate(int n) { TextureTranslate = n; }
	void SetLOD(bool on) { LOD = on; }
	void SetOverClassQuadEffect(CVertexBuffer* fx) { OverClassQuadEffect = fx; }
	void SetFlag(int flag) { Flag = flag; }

	// [SECTION] Textures (slots 0..4095 of the current container; others are refused)
	// return false / -1 when the slot is bad, the table full or the texture could not be made
	bool CreateTexture(int slot, int width, int height, const char* pixels, int srcWidth, int srcHeight, int flags);
	bool CreateTexture(int slot, int size, const char* pixels, int srcSize, int flags);
	int AddTexture(int width, int height, const char* pixels, int srcWidth, int srcHeight, int flags);
	int AddTexture(int size, const char* pixels, int srcSize, int flags);
	bool CreateBumpMap(int slot, const char* heights, int width, int height, float scale);
	bool CreateBumpMap(int slot, const char* heights, int size, float scale);
	int AddBumpMap(const char* heights, int width, int height, float scale);
	int AddBumpMap(const char* heights, int size, float scale);
	void FreeTexture(int slot);
	bool IsActiveTexture(int slot);
	int GetWidthTexture(int slot);
	int GetHeightTexture(int slot);
	CTextureAPI* DuplicateTexture(int slot, int source);
	int CloneTexture(int source);
	CMaterial* Material(int slot);
	void ModifyTextureFromMem_RGB(int slot, int x, int y, int w, int h, const char* pixels);
	void ModifyTextureFromMem4_RGB(int slot, int x, int y, int w, int h, const char* pixels);
	void SetTexture(int t);
	void SetTexture2(int t);
	void SetTexture3(int t) { StageTexture[2] = t; }
	void SetTexture4(int t) { StageTexture[3] = t; }
	void SetTexture5(int t) { StageTexture[4] = t; }
	void SetTexture6(int t) { StageTexture[5] = t; }
	void SetTexture7(int t) { StageTexture[6] = t; }
	void SetTexture8(int t) { StageTexture[7] = t; }
	// stages outside 0..7 are ignored
	void SetTexture(int stage, int t);
	void ClearStencilBuffer();
	void FreeAllTextures();

	// [SECTION] Light-map atlas
	void BeginLightmaps();
	void BeginLightmapsCache(float r, float g, float b);
	void BeginLightmapsCache3(float r0, float g0, float b0, float r1, float g1, float b1, float r2, float g2, float b2);
	// the new light map's number; -1 when no atlas was begun or no page slot or memory is left
	int CreateNewLightmap();
	int CreateNewLightmap(int cells);
	// nothing on an empty atlas or without pixels
	void PatchLightmap(int n, const char* pixels);
	void PatchLightmapRGB(int n, const char* pixels);
	void SetLightmap(int n);
	void SetLightmap2(int n);
	void ReleaseLightmapBackups();
	void ReleaseLightmaps();
	// false for a bad slot or when the page or grid cannot be made
	bool CreateTextureLightmap(int slot);
	bool CreateTextureLightmapCache(int slot, float r, float g, float b);

	// [SECTION] Grouped vertex buffers
	// A new buffer (the caller releases and deletes it) whose triangles are sorted into one index group per
	// texture, second texture, light-map page, second page and blending mode, and per face tag level unless
	// converted vertex for vertex; null for a mesh without faces. `lightmaps` is indexed by the faces'
	// light-map numbers; without it they name records of LightmapList.
	CVertexBuffer* CreateMultiGroupFrom(CObject3D* mesh, unsigned int flags) {
		return CreateMultiGroupFrom(mesh, flags, nullptr);
	}
	CVertexBuffer* CreateMultiGroupFrom(CObject3D* mesh, unsigned int flags, CLightmap** lightmaps);
	// Faces of the last conversion whose texture, page or blending mode did not fit its group key field;
	// they were grouped with the field clamped into range.
	int32_t GroupKeyErrors = 0;

protected:
	// [SECTION] Quad batch internals (3DAPIBase_quads.cpp)
	// Draws vb at once with effect E, keeping the current buffer and effect; E null draws nothing.
	void DrawImmediate(CVertexBuffer* vb, CVertexBuffer* E);
	// Quad q of the batch's arrays: four corners (x, y, z), one colour, four texture-coordinate pairs.
	void PutBatchQuad(int q, const float pos[12], float r, float g, float b, float a, const float uv[8]);
	void DrawLine(float x1, float y1, float z1, float x2, float y2, float z2, const float c1[4], const float c2[4],
	              bool world);
	void SetPassUV(CVertexBuffer* vb, int set, int texture, bool wholeSurface);

	// [SECTION] Draw internals (3DAPIBase_draw.cpp)
	void PlainDraw(CVertexBuffer* vb, CVertexBuffer* E);
	void GroupedDraw(CVertexBuffer* vb, CVertexBuffer* E, bool builtin, bool lit);
	bool GroupSetUp(CVertexBuffer* vb, CVertexBuffer* E, CIndicesSE* g, bool builtin, bool lit, bool draw, int pass,
	                int passes);
	void RestoreAfterDraw(int signature, int blend, int winding);
	void RestoreBlend(int blend);
	uint32_t StageTextureName(int v);

	void InstallPerspective(const float* P);
	float WideOrSquareAspect(int w, int h);
	void ApplyTextureStates(int& flags, int& width, int& height);
	void BeginAtlas(int firstPage);
	void SelectUnit(int n);
	void StencilDepthPass(int zpass);
	void Rebuild2DMatrices(int w, int h);
	void SetTarget(int value);
	void SetStencilTest(int value);
	void BindLightmap(int unit, int n);
	void PatchLightmapTexels(int n, const unsigned char* pixels, int bpp);
};

// The renderer with the render extensions' drawing operations; it adds no data. Of the buffers video start
// makes, the extensions use QuadBuffer1 (the textured immediate buffer: position, colour, UV0), QuadBuffer2
// (the flat immediate buffer: position, colour), the quad batch, LargeBuffers[0] (the flat shadow buffer),
// LargeBuffers[1] (the shadow-volume buffer) and LargeBuffers[2] (the default projection buffer, which
// LargeBuffer3 points at unless a caller points it at a buffer of its own).
class C3DAPI : public C3DAPIBASE {
public:
	// [SECTION] Immediate triangles and quads (3DAPI_immediate.cpp)
	// Each is on the target when the call returns; the current vertex buffer and effect are left as they were.
	// Names ending in Stok take the rest positions, the others the calculated ones; Triv takes the vertices'
	// texture coordinates, the other Mapping forms the face's corners. v becomes 1 - v while the current
	// texture is a surface (negative), except in TriMC.
	void Tri_GouraudMapping(CFace* f); // mirrored in y
	void Tri_Mapping(CFace* f);
	void Tri_MappingStokF(CFace* f);
	void Tri_MappingStok(CFace* f);
	void Triv_Mapping(CFace* f);
	void Triv_GouraudMapping(CFace* f);
	void Triv_GouraudMappingStok(CFace* f);
	void Tri_Gouraud(CFace* f);
	void Tri_GouraudStok(CFace* f);
	void Tri_Flat(CFace* f);
	void Tri_Flat(CVector p1, CVector p2, CVector p3, float r, float g, float b) {
		Tri_Flat(p1, p2, p3, r, g, b, 1.0f);
	}
	void Tri_Flat(CVector p1, CVector p2, CVector p3, float r, float g, float b, float alpha);
	void Quad_Flat(CVector p1, CVector p2, CVector p3, CVector p4, float r, float g, float b);
	void Quad_MappingStok(CVertex* c1, CVertex* c2, CVertex* c3, CVertex* c4, float r, float g, float b, float alpha);
	// 2D, in pixels of the current target from its corner, at depth 0.5; the decals are not applied
	void Tri_Gouraud2D(float x1, float y1, float x2, float y2, float x3, float y3, CRGBA c1, CRGBA c2, CRGBA c3);
	void TriMC(float x1, float y1, float x2, float y2, float x3, float y3, float tu1, float tv1, float tu2, float tv2,
	           float tu3, float tv3, float r, float g, float b, float alpha);
	void Tri_Flat0(float, float, float, float, float, float) {}
	// One depth quad at z 0.999, drawn at once with what the batch holds; nothing onto a surface, or with a
	// surface texture, while surfaces are off.
	void Quad0(int x, int y, float w, float h, float tu1, float tv1, float tu2, float tv2, float r, float g, float b);
	// One depth quad at 0.5 - 0.5 z left in the batch; dropped outside Viewport2D or without width or height
	// (the alpha form also drops sizes under one pixel). The second argument is not read.
	void QuadZ(float z, float extra, float x, float y, float w, float h, float tu1, float tv1, float tu2, float tv2,
	           float r, float g, float b);
	void QuadZ(float z, float extra, float x, float y, float w, float h, float tu1, float tv1, float tu2, float tv2,
	           float r, float g, float b, float alpha);
	// half extents a, b about (cx, cy) turned by degrees, left in the batch; never culled or flipped
	void QuadRotZ(float z, float extra, float cx, float cy, float a, float b, float degrees, float tu1, float tv1,
	              float tu2, float tv2, float r, float g, float bl, float alpha);
	// Colours of the current vertex buffer (k, k, k, alpha) with k the z of the mesh's rest normal times m,
	// clamped to 0.4 .. 1, which becomes the mesh's calculated normal; over the vertices both have.
	void SetVertexBufferAlpha(float alpha, CObject3D* mesh, CMatrix m);

	// [SECTION] Projected light textures (spatial/3DAPI_project.cpp: they cut with the solid BSP)
	// A texture laid onto faces as light n casts it, written into the projection buffer (*LargeBuffer3) and
	// drawn with polygon offset while render state "E" is on, else left there as index groups. Flags: bit 0
	// starts a new batch (else the call appends), bit 1 writes the face's own mapping as the first set and the
	// projected one as the second, with one index group per face or texture node; bit 2 (TextureMesh only)
	// pre-selects the groups by the light's frustum. Every write is bounded by the buffer's capacities and the
	// 20,000-entry work arrays; a triangle naming a vertex that found no room is dropped. The world matrix is
	// the identity afterwards. The rectangle is centred on pos, half sizes f1, f2, N cells a side.
	void LightProjectTexture(int n, CVector pos, float f1, float f2, CObject3D* receiver, int N) {
		LightProjectTexture(n, pos, f1, f2, receiver, N, 1);
	}
	void LightProjectTexture(int n, CVector pos, float f1, float f2, CObject3D* receiver, int N, int flags);
	void LightProjectTextureMesh(int n, CVector pos, float f1, float f2, CCollisionMesh* mesh, int N, int flags);
	// the projector's own triangles and mapping; always a new, ungrouped batch
	void LightProjectObject(int n, CObject3D* projector, CObject3D* receiver);
	void LightProjectMesh(int n, CObject3D* projector, CCollisionMesh* mesh, int flags);

	// [SECTION] Projected shadows (planes: 3DAPI_shadows.cpp; meshes: spatial/3DAPI_shadows.cpp)
	// The shadow mesh from light n, in world space: onto the plane a x + b y + c z + d = 0 as translucent black
	// through the flat shadow buffer, or in the ambient colour through the projection buffer, mapped by the frame
	// O, A, B (su at A, sv at B) on the plane or by the receiver's own mapping. Positions on planes are mirrored
	// in y. The mesh-on-mesh forms cut the caster's light-averted faces by each receiving face's (or group's)
	// light cone; _nT and the group forms record one index group per texture (and light map). Every write is
	// bounded by the buffer and the work arrays. Blending and lighting are left off, the world matrix identity.
	void LightShadowsPlaneFlat(int n, CObject3D* mesh, float a, float b, float c, float d);
	void LightShadowsPlaneMapping(int n, CObject3D* mesh, float a, float b, float c, float d, CVector O, CVector A,
	                              CVector B, float su, float sv);
	void LightShadowsObjectMapping(int n, CObject3D* caster, CObject3D* receiver);
	void LightShadowsObjectMapping_nT(int n, CObject3D* caster, CObject3D* receiver);
	void LightShadowsMeshMapping(int n, CObject3D* caster, CCollisionMesh* receiver);
	void LightShadowsMeshMapping2(int n, CObject3D* caster, CCollisionMesh* receiver);
	void LightShadowsMeshMapping2b(int n, CObject3D* caster, CCollisionMesh* receiver);
	// Appends to (flag 0x10: starts) a batch in the projection buffer, which must carry a second mapping: the
	// light-map coordinates of the tiles the receiver's light slots select. Draws nothing.
	void LightShadowsMeshMappingBL(int n, CObject3D* caster, CCollisionMesh* receiver, unsigned int flags);

	// [SECTION] Shadow volumes (3DAPI_volumes.cpp): stencil counts, wrapping, no caps; culling must be on
	// The silhouette from light n extruded to six times its distance, in the shadow-volume buffer (several fills
	// when it holds more than 3,333 edges); nothing without stencil. The front faces follow state "C" after.
	void DrawShadowVolume(int n, CObject3D* mesh);
	// Every light-averted face's edges extruded by |f|, three immediate quads a face and pass; the faces the
	// segment from the light to v crosses in passes 1 and 2, the others in 3 and 4. Nothing without stencil.
	void DrawShadowVolumeExotic(int n, CObject3D* mesh, CMatrix M, CMatrix R, CVector v, float f);

private:
	struct ImmediateCorner {
		CVector p;
		float c[4];
		float uv[2];
	};
	enum ImmediateKind { IMMEDIATE_3D, IMMEDIATE_2D, IMMEDIATE_2D_ALPHATEST };
	// Draws the corners through the textured buffer (textured) or the flat one.
	void Immediate(int corners, const ImmediateCorner* c, bool textured, ImmediateKind kind);
	void FaceTriangle(CFace* f, bool textured, bool rest, bool vertexColour, bool opaque, bool faceMapping,
	                  bool mirrorY);
	void BatchDepthQuad(float X0, float Y0, float X1, float Y1, float D, float tu1, float tv1, float tu2, float tv2,
	                    float r, float g, float b, float alpha, bool flip);
	bool QuadZVisible(float x, float y, float w, float h) const;
	void QueueQuadZ(float z, float x, float y, float w, float h, float tu1, float tv1, float tu2, float tv2, float r,
	                float g, float b, float alpha);
};

// [SECTION] Shadow-volume near plane (3DAPIBase_effects.cpp): shared by the built-in stencil effects and the
// scene's volume drawers. Vertices of a volume that would fall before the near clipping plane are projected from
// the light onto a plane just beyond it, so that the volume stays closed for a camera inside the shadow.
constexpr float SHADOW_NEAR_OFFSET = 0.1f; // past the near clipping distance
// The volume program's "VAR": (length, 0, nearPlane + SHADOW_NEAR_OFFSET).
CVector ShadowVolumeVAR(float length, float nearPlane);
// The plane nearPlane + SHADOW_NEAR_OFFSET in front of the camera of view: normal the viewing axis, positive
// side away from the camera.
CPlane ShadowVolumeNearPlane(const CMatrix& view, float nearPlane);
// "PROJNEARPLANE": the projection from light onto plane, the plane first reversed when the light lies on its
// negative side (a light exactly on it keeps it).
CMatrix ShadowVolumeProjection(CPlane plane, const CVector& light);

// Sends the block's depth, polygon offset, blending, culling and stencil fields that differ from what r
// applied last (the stencil pass on every call). A null block does nothing.
void glSetRenderState(vpRenderState* block, C3DAPIBASE* r);
// The GL type of every index element.
extern const unsigned ENGINE_TYPE_INDEX;

// The vertex attribute arrays turned on in the current GL context, kept here so that every draw runs with exactly
// the arrays its program reads and its buffer supplies, and calls GL only for the locations that change: an array
// left on by an earlier draw (another buffer, effect or pass) would otherwise be read in place of an attribute
// this buffer lacks, past its own end when this buffer has more vertices. Bit l stands for location l, below
// KEPT_ATTRIB_ARRAYS: GL reports fewer (GL_MAX_VERTEX_ATTRIBS is 16 to 32), and an attribute at a location past
// them is left to its constant value. Main thread only.
constexpr int KEPT_ATTRIB_ARRAYS = 64;
// The bit of a location in SetAttribArrays' set; 0 for one it does not keep (none, or past KEPT_ATTRIB_ARRAYS).
constexpr uint64_t AttribArrayBit(int location) {
	return location >= 0 && location < KEPT_ATTRIB_ARRAYS ? uint64_t(1) << location : 0;
}
// Turns on exactly the arrays of want, and every other one off.
void SetAttribArrays(uint64_t want);
// The arrays kept as on; 0 while forgotten.
uint64_t AttribArraysOn();
// Forgets what is kept, for a context that is new or going away (a video start, FreeVideo, the window's context
// closing, GL calls made behind the renderer's back): the next SetAttribArrays first turns every array off.
void ForgetAttribArrays();

// One triangle strip from a start face over the face neighbours (SetF012), using the face tags as visited
// marks: the number of vertex indices written to `out`, which needs room for the face count + 2.
int GetListIndexGroupStrip(CObject3D* mesh, int* out, int face);

// The one renderer; main thread only; usable for GL work once the context is current and the
// dispatch table is loaded.
extern C3DAPI Render;
// The first renderer whose video start ran and that is still alive (null when none is); vertex buffers without a
// renderer use it. Main thread only.
extern C3DAPIBASE* TheClass3DAPI;

// Capabilities fixed by video start. Main thread only.
extern bool G_PS, G_Multitexture, G_Dot3, G_VertexProgram;

// Smallest power of two >= n counting up from 1 (1 for n <= 1); n must not exceed 2^30.
int Exposantde2(int n);
// Monotonic clock in seconds.
double getEngineTime();
// Clock reading of the last frame-time mark, seconds. Main thread only.
extern double engine_prevdt;
void TimeInitFPS();
// Milliseconds since the last mark; sets a new mark.
float TimeGetFPS();
