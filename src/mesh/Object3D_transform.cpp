// CObject3D transforms: the transformed pose, baking transforms into the rest pose, merging meshes (with the
// skinning transfer of AddOnSelected) and blend weights. Reads SMALLF. One thread per mesh.
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

void CObject3D::Calculate() {
	CMatrix m = ObjectMatrix(Rot, Coo);
	Calculate(&m, &m);
}

void CObject3D::Calculate(CMatrix* m, CMatrix* mn) {
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		v.Calc = MulPoint(v.Stok, *m);
		v.NormCalc = MulDir(v.Norm, *mn);
	}
	for (int i = 0; i < nFaces; i++) Faces[i].NormCalc = MulDir(Faces[i].Norm, *mn);
}

void CObject3D::Apply(CMatrix& m, CMatrix& mn) {
	for (int i = 0; i < nVertices; i++) {
		Vertices[i].Stok = MulPoint(Vertices[i].Stok, m);
		Vertices[i].Norm = MulDir(Vertices[i].Norm, mn);
	}
	for (int k = 0; k < nKeys; k++)
		for (int i = 0; i < nVertices; i++) {
			Keys[k][i].Stok = MulPoint(Keys[k][i].Stok, m);
			Keys[k][i].Norm = MulDir(Keys[k][i].Norm, mn);
		}
	for (int i = 0; i < nFaces; i++) Faces[i].Norm = MulDir(Faces[i].Norm, mn);
	Modified = 1;
}

void CObject3D::Set() {
	Modified = 1;
	if (__nanish(Coo.x) || __nanish(Coo.y) || __nanish(Coo.z)) return;
	CMatrix r;
	r.Id();
	r.RotationDegre(Rot.x, Rot.y, Rot.z);
	CMatrix m = r;
	m.Translation(Coo.x, Coo.y, Coo.z);
	for (int i = 0; i < nVertices; i++) {
		Vertices[i].Stok = MulPoint(Vertices[i].Stok, m);
		Vertices[i].Norm = MulDir(Vertices[i].Norm, r);
	}
	for (int k = 0; k < nKeys; k++)
		for (int i = 0; i < nVertices; i++) {
			Keys[k][i].Stok = MulPoint(Keys[k][i].Stok, m);
			Keys[k][i].Norm = MulDir(Keys[k][i].Norm, r);
		}
	for (int i = 0; i < nFaces; i++) Faces[i].Norm = MulDir(Faces[i].Norm, r);
}

void CObject3D::Scaling(float s) {
	for (int i = 0; i < nVertices; i++) Vertices[i].Stok = Scale(Vertices[i].Stok, s);
}

void CObject3D::Scaling(float sx, float sy, float sz) {
	for (int i = 0; i < nVertices; i++) {
		Vertices[i].Stok.x *= sx;
		Vertices[i].Stok.y *= sy;
		Vertices[i].Stok.z *= sz;
	}
}

void CObject3D::Rotation(float a, float b, float c) {
	CMatrix r;
	r.Id();
	r.RotationDegre(a, b, c);
	for (int i = 0; i < nVertices; i++) Vertices[i].Stok = MulPoint(Vertices[i].Stok, r);
}

// Installs new arrays in place of the old ones and points the faces into the new vertices.
void CObject3D::ReplaceArrays(CVertex* nv, int cv, CFace* nf, int cf) {
	delete[] Vertices;
	delete[] Faces;
	Vertices = nv;
	Faces = nf;
	nVertices = cv;
	nFaces = cf;
	SetFaces();
}

static CVertex* NewVertices(int n) {
	return n > 0 ? new CVertex[static_cast<size_t>(n)]() : nullptr;
}

static CFace* NewFaces(int n) {
	return n > 0 ? new CFace[static_cast<size_t>(n)]() : nullptr;
}

// Keeps every morph key at one entry per vertex when the vertex array is rebuilt: entry j comes from the old
// entry from[j], or, for a vertex new to this mesh (from[j] < 0), from the vertex's own rest values. Without
// this the keys would be shorter than the vertex array that the normals and the drawing walk with them.
static void RemapKeys(CObject3D* o, const std::vector<int>& from, const CVertex* nv) {
	const size_t n = from.size();
	for (int k = 0; k < o->nKeys; k++) {
		CShortVertex* key = new CShortVertex[n > 0 ? n : 1]();
		for (size_t j = 0; j < n; j++) {
			if (from[j] >= 0) {
				key[j] = o->Keys[k][from[j]];
			} else {
				key[j].Stok = nv[j].Stok;
				key[j].Norm = nv[j].Norm;
			}
		}
		delete[] o->Keys[k];
		o->Keys[k] = key;
	}
}

// Merges o after this mesh; with first set o's faces lead the face array.
void MergeMeshes(CObject3D* self, CObject3D* o, bool first) {
	const int nv = self->nVertices + o->nVertices;
	const int nf = self->nFaces + o->nFaces;
	CVertex* v = NewVertices(nv);
	CFace* f = NewFaces(nf);
	for (int i = 0; i < self->nVertices; i++) v[i] = self->Vertices[i];
	for (int i = 0; i < o->nVertices; i++) v[self->nVertices + i] = o->Vertices[i];
	const int mine = first ? o->nFaces : 0;
	const int theirs = first ? 0 : self->nFaces;
	for (int i = 0; i < self->nFaces; i++) f[mine + i] = self->Faces[i];
	for (int i = 0; i < o->nFaces; i++) {
		CFace& d = f[theirs + i];
		d = o->Faces[i];
		d.i0 += self->nVertices;
		d.i1 += self->nVertices;
		d.i2 += self->nVertices;
	}
	std::vector<int> from(static_cast<size_t>(nv), -1);
	for (int i = 0; i < self->nVertices; i++) from[static_cast<size_t>(i)] = i;
	RemapKeys(self, from, v);
	self->ReplaceArrays(v, nv, f, nf);
	self->CalculateNormals(-1);
	self->Modified = 1;
}

