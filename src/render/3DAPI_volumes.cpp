// C3DAPI shadow volumes: the sides of a mesh's shadow volume drawn into the stencil buffer with wrapping
// counts, from the silhouette seen from a light (DrawShadowVolume, through the shadow-volume buffer) or from
// every light-averted face's three edges (DrawShadowVolumeExotic, one immediate quad per edge).
// Globals: none beyond the renderer's own state. Main thread only, with video started.
#include <cmath>

#include "base/EdgeTable.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"

namespace {
constexpr float THIRD = 0.33333334f;
// edges one fill of the shadow-volume buffer holds: 4 vertices and 6 indices each
int EdgesPerFill(const CVertexBuffer& vb) {
	const int byVertices = vb.nVertices / 4, byIndices = vb.nIndices / 6;
	return byVertices < byIndices ? byVertices : byIndices;
}
} // namespace

void C3DAPI::DrawShadowVolume(int n, CObject3D* mesh) {
	if (!DrawingSwitch || !StencilOn || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(mesh)) return;
	LoadWorldMatrixId();
	CMatrix M, R;
	ProjectionPlacement(mesh, true, &M, &R);
	mesh->Calculate(&M, &R);
	const CVector L = Lights[n].position;
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& f = mesh->Faces[i];
		const CVector Q = (mesh->Vertices[f.i0].Calc + mesh->Vertices[f.i1].Calc + mesh->Vertices[f.i2].Calc) * THIRD;
		f.tag = f.NormCalc.dot(L - Q) >= 0.0f ? 1 : 0;
	}
	EdgeList edges;
	edges.Init(10000);
	for (int i = 0; i < mesh->nFaces; i++) {
		const CFace& f = mesh->Faces[i];
		if (f.tag != 1) continue;
		const int across[3] = {mesh->Face_01(i), mesh->Face_12(i), mesh->Face_20(i)};
		const int a[3] = {f.i0, f.i1, f.i2}, b[3] = {f.i1, f.i2, f.i0};
		for (int k = 0; k < 3; k++)
			if (across[k] >= 0 && mesh->Faces[across[k]].tag == 0) edges.AddEdge(a[k], b[k]);
	}
	if (!States.get("C")) States.add("C", 0);
	CVertexBuffer& vb = LargeBuffers[1];
	const int per = EdgesPerFill(vb);
	// One fill of the buffer from edge `first` on; returns the edges written.
	auto fill = [&](int first) {
		const int count = edges.nList - first < per ? edges.nList - first : per;
		vb.LockVertices();
		vb.LockIndices();
		for (int k = 0; k < count; k++) {
			const CVector A = mesh->Vertices[edges.List[first + k].a].Calc;
			const CVector B = mesh->Vertices[edges.List[first + k].b].Calc;
			const CVector corners[4] = {A, B, B + (B - L) * 5.0f, A + (A - L) * 5.0f};
			for (int c = 0; c < 4; c++) {
				vb.SetVertex(4 * k + c, corners[c]);
				vb.SetColor(4 * k + c, 1.0f, 1.0f, 1.0f, 1.0f);
			}
			vb.SetIndices(2 * k, 4 * k, 4 * k + 1, 4 * k + 2);
			vb.SetIndices(2 * k + 1, 4 * k, 4 * k + 2, 4 * k + 3);
		}
		vb.nVerticesDrawn = 4 * count;
		vb.nIndicesDrawn = 6 * count;
		vb.UnlockVertices();
		vb.UnlockIndices();
		return count;
	};
	if (!vb.Vertices || !vb.IndexMemory || per < 1) {
		edges.Free();
		return;
	}
	if (edges.nList == 0) {
		fill(0);
		edges.Free();
		return;
	}
	const int t = States.getState("C");
	SetParams(9, 19);
	// A silhouette larger than the buffer is drawn in several fills in each pass; the wrapping counts add up
	// to those of one draw.
	const int fills = (edges.nList + per - 1) / per;
	for (int pass = 0; pass < 2; pass++) {
		SetParams(12, pass == 0 ? 22 : 23);
		SetParams(4, pass == 0 ? 4 : 5);
		for (int k = 0; k < fills; k++) {
			if (fills > 1 || pass == 0) fill(k * per);
			SetVertexBuffer(&vb);
			DrawVertexBuffer();
		}
	}
	SetParams(4, t ? 5 : 4);
	edges.Free();
}

void C3DAPI::DrawShadowVolumeExotic(int n, CObject3D* mesh, CMatrix M, CMatrix R, CVector v, float f) {
	// without a stencil buffer the white quads would reach the colour buffer
	if (!DrawingSwitch || !StencilOn || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(mesh)) return;
	const CVector L = Lights[n].position;
	const float d = std::fabs(f);
	mesh->Calculate(&M, &R);
	LoadWorldMatrixId();
	CVector from = L;
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& face = mesh->Faces[i];
		face.tag = 0;
		const CVector P[3] = {mesh->Vertices[face.i0].Calc, mesh->Vertices[face.i1].Calc, mesh->Vertices[face.i2].Calc};
		bool averted = true;
		for (const CVector& p : P) averted = averted && face.NormCalc.dot(p - L) >= 0.0f;
		if (averted && mesh->IntersectFaceApprox(from, v, &face)) face.tag = 1;
	}
	auto unit = [&](const CVector& p) {
		const CVector r = p - L;
		return r * RsqrtNewton(r.Norme2());
	};
	auto sides = [&](int tag) {
		for (int i = 0; i < mesh->nFaces; i++) {
			const CFace& face = mesh->Faces[i];
			if (face.tag != tag) continue;
			const CVector P[3] = {mesh->Vertices[face.i0].Calc, mesh->Vertices[face.i1].Calc,
			                      mesh->Vertices[face.i2].Calc};
			const CVector Q = (P[0] + P[1] + P[2]) * THIRD;
			const float w = face.NormCalc.dot(unit(Q)) > 0.0f ? d : 0.0f;
			for (int k = 0; k < 3; k++) {
				const CVector& A = P[k];
				const CVector& B = P[(k + 1) % 3];
				Quad_Flat(A, B, B + unit(B) * w, A + unit(A) * w, 1.0f, 1.0f, 1.0f);
			}
		}
	};
	auto pass = [&](int count, int winding) {
		SetParams(1, 1);
		SetParams(1, 17);
		SetParams(9, 19);
		SetParams(12, count);
		SetParams(4, winding);
	};
	pass(22, 4);
	sides(1);
	pass(23, 5);
	sides(1);
	// The whole target: code 12 with 89 changes nothing, and the plain quad under the code 9 stencil set-up
	// writes 1 everywhere; it is drawn by the flush of the next pass's first state change.
	SetParams(1, 0);
	SetParams(9, 19);
	SetParams(12, 89);
	Quad(0.0f, 0.0f, float(GetWidth()), float(GetHeight()), 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
	pass(22, 4);
	sides(0);
	pass(23, 5);
	sides(0);
}
