// Lighting meshes with a light's shadow trees: the face pieces of a mesh are cut along each tree and sorted
// into lit and shadowed, and the face tags keep one bit per light (BspApply, BspDirectionnalApply, RootApply,
// RootApplyDirectionnal, Apply); and the mesh tests that go with them (TestIfShadows, ObjectInShadow).
// Globals: reads SMALLF, SMALLF2 and OPTIMIZE; defines OPTIMIZE and TRIANGULARISATION_ERROR.
// One thread per CBSPLight (the working lists are the light's); the meshes belong to the calling thread.
#include <cmath>
#include <vector>

#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

uint8_t OPTIMIZE = 1;
uint8_t TRIANGULARISATION_ERROR = 0;

namespace {

CMatrix MeshMatrix(const CObject3D* mesh) {
	CMatrix m;
	m.Id();
	m.RotationDegre(mesh->Rot.x, mesh->Rot.y, mesh->Rot.z);
	m.Translation(mesh->Coo.x, mesh->Coo.y, mesh->Coo.z);
	return m;
}

// The settings the mesh record stores after the name, with the pose.
void TakeSettings(const CObject3D* from, CObject3D* to) {
	to->Coo = from->Coo;
	to->Rot = from->Rot;
	to->nPlanes = from->nPlanes;
	for (int i = 0; i < 6; i++) to->Planes[i] = from->Planes[i];
	for (int i = 0; i < 16; i++) to->EnvSettings[i] = from->EnvSettings[i];
	to->Status = from->Status;
	to->Reflection = from->Reflection;
	to->Link = from->Link;
}

CShortFace PieceOf(const CFace& f, CVertex* const* work) {
	CShortFace s;
	s.i0 = f.i0;
	s.i1 = f.i1;
	s.i2 = f.i2;
	s.nT = f.nT;
	s.nL = f.nL;
	s.tag = static_cast<short>(f.tag);
	s.sel = f.sel;
	s.p0 = work[f.i0];
	s.p1 = work[f.i1];
	s.p2 = work[f.i2];
	return s;
}

// Working vertex i stands for mesh vertex i; their calculated positions are written into the mesh first.
std::vector<CVertex*> FillWorkVertices(CBSPLight* light, CObject3D* mesh, const CMatrix& m) {
	std::vector<CVertex*> work(static_cast<size_t>(mesh->nVertices > 0 ? mesh->nVertices : 0));
	for (int i = 0; i < mesh->nVertices; i++) {
		CVertex& v = mesh->Vertices[i];
		v.Calc = TransformPoint(v.Stok, m);
		CVertex* w = light->workVertices.InsertLast();
		w->Stok = v.Stok;
		w->Calc = v.Calc;
		w->Map = v.Map;
		w->Map2 = v.Map2;
		work[static_cast<size_t>(i)] = w;
	}
	return work;
}

bool CornersValid(const CObject3D* mesh, const CFace& f) {
	return f.i0 >= 0 && f.i1 >= 0 && f.i2 >= 0 && f.i0 < mesh->nVertices && f.i1 < mesh->nVertices &&
	       f.i2 < mesh->nVertices;
}

void AppendFaces(CObject3D* out, int* at, CList<CShortFace>& list, int add) {
	for (CElement<CShortFace>* e = list.First; e; e = e->next) {
		const CShortFace& s = e->value;
		CFace& f = out->Faces[(*at)++];
		f.Init(s.i0, s.i1, s.i2);
		f.nT = s.nT;
		f.nL = s.nL;
		f.tag = static_cast<int>(s.tag) + add; // the 16-bit tag widened with its sign
		f.sel = s.sel;
	}
}

// A new mesh over the working vertices: the shadowed pieces, then the lit ones (their tags raised by add).
CObject3D* BuildResult(CBSPLight* light, CObject3D* mesh, int addLit) {
	CObject3D* out = new CObject3D();
	naming(out->Name, mesh->Name);
	out->Init(light->workVertexCount, light->shadowFaces.nb + light->litFaces.nb);
	int i = 0;
	for (CElement<CVertex>* e = light->workVertices.First; e && i < out->nVertices; e = e->next, i++) {
		out->Vertices[i].Stok = e->value.Stok;
		out->Vertices[i].Map = e->value.Map;
		out->Vertices[i].Map2 = e->value.Map2;
	}
	int at = 0;
	AppendFaces(out, &at, light->shadowFaces, 0);
	AppendFaces(out, &at, light->litFaces, addLit);
	return out;
}

void EmptyWork(CBSPLight* light) {
	light->workVertexCount = 0;
	light->shadowFaces.Free();
	light->litFaces.Free();
	light->facesToCut.Free();
	light->workVertices.Free();
	light->cutFaces.Free();
}

// RootApply and RootApplyDirectionnal: they differ only in the facing value.
template <class Facing>
CObject3D* RootApplyCore(CBSPLight* light, CBSPLightNode* root, CObject3D* mesh, int mask, Facing facing) {
	const CMatrix m = MeshMatrix(mesh);
	light->facesToCut.Free();
	light->shadowFaces.Free();
	light->workVertices.Free();
	light->workVertexCount = 0;
	const std::vector<CVertex*> work = FillWorkVertices(light, mesh, m);
	int count = 0;
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& f = mesh->Faces[i];
		if (!CornersValid(mesh, f)) continue;
		f.NormCalc = TransformDirection(f.Norm, m);
		CShortFace s = PieceOf(f, work.data());
		if (f.Norm.Norme2() < 0.01f) {
			f.tag2 = -1;
			light->facesToCut.Add(s);
			count++;
			continue;
		}
		const CVector centroid = (s.p0->Calc + s.p1->Calc + s.p2->Calc) * 0.33333334f;
		float value = facing(f.NormCalc, centroid);
		if (mesh->Status != 0) value = -value;
		if (value > 0.0f && (s.tag & mask)) {
			light->facesToCut.Add(s);
			count++;
			f.tag2 = 0;
		} else {
			if (s.tag & mask) s.tag = static_cast<short>(s.tag - mask);
			light->shadowFaces.Add(s);
			f.tag2 = 1;
		}
	}
	light->litFaces.Free();
	if (count > 0) {
		light->planes.Free();
		light->PlaneList(root);
		light->CutFacesFast(0, &light->facesToCut, count, -1.0f);
		light->ShadowTraitment(root, &light->cutFaces, 0.0f, mask);
		light->cutFaces.Free();
	}
	light->workVertexCount = light->workVertices.nb;
	CObject3D* out;
	if (light->litFaces.nb > 0 && light->shadowFaces.nb > 0) {
		out = BuildResult(light, mesh, 0);
	} else {
		out = mesh->Duplicate2();
		if (light->litFaces.nb == 0)
			for (int i = 0; i < out->nFaces; i++)
				if (out->Faces[i].tag & mask) out->Faces[i].tag -= mask;
	}
	TakeSettings(mesh, out);
	out->SetFaces();
	EmptyWork(light);
	return out;
}

