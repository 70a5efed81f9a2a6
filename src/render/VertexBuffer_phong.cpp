// Lighting and blending on the processor into a buffer made from the same mesh: a head-light shading
// whose brightness follows how much the turned normal faces the viewer (its x and y doubling as
// sphere-map coordinates), the same faded toward white, and a linear blend of two meshes' positions.
// Globals: none of its own. Main thread only (the unlocks upload to GL).
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"

void CVertexBuffer::PhongVertexBuffer(CObject3D* mesh) {
	if (!mesh) return;
	for (int i = 0; i < mesh->nVertices; i++) {
		CVertex& v = mesh->Vertices[i];
		v.Map2 = v.Map;
		v.Map = CVector2{v.Norm.x * 0.5f + 0.5f, v.Norm.y * 0.5f + 0.5f};
		const float c = v.Norm.z > 0.0f ? v.Norm.z : 0.0f;
		v.Diffuse.Init(c, c, c, 1.0f);
	}
	if (!CreateFrom2(mesh, 0xc7)) return;
	SourceMesh = mesh;
}

void CVertexBuffer::ApplyLighting(const CMatrix& m, CObject3D* mesh, float k, bool white) {
	if (!mesh) return;
	LockedStream = -1;
	// a buffer made from another mesh is lit only as far as both have vertices
	const int n = nVertices < mesh->nVertices ? nVertices : mesh->nVertices;
	for (int j = 0; j < n; j++) {
		CVertex& v = mesh->Vertices[j];
		v.NormCalc = TransformPoint(v.Norm, m);
		const CVector& t = v.NormCalc;
		const float L = t.z > -0.5f ? 0.5f : -t.z;
		float u = t.x * 0.5f + 0.5f, w = t.y * 0.5f + 0.5f, c = L * k;
		if (white) {
			u = u * (1.0f - k) + 0.5f * k;
			w = w * (1.0f - k) + 0.5f * k;
			c = L * (1.0f - k) + k;
		}
		SetTexCoo(j, u, w);
		SetColor(j, c, c, c, 1.0f);
	}
	UnlockVertices();
}

void CVertexBuffer::ApplyPhong(const CMatrix& m, CObject3D* mesh, float k) {
	ApplyLighting(m, mesh, k, false);
}

void CVertexBuffer::ApplyWhitePhong(const CMatrix& m, CObject3D* mesh, float k) {
	ApplyLighting(m, mesh, k, true);
}

void CVertexBuffer::ApplyMorph(CObject3D* a, CObject3D* b, float t) {
	if (!a || !b) return;
	LockedStream = -1;
	int n = nVertices < a->nVertices ? nVertices : a->nVertices;
	if (b->nVertices < n) n = b->nVertices;
	for (int j = 0; j < n; j++) {
		const CVector& pa = a->Vertices[j].Stok;
		const CVector& pb = b->Vertices[j].Stok;
		SetVertex(j, pa.x + (pb.x - pa.x) * t, pa.y + (pb.y - pa.y) * t, pa.z + (pb.z - pa.z) * t);
	}
	UnlockVertices();
}
