// CObject3D normals: face normals along (P2 - P0) x (P1 - P0), vertex normals as the normalised sum of the unit
// normals of the faces using them, smoothing across seams (coincident-vertex table, grid keys, windowed),
// smoothing groups, area weighting, and the coincident-vertex table itself. Reads SMALLF and SMALLF2.
// One thread per mesh.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

// [SECTION] Per-face functions

// e = from - at, f = to - at: both long enough and not parallel gives the normal e x f.
static bool CornerNormal(const CVector& at, const CVector& ea, const CVector& fa, CVector& n) {
	CVector e = Sub(ea, at), f = Sub(fa, at);
	if (!(Len(e) > SMALLF) || !(Len(f) > SMALLF)) return false;
	e = Unit(e);
	f = Unit(f);
	if (!(std::fabs(Dot(e, f)) < 1.0f - SMALLF)) return false;
	n = Cross(e, f);
	return true;
}

// The robust normal: corner 0, else corner 1, else corner 2; all three give the same orientation.
static bool RobustNormal(const CFace* f, const CObject3D* o, CVector& n) {
	const CVector& p0 = o->Vertices[f->i0].Stok;
	const CVector& p1 = o->Vertices[f->i1].Stok;
	const CVector& p2 = o->Vertices[f->i2].Stok;
	if (CornerNormal(p0, p2, p1, n) || CornerNormal(p1, p0, p2, n) || CornerNormal(p2, p1, p0, n)) {
		n = Unit(n);
		return true;
	}
	n = V(0.0f, 0.0f, 0.0f);
	return false;
}

bool FaceNormalePrecalc(CFace* f, CObject3D* obj) {
	CVector n;
	const bool ok = RobustNormal(f, obj, n);
	f->Norm = n;
	if (!ok) return false;
	CVertex* v = obj->Vertices;
	v[f->i0].Norm = Plus(v[f->i0].Norm, n);
	v[f->i1].Norm = Plus(v[f->i1].Norm, n);
	v[f->i2].Norm = Plus(v[f->i2].Norm, n);
	return true;
}

bool FaceNormalePrecalcTag(CFace* f, CObject3D* obj) {
	CVector n;
	const bool ok = RobustNormal(f, obj, n);
	f->Norm = n;
	if (!ok) return false;
	CVertex* v = obj->Vertices;
	const int c[3] = {f->i0, f->i1, f->i2};
	for (int i : c)
		if (v[i].tag == 0) v[i].Norm = Plus(v[i].Norm, n);
	return true;
}

static CVector PlainNormal(const CVector& p0, const CVector& p1, const CVector& p2) {
	return Unit(Cross(Sub(p2, p0), Sub(p1, p0)));
}

// Vertices sorted by grid key, to find those at a corner's position without scanning the whole array. Visiting
// the candidates of the corners' keys gives the same vertices as the full scan (a vertex at a corner's position
// always has that corner's key), and each receives the face's normal once, so the sums are the same.
struct KeyIndex {
	std::vector<int64_t> sorted; // (key << 32) | vertex index
	void Build(const CObject3D* o) {
		sorted.resize(static_cast<size_t>(o->nVertices));
		for (int i = 0; i < o->nVertices; i++)
			sorted[static_cast<size_t>(i)] =
			    (static_cast<int64_t>(o->Vertices[i].imass) << 32) | static_cast<uint32_t>(i);
		std::sort(sorted.begin(), sorted.end());
	}
	// Range of the vertices whose key is k.
	std::pair<size_t, size_t> Range(int k) const {
		const int64_t lo = static_cast<int64_t>(k) << 32;
		const auto a = std::lower_bound(sorted.begin(), sorted.end(), lo);
		const auto b = std::lower_bound(a, sorted.end(), lo + (int64_t(1) << 32));
		return {static_cast<size_t>(a - sorted.begin()), static_cast<size_t>(b - sorted.begin())};
	}
};

