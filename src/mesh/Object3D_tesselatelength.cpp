// Subdivision of CObject3D by edge length: one pass per call, faces with an edge longer than x cut into four
// (or three where a short edge would be cut needlessly). The scene loader runs TesselateLength2 three times on
// every mesh it loads, so the edge table is hashed and each pass stays linear in the face count.
// No globals; any thread, on meshes of its own.
#include <cstring>

#include "mesh/Object3D.h"
#include "mesh/SubdivideLocal.h"

using namespace subdiv;

namespace {

struct Lengths {
	float A, B, C;	// edges i0-i1, i1-i2, i2-i0
};

Lengths FaceLengths(const CObject3D* o, const CFace& f) {
	const CVector& p0 = o->Vertices[f.i0].Stok;
	const CVector& p1 = o->Vertices[f.i1].Stok;
	const CVector& p2 = o->Vertices[f.i2].Stok;
	return {(p1 - p0).Norme(), (p2 - p1).Norme(), (p0 - p2).Norme()};
}

bool IsLong(const Lengths& L, float x) {
	return L.A > x || L.B > x || L.C > x;
}

// Input vertices, then the midpoints of the table: means, split skin and the first end's tag.
void LengthVertices(CObject3D* out, const CObject3D* in, const MidpointTable& tab) {
	const int nV = in->nVertices;
	for (int i = 0; i < nV; i++) out->Vertices[i] = in->Vertices[i];
	for (int k = 0; k < tab.Count(); k++) {
		const CVertex& va = in->Vertices[tab.a[k]];
		const CVertex& vb = in->Vertices[tab.b[k]];
		CVertex& m = out->Vertices[nV + k];
		MeanVertex(m, va, vb);
		SplitSkin(m, va, vb);
		m.tag = va.tag;
	}
}

// Every key extended by the midpoints, each a copy of its first end's entry.
void LengthKeys(CObject3D* out, const CObject3D* in, const MidpointTable& tab) {
	const int nV = in->nVertices, total = nV + tab.Count();
	out->nKeys = in->nKeys;
	for (int k = 0; k < in->nKeys; k++) {
		CShortVertex* key = new CShortVertex[static_cast<size_t>(total > 0 ? total : 1)]();
		if (nV > 0) std::memcpy(static_cast<void*>(key), in->Keys[k], sizeof(CShortVertex) * static_cast<size_t>(nV));
		for (int e = 0; e < tab.Count(); e++) key[nV + e] = in->Keys[k][tab.a[e]];
		out->Keys[k] = key;
	}
}

// The three faces of a mode-1 face, cut along its last short edge P -> Q, into o[0..2].
void CutThree(CFace* o, const CFace& f, const Lengths& L, float x, int nV, const MidpointTable& tab) {
	int r = 0;
	if (L.A < x) r = 0;
	if (L.B < x) r = 1;
	if (L.C < x) r = 2;
	const int idx[3] = {f.i0, f.i1, f.i2};
	const int P = idx[r], Q = idx[(r + 1) % 3], R = idx[(r + 2) % 3];
	const CVector2 tP = f.Map[r], tQ = f.Map[(r + 1) % 3], tR = f.Map[(r + 2) % 3];
	const CVector2 tQR = Mean(tQ, tR), tRP = Mean(tR, tP);
	const int mQR = nV + tab.Find(Q, R), mRP = nV + tab.Find(R, P);
	SetSubFace(o[0], Q, mQR, P, tQ, tQR, tP);
	SetSubFace(o[1], P, mQR, mRP, tP, tQR, tRP);
	SetSubFace(o[2], mRP, mQR, R, tRP, tQR, tR);
}

void AddAll(MidpointTable& tab, const CFace& f) {
	tab.Add(f.i0, f.i1);
	tab.Add(f.i1, f.i2);
	tab.Add(f.i2, f.i0);
}

void SplitFour(CFace* o, const CFace& f, int nV, const MidpointTable& tab) {
	FourWay(o, f, nV + tab.Find(f.i0, f.i1), nV + tab.Find(f.i1, f.i2), nV + tab.Find(f.i2, f.i0));
}

}	// namespace

