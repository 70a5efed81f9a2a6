// CObject3D selection copies and inversions: copies of the faces of one tag or texture with the vertices they
// use, the inside-out copy, the in-place reversal of windings and the copy pushed onto a sphere.
// The copies leave their marks in the source vertices' tag. No globals. One thread per mesh.
#include <cmath>
#include <vector>

#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

// Marks with tag 1 the vertices of the selected faces and numbers them; returns the number of faces selected.
template <class Pick> static int MarkSelection(CObject3D* o, Pick pick, std::vector<int>& renum, int& nv) {
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].tag = 0;
	int nf = 0;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		if (!pick(f)) continue;
		o->Vertices[f.i0].tag = 1;
		o->Vertices[f.i1].tag = 1;
		o->Vertices[f.i2].tag = 1;
		nf++;
	}
	renum.assign(static_cast<size_t>(o->nVertices), -1);
	nv = 0;
	for (int i = 0; i < o->nVertices; i++)
		if (o->Vertices[i].tag == 1) renum[static_cast<size_t>(i)] = nv++;
	return nf;
}

CObject3D* CObject3D::SelectionCopy(bool equal, int value) {
	CObject3D* c = new CObject3D();
	naming(c->Name, Name);
	std::vector<int> renum;
	int nv = 0;
	auto pick = [&](const CFace& f) { return (f.tag == value) == equal; };
	const int nf = MarkSelection(this, pick, renum, nv);
	c->Init(nv, nf);
	c->nKeys = nKeys;
	for (int k = 0; k < nKeys; k++) c->Keys[k] = new CShortVertex[static_cast<size_t>(nv)]();
	c->KeyNamesCopyFrom(this);
	for (int i = 0; i < nVertices; i++) {
		const int d = renum[static_cast<size_t>(i)];
		if (d < 0) continue;
		const CVertex& s = Vertices[i];
		CVertex& t = c->Vertices[d];
		t.Stok = s.Stok;
		t.Norm = s.Norm;
		t.Map = s.Map;
		t.Map2 = s.Map2;
		t.tag2 = s.tag2;
		t.Diffuse = s.Diffuse;
		for (int j = 0; j < 4; j++) {
			t.Index[j] = s.Index[j];
			t.Weight[j] = s.Weight[j];
		}
		for (int k = 0; k < nKeys; k++) c->Keys[k][d] = Keys[k][i];
	}
	int fc = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& s = Faces[i];
		if (!pick(s)) continue;
		CFace& t = c->Faces[fc++];
		t.Init(renum[static_cast<size_t>(s.i0)], renum[static_cast<size_t>(s.i1)], renum[static_cast<size_t>(s.i2)]);
		t.Norm = s.Norm;
		t.tag = s.tag;
		t.tag2 = s.tag2;
		t.nT = s.nT;
		t.nT2 = s.nT2;
		t.sel = s.sel;
		t.nL = s.nL;
		t.nL2 = s.nL2;
		t.Diffuse = s.Diffuse;
		for (int j = 0; j < 3; j++) t.Map[j] = s.Map[j];
	}
	c->SetFaces();
	c->CopySettingsFrom(this);
	c->Flags = Flags;
	c->SceneIntB = SceneIntB;
	return c;
}

CObject3D* CObject3D::DuplicateSelected2(int value) {
	return SelectionCopy(true, value);
}

CObject3D* CObject3D::DuplicateSelectedNot2(int value) {
	return SelectionCopy(false, value);
}

// value >= 0 keeps the faces of texture value; value < 0 those whose texture is not -value - 1.
CObject3D* CObject3D::DuplicateSelected_nT2(int value) {
	CObject3D* c = new CObject3D();
	std::vector<int> renum;
	int nv = 0;
	auto pick = [&](const CFace& f) { return value >= 0 ? f.nT == value : f.nT != -value - 1; };
	const int nf = MarkSelection(this, pick, renum, nv);
	c->Init(nv, nf);
	for (int i = 0; i < nVertices; i++) {
		const int d = renum[static_cast<size_t>(i)];
		if (d < 0) continue;
		const CVertex& s = Vertices[i];
		CVertex& t = c->Vertices[d];
		t.Stok = s.Stok;
		t.Norm = s.Norm;
		t.Map = s.Map;
		t.Map2 = s.Map2;
		t.Diffuse = s.Diffuse;
	}
	int fc = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& s = Faces[i];
		if (!pick(s)) continue;
		CFace& t = c->Faces[fc++];
		t.Init(renum[static_cast<size_t>(s.i0)], renum[static_cast<size_t>(s.i1)], renum[static_cast<size_t>(s.i2)]);
		t.Norm = s.Norm;
		t.tag = s.tag;
		t.nT = s.nT;
		t.nT2 = s.nT2;
		t.nL = s.nL;
		t.nL2 = s.nL2;
		t.sel = s.sel;
		t.Diffuse = s.Diffuse;
		for (int j = 0; j < 3; j++) t.Map[j] = s.Map[j];
	}
	c->SetFaces();
	return c;
}