// Bounding box from the position and the calculated vertices, as a closed box mesh of 12 faces.
CObject3D* BoxMesh(CObject3D* mesh) {
	CVector mn = mesh->Coo, mx = mesh->Coo;
	for (int i = 0; i < mesh->nVertices; i++) {
		const CVector& p = mesh->Vertices[i].Calc;
		if (p.x < mn.x) mn.x = p.x;
		if (p.y < mn.y) mn.y = p.y;
		if (p.z < mn.z) mn.z = p.z;
		if (p.x > mx.x) mx.x = p.x;
		if (p.y > mx.y) mx.y = p.y;
		if (p.z > mx.z) mx.z = p.z;
	}
	mesh->Min = mn;
	mesh->Max = mx;
	CObject3D* box = new CObject3D();
	box->Init(8, 12);
	box->Vertices[0].Stok.Init(mn.x, mx.y, mx.z);
	box->Vertices[1].Stok.Init(mx.x, mx.y, mx.z);
	box->Vertices[2].Stok.Init(mx.x, mn.y, mx.z);
	box->Vertices[3].Stok.Init(mn.x, mn.y, mx.z);
	box->Vertices[4].Stok.Init(mn.x, mx.y, mn.z);
	box->Vertices[5].Stok.Init(mx.x, mx.y, mn.z);
	box->Vertices[6].Stok.Init(mx.x, mn.y, mn.z);
	box->Vertices[7].Stok.Init(mn.x, mn.y, mn.z);
	box->Carre(0, 0, 1, 2, 3);
	box->Carre(2, 3, 2, 6, 7);
	box->Carre(4, 0, 3, 7, 4);
	box->Carre(6, 1, 0, 4, 5);
	box->Carre(8, 2, 1, 5, 6);
	box->Carre(10, 4, 7, 6, 5);
	box->SetFaces();
	return box;
}

