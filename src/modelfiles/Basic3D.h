#pragma once
// BASIC3D: a 3D model read from or written to model files. A keyed set of meshes (each with its geometry,
// transforms, keyframes and optional skin), the materials and textures their faces refer to, and limb and
// cluster records that are only looked up and released.
//
// Ownership: the model owns every record in its lists; a mesh owns its name, object, skin records, buffers,
// keys and extra array; the texts are malloc'd (they come from CDataReader::readString) and freed with free.
// Lists are walked through their cursor, and a walk leaves the cursor where it stopped.
// Threads: main thread only. The chunked reader keeps its stream in the one global BASIC3DREAD, so one
// model file is read at a time.
#include <cstdint>
#include <vector>

#include "base/List.h"
#include "base/Matrix.h"
#include "base/Quaternion.h"
#include "base/Vector.h"
#include "storage/DataReader.h"

class CObject3D;
class CVertexBuffer;
class C3DAPIBASE;

// Capacities a model file can fill: morph keys of one mesh and influences of one skinned vertex.
constexpr int BASIC3D_MAX_KEYS = 1024;
constexpr int BASIC3D_MAX_INFLUENCES = 32;

// Bits of a mesh's flag word.
enum {
	BASIC3D_OLDER_FORM = 1,     // set by the older single-mesh forms
	BASIC3D_PIVOT_ROTATION = 2, // the pivot-rotation form of the hierarchy
	BASIC3D_SKINNED = 4,        // skin records follow the geometry
	BASIC3D_NO_GEOMETRY = 8,    // header only
};

// One keyframe of a mesh's transform; either part may be absent.
struct BASIC3D_Key {
	CQuaternion* rotation = nullptr; // owned
	CVector* position = nullptr;     // owned
	void* reserved0 = nullptr;
	void* reserved1 = nullptr;
	int frame = 0;

	BASIC3D_Key() = default;
	~BASIC3D_Key() {
		delete rotation;
		delete position;
	}
	BASIC3D_Key(const BASIC3D_Key&) = delete;
	BASIC3D_Key& operator=(const BASIC3D_Key&) = delete;
};

// 52 bytes, the same in memory and in the MAT_ chunk.
struct BASIC3D_Material {
	int32_t id = 0;
	int32_t texture = -1;  // position in the model's textures, -1 for none
	int32_t texture2 = -1; // position of the second texture, -1 for none
	int32_t reserved = 0;
	float ambient[3] = {};
	float diffuse[3] = {};
	float specular[3] = {};
};
static_assert(sizeof(BASIC3D_Material) == 52, "BASIC3D_Material is read and written as 52 bytes");

struct BASIC3D_Texture {
	int32_t id = 0;
	char* name = nullptr; // owned; a file name, possibly with a folder part
	int32_t slot = 0;     // renderer slot, set by DoStuffs
	int32_t alpha = 0;    // 1 when the loaded picture has an alpha channel
	int32_t options[2] = {8, 8};
	float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
	CMatrix matrix; // texture-coordinate transform applied by DoStuffs

	BASIC3D_Texture() = default;
	~BASIC3D_Texture();
	BASIC3D_Texture(const BASIC3D_Texture&) = delete;
	BASIC3D_Texture& operator=(const BASIC3D_Texture&) = delete;
};

// Per vertex of a skinned mesh: the vertex in the space of each influencing mesh, with its weight.
struct BASIC3D_SkinVertex {
	int16_t count = 0; // influences, 0 to 32
	CVector offsets[BASIC3D_MAX_INFLUENCES];
	float weights[BASIC3D_MAX_INFLUENCES] = {};
	int16_t bones[BASIC3D_MAX_INFLUENCES] = {};  // keys of the influencing meshes
	int16_t bones2[BASIC3D_MAX_INFLUENCES] = {}; // read from the file, not used
};

// Nothing in the model files fills limbs or clusters: they are looked up, released and destroyed.
struct BASIC3D_Limb {
	int32_t data = 0; // leading data, not used here
	char name[256] = {};
	int64_t id = 0;
	CList<float> values[9][32];

	BASIC3D_Limb() = default;
	~BASIC3D_Limb();
	BASIC3D_Limb(const BASIC3D_Limb&) = delete;
	BASIC3D_Limb& operator=(const BASIC3D_Limb&) = delete;
};

struct BASIC3D_Cluster {
	int32_t data = 0;
	char name[256] = {};
	int64_t id = 0;
};