CObject3D* CObject3D::Inverse2() {
	CObject3D* c = new CObject3D();
	naming(c->Name, Name);
	c->Init(nVertices, nFaces);
	for (int i = 0; i < nVertices; i++) {
		c->Vertices[i] = Vertices[i];
		c->Vertices[i].Norm = V(-Vertices[i].Norm.x, -Vertices[i].Norm.y, -Vertices[i].Norm.z);
	}
	for (int i = 0; i < nFaces; i++) {
		CFace& t = c->Faces[i];
		t = Faces[i];
		// Corner texture coordinates stay in their slots.
		t.i1 = Faces[i].i2;
		t.i2 = Faces[i].i1;
		t.Norm = V(-t.Norm.x, -t.Norm.y, -t.Norm.z);
	}
	c->nKeys = nKeys;
	for (int k = 0; k < nKeys; k++) {
		c->Keys[k] = new CShortVertex[static_cast<size_t>(nVertices > 0 ? nVertices : 0)]();
		for (int i = 0; i < nVertices; i++) c->Keys[k][i] = Keys[k][i];
	}
	c->KeyNamesCopyFrom(this);
	c->SetFaces();
	c->CopySettingsFrom(this);
	c->Flags = Flags;
	c->SceneIntB = SceneIntB;
	return c;
}

void CObject3D::InverseOrientation(int flag) {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		const int t = f.i1;
		f.i1 = f.i2;
		f.i2 = t;
		f.p0 = &Vertices[f.i0];
		f.p1 = &Vertices[f.i1];
		f.p2 = &Vertices[f.i2];
	}
	if (!flag) return;
	for (int i = 0; i < nFaces; i++) Faces[i].Norm = V(-Faces[i].Norm.x, -Faces[i].Norm.y, -Faces[i].Norm.z);
	for (int i = 0; i < nVertices; i++)
		Vertices[i].Norm = V(-Vertices[i].Norm.x, -Vertices[i].Norm.y, -Vertices[i].Norm.z);
}

CObject3D* CObject3D::Normalize2() {
	const float r = CalculateRadius();
	CObject3D* c = new CObject3D();
	naming(c->Name, Name);
	c->Init(nVertices, nFaces);
	for (int i = 0; i < nVertices; i++) {
		CVertex& t = c->Vertices[i];
		t = Vertices[i];
		// A vertex at the origin has no direction to be pushed along: it stays where it is.
		const float l = Len(t.Stok);
		if (l > 0.0f) t.Stok = Scale(t.Stok, r / l);
	}
	for (int i = 0; i < nFaces; i++) c->Faces[i] = Faces[i];
	c->SetFaces();
	c->CopySettingsFrom(this);
	c->Flags = Flags;
	c->SceneIntB = SceneIntB;
	return c;
}

// The plain twins hand the heap copy's arrays over to a value and release the shell.
static CObject3D TakeOver(CObject3D* p) {
	CObject3D r = *p;
	delete p;
	return r;
}

CObject3D CObject3D::DuplicateSelected(int value) {
	return TakeOver(DuplicateSelected2(value));
}

CObject3D CObject3D::DuplicateSelectedNot(int value) {
	return TakeOver(DuplicateSelectedNot2(value));
}

CObject3D CObject3D::DuplicateSelected_nT(int value) {
	return TakeOver(DuplicateSelected_nT2(value));
}

CObject3D CObject3D::Inverse() {
	return TakeOver(Inverse2());
}

CObject3D CObject3D::Normalize() {
	return TakeOver(Normalize2());
}
