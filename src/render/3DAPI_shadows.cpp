// C3DAPI projected shadows onto planes: a mesh projected from a light onto a plane, drawn as translucent black
// through the flat shadow buffer (LargeBuffers[0]) or mapped through a frame on the plane in the ambient colour
// through the projection buffer (*LargeBuffer3). The mesh-on-mesh forms cut with the solid BSP and live beside
// it (spatial/3DAPI_shadows.cpp). Globals: none beyond the renderer's state. Main thread only.
#include "base/Vector.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"

namespace {

// Light-facing tags, then every vertex projected from L onto the plane: tag 0 and the calculated position
// on the plane, or tag 1 (calculated position untouched) where the ray from L does not reach it.
void ProjectOntoPlane(CObject3D* mesh, const CVector& L, float a, float b, float c, float d) {
	CMatrix M, R;
	ProjectionPlacement(mesh, false, &M, &R);
	LightFacingTags(mesh, M, R, L);
	const float hL = a * L.x + b * L.y + c * L.z;
	for (int i = 0; i < mesh->nVertices; i++) {
		CVertex& v = mesh->Vertices[i];
		const CVector p = TransformPoint(v.Stok, M);
		const float h = a * p.x + b * p.y + c * p.z;
		const float t = (hL + d) / (hL - h);
		if (t >= 0.0f) {
			v.tag = 0;
			v.Calc = L + (p - L) * t;
		} else {
			v.tag = 1;
		}
	}
}

// The shadow triangles (reversed) of faces turned from the light over projected vertices that the buffer
// holds; returns the triangle count.
int ShadowIndices(CObject3D* mesh, CVertexBuffer& vb, int vertices) {
	int nt = 0;
	const int cap = vb.nIndices / 3;
	for (int i = 0; i < mesh->nFaces && nt < cap; i++) {
		const CFace& f = mesh->Faces[i];
		if (f.tag != 1 || f.i0 >= vertices || f.i1 >= vertices || f.i2 >= vertices) continue;
		if (mesh->Vertices[f.i0].tag || mesh->Vertices[f.i1].tag || mesh->Vertices[f.i2].tag) continue;
		vb.SetIndices(nt++, f.i0, f.i2, f.i1);
	}
	return nt;
}

} // namespace

void C3DAPI::LightShadowsPlaneFlat(int n, CObject3D* mesh, float a, float b, float c, float d) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(mesh)) return;
	const CVector L = Lights[n].position;
	ProjectOntoPlane(mesh, L, a, b, c, d);
	LoadWorldMatrixId();
	SetParams(5, 0);
	SetParams(6, 1);
	SetParams(10, 0);
	CVertexBuffer& vb = LargeBuffers[0];
	if (vb.Vertices && vb.IndexMemory) {
		const int nv = mesh->nVertices < vb.nVertices ? mesh->nVertices : vb.nVertices;
		vb.LockVertices();
		vb.LockIndices();
		for (int i = 0; i < nv; i++) {
			const CVector& p = mesh->Vertices[i].Calc;
			vb.SetColor(i, 0.0f, 0.0f, 0.0f, 0.6f);
			vb.SetVertex(i, p.x, -p.y, p.z);
		}
		const int nt = ShadowIndices(mesh, vb, nv);
		vb.nVerticesDrawn = nv;
		vb.nIndicesDrawn = 3 * nt;
		vb.UnlockVertices();
		vb.UnlockIndices();
		SetVertexBuffer(&vb);
		DrawVertexBuffer();
	}
	SetParams(6, 0);
}

void C3DAPI::LightShadowsPlaneMapping(int n, CObject3D* mesh, float a, float b, float c, float d, CVector O, CVector A,
                                      CVector B, float su, float sv) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(mesh)) return;
	CVector U = A - O, V = B - O;
	const float lu = U.Norme(), lv = V.Norme();
	U.Normalise();
	V.Normalise();
	const CVector L = Lights[n].position;
	ProjectOntoPlane(mesh, L, a, b, c, d);
	LoadWorldMatrixId();
	SetParams(6, 0);
	SetParams(10, 0);
	CVertexBuffer* vb = LargeBuffer3;
	if (!vb || !vb->Vertices || !vb->IndexMemory) return;
	const int nv = mesh->nVertices < vb->nVertices ? mesh->nVertices : vb->nVertices;
	vb->LockVertices();
	vb->LockIndices();
	for (int i = 0; i < nv; i++) {
		const CVector& P = mesh->Vertices[i].Calc;
		vb->SetVertex(i, P.x, -P.y, P.z);
		vb->SetTexCoo(i, (P - O).dot(U) * su / lu, (P - O).dot(V) * sv / lv);
		vb->SetColor(i, Ambient[0], Ambient[1], Ambient[2], 1.0f);
	}
	const int nt = ShadowIndices(mesh, *vb, nv);
	vb->nVerticesDrawn = nv;
	vb->nIndicesDrawn = 3 * nt;
	vb->UnlockVertices();
	vb->UnlockIndices();
	// Groups an earlier batch left would name indices of other contents: the buffer now holds one range.
	ClearProjectionGroups(vb);
	vb->DrawSwitch = 0;
	if (States.getState("E")) {
		SetVertexBuffer(vb);
		DrawVertexBuffer();
	}
}