// Tags 0 to twice the mask minus one cover every combination of the bits up to the mask.
int TagCount(int mask) {
	switch (mask) {
		case 1:
			return 2;
		case 2:
			return 4;
		case 4:
			return 8;
		case 8:
			return 16;
		default:
			return 1;
	}
}

// BspApply and BspDirectionnalApply.
template <class Test, class Root>
CObject3D* BspApplyCore(CBSPLight* light, CObject3D* mesh, int mask, Test test, Root rootApply) {
	mesh->Calculate();
	CObject3D* box = BoxMesh(mesh);
	CObject3D* current = mesh->Duplicate2();
	for (int i = 0; i < current->nFaces; i++) {
		if (mask == 1)
			current->Faces[i].tag = 1;
		else
			current->Faces[i].tag += mask;
	}
	for (CElement<CBSPLightNode*>* e = light->trees.First; e; e = e->next) {
		CBSPLightNode* root = e->value;
		if (!root) continue;
		// no part of the box in this tree's shadow: nothing of the mesh can be shadowed by it
		if (!test(box, root)) continue;
		CObject3D* lit = rootApply(root, current);
		CObject3D* welded = lit->ConvertLinear(SMALLF * SMALLF);
		CObject3D* next = nullptr;
		if (OPTIMIZE) {
			next = welded->OptimizeMeshBooleanTag(TagCount(mask));
			if (!next) {
				// the mesh as it was before this tree is kept rather than half-lit pieces
				next = current->Duplicate2();
				TRIANGULARISATION_ERROR = 1;
			}
		} else {
			next = current->Duplicate2();
		}
		DeleteMesh(welded);
		DeleteMesh(lit);
		DeleteMesh(current);
		current = next;
	}
	DeleteMesh(box);
	return current;
}

} // namespace

CObject3D* CBSPLight::RootApply(CBSPLightNode* root, CObject3D* mesh, int mask, CVector& position) {
	const CVector pos = position;
	return RootApplyCore(this, root, mesh, mask, [pos](const CVector& n, const CVector& c) { return n.dot(pos - c); });
}

CObject3D* CBSPLight::RootApplyDirectionnal(CBSPLightNode* root, CObject3D* mesh, int mask, CVector& direction) {
	const CVector dir = direction;
	// faces whose normal runs against the light's direction face the light
	return RootApplyCore(this, root, mesh, mask, [dir](const CVector& n, const CVector&) { return -n.dot(dir); });
}

CObject3D* CBSPLight::BspApply(CObject3D* mesh, int mask, CVector& position) {
	return BspApplyCore(
	    this, mesh, mask, [&](CObject3D* box, CBSPLightNode* root) { return TestIfShadows(box, root, position); },
	    [&](CBSPLightNode* root, CObject3D* m) { return RootApply(root, m, mask, position); });
}

CObject3D* CBSPLight::BspDirectionnalApply(CObject3D* mesh, int mask, CVector& direction) {
	return BspApplyCore(
	    this, mesh, mask, [&](CObject3D* box, CBSPLightNode* root) { return TestIfShadowsExt(box, root, direction); },
	    [&](CBSPLightNode* root, CObject3D* m) { return RootApplyDirectionnal(root, m, mask, direction); });
}

