// The mesh accumulator CGenerator: its appends, the meshes it builds from what it holds, and the face normal
// helper. Reads SMALLF (welding of AddMinimizedVerticesIndexing) and SMALLF2 through the mesh's floods; writes no
// global. A generator belongs to one thread at a time.
//
// Index of this file:
// [SECTION] Bounded appends
// [SECTION] Selected and region appends
// [SECTION] Appends with a normal check
// [SECTION] Results and queries
#include "generators/Generator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/MathFast.h"

#include "base/Tolerances.h"
#include "generators/GeneratorLocal.h"

using namespace gen;

// [SECTION] Bounded appends

namespace {

// The bounded append shared by Add, AddCalc, AddMatrix and AddInverse. Vertices are kept up to the capacity;
// a face is kept while there is room and all its re-based corners name kept vertices, so that a held index never
// runs past the held vertices.
void BoundedAppend(CGenerator* g, CObject3D* mesh, unsigned vertexFields, unsigned faceFields, bool inverse) {
	const int base = g->nVertices;
	int nv = base;
	for (int i = 0; i < mesh->nVertices && nv < g->maxVertices; i++, nv++)
		CopyVertex(g->vertices[nv], mesh->Vertices[i], vertexFields);
	int nf = g->nFaces;
	for (int j = 0; j < mesh->nFaces && nf < g->maxFaces; j++) {
		const CFace& s = mesh->Faces[j];
		const int a = base + s.i0, b = base + (inverse ? s.i2 : s.i1), c = base + (inverse ? s.i1 : s.i2);
		if (a < base || b < base || c < base || a >= nv || b >= nv || c >= nv) continue;
		CFace& t = g->faces[nf++];
		t.Init(a, b, c);
		CopyFace(t, s, faceFields);
	}
	g->nVertices = nv;
	g->nFaces = nf;
}

} // namespace

void CGenerator::Add(CObject3D* mesh) {
	BoundedAppend(this, mesh, V_SKIN | V_MARKS | V_GROUP, F_MAP | F_TAG | F_EXTRA, false);
}

void CGenerator::AddCalc(CObject3D* mesh) {
	BoundedAppend(this, mesh, V_CALC | V_SKIN | V_MARKS | V_GROUP, F_CALC | F_MAP | F_TAG | F_EXTRA | F_TAG2, false);
}

void CGenerator::AddMatrix(CObject3D* mesh, CMatrix m) {
	for (int i = 0; i < mesh->nVertices; i++) {
		CVertex& v = mesh->Vertices[i];
		v.Calc = TransformPoint(v.Stok, m);
		v.NormCalc = TransformDirection(v.Norm, m);
	}
	// The faces' transformed normals stay as the mesh's last transform left them.
	BoundedAppend(this, mesh, V_CALC | V_SKIN | V_MARKS, F_CALC | F_MAP | F_TAG | F_EXTRA | F_TAG2, false);
}

void CGenerator::AddInverse(CObject3D* mesh) {
	BoundedAppend(this, mesh, 0, F_MAP | F_TAG | F_EXTRA, true);
}

// [SECTION] Selected and region appends

