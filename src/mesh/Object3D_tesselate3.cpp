// One-to-three subdivision of CObject3D: faces split around a new vertex at their centroid, so no edge is cut
// and unsplit neighbours stay connected. No globals; any thread, on meshes of its own.
#include "mesh/Object3D.h"
#include "mesh/SubdivideLocal.h"

using namespace subdiv;

static constexpr float THIRD = 0.33333334f;

static CVector Mean3(const CVector& a, const CVector& b, const CVector& c) {
	CVector r;
	r.Init((a.x + b.x + c.x) * THIRD, (a.y + b.y + c.y) * THIRD, (a.z + b.z + c.z) * THIRD);
	return r;
}
static CVector2 Mean3(const CVector2& a, const CVector2& b, const CVector2& c) {
	CVector2 r;
	r.Init((a.x + b.x + c.x) * THIRD, (a.y + b.y + c.y) * THIRD);
	return r;
}

void subdiv::CentreVertex(CVertex& m, const CObject3D* o, const CFace& f) {
	const CVertex& a = o->Vertices[f.i0];
	const CVertex& b = o->Vertices[f.i1];
	const CVertex& c = o->Vertices[f.i2];
	m.Stok = Mean3(a.Stok, b.Stok, c.Stok);
	// The mean is not renormalised: three mutually perpendicular unit normals give a length of
	// about 0.577.
	m.Norm = Mean3(a.Norm, b.Norm, c.Norm);
	m.Map = Mean3(a.Map, b.Map, c.Map);
	m.Map2 = Mean3(a.Map2, b.Map2, c.Map2);
	m.Diffuse.Init((a.Diffuse.r + b.Diffuse.r + c.Diffuse.r) * THIRD, (a.Diffuse.g + b.Diffuse.g + c.Diffuse.g) * THIRD,
		(a.Diffuse.b + b.Diffuse.b + c.Diffuse.b) * THIRD, (a.Diffuse.a + b.Diffuse.a + c.Diffuse.a) * THIRD);
	// The centre is bound fully to the first corner's first index; the other corners' skin is not
	// used.
	m.Weight[0] = 1.0f;
	m.Weight[1] = m.Weight[2] = m.Weight[3] = 0.0f;
	m.Index[0] = a.Index[0];
	m.Index[1] = m.Index[2] = m.Index[3] = 0;
}

// Child s keeps the parent edge from corner s to the next and ends at m, so winding is preserved.
// Map is read while out is written, so f must lie outside out.
void subdiv::ThreeWay(CFace* out, const CFace& f, int m) {
	const CVector2 tm = Mean3(f.Map[0], f.Map[1], f.Map[2]);
	const int idx[3] = {f.i0, f.i1, f.i2};
	for (int s = 0; s < 3; s++) {
		SetSubFace(out[s], idx[s], idx[(s + 1) % 3], m, f.Map[s], f.Map[(s + 1) % 3], tm);
	}
}

CObject3D* CObject3D::Tesselate3() {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	// Every face owns its centre, so no midpoint table is needed: face j gets vertex nVertices + j
	// and faces 3j to 3j + 2. A mesh of 8 vertices and 12 faces becomes 20 and 36.
	out->Init(nVertices + nFaces, 3 * nFaces);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	for (int j = 0; j < nFaces; j++) {
		const CFace& f = Faces[j];
		CentreVertex(out->Vertices[nVertices + j], this, f);
		CFace* o = &out->Faces[3 * j];
		for (int s = 0; s < 3; s++) {
			TakeParentBasics(o[s], f);
			o[s].nL = f.nL;
			o[s].nL2 = f.nL2;
		}
		ThreeWay(o, f, nVertices + j);
	}
	FinishFaces(out, true, true);
	CarrySettingsTo(out);
	return out;
}

CObject3D* CObject3D::TesselateSelected3(int tag) {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	int S = 0;
	for (int j = 0; j < nFaces; j++)
		if (Faces[j].tag == tag) S++;
	// A split face adds one vertex and two faces: 10 faces with 2 tagged give 14.
	out->Init(nVertices + S, nFaces + 2 * S);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	// k counts centres used and nf output faces; k moves on only after both the vertex and its
	// three faces have used it.
	int k = 0, nf = 0;
	for (int j = 0; j < nFaces; j++) {
		const CFace& f = Faces[j];
		CFace* o = &out->Faces[nf];
		if (f.tag == tag) {
			CentreVertex(out->Vertices[nVertices + k], this, f);
			for (int s = 0; s < 3; s++) TakeParentBasics(o[s], f);
			ThreeWay(o, f, nVertices + k);
			k++;
			nf += 3;
		} else {
			TakeParentBasics(o[0], f);
			o[0].Init(f.i0, f.i1, f.i2);
			for (int c = 0; c < 3; c++) o[0].Map[c] = f.Map[c];
			nf++;
		}
	}
	// Both marks are cleared, so the selection does not carry into the result.
	FinishFaces(out, true, true);
	CarrySettingsTo(out);
	return out;
}
