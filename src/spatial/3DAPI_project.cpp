// C3DAPI projected light textures: a textured rectangle held across a light's direction, or a projector mesh
// with its own mapping, cut by the light cone of each receiving face or face group, flattened onto the
// receiver's plane along the light rays and written into the projection buffer (*LargeBuffer3), then drawn
// with polygon offset or left there as index groups for the caller (the light-map and plant-shadow set-ups).
// Defined beside the solid BSP, whose volumes and cutters they use.
// Globals: Render's state through the object. Main thread only: they lock and draw a vertex buffer.
//
// Index  [SECTION] Batch   [SECTION] Sources   [SECTION] Faces   [SECTION] Face groups
#include <cmath>
#include <vector>

#include "base/Matrix.h"
#include "base/Plane.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"
#include "spatial/BSPOrtho.h"
#include "spatial/BSPVolumic.h"
#include "spatial/CollisionMesh.h"
#include "spatial/3DAPI_projectLocal.h"

namespace {

constexpr float THIRD = 0.33333334f;

// [SECTION] Batch

// Places the receiver: calculated positions and normals of its vertices and faces.
void PlaceReceiver(CObject3D* mesh) {
	CMatrix M, R;
	ProjectionPlacement(mesh, false, &M, &R);
	for (int i = 0; i < mesh->nVertices; i++) {
		CVertex& v = mesh->Vertices[i];
		v.Calc = TransformPoint(v.Stok, M);
		v.NormCalc = TransformDirection(v.Norm, R);
	}
	for (int i = 0; i < mesh->nFaces; i++) mesh->Faces[i].NormCalc = TransformDirection(mesh->Faces[i].Norm, R);
}

// [SECTION] Sources

// The light texture rectangle: corners C0, C1, C3 and the light direction D.
struct Rectangle {
	CVector C0, C1, C3, D, U, V;
	int N = 1;
	float R = 0.0f; // half diagonal