namespace {

void SelectedAppend(CGenerator* g, CObject3D* mesh, int tag, bool calc) {
	if (mesh->nVertices <= 0) return;
	for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag = 0;
	int selected = 0;
	for (int j = 0; j < mesh->nFaces; j++) {
		const CFace& f = mesh->Faces[j];
		if (f.tag != tag) continue;
		mesh->Vertices[f.i0].tag = mesh->Vertices[f.i1].tag = mesh->Vertices[f.i2].tag = 1;
		selected++;
	}
	std::vector<int> remap(static_cast<size_t>(mesh->nVertices));
	int marked = 0;
	for (int i = 0; i < mesh->nVertices; i++) remap[size_t(i)] = mesh->Vertices[i].tag ? marked++ : -1;
	if (marked > g->maxVertices - g->nVertices || selected > g->maxFaces - g->nFaces) return;
	for (int i = 0; i < mesh->nVertices; i++)
		if (remap[size_t(i)] >= 0)
			CopyVertex(g->vertices[g->nVertices + remap[size_t(i)]], mesh->Vertices[i],
			           (calc ? V_CALC : 0u) | V_SKIN | V_MARKS);
	int k = g->nFaces;
	for (int j = 0; j < mesh->nFaces; j++) {
		const CFace& s = mesh->Faces[j];
		if (s.tag != tag) continue;
		CFace& t = g->faces[k++];
		t.Init(g->nVertices + remap[size_t(s.i0)], g->nVertices + remap[size_t(s.i1)],
		       g->nVertices + remap[size_t(s.i2)]);
		CopyFace(t, s, F_MAP | F_TAG);
	}
	g->nVertices += marked;
	g->nFaces += selected;
}

// AddPlanar (sets of faces in one plane, connected or not) and AddPlanarMod (one face a region). The regions are
// numbered from 1 in the order of their first faces; each is copied with its own vertices, in vertex order, and its
// faces in face order. The numbers are kept in ints here, so that a mesh of more regions than the 16-bit tag2
// holds is still cut correctly; tag2 gets them as the mark the mesh is left with.
void RegionAppend(CGenerator* g, CObject3D* mesh, bool perFace) {
	const int heldV = g->nVertices, heldF = g->nFaces, nf = mesh->nFaces;
	std::vector<int> region(static_cast<size_t>(nf), 0);
	int regions = 0;
	for (int f = 0; f < nf; f++) {
		if (region[size_t(f)]) continue;
		region[size_t(f)] = ++regions;
		if (perFace) continue;
		const CFace& ref = mesh->Faces[f];
		const CVector n = ref.Norm;
		const float d = n.dot(mesh->Vertices[ref.i0].Stok);
		for (int h = f + 1; h < nf; h++) {
			const CFace& o = mesh->Faces[h];
			if (region[size_t(h)] == 0 && o.Norm.dot(n) > 1.0f - SMALLF &&
			    std::fabs(d - o.Norm.dot(mesh->Vertices[o.i0].Stok)) < SMALLF)
				region[size_t(h)] = regions;
		}
	}
	// faces of each region in face order
	std::vector<int> start(static_cast<size_t>(regions) + 2, 0), order(static_cast<size_t>(nf));
	for (int f = 0; f < nf; f++) {
		start[size_t(region[size_t(f)]) + 1]++;
		mesh->Faces[f].tag2 = static_cast<short>(region[size_t(f)]);
	}
	for (int r = 1; r <= regions + 1; r++) start[size_t(r)] += start[size_t(r) - 1];
	{
		std::vector<int> at(start.begin(), start.end());
		for (int f = 0; f < nf; f++) order[size_t(at[size_t(region[size_t(f)])]++)] = f;
	}
	for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag = 0;
	std::vector<int> used;
	for (int r = 1; r <= regions; r++) {
		for (int i : used) mesh->Vertices[i].tag = 0;
		used.clear();
		float minU = 10000000.0f, minV = 10000000.0f;
		for (int q = start[size_t(r)]; q < start[size_t(r) + 1]; q++) {
			const CFace& f = mesh->Faces[order[size_t(q)]];
			for (int c : {f.i0, f.i1, f.i2}) {
				CVertex& v = mesh->Vertices[c];
				if (!v.tag) used.push_back(c);
				v.tag = 1;
				if (v.Map.x < minU) minU = v.Map.x;
				if (v.Map.y < minV) minV = v.Map.y;
			}
		}
		const int needF = start[size_t(r) + 1] - start[size_t(r)];
		if (int(used.size()) > g->maxVertices - g->nVertices || needF > g->maxFaces - g->nFaces) {
			g->nVertices = heldV;
			g->nFaces = heldF;
			return;
		}
		std::sort(used.begin(), used.end());
		// Truncated minimum plus one, not the floor: coordinates from 0 to 1 end between -1 and 0.
		const float su = static_cast<float>(TruncToInt32(minU) + 1);
		const float sv = static_cast<float>(TruncToInt32(minV) + 1);
		for (int i : used) {
			CVertex& v = mesh->Vertices[i];
			CVertex& t = g->vertices[g->nVertices];
			CopyVertex(t, v, 0);
			if (perFace) {
				t.Map.x -= su;
				t.Map.y -= sv;
			}
			v.tag2 = g->nVertices++;
		}
		for (int q = start[size_t(r)]; q < start[size_t(r) + 1]; q++) {
			const CFace& s = mesh->Faces[order[size_t(q)]];
			CFace& t = g->faces[g->nFaces++];
			t = s;
			t.Init(mesh->Vertices[s.i0].tag2, mesh->Vertices[s.i1].tag2, mesh->Vertices[s.i2].tag2);
		}
	}
}

} // namespace

void CGenerator::AddSelected(CObject3D* mesh, int tag) {
	SelectedAppend(this, mesh, tag, false);
}

void CGenerator::AddSelectedCalc(CObject3D* mesh, int tag) {
	SelectedAppend(this, mesh, tag, true);
}

void CGenerator::AddPlanar(CObject3D* mesh) {
	RegionAppend(this, mesh, false);
}

void CGenerator::AddPlanarMod(CObject3D* mesh) {
	RegionAppend(this, mesh, true);
}