struct BASIC3D_Mesh {
	char* name = nullptr; // owned; "" for a mesh made by find-or-add without a header
	int32_t flags = 0;
	int32_t parent = -1;         // key of the parent; -1 and 0 both mean none
	CObject3D* object = nullptr; // owned; null until geometry is read
	// Skin records, one per vertex of object, kept beside it rather than in the mesh core, which has no place for
	// them; they are replaced and released with object.
	BASIC3D_SkinVertex* skin = nullptr; // owned (new[])
	int skinCount = 0;
	CVertexBuffer* vb = nullptr;  // owned: made by CalculateVertexBuffers
	CVertexBuffer* vb2 = nullptr; // owned: only released
	CList<BASIC3D_Key> keys;
	void* extra = nullptr; // owned (malloc); nothing here fills it
	int32_t extraCount = 0;
	CMatrix keyMatrix, keyRotationMatrix, frameMatrix, frameRotationMatrix, pivotMatrix, pivotRotationMatrix,
	    localMatrix, localRotationMatrix, worldMatrix, animatedMatrix, animatedRotationMatrix, rootKeyMatrix;
	CVector position;
	CQuaternion rotation;
	CVector scale{1.0f, 1.0f, 1.0f};
	CVector pivot;
	CQuaternion pivotRotation;
	CVector pivotScale{1.0f, 1.0f, 1.0f};
	int32_t info0 = 0, info1 = 0; // the model's first two info values when the MESH chunk was read
	int32_t level = 0;            // hierarchy level ComputeFrame resolved the mesh at; 0 = not resolved
	int32_t keyInfo = 0;
	int32_t keyCount = 0;
	uint8_t secondTexture = 0;
	CList<BASIC3D_Limb*> limbs; // references; the limbs belong to the model
	CList<BASIC3D_Cluster> clusters;
	CVector vector0, vector1{1.0f, 1.0f, 1.0f}, vector2, vector3;
	int32_t key = 0;

	BASIC3D_Mesh();
	~BASIC3D_Mesh();
	BASIC3D_Mesh(const BASIC3D_Mesh&) = delete;
	BASIC3D_Mesh& operator=(const BASIC3D_Mesh&) = delete;

	// Releases the object with its skin records, and the two buffers.
	void FreeGeometry();
	void FreeBuffers();
	// Reads the mesh header from BASIC3DREAD; the rotations are normalised. False (mesh unchanged) when the
	// header is cut short or its name has no end.
	bool Affect();

	// Null when nothing matches.
	BASIC3D_Limb* GetLimb(const char* name);
	BASIC3D_Limb* GetLimbById(long long id);
	BASIC3D_Cluster* GetCluster(const char* name);
	BASIC3D_Cluster* GetClusterById(long long id);

	// Fills the missing frames between keys, rotations then positions.
	void SetKeys();
};

// The model's meshes: a CMap whose Add also gives the new mesh its key.
class BASIC3D_MeshMap : public CMap<int, BASIC3D_Mesh> {
public:
	// Appends a new mesh under key at the tail; a key already held gets a second mesh.
	BASIC3D_Mesh* Add(const int& k) {
		BASIC3D_Mesh* m = CMap<int, BASIC3D_Mesh>::Add(k);
		m->key = k;
		return m;
	}
};

class BASIC3D {
public:
	uint8_t smoothing = 0;        // non-zero: MESH normals by CalculateNormalsSmoothingGroups2
	C3DAPIBASE* render = nullptr; // not owned; needed by the buffers and DoStuffs
	CList<BASIC3D_Material> materials;
	CList<BASIC3D_Texture> textures;
	BASIC3D_MeshMap meshes;
	CList<BASIC3D_Limb> limbs;
	int32_t info[3] = {};
	int32_t whiteTexture = 0;   // slot of the white texture DoStuffs made; 0 when it loaded none
	uint8_t stuffFlags[3] = {}; // DoStuffs switches: load textures, assign faces, set materials
	char* groupName = nullptr;  // owned (malloc)
	// Per material position: the white texture slot DoStuffs made for a material without texture (-1: none).
	// Kept apart from the material's texture, which stays a position in textures.
	std::vector<int> whiteSlots;
	// Chunks of unknown id met by the last LoadBASIC3D (each passed over four bytes at a time).
	int unknownChunks = 0;

