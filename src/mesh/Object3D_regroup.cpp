// Regrouping of CObject3D: smoothing groups by face tag (through the generators' accumulator CGenerator, defined
// in the generators folder) and one vertex set per coplanar region; and the small table search that goes with
// them. Reads SMALLF2 through the floods; writes no global. A mesh belongs to one thread at a time.
#include <vector>

#include "generators/Generator.h"
#include "mesh/Object3D.h"

int search_value_in_tab(int* values, int count, int value) {
	for (int i = 0; i < count; i++)
		if (values[i] == value) return i;
	return -1;
}

void CObject3D::SmoothingGroupFaces() {
	CObject3D* a = DuplicateSelected2(0);
	CObject3D* b = DuplicateSelected2(1);
	CGenerator* g = new CGenerator();
	g->maxVertices = 2 * nVertices;
	g->maxFaces = 2 * nFaces;
	g->vertices = new CVertex[static_cast<size_t>(g->maxVertices > 0 ? g->maxVertices : 1)]();
	g->faces = new CFace[static_cast<size_t>(g->maxFaces > 0 ? g->maxFaces : 1)]();
	delete[] Vertices;
	delete[] Faces;
	Vertices = nullptr;
	Faces = nullptr;
	g->Add(a);
	g->Add(b);
	Init(g->nVertices, g->nFaces);
	for (int i = 0; i < nVertices; i++) {
		const CVertex& s = g->vertices[i];
		CVertex& t = Vertices[i];
		t.Stok = s.Stok;
		t.Map = s.Map;
		t.Map2 = s.Map2;
		t.Diffuse = s.Diffuse;
		for (int k = 0; k < 4; k++) {
			t.Index[k] = s.Index[k];
			t.Weight[k] = s.Weight[k];
		}
	}
	for (int i = 0; i < nFaces; i++) {
		const CFace& s = g->faces[i];
		CFace& t = Faces[i];
		t.Init(s.i0, s.i1, s.i2);
		t.Norm = s.Norm;
		t.nT = s.nT;
		t.nT2 = s.nT2;
		t.sel = s.sel;
		t.nL = s.nL;
		t.nL2 = s.nL2;
		t.mark2 = s.mark2;
		t.Diffuse = s.Diffuse;
		for (int k = 0; k < 3; k++) t.Map[k] = s.Map[k];
		t.tag = 0;
		t.tag2 = static_cast<short>(i < a->nFaces ? 0 : 1);
	}
	// Morph keys left as they were would be indexed by the old vertices and read past their ends: they are
	// rebuilt from the two groups' copies, which carry each kept vertex's key entries.
	for (int k = 0; k < nKeys; k++) {
		delete[] Keys[k];
		Keys[k] = new CShortVertex[static_cast<size_t>(nVertices > 0 ? nVertices : 1)]();
		for (int i = 0; i < a->nVertices && i < nVertices; i++) Keys[k][i] = a->Keys[k][i];
		for (int i = 0; i < b->nVertices && a->nVertices + i < nVertices; i++)
			Keys[k][a->nVertices + i] = b->Keys[k][i];
	}
	SetFaces();
	// The groups are smoothed apart; keys, when present, get their normals in the same pass.
	CalculateNormals(-1);
	Coo = a->Coo;
	Rot = a->Rot;
	for (int i = 0; i < 6; i++) Planes[i] = a->Planes[i];
	nPlanes = a->nPlanes;
	for (int i = 0; i < 16; i++) EnvSettings[i] = a->EnvSettings[i];
	Status = a->Status;
	Reflection = a->Reflection;
	Link = a->Link;
	Option = a->Option;
	SceneIntA = a->SceneIntA;
	Flags = a->Flags;
	SceneIntB = a->SceneIntB;
	SharedMesh = a->SharedMesh;
	Modified = 1;
	DeleteMesh(a);
	DeleteMesh(b);
	delete[] g->vertices;
	delete[] g->faces;
	delete g;
}

CObject3D* CObject3D::PlanarOptimize() {
	for (int i = 0; i < nFaces; i++) Faces[i].tag = Faces[i].tag2 = 0;
	SetF012();
	std::vector<CVertex> verts;
	std::vector<CFace> faces;
	verts.reserve(static_cast<size_t>(3 * nFaces));
	faces.reserve(static_cast<size_t>(nFaces));
	std::vector<int> renum(static_cast<size_t>(nVertices > 0 ? nVertices : 0), -1);
	int seed = 0;
	for (int r = 1;; r++) {
		while (seed < nFaces && Faces[seed].tag != 0) seed++;
		if (seed >= nFaces) break;
		TagCoplanarFacesSet(seed, seed, r);
		// A seed that fails its own coplanarity test (a normal neither unit nor degenerate) is a region alone.
		if (Faces[seed].tag == 0) Faces[seed].tag = r;
		for (int v = 0; v < nVertices; v++) Vertices[v].tag = 0;
		for (int i = seed; i < nFaces; i++) {
			const CFace& f = Faces[i];
			if (f.tag != r) continue;
			Vertices[f.i0].tag = Vertices[f.i1].tag = Vertices[f.i2].tag = 1;
		}
		for (int v = 0; v < nVertices; v++) {
			if (Vertices[v].tag != 1) continue;
			renum[static_cast<size_t>(v)] = static_cast<int>(verts.size());
			verts.push_back(Vertices[v]);
		}
		for (int i = seed; i < nFaces; i++) {
			const CFace& f = Faces[i];
			if (f.tag != r) continue;
			CFace t = f;
			t.Init(renum[static_cast<size_t>(f.i0)], renum[static_cast<size_t>(f.i1)],
			       renum[static_cast<size_t>(f.i2)]);
			faces.push_back(t);
		}
	}
	CObject3D* c = new CObject3D();
	c->Init(static_cast<int>(verts.size()), static_cast<int>(faces.size()));
	for (int i = 0; i < c->nVertices; i++) c->Vertices[i] = verts[static_cast<size_t>(i)];
	for (int i = 0; i < c->nFaces; i++) c->Faces[i] = faces[static_cast<size_t>(i)];
	c->SetFaces();
	c->CalculateNormals(-1);
	c->Coo = Coo;
	c->Rot = Rot;
	for (int i = 0; i < 6; i++) c->Planes[i] = Planes[i];
	c->nPlanes = nPlanes;
	for (int i = 0; i < 16; i++) c->EnvSettings[i] = EnvSettings[i];
	c->Status = Status;
	c->Reflection = Reflection;
	c->Link = Link;
	c->Option = Option;
	c->SceneIntA = SceneIntA;
	c->Flags = Flags;
	c->SceneIntB = SceneIntB;
	return c;
}
