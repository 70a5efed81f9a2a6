// Inflating subdivision of CObject3D (midpoints moved along the mean normal of their edge by a fraction of its
// length), the sphere derivation (vertices pushed out by the radius, then split) and the in-place displacement.
// Reads SMALLF2 (representatives of TesselateInf2). No globals written; any thread, on meshes of its own.
#include <cstring>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "mesh/SubdivideLocal.h"

using namespace subdiv;

namespace {

// Common body of TesselateInf2 and TesselateInfSelected2. rep[i] gives the vertex whose normal stands for i;
// selectedOnly splits only faces with a non-zero tag and moves only the edges two selected faces share.
CObject3D* Inflate(CObject3D* in, CObject3D* out, float x, const std::vector<int>& rep, bool selectedOnly) {
	const int nV = in->nVertices, nF = in->nFaces;
	auto selected = [selectedOnly](const CFace& f) { return !selectedOnly || f.tag != 0; };
	MidpointTable tab(3 * nF);
	int S = 0;
	for (int i = 0; i < nF; i++) {
		const CFace& f = in->Faces[i];
		if (!selected(f)) continue;
		S++;
		tab.Add(f.i0, f.i1);
		tab.Add(f.i1, f.i2);
		tab.Add(f.i2, f.i0);
	}
	const int E = tab.Count();
	out->Init(nV + E, nF + 3 * S);
	for (int i = 0; i < nV; i++) out->Vertices[i] = in->Vertices[i];
	out->nKeys = in->nKeys;
	for (int k = 0; k < in->nKeys; k++) {
		out->Keys[k] = new CShortVertex[static_cast<size_t>(nV + E > 0 ? nV + E : 1)]();
		if (nV > 0) std::memcpy(static_cast<void*>(out->Keys[k]), in->Keys[k], sizeof(CShortVertex) * static_cast<size_t>(nV));
	}
	for (int e = 0; e < E; e++) {
		const int a = tab.a[e], b = tab.b[e];
		const int ra = rep[static_cast<size_t>(a)], rb = rep[static_cast<size_t>(b)];
		const CVertex& va = in->Vertices[a];
		const CVertex& vb = in->Vertices[b];
		CVertex& m = out->Vertices[nV + e];
		const float L = (va.Stok - vb.Stok).Norme();
		const float D = (!selectedOnly || tab.flag[e]) ? L : 0.0f;
		m.Norm = Mean(in->Vertices[ra].Norm, in->Vertices[rb].Norm);
		m.Stok = Mean(va.Stok, vb.Stok) - m.Norm * (D * x);
		m.Map = Mean(va.Map, vb.Map);
		m.Map2 = Mean(va.Map2, vb.Map2);
		m.Diffuse = Mean(va.Diffuse, vb.Diffuse);
		std::memcpy(m.Weight, va.Weight, sizeof(m.Weight));
		std::memcpy(m.Index, va.Index, sizeof(m.Index));
		m.tag = va.tag;
		for (int k = 0; k < in->nKeys; k++) {
			const CShortVertex* key = in->Keys[k];
			CShortVertex& km = out->Keys[k][nV + e];
			km.Norm = Mean(key[ra].Norm, key[rb].Norm);
			km.Stok = Mean(key[a].Stok, key[b].Stok) - km.Norm * (D * x);
		}
	}
	int nf = 0;
	for (int i = 0; i < nF; i++) {
		const CFace& f = in->Faces[i];
		const int count = selected(f) ? 4 : 1;
		CFace* o = &out->Faces[nf];
		for (int s = 0; s < count; s++) TakeParentBasics(o[s], f);
		if (count == 4) {
			FourWay(o, f, nV + tab.Find(f.i0, f.i1), nV + tab.Find(f.i1, f.i2), nV + tab.Find(f.i2, f.i0));
		} else {
			o[0].Init(f.i0, f.i1, f.i2);
			for (int c = 0; c < 3; c++) o[0].Map[c] = f.Map[c];
		}
		nf += count;
	}
	FinishFaces(out, true, true);
	return out;
}

}	// namespace

CObject3D* CObject3D::TesselateInf2(float factor) {
	// Representatives: the last earlier representative closer than SMALLF2, so that the two sides of a hard
	// edge take one normal and their midpoints move alike.
	const float tol = SMALLF2;
	std::vector<int> rep(static_cast<size_t>(nVertices > 0 ? nVertices : 0));
	PointGrid grid(tol, nVertices);
	for (int i = 0; i < nVertices; i++) {
		const CVector p = Vertices[i].Stok;
		int best = -1;
		grid.ForNear(p, [&](int j) {
			if ((p - Vertices[j].Stok).Norme() < tol && j > best) best = j;
		});
		rep[static_cast<size_t>(i)] = best < 0 ? i : best;
		Vertices[i].tag = best < 0 ? 1 : 0;
		if (best < 0) grid.Insert(i, p);
	}
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	Inflate(this, out, factor, rep, false);
	CarrySettingsTo(out);
	return out;
}

CObject3D* CObject3D::TesselateInfSelected2(float factor) {
	std::vector<int> rep(static_cast<size_t>(nVertices > 0 ? nVertices : 0));
	for (int i = 0; i < nVertices; i++) {
		rep[static_cast<size_t>(i)] = i;
		Vertices[i].tag = 1;
	}
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	Inflate(this, out, factor, rep, true);
	CarrySettingsTo(out);
	return out;
}

CObject3D* CObject3D::SphereDerivate2() {
	const float R = MeshRadius(this);
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	MidpointTable tab(3 * nFaces);
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		tab.Add(f.i0, f.i1);
		tab.Add(f.i1, f.i2);
		tab.Add(f.i2, f.i0);
	}
	const int E = tab.Count();
	out->Init(nVertices + E, 4 * nFaces);
	for (int i = 0; i < nVertices; i++) {
		const CVertex& v = Vertices[i];
		CVertex& o = out->Vertices[i];
		o.Stok = v.Stok + v.Norm * R;
		o.Norm = v.Norm;
		o.Map = v.Map;
		o.Map2 = v.Map2;
		o.Diffuse = v.Diffuse;
	}
	for (int e = 0; e < E; e++) MeanVertex(out->Vertices[nVertices + e], Vertices[tab.a[e]], Vertices[tab.b[e]]);
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		CFace* o = &out->Faces[4 * i];
		for (int s = 0; s < 4; s++) TakeParentBasics(o[s], f);
		FourWay(o, f, nVertices + tab.Find(f.i0, f.i1), nVertices + tab.Find(f.i1, f.i2),
			nVertices + tab.Find(f.i2, f.i0));
	}
	FinishFaces(out, true, true);
	return out;
}

CObject3D CObject3D::TesselateInf(float factor) {
	return ByValue(TesselateInf2(factor));
}
CObject3D CObject3D::TesselateInfSelected(float factor) {
	return ByValue(TesselateInfSelected2(factor));
}
CObject3D CObject3D::SphereDerivate() {
	return ByValue(SphereDerivate2());
}

void CObject3D::Displace(float distance) {
	for (int i = 0; i < nVertices; i++) {
		CVector n = Vertices[i].Norm;
		n.Normalise();
		Vertices[i].Stok += n * distance;
	}
	Modified = 1;
}
