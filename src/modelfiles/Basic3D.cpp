// The model's records, their release, find-or-add by key and the lookups by name and id.
// Globals: none. Threads: main thread only.
#include "modelfiles/Basic3D.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"

// Holds the ownership rules of a loaded model and its searches. Names and extra data are released
// with std::free, while geometry and vertex buffers go through the mesh's two release methods,
// which both the mesh destructor and BASIC3D::Free call. The lookups walk a list with GetFirst and
// GetNext, which keep the position inside the list, so a search made during a walk of the same
// list loses that walk's place.
BASIC3D_Texture::~BASIC3D_Texture() {
	std::free(name);
}

BASIC3D_Limb::~BASIC3D_Limb() {
	for (auto& group : values)
		for (auto& list : group) list.Free();
}

BASIC3D_Mesh::BASIC3D_Mesh() = default;

BASIC3D_Mesh::~BASIC3D_Mesh() {
	FreeGeometry();
	FreeBuffers();
	std::free(extra);
	std::free(name);
}

void BASIC3D_Mesh::FreeGeometry() {
	DeleteMesh(object);
	// Cleared because the destructor runs this again after BASIC3D::Free.
	object = nullptr;
	delete[] skin;
	skin = nullptr;
	skinCount = 0;
}

void BASIC3D_Mesh::FreeBuffers() {
	for (CVertexBuffer** b : {&vb, &vb2}) {
		if (!*b) continue;
		(*b)->Release();
		delete *b;
		*b = nullptr;
	}
}

BASIC3D::~BASIC3D() {
	Free();
	std::free(groupName);
}

// [SECTION] Lookups

BASIC3D_Mesh* BASIC3D::FindMesh(int key) {
	if (meshes.nb <= 0) return nullptr;
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext())
		if (m->key == key) return m;
	return nullptr;
}

BASIC3D_Mesh* BASIC3D::FindOrAddMesh(int key) {
	if (BASIC3D_Mesh* m = FindMesh(key)) return m;
	BASIC3D_Mesh* m = meshes.Add(key);
	// A zeroed byte makes the name an empty string rather than null; it comes from calloc because
	// the destructor releases it with std::free.
	m->name = static_cast<char*>(std::calloc(1, 1));
	return m;
}

BASIC3D_Mesh* BASIC3D::GetMesh(const char* name) {
	if (!name) return nullptr;
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext())
		if (m->name && std::strcmp(m->name, name) == 0) return m;
	return nullptr;
}

// The last match in list order: the walk runs to the end, which leaves the cursor null.
BASIC3D_Material* BASIC3D::GetMaterial(int id) {
	if (materials.nb <= 0) return nullptr;
	BASIC3D_Material* found = nullptr;
	for (BASIC3D_Material* m = materials.GetFirst(); m; m = materials.GetNext())
		if (m->id == id) found = m;
	return found;
}

BASIC3D_Texture* BASIC3D::GetTexture(int id) {
	if (textures.nb <= 0) return nullptr;
	// Same rule as GetMaterial: with ids 4, 7, 4, asking for 4 gives the third record.
	BASIC3D_Texture* found = nullptr;
	for (BASIC3D_Texture* t = textures.GetFirst(); t; t = textures.GetNext())
		if (t->id == id) found = t;
	return found;
}

BASIC3D_Limb* BASIC3D::GetLimb(const char* name) {
	if (!name) return nullptr;
	for (BASIC3D_Limb* l = limbs.GetFirst(); l; l = limbs.GetNext())
		if (std::strcmp(l->name, name) == 0) return l;
	return nullptr;
}

BASIC3D_Limb* BASIC3D::GetLimbById(long long id) {
	for (BASIC3D_Limb* l = limbs.GetFirst(); l; l = limbs.GetNext())
		if (l->id == id) return l;
	return nullptr;
}

BASIC3D_Mesh* BASIC3D::GetMeshFromLimb(const char* name) {
	// The inner search walks the mesh's own limb list, so the position in meshes is kept. A null
	// name matches no mesh.
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext())
		if (m->GetLimb(name)) return m;
	return nullptr;
}

BASIC3D_Limb* BASIC3D_Mesh::GetLimb(const char* n) {
	if (!n) return nullptr;
	// The list holds pointers, so l points to a pointer; null entries are skipped.
	for (BASIC3D_Limb** l = limbs.GetFirst(); l; l = limbs.GetNext())
		if (*l && std::strcmp((*l)->name, n) == 0) return *l;
	return nullptr;
}

BASIC3D_Limb* BASIC3D_Mesh::GetLimbById(long long id) {
	for (BASIC3D_Limb** l = limbs.GetFirst(); l; l = limbs.GetNext())
		if (*l && (*l)->id == id) return *l;
	return nullptr;
}

BASIC3D_Cluster* BASIC3D_Mesh::GetCluster(const char* n) {
	if (!n) return nullptr;
	for (BASIC3D_Cluster* c = clusters.GetFirst(); c; c = clusters.GetNext())
		if (std::strcmp(c->name, n) == 0) return c;
	return nullptr;
}

BASIC3D_Cluster* BASIC3D_Mesh::GetClusterById(long long id) {
	for (BASIC3D_Cluster* c = clusters.GetFirst(); c; c = clusters.GetNext())
		if (c->id == id) return c;
	return nullptr;
}

// [SECTION] Release

void BASIC3D::Free() {
	for (BASIC3D_Mesh* m = meshes.GetFirst(); m; m = meshes.GetNext()) {
		std::free(m->extra);
		// The mesh destructor frees extra too; null turns that second call into a no-op.
		m->extra = nullptr;
		m->extraCount = 0;
		m->FreeGeometry();
		m->FreeBuffers();
		// Meshes refer to limbs by pointer, so these lists are emptied before the model's own
		// limbs go.
		m->limbs.Free();
	}
	limbs.Free();
	meshes.Free();
	materials.Free();
	textures.Free();
	whiteSlots.clear();
}