// Adds n to every vertex in [lo, hi) with tag2 set that lies at one of the corners (same grid key and squared
// distance below SMALLF), once per face, and counts it in tag.
static void SmoothAtCorners(const CFace* f, CObject3D* o, const CVector& n, int lo, int hi, const KeyIndex* idx) {
	CVertex* v = o->Vertices;
	const CVertex* c[3] = {&v[f->i0], &v[f->i1], &v[f->i2]};
	auto visit = [&](int w) {
		CVertex& x = v[w];
		if (x.tag2 == 0) return;
		for (const CVertex* k : c) {
			if (x.imass == k->imass && Len2(Sub(x.Stok, k->Stok)) < SMALLF) {
				x.Norm = Plus(x.Norm, n);
				x.tag++;
				return;
			}
		}
	};
	if (!idx) {
		for (int w = lo; w < hi; w++) visit(w);
		return;
	}
	for (int k = 0; k < 3; k++) {
		bool seen = false;
		for (int j = 0; j < k; j++) seen = seen || c[j]->imass == c[k]->imass;
		if (seen) continue;
		const auto r = idx->Range(c[k]->imass);
		for (size_t i = r.first; i < r.second; i++) {
			const int w = static_cast<int>(idx->sorted[i] & 0xffffffff);
			if (w >= lo && w < hi) visit(w);
		}
	}
}

static bool TableUsable(const CObject3D* o) {
	return o->MCV && o->MCVRows == o->nVertices;
}

static void AllSmoothing(CFace* f, CObject3D* obj, const KeyIndex* idx) {
	CVertex* v = obj->Vertices;
	const CVector n = PlainNormal(v[f->i0].Stok, v[f->i1].Stok, v[f->i2].Stok);
	f->Norm = n;
	if (TableUsable(obj)) {
		const int c[3] = {f->i0, f->i1, f->i2};
		for (int k : c) {
			const int* row = obj->MCV + static_cast<size_t>(k) * static_cast<size_t>(obj->MCVStride);
			for (int j = 0; j < obj->MCVStride && row[j] != -1; j++) {
				const int w = row[j];
				if (w < 0 || w >= obj->nVertices || v[w].tag2 == 0) continue;
				v[w].Norm = Plus(v[w].Norm, n);
				v[w].tag++;
			}
		}
		return;
	}
	SmoothAtCorners(f, obj, n, 0, obj->nVertices, idx);
}

void FaceNormalePrecalc_allsmoothing(CFace* f, CObject3D* obj) {
	AllSmoothing(f, obj, nullptr);
}

// Vertex range that the windowed smoothing examines for a face.
static void WindowRange(const CFace* f, const CObject3D* o, int& lo, int& hi) {
	if (o->Window < 0) {
		lo = 0;
		hi = o->nVertices;
		return;
	}
	const int64_t mn = std::min(f->i0, std::min(f->i1, f->i2));
	const int64_t mx = std::max(f->i0, std::max(f->i1, f->i2));
	lo = static_cast<int>(std::max<int64_t>(0, mn - o->Window));
	hi = static_cast<int>(std::min<int64_t>(o->nVertices, mx + o->Window));
}

static void AllSmoothingWindow(CFace* f, CObject3D* obj, const KeyIndex* idx) {
	CVertex* v = obj->Vertices;
	const CVector n = PlainNormal(v[f->i0].Stok, v[f->i1].Stok, v[f->i2].Stok);
	f->Norm = n;
	int lo, hi;
	WindowRange(f, obj, lo, hi);
	SmoothAtCorners(f, obj, n, lo, hi, idx);
}

void FaceNormalePrecalc_allsmoothing_a(CFace* f, CObject3D* obj) {
	AllSmoothingWindow(f, obj, nullptr);
}

void FaceNormalePrecalcXX(CFace& f, CObject3D* obj) {
	const CVector& p0 = obj->Vertices[f.i0].Stok;
	const CVector& p1 = obj->Vertices[f.i1].Stok;
	const CVector& p2 = obj->Vertices[f.i2].Stok;
	const CVector a = Cross(Sub(p0, p1), Sub(p2, p1));
	const CVector b = Cross(Sub(p2, p0), Sub(p1, p0));
	const float la = Len(a), lb = Len(b);
	f.Norm = lb <= la ? Unit(a) : Unit(b);
	CVertex* v = obj->Vertices;
	v[f.i0].Norm = Plus(v[f.i0].Norm, b);
	v[f.i1].Norm = Plus(v[f.i1].Norm, b);
	v[f.i2].Norm = Plus(v[f.i2].Norm, b);
}