void CObject3D::Add(CObject3D* o) {
	MergeMeshes(this, o, false);
}

void CObject3D::AddFirst(CObject3D* o) {
	MergeMeshes(this, o, true);
}

void CObject3D::AddSelected(CObject3D* o, int tag) {
	CObject3D* s = o->DuplicateSelected2(tag);
	Add(s);
	DeleteMesh(s);
	Modified = 1;
}

// Cell of p in a grid of 512 cells per axis over the cube of half-side R (a = 256 / R).
// Kept in wrapping 32-bit arithmetic: points of o far outside the grid give some key, never an overflow.
static int SpatialKey(const CVector& p, float a) {
	const uint32_t x = static_cast<uint32_t>(TruncInt(p.x * a + 256.0f));
	const uint32_t y = static_cast<uint32_t>(TruncInt(p.y * a + 256.0f));
	const uint32_t z = static_cast<uint32_t>(TruncInt(p.z * a + 256.0f));
	return static_cast<int>((z * 512u + y) * 512u + x);
}

void CObject3D::AddOnSelected(CObject3D* o, int tag) {
	float r2 = 0.0f;
	for (int i = 0; i < nVertices; i++) {
		float d = Len2(Vertices[i].Stok);
		if (d > r2) r2 = d;
	}
	const float a = 256.0f / std::sqrt(r2);
	const bool keyed = nVertices > 0 && std::isfinite(a);
	if (keyed)
		for (int i = 0; i < nVertices; i++) Vertices[i].imass = SpatialKey(Vertices[i].Stok, a);

	for (int i = 0; i < nVertices; i++) Vertices[i].tag = 0;
	int kept = 0;
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		if (f.tag != tag) continue;
		Vertices[f.i0].tag = 1;
		Vertices[f.i1].tag = 1;
		Vertices[f.i2].tag = 1;
		kept++;
	}
	int keptVertices = 0;
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag) keptVertices++;

	const int nv = keptVertices + o->nVertices;
	const int nf = kept + o->nFaces;
	CVertex* v = NewVertices(nv);
	CFace* f = NewFaces(nf);
	std::vector<int> renum(static_cast<size_t>(nVertices), -1);
	int c = 0;
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag) {
			renum[static_cast<size_t>(i)] = c;
			v[c++] = Vertices[i];
		}
	for (int i = 0; i < o->nVertices; i++) {
		CVertex& d = v[keptVertices + i];
		d = o->Vertices[i];
		if (!keyed) continue;
		const int key = SpatialKey(d.Stok, a);
		// Only the same cell is searched; the last matching vertex of the dropped part wins.
		for (int j = 0; j < nVertices; j++) {
			const CVertex& s = Vertices[j];
			if (s.imass != key || s.tag != 0) continue;
			if (Len2(Sub(s.Stok, d.Stok)) < SMALLF) {
				for (int k = 0; k < 4; k++) {
					d.Index[k] = s.Index[k];
					d.Weight[k] = s.Weight[k];
				}
			}
		}
	}
	int fc = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& s = Faces[i];
		if (s.tag != tag) continue;
		CFace& d = f[fc++];
		d = s;
		d.i0 = renum[static_cast<size_t>(s.i0)];
		d.i1 = renum[static_cast<size_t>(s.i1)];
		d.i2 = renum[static_cast<size_t>(s.i2)];
	}
	for (int i = 0; i < o->nFaces; i++) {
		CFace& d = f[fc++];
		d = o->Faces[i];
		d.i0 += keptVertices;
		d.i1 += keptVertices;
		d.i2 += keptVertices;
	}
	std::vector<int> from(static_cast<size_t>(nv), -1);
	for (int i = 0; i < nVertices; i++)
		if (renum[static_cast<size_t>(i)] >= 0) from[static_cast<size_t>(renum[static_cast<size_t>(i)])] = i;
	RemapKeys(this, from, v);
	ReplaceArrays(v, nv, f, nf);
	CalculateNormals(-1);
	Modified = 1;
}

void CObject3D::SetBlend(int k, char axis) {
	CVector lo = V(1e7f, 1e7f, 1e7f), hi = V(-1e7f, -1e7f, -1e7f);
	float lmin = 1e7f, lmax = -1e7f;
	for (int i = 0; i < nVertices; i++) {
		const CVector& p = Vertices[i].Stok;
		lo = V(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
		hi = V(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
		const float l = Len(p);
		if (l < lmin) lmin = l;
		if (l > lmax) lmax = l;
	}
	// A flat range has no meaningful ratio: every vertex then gets weight 0 instead of a NaN.
	auto ratio = [](float x, float a, float b) { return b - a > 0.0f ? (x - a) / (b - a) : 0.0f; };
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		switch (axis) {
			case 'R':
				v.Weight[k] = ratio(Len(v.Stok), lmin, lmax);
				break;
			case 'X':
				v.Weight[k] = ratio(v.Stok.x, lo.x, hi.x);
				break;
			case 'Y':
				v.Weight[k] = ratio(v.Stok.y, lo.y, hi.y);
				break;
			case 'Z':
				v.Weight[k] = ratio(v.Stok.z, lo.z, hi.z);
				break;
			default:
				return;
		}
	}
}

void CObject3D::ApplyBlending(int, CMatrix A, CMatrix B) {
	for (int i = 0; i < nVertices; i++) {
		CVertex& v = Vertices[i];
		const float w = v.Weight[0];
		v.Stok = Plus(Scale(MulPoint(v.Stok, A), w), Scale(MulPoint(v.Stok, B), 1.0f - w));
	}
}