void CGenerator::AddWithOptimization(CObject3D* mesh) {
	for (int j = 0; j < mesh->nFaces; j++) mesh->Faces[j].tag2 = 0;
	int first = 0;
	for (int r = 1;; r++) {
		while (first < mesh->nFaces && mesh->Faces[first].tag2 != 0) first++;
		if (first >= mesh->nFaces) return;
		mesh->TagCoplanarFaces2(first, first, r);
		// a face whose own normal fails the test would be found again forever
		if (mesh->Faces[first].tag2 == 0) mesh->Faces[first].tag2 = static_cast<short>(r);
	}
}

// [SECTION] Appends with a normal check

namespace {

// The faces of src onto held vertices: corner c takes corner[c's mesh vertex]. A candidate is kept when its
// normal (from the held positions) can be computed and does not oppose the source face's transformed normal,
// and its corners are three different vertices. False, with nothing counted, when a kept face finds no room.
bool AppendCheckedFaces(CGenerator* g, const CObject3D* src, const int* corner) {
	int k = g->nFaces;
	for (int j = 0; j < src->nFaces; j++) {
		const CFace& s = src->Faces[j];
		CFace cand;
		cand.Init(corner[s.i0], corner[s.i1], corner[s.i2]);
		if (cand.i0 == cand.i1 || cand.i1 == cand.i2 || cand.i2 == cand.i0) continue;
		if (!FaceNormal(&cand, g->vertices)) continue;
		if (cand.Norm.dot(s.NormCalc) < 0.0f) continue;
		if (k >= g->maxFaces) return false;
		CFace& t = g->faces[k++];
		t.Init(cand.i0, cand.i1, cand.i2);
		CopyFace(t, s, F_CALC);
		t.tag = 0;
		for (int c = 0; c < 3; c++) t.Map[c].Init(0.0f, 0.0f);
	}
	g->nFaces = k;
	return true;
}

} // namespace

void CGenerator::AddMinimized(CObject3D* mesh) {
	if (mesh->nVertices > maxVertices - nVertices) return;
	const int heldV = nVertices;
	std::vector<int> corner(static_cast<size_t>(mesh->nVertices));
	for (int i = 0; i < mesh->nVertices; i++) {
		CopyVertex(vertices[heldV + i], mesh->Vertices[i], V_CALC);
		mesh->Vertices[i].tag2 = heldV + i;
		corner[size_t(i)] = heldV + i;
	}
	nVertices += mesh->nVertices;
	if (!AppendCheckedFaces(this, mesh, corner.data())) nVertices = heldV;
}

void CGenerator::AddMinimizedVerticesIndexing(CObject3D* mesh, float tolerance) {
	// The keys would be copied into the welded copy for nothing; they are released, not merely forgotten.
	for (int k = 0; k < mesh->nKeys; k++) {
		delete[] mesh->Keys[k];
		mesh->Keys[k] = nullptr;
	}
	mesh->nKeys = 0;
	CObject3D* copy = mesh->ConvertLinearSimple(tolerance / SMALLF);
	if (!copy) return;
	copy->Calculate();
	const int heldV = nVertices;
	std::vector<int> match(static_cast<size_t>(copy->nVertices), -1);
	int fresh = 0;
	for (int i = 0; i < copy->nVertices; i++) {
		const CVector p = copy->Vertices[i].Calc;
		for (int h = 0; h < heldV; h++) {
			const CVector d = vertices[h].Stok - p;
			if (FastLength(d.dot(d)) < tolerance) match[size_t(i)] = h;
		}
		if (match[size_t(i)] < 0) fresh++;
	}
	if (fresh <= maxVertices - nVertices) {
		std::vector<int> corner(static_cast<size_t>(copy->nVertices));
		for (int i = 0; i < copy->nVertices; i++) {
			if (match[size_t(i)] >= 0) {
				corner[size_t(i)] = match[size_t(i)];
				continue;
			}
			CopyVertex(vertices[nVertices], copy->Vertices[i], V_CALC);
			copy->Vertices[i].tag2 = corner[size_t(i)] = nVertices++;
		}
		if (!AppendCheckedFaces(this, copy, corner.data())) nVertices = heldV;
	}
	DeleteMesh(copy);
}

