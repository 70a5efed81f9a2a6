// Meshes into ungrouped vertex buffers: the whole mesh, the faces of one tag, or one morph key into a
// stream. Each conversion is one pass over the vertices and one over the faces, straight into the
// buffer's arrays.
// Globals: through Init, VertexBufferContainer and TheClass3DAPI. Main thread only (the unlocks upload
// to GL).
#include <new>
#include <vector>

#include "mesh/Object3D.h"
#include "render/GLDispatch.h"
#include "render/RenderLocal.h"
#include "render/VertexBuffer.h"

// Both builders pass a mesh through the check below, size the arrays with Init, write vertices
// through EmitVertex and triangles through SetIndices, then end with UnlockVertices and
// UploadIndices. Flags is stored before any vertex is written, because it decides what EmitVertex
// writes. FillMorphStream later overwrites positions and normals of a finished buffer. The check
// refuses null meshes, negative counts, missing arrays and corners outside 0 to nVertices - 1, so
// the loops index without further tests; a mesh with zero counts passes.
bool MeshIsReadable(const CObject3D* mesh) {
	if (!mesh || mesh->nVertices < 0 || mesh->nFaces < 0) return false;
	if ((mesh->nVertices && !mesh->Vertices) || (mesh->nFaces && !mesh->Faces)) return false;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& c = mesh->Faces[f];
		for (int i : {c.i0, c.i1, c.i2})
			if (i < 0 || i >= mesh->nVertices) return false;
	}
	return true;
}

// The slot may differ from the vertex's place in the mesh. Bit 0x100 takes positions and normals
// from the calculated fields, and VB_UV1 has no effect without 0x80.
void CVertexBuffer::EmitVertex(int slot, const CVertex& v) {
	const bool calculated = Flags & 0x100;
	SetVertex(slot, calculated ? v.Calc : v.Stok);
	if (Flags & 0x80) {
		SetTexCoo(slot, v.Map);
		if (Flags & VB_UV1) SetTexCoo2(slot, v.Map2);
	}
	if (Flags & VB_NORMALS) SetNormal(slot, calculated ? v.NormCalc : v.Norm);
	if (Flags & VB_COLORS) SetColor(slot, v.Diffuse.r, v.Diffuse.g, v.Diffuse.b, v.Diffuse.a);
	if (Flags & VB_SKINNING) {
		for (int k = 0; k < 4; k++) SetWeights(slot, k, v.Weight[k]);
		for (int k = 0; k < 4; k++) SetMatrixIndex(slot, k, v.Index[k] & 0xff);
	}
}

void CVertexBuffer::UploadIndices() {
	if (!UseGLBuffers) return;
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLIndexBuffer);
	// The count is widened before the multiplication, so a large one cannot overflow int; two
	// triangles upload 6 * 4 = 24 bytes.
	GLD::BufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0, static_cast<GLsizeiptrARB>(nIndices) * 4, IndexMemory);
	GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
}

bool CVertexBuffer::CreateFrom2(CObject3D* mesh, int flags) {
	if (!MeshIsReadable(mesh)) return false;
	DrawSwitch = 0;
	Flags = uint32_t(flags);
	int keys = 0;
	if (Flags & VB_MORPH_DRAW)
		keys = mesh->nKeys;
	else if ((Flags & VB_MORPH) && (Flags & VB_NORMALS))
		keys = 1; // one stream, for the caller to fill
	Init(mesh->nVertices, 3 * mesh->nFaces, keys);
	LockedStream = -1;

	for (int i = 0; i < mesh->nVertices; i++) EmitVertex(i, mesh->Vertices[i]);
	if ((Flags & VB_MORPH_DRAW) && mesh->nKeys > 0) {
		// Init may have made fewer streams than the mesh has keys, so both counts bound the loop.
		for (int k = 0; k < mesh->nKeys && k < nKeys; k++) {
			const CShortVertex* key = mesh->Keys[k];
			if (!key) continue;
			LockStream(k);
			for (int i = 0; i < mesh->nVertices; i++) {
				SetNormal(i, key[i].Norm);
				SetVertex(i, key[i].Stok);
			}
			UnlockStream();
		}
	}
	// Corner coordinates apply only with 0x4 set and 0x80 clear: 0x84 gives false, since
	// EmitVertex has already written the vertex's own.
	const bool corners = (Flags & 0x84) == 0x4;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& face = mesh->Faces[f];
		SetIndices(f, face.i0, face.i1, face.i2);
		if (corners) {
			// a vertex shared by several faces keeps the corners of the last of them
			SetTexCoo(face.i0, face.Map[0]);
			SetTexCoo(face.i1, face.Map[1]);
			SetTexCoo(face.i2, face.Map[2]);
		}
	}
	// The face loop may still write texture coordinates, so the vertices are unlocked after it.
	UnlockVertices();
	UploadIndices();
	return true;
}