// TesselateLength2 (selected false: every face classified, tag2 cleared on output) and TesselateLengthSelected2
// (only faces of 'tag' classified; output faces keep their parent's mode in tag2).
CObject3D* CObject3D::TesselateLengthCore(int tag, float x, bool selected) {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	MidpointTable tab(3 * nFaces);
	int M1 = 0, M2 = 0;
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		const Lengths L = FaceLengths(this, f);
		if ((selected && f.tag != tag) || !IsLong(L, x)) {
			f.tag2 = 0;
		} else if (L.A >= x && L.B >= x && L.C >= x) {
			f.tag2 = 2;
			M2++;
			AddAll(tab, f);
		} else {
			f.tag2 = 1;
			M1++;
			if (L.A < x) {
				tab.Add(f.i1, f.i2);
				tab.Add(f.i2, f.i0);
			}
			if (L.B < x) {
				tab.Add(f.i0, f.i1);
				tab.Add(f.i2, f.i0);
			}
			if (L.C < x) {
				tab.Add(f.i1, f.i2);
				tab.Add(f.i0, f.i1);
			}
		}
	}
	out->Init(nVertices + tab.Count(), nFaces + 2 * M1 + 3 * M2);
	LengthKeys(out, this, tab);
	LengthVertices(out, this, tab);
	int nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int count = f.tag2 == 2 ? 4 : (f.tag2 == 1 ? 3 : 1);
		CFace* o = &out->Faces[nf];
		for (int s = 0; s < count; s++) o[s] = f;
		if (count == 4) SplitFour(o, f, nVertices, tab);
		else if (count == 3) CutThree(o, f, FaceLengths(this, f), x, nVertices, tab);
		nf += count;
	}
	FinishFaces(out, false, !selected);
	CarrySettingsTo(out);
	return out;
}

CObject3D* CObject3D::TesselateLength2(float x) {
	return TesselateLengthCore(0, x, false);
}

CObject3D* CObject3D::TesselateLengthSelected2(int tag, float x) {
	return TesselateLengthCore(tag, x, true);
}

CObject3D* CObject3D::TesselateLengthNb2(float x, int n) {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	if (nFaces > n) {
		out->Init(nVertices, nFaces);
		for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
		for (int i = 0; i < nFaces; i++) out->Faces[i] = Faces[i];
	} else {
		MidpointTable tab(3 * nFaces);
		int M2 = 0;
		for (int i = 0; i < nFaces; i++) {
			CFace& f = Faces[i];
			if (IsLong(FaceLengths(this, f), x)) {
				f.tag2 = 2;
				M2++;
				AddAll(tab, f);
			} else {
				f.tag2 = 0;
			}
		}
		out->Init(nVertices + tab.Count(), nFaces + 3 * M2);
		LengthVertices(out, this, tab);
		int nf = 0;
		for (int i = 0; i < nFaces; i++) {
			const CFace& f = Faces[i];
			const int count = f.tag2 == 2 ? 4 : 1;
			CFace* o = &out->Faces[nf];
			for (int s = 0; s < count; s++) o[s] = f;
			if (count == 4) SplitFour(o, f, nVertices, tab);
			nf += count;
		}
	}
	FinishFaces(out, true, true);
	CarrySettingsTo(out);
	return out;
}

CObject3D* CObject3D::TesselateLength42(float x) {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	MidpointTable tab(3 * nFaces);
	int nL = 0;
	for (int i = 0; i < nFaces; i++)
		if (IsLong(FaceLengths(this, Faces[i]), x)) {
			nL++;
			AddAll(tab, Faces[i]);
		}
	out->Init(nVertices + tab.Count(), nFaces + 3 * nL);
	LengthVertices(out, this, tab);
	int nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int count = IsLong(FaceLengths(this, f), x) ? 4 : 1;
		CFace* o = &out->Faces[nf];
		for (int s = 0; s < count; s++) TakeParentBasics(o[s], f);
		if (count == 4) {
			SplitFour(o, f, nVertices, tab);
		} else {
			o[0].Init(f.i0, f.i1, f.i2);
			for (int c = 0; c < 3; c++) o[0].Map[c] = f.Map[c];
		}
		nf += count;
	}
	FinishFaces(out, true, true);
	CarrySettingsTo(out);
	return out;
}

CObject3D* CObject3D::TesselateLength32(float x) {
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	int nL = 0;
	for (int i = 0; i < nFaces; i++)
		if (IsLong(FaceLengths(this, Faces[i]), x)) nL++;
	out->Init(nVertices + nL, nFaces + 2 * nL);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	int k = 0, nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		CFace* o = &out->Faces[nf];
		if (IsLong(FaceLengths(this, f), x)) {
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
	FinishFaces(out, true, true);
	CarrySettingsTo(out);
	return out;
}

CObject3D CObject3D::TesselateLength(float x) {
	return ByValue(TesselateLength2(x));
}
CObject3D CObject3D::TesselateLengthSelected(int tag, float x) {
	return ByValue(TesselateLengthSelected2(tag, x));
}
CObject3D CObject3D::TesselateLengthNb(float x, int n) {
	return ByValue(TesselateLengthNb2(x, n));
}
CObject3D CObject3D::TesselateLength4(float x) {
	return ByValue(TesselateLength42(x));
}
CObject3D CObject3D::TesselateLength3(float x) {
	return ByValue(TesselateLength32(x));
}