void CGenerator::AddConvertingFaceMappingToPerVertexMapping(CObject3D* mesh) {
	const int heldV = nVertices, heldF = nFaces;
	for (int j = 0; j < mesh->nFaces; j++) mesh->Faces[j].tag = 0;
	mesh->SetFaces();
	mesh->CalculateNormals(-1);
	int first = 0;
	for (int r = 1;; r++) {
		while (first < mesh->nFaces && mesh->Faces[first].tag != 0) first++;
		if (first >= mesh->nFaces) return;
		TagObjetCoplanarFaces(mesh, first, first, r);
		if (mesh->Faces[first].tag == 0) mesh->Faces[first].tag = r;
		for (int i = 0; i < mesh->nVertices; i++) mesh->Vertices[i].tag = 0;
		int needV = 0, needF = 0;
		for (int j = 0; j < mesh->nFaces; j++) {
			const CFace& f = mesh->Faces[j];
			if (f.tag != r) continue;
			needF++;
			const int c[3] = {f.i0, f.i1, f.i2};
			for (int k = 0; k < 3; k++) {
				CVertex& v = mesh->Vertices[c[k]];
				if (v.tag) continue;
				v.Map = f.Map[k];
				v.tag = 1;
				needV++;
			}
		}
		if (needV > maxVertices - nVertices || needF > maxFaces - nFaces) {
			nVertices = heldV;
			nFaces = heldF;
			return;
		}
		for (int i = 0; i < mesh->nVertices; i++) {
			CVertex& v = mesh->Vertices[i];
			if (!v.tag) continue;
			CopyVertex(vertices[nVertices], v, 0);
			v.tag2 = nVertices++;
		}
		for (int j = 0; j < mesh->nFaces; j++) {
			const CFace& s = mesh->Faces[j];
			if (s.tag != r) continue;
			CFace& t = faces[nFaces++];
			t.Init(mesh->Vertices[s.i0].tag2, mesh->Vertices[s.i1].tag2, mesh->Vertices[s.i2].tag2);
			CopyFace(t, s, 0);
			t.tag = 0;
			for (int c = 0; c < 3; c++) t.Map[c].Init(0.0f, 0.0f);
		}
	}
}

// [SECTION] Results and queries

CObject3D* CGenerator::pResObjet() {
	CObject3D* o = new CObject3D();
	o->Init(nVertices, nFaces);
	for (int i = 0; i < nVertices; i++) CopyVertex(o->Vertices[i], vertices[i], V_SKIN | V_MARKS | V_GROUP);
	for (int j = 0; j < nFaces; j++) {
		const CFace& s = faces[j];
		o->Faces[j].Init(s.i0, s.i1, s.i2);
		CopyFace(o->Faces[j], s, F_MAP | F_TAG | F_EXTRA | F_TAG2);
	}
	o->Coo.Init(0.0f, 0.0f, 0.0f);
	o->Rot.Init(0.0f, 0.0f, 0.0f);
	o->SetFaces();
	return o;
}

CObject3D CGenerator::ResObjet() {
	CObject3D o;
	o.Init(nVertices, nFaces);
	for (int i = 0; i < nVertices; i++) CopyVertex(o.Vertices[i], vertices[i], 0);
	for (int j = 0; j < nFaces; j++) {
		const CFace& s = faces[j];
		o.Faces[j].Init(s.i0, s.i1, s.i2);
		CopyFace(o.Faces[j], s, F_MAP | F_TAG);
	}
	o.SetFaces();
	return o;
}

void CGenerator::SetFaces() {
	for (int j = 0; j < nFaces; j++) {
		CFace& f = faces[j];
		f.p0 = &vertices[f.i0];
		f.p1 = &vertices[f.i1];
		f.p2 = &vertices[f.i2];
	}
}

bool CGenerator::FacePresent(int i, int j, int k) {
	for (int n = 0; n < nFaces; n++) {
		const CFace& f = faces[n];
		if ((f.i0 == i && f.i1 == j && f.i2 == k) || (f.i0 == j && f.i1 == k && f.i2 == i) ||
		    (f.i0 == k && f.i1 == i && f.i2 == j))
			return true;
	}
	return false;
}

bool FaceNormal(CFace* face, CVertex* vertices) {
	const CVector p[3] = {vertices[face->i0].Stok, vertices[face->i1].Stok, vertices[face->i2].Stok};
	// corner c: edges toward its two neighbours, crossed so that all three give the same orientation
	for (int c = 0; c < 3; c++) {
		const CVector& o = p[c];
		const CVector a = p[(c + 2) % 3] - o, b = p[(c + 1) % 3] - o;
		if (FastLength(a.dot(a)) < 0.001f || FastLength(b.dot(b)) < 0.001f) continue;
		CVector n;
		n.cross(a, b);
		const float len = FastLength(n.dot(n));
		if (len == 0.0f) continue;
		n = n * (1.0f / len);
		if (FastLength(n.dot(n)) < 0.001f) continue;
		face->Norm = n;
		return true;
	}
	return false;
}
