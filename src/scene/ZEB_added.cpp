// Added objects: registering one in the scene (its nearest lights and home world object), its box, its
// emitting texture, and freeing its mesh and buffers without releasing a buffer that another row still holds.
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"
#include "scene/SceneLocal.h"
#include "scene/ZEB.h"

void ZEB::AddAddedToScene(int n) {
	if (n < 0 || n >= MAX_WORLD_OBJECTS || !AddedObjects[n]) return;
	CObject3D* o = AddedObjects[n];
	int lights[ADDED_LIGHTS], keys[ADDED_LIGHTS];
	for (int i = 0; i < ADDED_LIGHTS; i++) lights[i] = keys[i] = -1;
	int k = nAddedLights[n];
	if (k > ADDED_LIGHTS) k = ADDED_LIGHTS;
	for (int i = 0; i < k; i++) {
		lights[i] = AddedLights[n][i];
		keys[i] = AddedLightKeys[n][i] == -1 ? 100 : AddedLightKeys[n][i];
	}
	for (int i = 0; i < k; i++)
		for (int j = i + 1; j < k; j++)
			if (keys[j] < keys[i]) {
				std::swap(keys[i], keys[j]);
				std::swap(lights[i], lights[j]);
			}
	for (int i = 0; i < 6; i++) o->NearestLights[i] = i < k ? lights[i] : -1;
	const int home = WO_w_added(o->Coo);
	o->HomeWorldObject = home;
	if (home >= 0 && WorldObjects[home])
		for (int i = 0; i < 3; i++) o->LightIndices[i] = WorldObjects[home]->LightIndices[i];
}

void ZEB::CalcBox(CObject3D* mesh) {
	if (!mesh) return;
	float* b = mesh->LinkBox;
	b[0] = b[2] = b[4] = 10000000.0f;
	b[1] = b[3] = b[5] = -10000000.0f;
	for (int v = 0; v < mesh->nVertices; v++) {
		const CVector& p = mesh->Vertices[v].Stok;
		const float xyz[3] = {p.x, p.y, p.z};
		for (int a = 0; a < 3; a++) {
			if (xyz[a] < b[2 * a]) b[2 * a] = xyz[a];
			if (xyz[a] > b[2 * a + 1]) b[2 * a + 1] = xyz[a];
		}
	}
}

int ZEB::DetectFacesEmitances(CObject3D* mesh) {
	if (!mesh) return -1;
	for (int f = 0; f < mesh->nFaces; f++) {
		const int t = static_cast<uint16_t>(mesh->Faces[f].nT);
		// Numbers past the slot table name no slot.
		if (t < MAX_TEXTURES && Textures[t].used && Textures[t].kind == 2) return t;
	}
	return -1;
}

int ZEB::DetectFacesTextureAnimated(CObject3D* mesh) {
	if (!mesh) return -1;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& face = mesh->Faces[f];
		const int t = static_cast<uint16_t>(face.nT);
		if (t < MAX_TEXTURES && Textures[t].used && Textures[t].kind == 1 && (face.tag2 & 0xFF) == 0) return t;
	}
	return -1;
}

namespace {
// Nulls entry n of the table when another row holds the same buffer: below the count for a row in use, any row
// below the count for one above it (so a buffer still held is never released).
void ForgetShared(CVertexBuffer** table, int n, int count) {
	if (!table[n]) return;
	for (int j = 0; j < count && j < MAX_WORLD_OBJECTS; j++)
		if (j != n && table[j] == table[n]) {
			table[n] = nullptr;
			return;
		}
}
} // namespace

void ZEB::KillAddedVB(int n) {
	if (n < 0 || n >= MAX_WORLD_OBJECTS) return;
	ForgetShared(AddedVB, n, nAddedObjects);
	ForgetShared(AddedEdgeVB, n, nAddedObjects);
	ReleaseSceneVB(AddedVB[n]);
	ReleaseSceneVB(AddedEdgeVB[n]);
}

void ZEB::KillAdded(int n) {
	if (n < 0 || n >= MAX_WORLD_OBJECTS) return;
	FreeSceneMesh(AddedObjects[n]);
	KillAddedVB(n);
}

void ZEB::CleanAdded(int n) {
	if (n >= 0 && n < nAddedObjects && n < MAX_WORLD_OBJECTS) ForgetShared(AddedVB, n, nAddedObjects);
}

void ZEB::CleanAddedEdgesDG(int n) {
	if (n >= 0 && n < nAddedObjects && n < MAX_WORLD_OBJECTS) ForgetShared(AddedEdgeVB, n, nAddedObjects);
}

void ZEB::SRCleanWOAdded(int n) {
	if (n < 0 || n >= MAX_WORLD_OBJECTS || !AddedObjects[n]) return;
	if (AddedObjects[n]->SharedMesh >= 0) return;
	ReleaseSceneVB(AddedEdgeVB[n]);
	ReleaseSceneVB(AddedVB[n]);
}
