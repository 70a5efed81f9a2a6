// What the projected lights and shadows share and that needs no solid BSP: the placement of a mesh, its
// light-facing tags, the shadow point of a plane, the face mapping at a point and the index groups they record.
// Writes only the meshes and buffers handed over. Main thread only, as the projections are.
#include <cmath>

#include "base/Matrix.h"
#include "base/Vector.h"
#include "mesh/Object3D.h"
#include "render/RenderLocal.h"
#include "render/VertexBuffer.h"

namespace {
constexpr int PLACED_BY_BODY = 0x100;
constexpr int PLACED_BY_MATRICES = 0x200;
constexpr float THIRD = 0.33333334f;
} // namespace

void ProjectionPlacement(const CObject3D* mesh, bool stored, CMatrix* M, CMatrix* R) {
	if (mesh->StatusWord & PLACED_BY_BODY) {
		*M = mesh->Physic.ActualMatrix();
		*R = mesh->Physic.ActualOrientationMatrix();
		return;
	}
	if (stored && (mesh->StatusWord & PLACED_BY_MATRICES)) {
		*M = mesh->M;
		*R = mesh->M2;
		return;
	}
	M->Id();
	M->RotationDegre(mesh->Rot);
	*R = *M;
	M->Translation(mesh->Coo);
}

void LightFacingTags(CObject3D* mesh, const CMatrix& M, const CMatrix& R, const CVector& L) {
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& f = mesh->Faces[i];
		const CVector F = (mesh->Vertices[f.i0].Stok + mesh->Vertices[f.i1].Stok + mesh->Vertices[f.i2].Stok) * THIRD;
		const CVector n = TransformDirection(f.Norm, R);
		const float k = (TransformPoint(F, M) - L).dot(n);
		f.tag = k >= 0.0f ? 1 : 0; // not a number compares false
	}
}

void LightFacingTagsCalc(CObject3D* mesh, const CVector& L) {
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& f = mesh->Faces[i];
		const CVector F = (mesh->Vertices[f.i0].Calc + mesh->Vertices[f.i1].Calc + mesh->Vertices[f.i2].Calc) * THIRD;
		f.tag = (F - L).dot(f.NormCalc) >= 0.0f ? 1 : 0;
	}
}

void AddProjectionGroup(CVertexBuffer* vb, int first, int end, int v0, int v1, int texture, int texture2, int lightmap,
                        int lightmap2, int layer) {
	CIndicesSE* g = vb->Groups.InsertLast();
	g->firstIndex = first;
	g->endIndex = end;
	g->minVertex = v0;
	g->maxVertex = v1;
	g->unused0 = g->unused1 = -1;
	g->texture = int16_t(texture);
	g->texture2 = int16_t(texture2);
	g->lightmapPage = int16_t(lightmap);
	g->lightmapPage2 = int16_t(lightmap2);
	g->blend = int16_t(layer);
	g->level = 0;
	g->selector = -1;
}

void ClearProjectionGroups(CVertexBuffer* vb) {
	vb->Groups.Free();
}

CVector ShadowPoint(const CMatrix& S, const CVector& P) {
	const float* m = S.m;
	const float x = P.x * m[0] + P.y * m[4] + P.z * m[8] + m[12];
	const float y = P.x * m[1] + P.y * m[5] + P.z * m[9] + m[13];
	const float z = P.x * m[2] + P.y * m[6] + P.z * m[10] + m[14];
	const float w = P.x * m[3] + P.y * m[7] + P.z * m[11] + m[15];
	return CVector{x / w, y / w, z / w};
}

void FaceMappingAt(const CVector K[3], const float uv[6], const CVector& n, const CVector& Q, float* u, float* v) {
	const CVector E1 = K[1] - K[0], E2 = K[2] - K[0];
	CVector a1, a2;
	a1.cross(E1, n);
	a1.Normalise();
	a2.cross(E2, n);
	a2.Normalise();
	const CVector q = Q - K[0];
	const float s = q.dot(a2) / E1.dot(a2);
	const float r = q.dot(a1) / E2.dot(a1);
	*u = uv[0] + s * (uv[2] - uv[0]) + r * (uv[4] - uv[0]);
	*v = uv[1] + s * (uv[3] - uv[1]) + r * (uv[5] - uv[1]);
}
