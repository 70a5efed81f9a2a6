// Curved patches of CObject3D: the four-way midpoint split with every new midpoint lifted off its edge along
// the midpoint normal, by how far the edge turns from the tangent plane at its first end. RTPatchSelected2
// welds a copy first so that texture seams do not stop the lift, and splits the seams again afterwards.
// Reads SMALLF. No globals written; any thread, on meshes of its own.
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "mesh/SubdivideLocal.h"

using namespace subdiv;

CObject3D* CObject3D::RTPatchSelected2Basic(int tag, float factor) {
	const float R = MeshRadius(this);
	// A mesh gathered at its origin has no radius to scale by: its edges are not lifted rather than lifted by
	// a NaN.
	const float invR = R > 0.0f ? 1.0f / R : 0.0f;
	CObject3D* out = new CObject3D();
	naming(out->Name, Name);
	auto selected = [tag](const CFace& f) { return tag == -1 || f.tag == tag; };
	MidpointTable tab(3 * nFaces);
	int S = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		if (!selected(f)) continue;
		S++;
		tab.Add(f.i0, f.i1);
		tab.Add(f.i1, f.i2);
		tab.Add(f.i2, f.i0);
	}
	// Directed edges of every face: which edges have a face running them the other way.
	std::unordered_map<uint64_t, int> directed;
	directed.reserve(static_cast<size_t>(3 * (nFaces > 0 ? nFaces : 0)));
	auto dkey = [](int p, int q) { return (static_cast<uint64_t>(static_cast<uint32_t>(p)) << 32) | static_cast<uint32_t>(q); };
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		directed.emplace(dkey(f.i0, f.i1), i);
		directed.emplace(dkey(f.i1, f.i2), i);
		directed.emplace(dkey(f.i2, f.i0), i);
	}
	const int E = tab.Count();
	out->Init(nVertices + E, nFaces + 3 * S);
	for (int i = 0; i < nVertices; i++) out->Vertices[i] = Vertices[i];
	for (int k = 0; k < E; k++) {
		const int ia = tab.a[k], ib = tab.b[k];
		const CVertex& va = Vertices[ia];
		const CVertex& vb = Vertices[ib];
		CVertex& m = out->Vertices[nVertices + k];
		MeanVertex(m, va, vb);
		m.Norm.Normalise();
		SplitSkin(m, va, vb);
		if (directed.find(dkey(ib, ia)) == directed.end()) continue;
		const CVector e = vb.Stok - va.Stok;
		const float L = e.Norme();
		CVector u;
		if (L > 0.0f) u = e / L;
		const float d = L * factor * (u.x * va.Norm.x + u.y * va.Norm.y + u.z * va.Norm.z) * invR;
		m.Stok += m.Norm * d;
	}
	int nf = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int count = selected(f) ? 4 : 1;
		CFace* o = &out->Faces[nf];
		for (int s = 0; s < count; s++) {
			TakeParentBasics(o[s], f);
			o[s].nL = f.nL;
			o[s].tag2 = f.tag2;
		}
		if (count == 4) {
			FourWay(o, f, nVertices + tab.Find(f.i0, f.i1), nVertices + tab.Find(f.i1, f.i2),
				nVertices + tab.Find(f.i2, f.i0));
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

CObject3D* CObject3D::RTPatchSelected2(int tag, float factor) {
	SetMappingFacesFromVertices();
	// A texture tolerance of 100 merges coincident vertices whatever their coordinates, which now live on the
	// corners.
	CObject3D* welded = ConvertLinearFull(SMALLF, 100.0f);
	if (!welded) return RTPatchSelected2Basic(tag, factor);
	CObject3D* patched = welded->RTPatchSelected2Basic(tag, factor);
	DeleteMesh(welded);
	patched->SetMappingVerticesFromFaces();
	return patched;
}

CObject3D CObject3D::RTPatch(float factor) {
	return ByValue(RTPatchSelected2(-1, factor));
}
CObject3D CObject3D::RTPatchSelected(int tag, float factor) {
	return ByValue(RTPatchSelected2(tag, factor));
}