	BASIC3D() = default;
	~BASIC3D();
	BASIC3D(const BASIC3D&) = delete;
	BASIC3D& operator=(const BASIC3D&) = delete;

	void ToggleSmoothing() { smoothing ^= 1; }
	void ToggleSmoothing(bool on) { smoothing = on ? 1 : 0; }

	// [SECTION] Lookups (Basic3D.cpp): null when nothing matches
	BASIC3D_Mesh* GetMesh(const char* name);
	BASIC3D_Material* GetMaterial(int id);
	BASIC3D_Texture* GetTexture(int id);
	BASIC3D_Limb* GetLimb(const char* name);
	BASIC3D_Limb* GetLimbById(long long id);
	BASIC3D_Mesh* GetMeshFromLimb(const char* name);
	// The first mesh with the key, or a new empty one under it: never null.
	BASIC3D_Mesh* FindOrAddMesh(int key);
	// The first mesh with the key; null when there is none (nothing is added).
	BASIC3D_Mesh* FindMesh(int key);
	// Back to empty.
	void Free();

	// [SECTION] Chunked model file (Basic3D_chunks.cpp)
	// Flags: 1 fast compression, 2 without ANI2 chunks, 4 without MESH, TEX_ and MAT_ chunks. False when the file
	// cannot be written.
	bool Save(const char* path, int flags);
	bool Save(const char* path) { return Save(path, 0); }
	// Adds the file's records to the model. False, with the model as it was, when the file cannot be opened, is
	// not of this form, or any part of it is cut short or inconsistent.
	bool LoadBASIC3D(const char* path);

	// [SECTION] Older forms (Basic3D_older.cpp)
	// Reads a "3Dv1.0" or "B!" file into the mesh of key 0, and any other file with LoadBASIC3D. False, with the
	// model as it was, when the file cannot be read or is cut short or inconsistent.
	bool Load(const char* path);

	// [SECTION] Exports (Basic3D_export.cpp): the meshes with geometry; false when the file cannot be written
	bool Save3DS(const char* path);
	bool SaveASC(const char* path);
	bool SaveX(const char* path);

	// [SECTION] Keyframes, frames and vertex buffers (Basic3D_animation.cpp)
	// SetKeys on every mesh.
	void SetKeyframer();
	// Every mesh's matrices for the frame and the fraction t towards the next; the skinned meshes' vertices get
	// their skinned Calc and NormCalc. A frame of 0 or below is the rest pose.
	void ComputeFrame(int frame, float t);
	// The rest pose, then a buffer for every mesh with geometry (a buffer made before is released first). False
	// without a renderer, or when a mesh with faces got no buffer.
	bool CalculateVertexBuffers(unsigned format);
	// The skinned positions of the last ComputeFrame into the skinned meshes' buffers.
	void UpdateVertexBuffers();
	void FreeVertexBuffers();

	// [SECTION] Mesh grouping (Basic3D_stuffs.cpp)
	// Switch 0 load textures, 1 assign faces, 2 set materials, to the low byte of value.
	void SetFlag(int index, int value);
	// Under the texture group "BASIC3D_GROUP_<number>".
	bool DoStuffs(int number, const char* folder);
	// Pictures from folder (put in front of each file name as it is). False without a renderer.
	bool DoStuffs(const char* group, const char* folder);
	// Frees the textures of the model's group.
	void UndoStuffs();

private:
	bool ReadChunks(bool apply);
};

// The joined chunk stream while LoadBASIC3D runs; empty otherwise.
extern CDataReader BASIC3DREAD;

// A 3DS chunk header: id, then the length of the whole chunk with its 6 header bytes; little-endian on file.
struct chunk3ds {
	uint16_t id = 0;
	uint32_t length = 0;
};
void writechunk(FILE* f, chunk3ds* c);
// The number right-aligned in four columns ("   7", "  42", " 999", "1234", "12345"), in BASIC3D_temp_str:
// overwritten by the next call. Main thread only.
const char* spaces_number(int n);
extern char BASIC3D_temp_str[64];

// The little-endian 32- and 16-bit values stored at p.
unsigned int __c4(const unsigned char* p);
unsigned short __c2(const unsigned char* p);
// One little-endian value of size bytes (2: 16 bits, 1: one byte, else 32 bits) into dst; count is not used.
// Returns the value, or for size 1 the number of items read (0 at the end of the file).
int fread__mac_pc(void* dst, int size, int count, FILE* file);