CObject3D* CBSPLight::Apply(CObject3D* mesh, int mask, CVector& position) {
	const CMatrix m = MeshMatrix(mesh);
	// Left empty by every operation; emptied all the same, as working vertex i must stand for mesh vertex i.
	EmptyWork(this);
	const std::vector<CVertex*> work = FillWorkVertices(this, mesh, m);
	CList<CShortFace> local;
	for (int i = 0; i < mesh->nFaces; i++) {
		CFace& f = mesh->Faces[i];
		if (!CornersValid(mesh, f)) continue;
		f.NormCalc = TransformDirection(f.Norm, m);
		const CShortFace s = PieceOf(f, work.data());
		const CVector centroid = (s.p0->Calc + s.p1->Calc + s.p2->Calc) * 0.33333334f;
		float value = f.NormCalc.dot(position - centroid);
		if (mesh->Status == 1) value = -value;
		if (value > 0.0f)
			local.Add(s);
		else
			shadowFaces.Add(s);
	}
	for (CElement<CBSPLightNode*>* e = trees.First; e; e = e->next) {
		if (!e->value) continue;
		litFaces.Free();
		if (local.nb > 0) ApplyToFaces(e->value, &local);
		local.Free();
		for (CElement<CShortFace>* l = litFaces.First; l; l = l->next) local.Add(l->value);
	}
	workVertexCount = workVertices.nb;
	CObject3D* out;
	if (litFaces.nb == 0 || shadowFaces.nb == 0) {
		out = mesh->Duplicate2();
		if (shadowFaces.nb == 0)
			for (int i = 0; i < out->nFaces; i++) out->Faces[i].tag += mask;
	} else {
		out = BuildResult(this, mesh, mask);
	}
	TakeSettings(mesh, out);
	out->SetFaces();
	out->CalculateNormals(-1);
	EmptyWork(this);
	local.Free();
	return out;
}

// [SECTION] Mesh tests

bool CBSPLight::TestIfShadows(CObject3D* mesh, CBSPLightNode* root, CVector&) {
	if (!root || mesh->nFaces <= 0) return false;
	std::vector<CVertex*> work(static_cast<size_t>(mesh->nVertices > 0 ? mesh->nVertices : 0));
	for (int i = 0; i < mesh->nVertices; i++) {
		CVertex* w = workVertices.InsertLast();
		w->Calc = mesh->Vertices[i].Stok; // the mesh's own pose is not applied
		work[static_cast<size_t>(i)] = w;
	}
	CList<CShortFace> local;
	for (int i = 0; i < mesh->nFaces; i++) {
		const CFace& f = mesh->Faces[i];
		if (!CornersValid(mesh, f)) continue;
		CShortFace s;
		s.i0 = f.i0;
		s.i1 = f.i1;
		s.i2 = f.i2;
		s.p0 = work[static_cast<size_t>(f.i0)];
		s.p1 = work[static_cast<size_t>(f.i1)];
		s.p2 = work[static_cast<size_t>(f.i2)];
		local.Add(s);
	}
	shadowHit = 0;
	ApplyToFacesGruged(root, &local);
	const bool hit = shadowHit == 1;
	workVertexCount = 0;
	local.Free();
	workVertices.Free();
	return hit;
}

bool CBSPLight::ObjectInShadow(const CBSPLightNode* root, CObject3D* mesh) {
	mesh->Calculate();
	const EdgeListD* edges = mesh->FaceEdges;
	if (!edges) return false;
	for (int i = 0; i < edges->nList; i++) {
		const int a = edges->List[i].a, b = edges->List[i].b;
		if (a < 0 || b < 0 || a >= mesh->nVertices || b >= mesh->nVertices) continue;
		const CVector P0 = mesh->Vertices[a].Calc, P1 = mesh->Vertices[b].Calc;
		const float len = (P1 - P0).Norme();
		// an edge too long to sample (or not a number) is left out rather than looping for ever
		if (!(len >= 0.0f) || len > 1.0e6f) continue;
		const int n = static_cast<int>(8.0f * len);
		const float step = n > 0 ? 1.0f / static_cast<float>(n) : 0.0f;
		float t = 0.0f;
		for (int k = 0; k <= n; k++, t += step) {
			const CVector s = P1 + (P0 - P1) * t;
			if (!root || BSPLightDescend(root, s)->kind != BSPLIGHT_LIT) return true;
		}
	}
	return false;
}