	// shifted: the side rectangle of the collision-mesh form (bit 2, light not nearly vertical)
	Rectangle(const CVector& L, const CVector& pos, float f1, float f2, int n, bool mayShift) : N(n) {
		D = pos - L;
		D.Normalise();
		U.Base(D, 0);
		U = U * f1;
		V.Base(D, 1);
		V = V * f2;
		R = std::sqrt(f1 * f1 + f2 * f2);
		if (mayShift && std::fabs(D.y) <= 0.9f) {
			C0 = pos - V;
			C1 = pos + U * 2.0f - V;
			C3 = pos + V;
		} else {
			C0 = pos - U - V;
			C1 = pos + U - V;
			C3 = pos - U + V;
		}
	}
	// A grid of (N + 1)^2 points and 2 N^2 sub-triangles must fit the work arrays.
	bool Fits() const {
		return N >= 1 && N <= 140 && (N + 1) * (N + 1) <= PROJECTION_WORK && 2 * N * N <= PROJECTION_WORK;
	}
	int Points() const { return (N + 1) * (N + 1); }
	CVector Point(int i, int j) const {
		return C0 + (C1 - C0) * (float(i) / float(N)) + (C3 - C0) * (float(j) / float(N));
	}
	// Fills the work area; returns the sub-triangle count.
	int Fill(const CProjectionWork& w) const {
		for (int j = 0; j <= N; j++)
			for (int i = 0; i <= N; i++) {
				CCutVertex& c = w.vertices[i + j * (N + 1)];
				c = CCutVertex{};
				c.rest = c.calc = Point(i, j);
				c.uv.Init(float(i) / float(N), float(j) / float(N));
			}
		int f = 0;
		for (int j = 0; j < N; j++)
			for (int i = 0; i < N; i++) {
				const int a = i + j * (N + 1), b = a + 1, c = a + N + 1, d = c + 1;
				w.SetFace(f++, a, d, b, 0);
				w.SetFace(f++, a, c, d, 0);
			}
		return f;
	}
};

// The projector mesh as working vertices (at most the work arrays' size) and its faces as sub-triangles;
// faces naming a vertex beyond the arrays are left out. Returns the sub-triangle count.
int FillProjector(const CProjectionWork& w, const CObject3D* p, bool calcAsRest, int* nVertices) {
	const int nv = p->nVertices < PROJECTION_WORK ? p->nVertices : PROJECTION_WORK;
	for (int i = 0; i < nv; i++) {
		const CVertex& s = p->Vertices[i];
		CCutVertex& c = w.vertices[i];
		c = CCutVertex{};
		c.rest = calcAsRest ? s.Calc : s.Stok;
		c.calc = s.Calc;
		c.uv = s.Map;
	}
	int f = 0;
	for (int i = 0; i < p->nFaces && f < PROJECTION_WORK; i++) {
		const CFace& s = p->Faces[i];
		if (s.i0 >= nv || s.i1 >= nv || s.i2 >= nv) continue;
		w.SetFace(f++, s.i0, s.i1, s.i2, i);
	}
	*nVertices = nv;
	return f;
}

// The unit's face: calculated corners, first mapping and normal, and its shadow projection.
struct Receiving {
	CVector K[3];
	float uv[6];
	CVector n;
	CMatrix S;
	Receiving(const CObject3D* mesh, const CFace& f, const CVector& L) {
		const CVertex* v[3] = {&mesh->Vertices[f.i0], &mesh->Vertices[f.i1], &mesh->Vertices[f.i2]};
		for (int k = 0; k < 3; k++) {
			K[k] = v[k]->Calc;
			uv[2 * k] = v[k]->Map.x;
			uv[2 * k + 1] = v[k]->Map.y;
		}
		n = f.NormCalc;
		CPlane P;
		P.Init(n.x, n.y, n.z, -n.dot(K[0]));
		CVector4 l;
		l.Init(L);
		S.ShadowProjection(l, P);
	}
	CVector Centroid() const { return (K[0] + K[1] + K[2]) * THIRD; }
	// where the line from L through P meets the plane, as a parameter from L (1 at P)
	float Along(const CVector& L, const CVector& P) const { return (n.dot(K[0]) - n.dot(L)) / (n.dot(P) - n.dot(L)); }
};

// Writes the kept working vertices of one unit flattened onto its plane, then its kept sub-triangles.
// mapping: the face's own mapping first and the source's second (bit 1); dist: |Q - L| - |P - L| is kept in
// each vertex's distance field, and a triangle needs every corner's above -R.
void Flatten(ProjectionBatch& b, const CProjectionWork& w, const CBSPVolumic& vol, const Receiving& face,
             const CVector& L, bool mapping, bool dist, float R) {
	for (int k = 0; k < vol.vertexCount; k++) {
		w.remap[k] = -1;
		CCutVertex& c = w.vertices[k];
		if (!c.used) continue;
		const CVector Q = ShadowPoint(face.S, c.calc);
		const int at = b.Vertex(Q);
		w.remap[k] = at;
		if (dist) c.dist = (Q - L).Norme() - (c.calc - L).Norme();
		if (at < 0) continue;
		if (mapping) {
			float u, v;
			FaceMappingAt(face.K, face.uv, face.n, Q, &u, &v);
			b.vb->SetTexCoo(at, u, v);
			b.vb->SetTexCoo2(at, c.uv.x, c.uv.y);
		} else {
			b.vb->SetTexCoo(at, c.uv.x, c.uv.y);
		}
	}
	for (int i = 0; i < vol.faceCount; i++) {
		const CShortFaceMap& s = w.faces[i];
		if (s.tag != -1) continue;
		if (dist) {
			bool near = false;
			for (int k = 0; k < 3; k++)
				if (!(w.vertices[s.indices[k]].dist > -R)) near = true;
			if (near) continue;
		}
		b.Triangle(w.remap[s.indices[0]], w.remap[s.indices[1]], w.remap[s.indices[2]]);
	}
}

// Face groups are gathered into nodes by texture.
int64_t NodeKey(const CFaceGROUP* g) {
	return g->nT;
}

} // namespace

// [SECTION] Faces