void FaceNormalePrecalcBase(CFace* f, CObject3D* obj) {
	const CVertex* v = obj->Vertices;
	f->Norm = PlainNormal(v[f->i0].Stok, v[f->i1].Stok, v[f->i2].Stok);
}

void FaceNormalePrecalcBase2(CFace* f, CObject3D* obj) {
	const CVertex* v = obj->Vertices;
	f->NormCalc = PlainNormal(v[f->i0].Calc, v[f->i1].Calc, v[f->i2].Calc);
}

void FaceNormalePrecalc2(CFace f, CObject3D* obj) {
	CVertex* v = obj->Vertices;
	const CVector b = Cross(Sub(v[f.i2].Stok, v[f.i0].Stok), Sub(v[f.i1].Stok, v[f.i0].Stok));
	v[f.i0].NormCalc = Plus(v[f.i0].NormCalc, b);
	v[f.i1].NormCalc = Plus(v[f.i1].NormCalc, b);
	v[f.i2].NormCalc = Plus(v[f.i2].NormCalc, b);
}

// [SECTION] Whole-mesh normals

// Grid key of every rest position into mass: 1024 cells per axis over the bounding box.
void CObject3D::GridKeys() {
	CVector lo = V(10000000.0f, 10000000.0f, 10000000.0f), hi = V(-10000000.0f, -10000000.0f, -10000000.0f);
	for (int i = 0; i < nVertices; i++) {
		const CVector& p = Vertices[i].Stok;
		lo = V(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
		hi = V(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
	}
	auto cell = [](float x, float a, float b) -> uint32_t {
		if (!(b - a > 0.0f)) return 0;
		return static_cast<uint32_t>(TruncInt((x - a) * 1024.0f * (1.0f / (b - a))));
	};
	for (int i = 0; i < nVertices; i++) {
		const CVector& p = Vertices[i].Stok;
		const uint32_t X = cell(p.x, lo.x, hi.x), Y = cell(p.y, lo.y, hi.y), Z = cell(p.z, lo.z, hi.z);
		Vertices[i].imass = static_cast<int>((Z * 1024u + Y) * 1024u + X);
	}
}

static void NormaliseVertices(CObject3D* o) {
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].Norm = Unit(o->Vertices[i].Norm);
}

// Marks the corners of the faces of tag t with vertex tag 0 and every other vertex with -1.
static void MarkTagCorners(CObject3D* o, int t) {
	for (int i = 0; i < o->nVertices; i++) o->Vertices[i].tag = -1;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		if (f.tag != t) continue;
		o->Vertices[f.i0].tag = 0;
		o->Vertices[f.i1].tag = 0;
		o->Vertices[f.i2].tag = 0;
	}
}

// Normals of every key's geometry, each key's positions put in place of the rest ones in turn. Without backup
// the rest positions are those of the last key afterwards.
static void KeyNormals(CObject3D* o, bool basic) {
	for (int k = 0; k < o->nKeys; k++) {
		CShortVertex* key = o->Keys[k];
		for (int i = 0; i < o->nVertices; i++) o->Vertices[i].Stok = key[i].Stok;
		if (basic)
			o->CalculateNormalsBasic(-1);
		else
			o->CalculateNormalsSimple(-1);
		for (int i = 0; i < o->nVertices; i++) key[i].Norm = o->Vertices[i].Norm;
	}
}