// Marks the vertices used by the tag's faces in tag2, overwriting what the mesh held there. With
// no matching face it returns false before touching the buffer.
bool CVertexBuffer::CreateFrom(CObject3D* mesh, int tag, int flags) {
	if (!MeshIsReadable(mesh)) return false;
	for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag2 = 0;
	int F = 0;
	for (int f = 0; f < mesh->nFaces; f++) {
		const CFace& face = mesh->Faces[f];
		if (face.tag != tag) continue;
		mesh->Vertices[face.i0].tag2 = 1;
		mesh->Vertices[face.i1].tag2 = 1;
		mesh->Vertices[face.i2].tag2 = 1;
		F++;
	}
	int V = 0;
	for (int i = 0; i < mesh->nVertices; i++) V += mesh->Vertices[i].tag2 == 1;
	if (F == 0 || V == 0) return false;

	// Maps mesh vertices to packed buffer slots: if 2, 5 and 7 are used they become 0, 1 and 2,
	// and face (5, 7, 2) is written as (1, 2, 0).
	std::vector<int> slot(size_t(mesh->nVertices), -1);
	Flags = uint32_t(flags);
	Init(V, 3 * F, 0);
	LockedStream = -1;
	for (int i = 0, n = 0; i < mesh->nVertices; i++) {
		if (mesh->Vertices[i].tag2 != 1) continue;
		slot[size_t(i)] = n;
		EmitVertex(n++, mesh->Vertices[i]);
	}
	const bool corners = (Flags & 0x84) == 0x4;
	for (int f = 0, t = 0; f < mesh->nFaces; f++) {
		const CFace& face = mesh->Faces[f];
		if (face.tag != tag) continue;
		const int a = slot[size_t(face.i0)], b = slot[size_t(face.i1)], c = slot[size_t(face.i2)];
		SetIndices(t++, a, b, c);
		if (corners) {
			SetTexCoo(a, face.Map[0]);
			SetTexCoo(b, face.Map[1]);
			SetTexCoo(c, face.Map[2]);
		}
	}
	UnlockVertices();
	UploadIndices();
	return true;
}

void CVertexBuffer::FillMorphStream(int stream, CObject3D* mesh, int k) {
	if (!mesh || k < 0 || k >= mesh->nKeys || !mesh->Keys[k]) return;
	// Stream 0 means the base arrays and stream s the morph stream s - 1, so nKeys = 2 allows 0 to
	// 2.
	if (stream < 0 || (stream > 0 && stream > nKeys)) return;
	// Key vertex i goes to slot i, which fits the order of CreateFrom2, not the packed order of
	// CreateFrom.
	const int n = mesh->nVertices < nVertices ? mesh->nVertices : nVertices;
	const CShortVertex* key = mesh->Keys[k];
	if (stream == 0)
		LockVertices();
	else
		LockStream(stream - 1);
	for (int i = 0; i < n; i++) {
		SetVertex(i, key[i].Stok);
		if (Flags & VB_NORMALS) SetNormal(i, key[i].Norm);
	}
	if (stream != 0)
		UnlockStream();
	else
		UnlockVertices();
}