void C3DAPI::LightProjectTexture(int n, CVector pos, float f1, float f2, CObject3D* receiver, int N, int flags) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(receiver)) return;
	const CVector L = Lights[n].position;
	PlaceReceiver(receiver);
	const Rectangle rect(L, pos, f1, f2, N, false);
	CProjectionWork w;
	ProjectionBatch b;
	if (!w.ok || !b.Begin(LargeBuffer3, flags & 1, true)) return;
	const bool mapping = flags & 2;
	if (rect.Fits()) {
		CBSPVolumic vol;
		for (int i = 0; i < receiver->nFaces; i++) {
			const CFace& f = receiver->Faces[i];
			if (!(f.NormCalc.dot(rect.D) < 0.0f)) continue;
			vol.BuildVolumeFace(receiver, i, -1.0f, -1.0f, L);
			w.Attach(&vol, rect.Points(), rect.Fill(w));
			int count;
			const int ntFace = b.nt;
			if (ProjectionCone(&vol, CONE_TREE, 1.0f, &count) > 0)
				Flatten(b, w, vol, Receiving(receiver, f, L), L, mapping, false, 0.0f);
			vol.Free();
			if (mapping && b.nt > ntFace)
				AddProjectionGroup(b.vb, 3 * ntFace, 3 * b.nt, -1, -1, f.nT, StageTexture[0], -1, 0, 0);
		}
	}
	LoadWorldMatrixId();
	b.End();
	if (b.nt > 0 && States.getState("E")) {
		DrawProjectionBatch(this, b.vb, 4);
	} else if (b.nt > 0 && !mapping) {
		AddProjectionGroup(b.vb, 3 * b.nt0, 3 * b.nt, -1, -1, StageTexture[0], 0, -1, 0, 1);
	}
}

void C3DAPI::LightProjectObject(int n, CObject3D* projector, CObject3D* receiver) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(receiver) || !MeshIsReadable(projector)) return;
	const CVector L = Lights[n].position;
	PlaceReceiver(receiver);
	CMatrix M, R;
	ProjectionPlacement(projector, false, &M, &R);
	for (int i = 0; i < projector->nVertices; i++)
		projector->Vertices[i].Calc = TransformPoint(projector->Vertices[i].Stok, M);
	CProjectionWork w;
	ProjectionBatch b;
	if (!w.ok || !b.Begin(LargeBuffer3, true, false)) return;
	CBSPVolumic vol;
	for (int i = 0; i < receiver->nFaces; i++) {
		const CFace& f = receiver->Faces[i];
		const Receiving face(receiver, f, L);
		if (!(face.n.dot(face.Centroid() - L) < 0.0f)) continue;
		bool ahead = false;
		for (int k = 0; k < projector->nVertices && !ahead; k++)
			ahead = face.Along(L, projector->Vertices[k].Calc) > 1.0f;
		if (!ahead) continue;
		vol.BuildVolumeFace(receiver, i, -1.0f, -1.0f, L);
		int nv;
		const int nf = FillProjector(w, projector, false, &nv);
		w.Attach(&vol, nv, nf);
		int count;
		if (ProjectionCone(&vol, CONE_PLANES_MAP, -1.0f, &count) > 0) Flatten(b, w, vol, face, L, false, false, 0.0f);
		vol.Free();
	}
	LoadWorldMatrixId();
	b.End();
	if (b.nt > 0 && States.getState("E")) DrawProjectionBatch(this, b.vb, 2);
}

// [SECTION] Face groups

