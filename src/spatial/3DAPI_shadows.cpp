// C3DAPI projected shadows of a caster onto meshes: each light-facing receiving face (of a mesh, or of a
// collision mesh reached by the shadow frustum) or coplanar face group cuts the caster's light-averted faces
// by its light cone, and the pieces inside are laid onto its plane with the receiver's own mapping, in the
// ambient colour, into the projection buffer (*LargeBuffer3); the light-mapped form adds light-map
// coordinates and builds a batch over calls, keeping each group's volume per light.
// Globals: SMALLF, SMALLF2, SMALLF3. Main thread only: they lock and draw a vertex buffer.
//
// Index  [SECTION] Shared steps   [SECTION] Mesh receivers   [SECTION] Collision meshes   [SECTION] Light maps
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/Plane.h"
#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/Lightmap.h"
#include "render/RenderLocal.h"
#include "spatial/BSPOrtho.h"
#include "spatial/BSPVolumic.h"
#include "spatial/CollisionMesh.h"
#include "spatial/3DAPI_projectLocal.h"

namespace {

constexpr float THIRD = 0.33333334f;

// [SECTION] Shared steps

// The radius a shadow frustum reads, computed once (-1 until then).
float CachedRadius(CObject3D* m) {
	if (m->Radius < 0.0f) m->Radius = m->CalculateRadius();
	return m->Radius;
}

// A receiving face: calculated corners, mapping, normal, plane offset D = n.V0 and centre.
struct Face {
	CVector V[3];
	float uv[6];
	float uv2[6];
	CVector n;
	float D = 0.0f;
	CVector F;
	Face(const CObject3D* m, const CFace& f) {
		const CVertex* v[3] = {&m->Vertices[f.i0], &m->Vertices[f.i1], &m->Vertices[f.i2]};
		for (int k = 0; k < 3; k++) {
			V[k] = v[k]->Calc;
			uv[2 * k] = v[k]->Map.x;
			uv[2 * k + 1] = v[k]->Map.y;
			uv2[2 * k] = v[k]->Map2.x;
			uv2[2 * k + 1] = v[k]->Map2.y;
		}
		n = f.NormCalc;
		D = n.dot(V[0]);
		F = (V[0] + V[1] + V[2]) * THIRD;
	}
	bool FacesLight(const CVector& L) const { return (F - L).dot(n) < 0.0f; }
	float Along(const CVector& L, const CVector& P) const { return (D - n.dot(L)) / (n.dot(P) - n.dot(L)); }
	CMatrix Projection(const CVector& L) const {
		CPlane P;
		P.Init(n.x, n.y, n.z, -D);
		P.Normalise();
		CVector4 l;
		l.Init(L);
		CMatrix S;
		S.ShadowProjection(l, P);
		return S;
	}
};

// The caster's working vertices (copies of its vertices, at most the work arrays' size) and its light-averted
// faces, filtered by `take`, as sub-triangles. Returns the sub-triangle count.
template <class Take> int FillCaster(const CProjectionWork& w, const CObject3D* m, int nv, Take take) {
	for (int i = 0; i < nv; i++) {
		CCutVertex& c = w.vertices[i];
		c = CCutVertex{};
		c.rest = m->Vertices[i].Stok;
		c.calc = m->Vertices[i].Calc;
	}
	int f = 0;
	for (int i = 0; i < m->nFaces && f < PROJECTION_WORK; i++) {
		const CFace& s = m->Faces[i];
		if (s.tag != 1 || s.i0 >= nv || s.i1 >= nv || s.i2 >= nv || !take(s)) continue;
		w.SetFace(f++, s.i0, s.i1, s.i2, i);
	}
	return f;
}

int WorkVertices(const CObject3D* m) {
	return m->nVertices < PROJECTION_WORK ? m->nVertices : PROJECTION_WORK;
}

// How one unit's kept pieces become buffer vertices: along the light's rays onto the face's plane (widened, and
// lifted off the plane, or only lifted, or neither), or by the shadow matrix.
enum Flattening { ALONG_RAY_SPREAD_LIFTED, ALONG_RAY_LIFTED, ALONG_RAY, BY_MATRIX, BY_MATRIX_NEAR_DROPPED };

// Writes the unit's kept working vertices, flattened onto the face, and its kept sub-triangles.
void Lay(ProjectionBatch& o, const CProjectionWork& w, const CBSPVolumic& vol, const Face& face, const CVector& L,
         Flattening how, const float ambient[3]) {
	std::vector<CVector> Q(size_t(vol.vertexCount));
	const CMatrix S = how >= BY_MATRIX ? face.Projection(L) : CMatrix();
	CVector G;
	int kept = 0;
	for (int k = 0; k < vol.vertexCount; k++) {
		CCutVertex& c = w.vertices[k];
		if (!c.used) continue;
		if (how >= BY_MATRIX) {
			Q[k] = ShadowPoint(S, c.calc);
			c.dist = (Q[k] - L).Norme() - (c.calc - L).Norme();
		} else {
			Q[k] = L + (c.calc - L) * face.Along(L, c.calc);
		}
		G += Q[k];
		kept++;
	}
	if (how == ALONG_RAY_SPREAD_LIFTED && kept > 0) {
		// widened by SMALLF2 / 2 on each side in the face's plane, so that neighbouring pieces overlap
		G = G * (1.0f / float(kept));
		CVector b0, b1;
		b0.Base(face.n, 0);
		b1.Base(face.n, 1);
		const float e = SMALLF2 * 0.5f;
		auto away = [e](float x) { return x >= 0.0f ? x + e : x - e; };
		for (int k = 0; k < vol.vertexCount; k++) {
			if (!w.vertices[k].used) continue;
			const CVector q = Q[k] - G;
			Q[k] = G + b0 * away(q.dot(b0)) + b1 * away(q.dot(b1));
		}
	}
	const CVector lift = how <= ALONG_RAY_LIFTED ? face.n * (SMALLF2 * 0.2f) : CVector{};
	for (int k = 0; k < vol.vertexCount; k++) {
		w.remap[k] = -1;
		if (!w.vertices[k].used || o.nv >= o.vcap) continue;
		float u, v;
		FaceMappingAt(face.V, face.uv, face.n, Q[k], &u, &v);
		o.vb->SetVertex(o.nv, Q[k] + lift);
		o.vb->SetTexCoo(o.nv, u, v);
		if (o.vb->Colors) o.vb->SetColor(o.nv, ambient[0], ambient[1], ambient[2], 1.0f);
		w.remap[k] = o.nv++;
	}
	for (int i = 0; i < vol.faceCount; i++) {
		const CShortFaceMap& s = w.faces[i];
		if (s.tag != -1) continue;
		if (how == BY_MATRIX_NEAR_DROPPED) {
			bool behind = false;
			for (int k = 0; k < 3; k++) behind = behind || !(w.vertices[s.indices[k]].dist > -SMALLF3);
			if (behind) continue;
		}
		o.Triangle(w.remap[s.indices[0]], w.remap[s.indices[1]], w.remap[s.indices[2]]);
	}
}

// The in-front flags of the group methods: every shadow-mesh vertex's second tag, then the second tag of its
// light-averted faces. False when no vertex lies in front of the face's plane.
bool InFront(CObject3D* m, const Face& face, const CVector& L) {
	bool any = false;
	for (int i = 0; i < m->nVertices; i++) {
		CVertex& v = m->Vertices[i];
		v.tag2 = face.Along(L, v.Calc) > 1.0f - SMALLF ? 1 : 0;
		any = any || v.tag2;
	}
	if (!any) return false;
	for (int i = 0; i < m->nFaces; i++) {
		CFace& f = m->Faces[i];
		if (f.tag == 1) f.tag2 = (m->Vertices[f.i0].tag2 || m->Vertices[f.i1].tag2 || m->Vertices[f.i2].tag2) ? 1 : 0;
	}
	return true;
}

// The shadow frustum: a near point and four far points around the caster at Cc of radius r.
void Frustum(const CVector& Cc, const CVector& L, float r, float k0, float kc, float kf, CVector out[5]) {
	CVector dir = L - Cc;
	dir.Normalise();
	CVector e1, e2;
	e1.Base(dir, 0);
	e2.Base(dir, 1);
	out[0] = Cc + dir * (k0 * r);
	const float s[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
	for (int k = 0; k < 4; k++) {
		CVector ray = Cc + (e1 * s[k][0] + e2 * s[k][1]) * (kc * r) - L;
		ray.Normalise();
		out[k + 1] = Cc + ray * kf;
	}
}

// Places the caster's shadow mesh in world space; returns it (the caster's second sub-mesh when it has one).
CObject3D* PlaceShadowMesh(CObject3D* caster, CMatrix* M, CMatrix* R) {
	CObject3D* m = caster->ObjShadow ? caster->ObjShadow : caster;
	ProjectionPlacement(caster, true, M, R);
	m->Calculate(M, R);
	return m;
}

// Frustum constants and differences of the three collision-mesh forms.
struct MeshForm {
	float k0, kc, kf;
	bool actualise, byFaces, recalcReceiver, usedOnce;
	float coneSign;
	Flattening flatten;
	int offset;
};

} // namespace

// [SECTION] Mesh receivers

namespace {
void ObjectMapping(C3DAPI* r, int n, CObject3D* caster, CObject3D* receiver, bool byTexture) {
	if (!r->DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !MeshIsReadable(caster) || !MeshIsReadable(receiver)) return;
	CVertexBuffer* vb = r->LargeBuffer3;
	ProjectionBatch o;
	if (!vb || !vb->Vertices || !vb->IndexMemory) return;
	ClearProjectionGroups(vb);
	vb->DrawSwitch = 0;
	CMatrix M, R;
	ProjectionPlacement(receiver, false, &M, &R);
	for (int i = 0; i < receiver->nVertices; i++) {
		CVertex& v = receiver->Vertices[i];
		v.Calc = TransformPoint(v.Stok, M);
		v.NormCalc = TransformDirection(v.Norm, R);
	}
	for (int i = 0; i < receiver->nFaces; i++)
		receiver->Faces[i].NormCalc = TransformDirection(receiver->Faces[i].Norm, R);
	ProjectionPlacement(caster, true, &M, &R);
	r->LoadWorldMatrixId();
	for (int i = 0; i < caster->nVertices; i++) caster->Vertices[i].Calc = TransformPoint(caster->Vertices[i].Stok, M);
	const CVector L = r->Lights[n].position;
	LightFacingTags(caster, M, R, L);
	CProjectionWork w;
	if (!w.ok) return;
	r->SetParams(6, 0);
	r->SetParams(10, 0);
	o.Begin(vb, true, false);
	const int nv = WorkVertices(caster);
	// the receiver's faces in face order, or by texture in the order each texture first occurs
	std::vector<std::vector<int>> sets;
	std::vector<int> textures;
	for (int i = 0; i < receiver->nFaces; i++) {
		size_t at = 0;
		if (byTexture)
			while (at < textures.size() && textures[at] != receiver->Faces[i].nT) at++;
		if (at == sets.size()) {
			textures.push_back(receiver->Faces[i].nT);
			sets.emplace_back();
		}
		sets[at].push_back(i);
	}
	CBSPVolumic vol;
	for (size_t s = 0; s < sets.size(); s++) {
		const int nt0 = o.nt;
		for (int fi : sets[s]) {
			const Face face(receiver, receiver->Faces[fi]);
			if (!face.FacesLight(L)) continue;
			bool ahead = false;
			for (int k = 0; k < caster->nVertices && !ahead; k++)
				ahead = face.Along(L, caster->Vertices[k].Calc) > 1.0f;
			if (!ahead) continue;
			vol.BuildVolumeFace(receiver, fi, -1.0f, -1.0f, L);
			const int nf = FillCaster(w, caster, nv, [](const CFace&) { return true; });
			if (nf > 0) {
				w.Attach(&vol, nv, nf);
				int count;
				if (ProjectionCone(&vol, CONE_PLANES, -1.0f, &count) > 0)
					// drawn texture by texture, the pieces lie on the face's own plane
					Lay(o, w, vol, face, L, byTexture ? ALONG_RAY : ALONG_RAY_LIFTED, r->Ambient);
			}
			vol.Free();
		}
		if (byTexture && o.nt > nt0) AddProjectionGroup(vb, 3 * nt0, 3 * o.nt, -1, -1, textures[s], 0, 0, 0, 0);
	}
	o.End();
	if (byTexture) vb->DrawSwitch = 1;
	if (o.nt > 0 && r->States.getState("E")) {
		r->SetVertexBuffer(vb);
		r->DrawVertexBuffer();
	}
}
} // namespace

void C3DAPI::LightShadowsObjectMapping(int n, CObject3D* caster, CObject3D* receiver) {
	ObjectMapping(this, n, caster, receiver, false);
}

void C3DAPI::LightShadowsObjectMapping_nT(int n, CObject3D* caster, CObject3D* receiver) {
	ObjectMapping(this, n, caster, receiver, true);
}

// [SECTION] Collision meshes

namespace {
void MeshMapping(C3DAPI* r, int n, CObject3D* caster, CCollisionMesh* cm, const MeshForm& form) {
	if (!r->DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !caster || !cm || !MeshIsReadable(cm->mesh) ||
	    !MeshIsReadable(caster->ObjShadow ? caster->ObjShadow : caster))
		return;
	CVertexBuffer* vb = r->LargeBuffer3;
	if (!vb || !vb->Vertices || !vb->IndexMemory) return;
	CProjectionWork w;
	if (!w.ok) return;
	ClearProjectionGroups(vb);
	vb->DrawSwitch = 0;
	if (form.actualise) cm->Actualise(0);
	CObject3D* receiver = cm->mesh;
	CObject3D* shadow = caster->ObjShadow ? caster->ObjShadow : caster;
	const float radius = CachedRadius(shadow);
	CachedRadius(receiver);
	if (form.recalcReceiver) {
		CMatrix M, R;
		ProjectionPlacement(receiver, false, &M, &R);
		receiver->Calculate(&M, &R);
	}
	CMatrix M, R;
	r->LoadWorldMatrixId();
	PlaceShadowMesh(caster, &M, &R);
	const CVector L = r->Lights[n].position;
	LightFacingTagsCalc(shadow, L);
	if (form.usedOnce)
		for (int i = 0; i < shadow->nFaces; i++) shadow->Faces[i].mark = 0;
	r->SetParams(6, 0);
	r->SetParams(10, 0);
	CVector points[5];
	Frustum(M.getTranslation(), L, radius, form.k0, form.kc, form.kf, points);
	ProjectionBatch o;
	o.Begin(vb, true, false);
	const int nv = WorkVertices(shadow);
	CBSPVolumic vol;
	if (form.byFaces) {
		CList<int>* faces = cm->bsp.FrustumGetFaceList(points, cm->matrix);
		for (CElement<int>* e = faces ? faces->First : nullptr; e; e = e->next) {
			const int fi = e->value;
			if (fi < 0 || fi >= receiver->nFaces) continue;
			const Face face(receiver, receiver->Faces[fi]);
			if (!face.FacesLight(L)) continue;
			bool ahead = false;
			for (int k = 0; k < shadow->nVertices && !ahead; k++)
				ahead = face.Along(L, shadow->Vertices[k].Calc) > 1.0f;
			if (!ahead) continue;
			vol.BuildVolumeFace(receiver, fi, -1.0f, -1.0f, L);
			const int nf = FillCaster(w, shadow, nv, [](const CFace&) { return true; });
			if (nf > 0) {
				w.Attach(&vol, nv, nf);
				int count;
				if (ProjectionCone(&vol, CONE_PLANES, -1.0f, &count) > 0)
					Lay(o, w, vol, face, L, ALONG_RAY_SPREAD_LIFTED, r->Ambient);
			}
			vol.Free();
		}
	} else {
		CList<CFaceGROUP*>* list = cm->bsp.FrustumGetGroupList(points, cm->matrix);
		auto key = [](const CFaceGROUP* g) { return int64_t(g->nL) * 65536 + g->nT; };
		for (const std::vector<CFaceGROUP*>& set : Sets(list, key))
			for (CFaceGROUP* g : set) {
				const int fi = GroupFace(g, receiver);
				if (fi < 0) continue;
				const Face face(receiver, receiver->Faces[fi]);
				if (!face.FacesLight(L) || !InFront(shadow, face, L)) continue;
				const int nt0 = o.nt;
				vol.BuildGroupVolume(receiver, g, -1.0f, form.coneSign, L);
				const int nf = FillCaster(
				    w, shadow, nv, [&](const CFace& f) { return f.tag2 == 1 && (!form.usedOnce || f.mark == 0); });
				if (nf > 0) {
					w.Attach(&vol, nv, nf);
					int count;
					const int kept = ProjectionCone(&vol, form.usedOnce ? CONE_TREE_NOMAP : CONE_PLANES, -1.0f, &count);
					if (kept > 0) {
						if (form.usedOnce)
							for (int i = 0; i < vol.faceCount; i++)
								if (w.faces[i].tag == -1 && w.faces[i].cut == 0) shadow->Faces[w.faces[i].nT].mark = 1;
						Lay(o, w, vol, face, L, form.flatten, r->Ambient);
					}
				}
				vol.Free();
				if (o.nt > nt0) AddProjectionGroup(vb, 3 * nt0, 3 * o.nt, -1, -1, g->nT, 0, g->nL, 0, 0);
			}
	}
	o.End();
	if (!form.byFaces) vb->DrawSwitch = 1;
	if (o.nt > 0 && r->States.getState("E")) DrawProjectionBatch(r, vb, form.offset);
}
} // namespace

void C3DAPI::LightShadowsMeshMapping(int n, CObject3D* caster, CCollisionMesh* receiver) {
	MeshMapping(this, n, caster, receiver,
	            {1.0f, 1.0f, 10.0f, true, true, true, false, 1.0f, ALONG_RAY_SPREAD_LIFTED, 1});
}

void C3DAPI::LightShadowsMeshMapping2(int n, CObject3D* caster, CCollisionMesh* receiver) {
	MeshMapping(this, n, caster, receiver,
	            {1.0f, 0.5f, 7.0f, true, false, false, false, 1.0f, BY_MATRIX_NEAR_DROPPED, 4});
}

void C3DAPI::LightShadowsMeshMapping2b(int n, CObject3D* caster, CCollisionMesh* receiver) {
	MeshMapping(this, n, caster, receiver, {0.5f, 1.0f, 13.0f, false, false, false, true, -1.0f, BY_MATRIX, 4});
}

// [SECTION] Light maps

namespace {
// Other-record offsets by the active slots left once the light's own are removed (slot k counts 2^k).
constexpr int OTHER_RECORD[8] = {0, 0, 2, 3, 4, 5, 6, 7};

// Light number of slot k: the two bytes of the second tag. The face record has no byte for a third slot, so
// slot 2 holds no light.
int SlotLight(const CFace& f, int k) {
	if (k == 0) return f.tag2 & 0xFF;
	if (k == 1) return (f.tag2 >> 8) & 0xFF;
	return -1;
}

// Record i of the list, the last one past its end, the first for a negative number; null for an empty list.
CLightmap* Record(CList<CLightmap>* list, int i) {
	if (!list || !list->First) return nullptr;
	CElement<CLightmap>* e = list->First;
	for (int k = 0; k < i && e->next; k++) e = e->next;
	return &e->value;
}
} // namespace

void C3DAPI::LightShadowsMeshMappingBL(int n, CObject3D* caster, CCollisionMesh* cm, unsigned int flags) {
	if (!DrawingSwitch || n < 0 || n >= MAX_LIGHTS || !caster || !cm || !MeshIsReadable(cm->mesh) ||
	    !MeshIsReadable(caster->ObjShadow ? caster->ObjShadow : caster))
		return;
	CVertexBuffer* vb = LargeBuffer3;
	if (!vb || !vb->Vertices || !vb->IndexMemory) return;
	ProjectionBatch o;
	o.vb = vb;
	o.vcap = vb->nVertices;
	o.tcap = vb->nIndices / 3;
	if (flags & 0x10) {
		ClearProjectionGroups(vb);
		vb->DrawSwitch = 0;
	} else {
		o.nv = vb->nVerticesDrawn < 0 ? 0 : (vb->nVerticesDrawn > o.vcap ? o.vcap : vb->nVerticesDrawn);
		o.nt = vb->nIndicesDrawn < 0 ? 0 : (vb->nIndicesDrawn / 3 > o.tcap ? o.tcap : vb->nIndicesDrawn / 3);
	}
	cm->Actualise(0);
	CObject3D* receiver = cm->mesh;
	CObject3D* shadow = caster->ObjShadow ? caster->ObjShadow : caster;
	const float radius = CachedRadius(shadow);
	CachedRadius(receiver);
	CMatrix M, R;
	PlaceShadowMesh(caster, &M, &R);
	LoadWorldMatrixId();
	const CVector L = Lights[n].position;
	LightFacingTagsCalc(shadow, L);
	for (int i = 0; i < shadow->nFaces; i++) shadow->Faces[i].mark = 0;
	CProjectionWork w;
	if (!w.ok) return;
	CVector points[5];
	Frustum(M.getTranslation(), L, radius, 1.0f, 0.25f, 5.0f, points);
	CList<CFaceGROUP*>* list = cm->bsp.FrustumGetGroupList(points, cm->matrix);
	vb->LockVertices();
	vb->LockIndices();
	const int nv = WorkVertices(shadow);
	const float T = float(SIZE_LIGHTMAPS) / float(TILE_LIGHTMAPS);
	auto key = [](const CFaceGROUP* g) {
		return int64_t(int32_t(uint32_t(g->nT) + (uint32_t(uint16_t(g->nL)) << 12) + (uint32_t(g->tag & 15) << 28)));
	};
	int nvGroup = o.nv; // first vertex of the next index group
	for (const std::vector<CFaceGROUP*>& set : Sets(list, key)) {
		const int nt0 = o.nt;
		int otherPage = 0, ownPage = 0, layer = 0;
		for (CFaceGROUP* g : set) {
			const int fi = GroupFace(g, receiver);
			if (fi < 0) continue;
			const CFace& f = receiver->Faces[fi];
			const int A = f.tag & 7;
			int rest = A;
			bool holds = false;
			for (int k = 0; k < 3; k++)
				if ((A >> k) & 1 && SlotLight(f, k) == n) {
					rest &= ~(1 << k);
					holds = true;
				}
			const int lm = g->nL;
			CLightmap* own = Record(LightmapList, lm + 1);
			CLightmap* other = Record(LightmapList, rest == 0 ? 0 : lm + OTHER_RECORD[rest]);
			if (!own || !other) continue;
			otherPage = other->page;
			ownPage = own->page;
			layer = f.sel;
			const Face face(receiver, f);
			if (!holds || !face.FacesLight(L)) continue;
			if (shadow->nVertices == 0 || !InFront(shadow, face, L)) continue;
			bool emptyOutline = !g->figures;
			for (CElement<CFigure>* e = g->figures ? g->figures->First : nullptr; e; e = e->next)
				emptyOutline = emptyOutline || e->value.nb == 0;
			if (emptyOutline) continue;
			if (!g->volumes) g->volumes = new CList<CBSPVolumic>();
			CBSPVolumic* vol = nullptr;
			for (CElement<CBSPVolumic>* e = g->volumes->First; e && !vol; e = e->next)
				if (e->value.light == n) vol = &e->value;
			if (!vol) {
				vol = g->volumes->InsertLast();
				vol->light = n;
				vol->BuildGroupVolume(receiver, g, -1.0f, 1.0f, L);
			}
			const int nf = FillCaster(w, shadow, nv, [](const CFace& s) { return s.tag2 == 1 && s.mark == 0; });
			int kept = 0;
			if (nf > 0) {
				w.Attach(vol, nv, nf);
				int count;
				kept = ProjectionCone(vol, CONE_TREE_NOMAP, -1.0f, &count);
			}
			if (kept > 0) {
				for (int i = 0; i < vol->faceCount; i++)
					if (w.faces[i].tag == -1 && w.faces[i].cut == 0) shadow->Faces[w.faces[i].nT].mark = 1;
				const CMatrix S = face.Projection(L);
				const float a = float(f.mark2) * T * 0.25f;
				auto tile = [T, a](const CLightmap* t, float LU, float LV, float* s, float* q) {
					*s = (float(t->x) + 0.25f * float(t->cellX)) * T + LU * a;
					*q = (float(t->y) + 0.25f * float(t->cellY)) * T + LV * a;
				};
				for (int k = 0; k < vol->vertexCount; k++) {
					w.remap[k] = -1;
					CCutVertex& c = w.vertices[k];
					if (!c.used) continue;
					const CVector Q = ShadowPoint(S, c.calc);
					c.dist = (Q - L).Norme() - (c.calc - L).Norme();
					if (c.dist <= -SMALLF3 || o.nv >= o.vcap) continue; // not a number passes
					float u, v, LU, LV;
					FaceMappingAt(face.V, face.uv, face.n, Q, &u, &v);
					FaceMappingAt(face.V, face.uv2, face.n, Q, &LU, &LV);
					vb->SetVertex(o.nv, Q);
					vb->SetTexCoo(o.nv, u, v);
					float s, q;
					tile(other, LU, LV, &s, &q);
					vb->SetTexCoo2(o.nv, s, q);
					if (vb->TexCoo3) {
						tile(own, LU, LV, &s, &q);
						vb->SetTexCoo3(o.nv, s, q);
					}
					w.remap[k] = o.nv++;
				}
				for (int i = 0; i < vol->faceCount; i++) {
					const CShortFaceMap& s = w.faces[i];
					if (s.tag == -1) o.Triangle(w.remap[s.indices[0]], w.remap[s.indices[1]], w.remap[s.indices[2]]);
				}
			}
			// the volume stays cached in the group; the work area it points at ends with this call
			vol->faces = nullptr;
			vol->vertices = nullptr;
			vol->faceCount = vol->vertexCount = 0;
		}
		if (o.nt > nt0) {
			AddProjectionGroup(vb, 3 * nt0, 3 * o.nt, nvGroup, o.nv, int(key(set[0]) & 0xFFF), 0, otherPage, ownPage,
			                   layer);
			nvGroup = o.nv;
			vb->Groups.Current = nullptr;
		}
	}
	o.End();
	vb->DrawSwitch = 1;
}