void CObject3D::CalculateNormals(int tag) {
	if (nKeys > 0) {
		// Calc and NormCalc hold the rest pose while the keys' geometry stands in for it.
		for (int i = 0; i < nVertices; i++) {
			Vertices[i].Calc = Vertices[i].Stok;
			Vertices[i].NormCalc = Vertices[i].Norm;
		}
		KeyNormals(this, tag == -2);
		for (int i = 0; i < nVertices; i++) {
			Vertices[i].Stok = Vertices[i].Calc;
			Vertices[i].Norm = Vertices[i].NormCalc;
		}
	}
	if (tag == -1) {
		for (int i = 0; i < nVertices; i++) Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
		for (int i = 0; i < nFaces; i++) FaceNormalePrecalc(&Faces[i], this);
		NormaliseVertices(this);
		return;
	}
	MarkTagCorners(this, tag);
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag == 0) Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < nFaces; i++)
		if (Faces[i].tag == tag) FaceNormalePrecalcTag(&Faces[i], this);
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag == 0) Vertices[i].Norm = Unit(Vertices[i].Norm);
}

// With a tag other than -1 (no caller passes one) only the faces of that tag and their corners are recomputed,
// as CalculateNormals does for a tag.
void CObject3D::CalculateNormalsSimple(int tag) {
	if (tag != -1) {
		MarkTagCorners(this, tag);
		for (int i = 0; i < nVertices; i++) {
			Vertices[i].tag2 = 1;
			if (Vertices[i].tag == 0) Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
		}
		for (int i = 0; i < nFaces; i++)
			if (Faces[i].tag == tag) FaceNormalePrecalcTag(&Faces[i], this);
		for (int i = 0; i < nVertices; i++)
			if (Vertices[i].tag == 0) Vertices[i].Norm = Unit(Vertices[i].Norm);
		return;
	}
	for (int i = 0; i < nVertices; i++) {
		Vertices[i].tag = 0;
		Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
		Vertices[i].tag2 = 1;
	}
	for (int i = 0; i < nFaces; i++) FaceNormalePrecalc(&Faces[i], this);
	NormaliseVertices(this);
}

// With a tag other than -1 only the faces of that tag smooth, and only into the corners of such faces.
void CObject3D::CalculateNormalsBasic(int tag) {
	GridKeys();
	if (tag == -1) {
		for (int i = 0; i < nVertices; i++) {
			Vertices[i].tag = 0;
			Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
			Vertices[i].tag2 = 1;
		}
	} else {
		MarkTagCorners(this, tag);
		for (int i = 0; i < nVertices; i++) {
			Vertices[i].tag2 = Vertices[i].tag == 0 ? 1 : 0;
			if (Vertices[i].tag == 0) Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
		}
	}
	KeyIndex idx;
	if (!TableUsable(this)) idx.Build(this);
	for (int i = 0; i < nFaces; i++)
		if (tag == -1 || Faces[i].tag == tag) AllSmoothing(&Faces[i], this, &idx);
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag2) Vertices[i].Norm = Unit(Vertices[i].Norm);
}

void CObject3D::CalculateNormals2(int tag) {
	KeyNormals(this, true);
	CalculateNormalsBasic(tag);
}

void CObject3D::CalculateNormals2a(int tag) {
	if (tag == -1)
		for (int i = 0; i < nVertices; i++) Vertices[i].tag = 0;
	else
		MarkTagCorners(this, tag);
	GridKeys();
	for (int i = 0; i < nVertices; i++)
		if (Vertices[i].tag == 0) Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < nVertices; i++) Vertices[i].tag2 = 0;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		if (tag != -1 && f.tag != tag) continue;
		Vertices[f.i0].tag2 = 1;
		Vertices[f.i1].tag2 = 1;
		Vertices[f.i2].tag2 = 1;
	}
	KeyIndex idx;
	idx.Build(this);
	for (int i = 0; i < nFaces; i++)
		if (tag == -1 || Faces[i].tag == tag) AllSmoothingWindow(&Faces[i], this, &idx);
	NormaliseVertices(this);
}

// Distinct face tags in the order of their first appearance.
static std::vector<int> DistinctTags(const CObject3D* o) {
	std::vector<int> tags;
	std::unordered_set<int> seen;
	for (int i = 0; i < o->nFaces; i++)
		if (seen.insert(o->Faces[i].tag).second) tags.push_back(o->Faces[i].tag);
	return tags;
}

void CObject3D::CalculateNormalsSmoothingGroups() {
	KeyNormals(this, true);
	for (int t : DistinctTags(this)) CalculateNormals(t);
}