void C3DAPI::LightProjectTextureMesh(int n, CVector pos, float f1, float f2, CCollisionMesh* mesh, int N, int flags) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !mesh || !MeshIsReadable(mesh->mesh)) return;
	const CVector L = Lights[n].position;
	mesh->Actualise(0);
	CObject3D* receiver = mesh->mesh;
	const Rectangle rect(L, pos, f1, f2, N, flags & 4);
	CProjectionWork w;
	ProjectionBatch b;
	if (!w.ok || !b.Begin(LargeBuffer3, flags & 1, true)) return;
	const bool mapping = flags & 2;
	CList<CFaceGROUP*>* list = nullptr;
	if (flags & 4) {
		const CVector B = pos + rect.D * rect.R;
		CVector u = rect.U, v = rect.V;
		u.Normalise();
		v.Normalise();
		const float R = rect.R;
		CVector points[5] = {L};
		if (std::fabs(rect.D.y) > 0.9f) {
			points[1] = B + (v - u) * R;
			points[2] = B + (-u - v) * R;
			points[3] = B + (u - v) * R;
			points[4] = B + (u + v) * R;
		} else {
			points[1] = B + v * R;
			points[2] = B - v * R;
			points[3] = B + (u * 2.0f - v) * R;
			points[4] = B + (u * 2.0f + v) * R;
		}
		list = mesh->bsp.FrustumGetGroupList(points, mesh->matrix);
	} else {
		list = mesh->bsp.GetGroupList();
	}
	if (rect.Fits()) {
		CBSPVolumic vol;
		for (const std::vector<CFaceGROUP*>& node : Sets(list, NodeKey)) {
			const int nt0 = b.nt, nv0 = b.nv;
			for (CFaceGROUP* g : node) {
				const int fi = GroupFace(g, receiver);
				if (fi < 0) continue;
				const Receiving face(receiver, receiver->Faces[fi], L);
				CVector toFace = face.Centroid() - L;
				toFace.Normalise();
				if (!(face.n.dot(rect.D) < 0.0f) || !(face.n.dot(toFace) < 0.0f)) continue;
				bool ahead = true;
				for (int j = 0; j <= rect.N && ahead; j++)
					for (int i = 0; i <= rect.N && ahead; i++) ahead = face.Along(L, rect.Point(i, j)) > 0.9f;
				if (!ahead) continue;
				vol.BuildGroupVolume(receiver, g, -1.0f, -1.0f, L);
				w.Attach(&vol, rect.Points(), rect.Fill(w));
				int count;
				if (ProjectionCone(&vol, CONE_TREE, -1.0f, &count) > 0)
					Flatten(b, w, vol, face, L, mapping, true, rect.R);
				vol.Free();
			}
			if (mapping && b.nt > nt0)
				AddProjectionGroup(b.vb, 3 * nt0, 3 * b.nt, nv0, b.nv, node[0]->nT, StageTexture[0], -1, 0, 0);
		}
	}
	LoadWorldMatrixId();
	b.End();
	if (b.nt > 0 && States.getState("E")) {
		DrawProjectionBatch(this, b.vb, 4);
	} else if (b.nt > 0 && !mapping) {
		AddProjectionGroup(b.vb, 3 * b.nt0, 3 * b.nt, b.nv0, b.nv, StageTexture[0], 0, -1, 0, 1);
	}
}

void C3DAPI::LightProjectMesh(int n, CObject3D* projector, CCollisionMesh* mesh, int flags) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !mesh || !MeshIsReadable(mesh->mesh) ||
	    !MeshIsReadable(projector))
		return;
	const CVector L = Lights[n].position;
	mesh->Actualise(0);
	CObject3D* receiver = mesh->mesh;
	CMatrix M, R;
	ProjectionPlacement(projector, false, &M, &R);
	for (int i = 0; i < projector->nVertices; i++) {
		CVertex& v = projector->Vertices[i];
		v.Calc = TransformPoint(v.Stok, M);
		v.NormCalc = TransformDirection(v.Norm, R);
	}
	CVector D = M.getTranslation() - L;
	D.Normalise();
	CProjectionWork w;
	ProjectionBatch b;
	if (!w.ok || !b.Begin(LargeBuffer3, flags & 1, true)) return;
	const bool mapping = flags & 2;
	CBSPVolumic vol;
	for (const std::vector<CFaceGROUP*>& node : Sets(mesh->bsp.GetGroupList(), NodeKey)) {
		const int nt0 = b.nt, nv0 = b.nv;
		for (CFaceGROUP* g : node) {
			const int fi = GroupFace(g, receiver);
			if (fi < 0) continue;
			const Receiving face(receiver, receiver->Faces[fi], L);
			if (!(face.n.dot(D) < -0.1f)) continue;
			vol.BuildGroupVolume(receiver, g, -1.0f, -1.0f, L);
			int nv;
			const int nf = FillProjector(w, projector, true, &nv);
			w.Attach(&vol, nv, nf);
			int count;
			if (ProjectionCone(&vol, CONE_TREE, -1.0f, &count) > 0) Flatten(b, w, vol, face, L, mapping, false, 0.0f);
			vol.Free();
		}
		if (b.nt > nt0)
			AddProjectionGroup(b.vb, 3 * nt0, 3 * b.nt, nv0, b.nv, mapping ? node[0]->nT : StageTexture[0],
			                   StageTexture[0], -1, 0, 0);
	}
	LoadWorldMatrixId();
	b.End();
	if (b.nt > 0 && States.getState("E")) DrawProjectionBatch(this, b.vb, 4);
}