void CObject3D::CalculateNormalsSmoothingGroups2() {
	Window = ReorderY();
	KeyNormals(this, true);
	for (int t : DistinctTags(this)) CalculateNormals2a(t);
}

void CObject3D::CalculateNormalsQuick() {
	for (int i = 0; i < nVertices; i++) Vertices[i].Norm = V(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < nFaces; i++) FaceNormalePrecalcXX(Faces[i], this);
	NormaliseVertices(this);
}

// The shortest edge is left out of the cross product.
static CVector ShortEdgeFreeNormal(const CVector& p0, const CVector& p1, const CVector& p2) {
	const float l01 = Len2(Sub(p1, p0)), l02 = Len2(Sub(p2, p0)), l12 = Len2(Sub(p2, p1));
	CVector n;
	if (l01 < l02 && l01 < l12)
		n = Cross(Sub(p2, p1), Sub(p2, p0));
	else if (l02 < l01 && l02 < l12)
		n = Cross(Sub(p2, p1), Sub(p1, p0));
	else
		n = Cross(Sub(p2, p0), Sub(p1, p0));
	return Unit(n);
}

void CObject3D::CalculateFaceNormals() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.Norm = ShortEdgeFreeNormal(Vertices[f.i0].Stok, Vertices[f.i1].Stok, Vertices[f.i2].Stok);
	}
}

void CObject3D::CalculateFaceNormalsCalc() {
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		f.NormCalc = ShortEdgeFreeNormal(Vertices[f.i0].Calc, Vertices[f.i1].Calc, Vertices[f.i2].Calc);
	}
}

void CObject3D::InvertNormals() {
	for (int i = 0; i < nFaces; i++) Faces[i].Norm = V(-Faces[i].Norm.x, -Faces[i].Norm.y, -Faces[i].Norm.z);
	for (int i = 0; i < nVertices; i++)
		Vertices[i].Norm = V(-Vertices[i].Norm.x, -Vertices[i].Norm.y, -Vertices[i].Norm.z);
}

// [SECTION] Coincident-vertex table

void CObject3D::CreateMCV() {
	FreeMCV(); // a table of an older vertex array would be lost otherwise
	MCVStride = MCV_ROW;
	MCVRows = nVertices;
	const size_t n = static_cast<size_t>(nVertices) * static_cast<size_t>(MCVStride);
	MCV = new int[n > 0 ? n : 1]();
	for (int i = 0; i < nVertices; i++) MCV[static_cast<size_t>(i) * static_cast<size_t>(MCVStride)] = -1;
	for (int i = 0; i < nVertices; i++)
		for (int j = 0; j < nVertices; j++)
			if (Len(Sub(Vertices[i].Stok, Vertices[j].Stok)) < SMALLF2) MCVSet(i, j);
}

// A full row doubles the width of every row, so no row ever drops an entry or runs into the next one.
void CObject3D::MCVSet(int v, int w) {
	if (!MCV || v < 0 || v >= MCVRows) return;
	int* row = MCV + static_cast<size_t>(v) * static_cast<size_t>(MCVStride);
	int pos = 0;
	while (pos < MCVStride && row[pos] != -1) pos++;
	if (pos + 1 >= MCVStride) {
		const int stride = MCVStride * 2;
		int* grown = new int[static_cast<size_t>(MCVRows) * static_cast<size_t>(stride)]();
		for (int r = 0; r < MCVRows; r++)
			std::memcpy(grown + static_cast<size_t>(r) * static_cast<size_t>(stride),
			            MCV + static_cast<size_t>(r) * static_cast<size_t>(MCVStride),
			            sizeof(int) * static_cast<size_t>(MCVStride));
		delete[] MCV;
		MCV = grown;
		MCVStride = stride;
		row = MCV + static_cast<size_t>(v) * static_cast<size_t>(MCVStride);
	}
	row[pos] = w;
	row[pos + 1] = -1;
}

void CObject3D::FreeMCV() {
	delete[] MCV;
	MCV = nullptr;
	MCVRows = 0;
}
