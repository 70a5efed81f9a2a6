// CObject3D ordering along the longest axis: faces, vertices and morph keys are permuted together into 512
// slices so that close vertices get close indices, and the fullest slice gives the welding window.
// Reads SMALLF2. One thread per mesh.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/Tolerances.h"
#include "mesh/MeshLocal.h"
#include "mesh/Object3D.h"

using namespace meshlocal;

constexpr int SLICES = 512;

// Slice of k in lo..hi; out-of-range, negative and NaN positions go to the middle slice.
static int SliceOf(float k, float lo, float hi) {
	const float f = (k - lo) * 511.0f * (1.0f / (hi - lo));
	if (f != f) return SLICES / 2;
	const unsigned s = static_cast<unsigned>(TruncInt(f));
	return s >= static_cast<unsigned>(SLICES) ? SLICES / 2 : static_cast<int>(s);
}

// std::fmin and std::fmax without the library call: the other operand when one is NaN.
static inline float FMin(float a, float b) {
	return b < a ? b : (a != a ? b : a);
}
static inline float FMax(float a, float b) {
	return b > a ? b : (a != a ? b : a);
}

static float AxisOf(const CVector& p, int axis) {
	return axis == 0 ? p.x : (axis == 1 ? p.y : p.z);
}

// The vertices' bounds (from 1e7 and -1e7, NaN coordinates passed over).
struct Bounds {
	CVector lo, hi;
};
// FMin and FMax for a bound that is never NaN itself (it starts finite and takes only values that compare
// below or above it): the plain compare then gives the same, in one instruction.
static inline float Lower(float bound, float v) {
	return v < bound ? v : bound;
}
static inline float Upper(float bound, float v) {
	return v > bound ? v : bound;
}
static Bounds PositionBounds(Strided<CVector> pos, int n) {
	float lx = 1e7f, ly = 1e7f, lz = 1e7f, hx = -1e7f, hy = -1e7f, hz = -1e7f;
	for (int i = 0; i < n; i++) {
		const CVector& p = pos[static_cast<size_t>(i)];
		lx = Lower(lx, p.x);
		ly = Lower(ly, p.y);
		lz = Lower(lz, p.z);
		hx = Upper(hx, p.x);
		hy = Upper(hy, p.y);
		hz = Upper(hz, p.z);
	}
	return Bounds{V(lx, ly, lz), V(hx, hy, hz)};
}

// x if its extent is at least y's and z's, else y if at least z's and x's, else z.
static int LongestAxis(const Bounds& b) {
	const float ex = b.hi.x - b.lo.x, ey = b.hi.y - b.lo.y, ez = b.hi.z - b.lo.z;
	if (ex >= ey && ex >= ez) return 0;
	if (ey >= ez && ey >= ex) return 1;
	return 2;
}

// Stable distribution of n elements into the slices: order[j] is the old index of the j-th element of the
// new order. Each slice keeps its members in the order they were met, as appending to a list would. With
// renum, also the inverse: (*renum)[i] is the new place of element i.
template <class Ints, class Order>
static void SliceOrder(const Ints& slice, Order& order, int* counts, Order* renum = nullptr) {
	for (int s = 0; s < SLICES; s++) counts[s] = 0;
	for (int s : slice) counts[s]++;
	int start[SLICES];
	int acc = 0;
	for (int s = 0; s < SLICES; s++) {
		start[s] = acc;
		acc += counts[s];
	}
	order.resize(slice.size()); // every place is written below
	if (!renum) {
		for (size_t i = 0; i < slice.size(); i++) order[static_cast<size_t>(start[slice[i]]++)] = static_cast<int>(i);
		return;
	}
	renum->resize(slice.size());
	for (size_t i = 0; i < slice.size(); i++) {
		const int r = start[slice[i]]++;
		order[static_cast<size_t>(r)] = static_cast<int>(i);
		(*renum)[i] = r;
	}
}

// a[j] = a[order[j]] for every j at once, in place. Meshes are large, and a second array of their records costs
// more in fresh pages than the moves.
template <class T, class Order> static void PermuteInPlace(T* a, const Order& order, std::vector<char>& done) {
	PermuteInPlace(a, order.data(), order.size(), done, [](T& dst, const T& src, size_t, size_t) { dst = src; });
}

// Reorders the faces by the given slices, then the vertices by the axis coordinate, renumbering corners and
// permuting the keys. Returns the largest vertex slice.
static int Permute(CObject3D* o, const std::vector<int>& faceSlice, const Bounds& b, int axis) {
	int counts[SLICES];
	std::vector<int> order;
	std::vector<char> done;
	SliceOrder(faceSlice, order, counts);
	PermuteInPlace(o->Faces, order, done);

	// The vertices have not moved since their bounds were taken: the axis's extent is the one measured.
	const float lo = AxisOf(b.lo, axis) - SMALLF2, hi = AxisOf(b.hi, axis) + SMALLF2;
	std::vector<int> vslice(static_cast<size_t>(o->nVertices));
	for (int i = 0; i < o->nVertices; i++)
		vslice[static_cast<size_t>(i)] = SliceOf(AxisOf(o->Vertices[i].Stok, axis), lo, hi);
	std::vector<int> renum;
	SliceOrder(vslice, order, counts, &renum);
	int w = 0;
	for (int s = 0; s < SLICES; s++)
		if (counts[s] > w) w = counts[s];

	PermuteInPlace(o->Vertices, order, done);
	for (int k = 0; k < o->nKeys; k++) PermuteInPlace(o->Keys[k], order, done);
	for (int i = 0; i < o->nFaces; i++) {
		CFace& f = o->Faces[i];
		f.i0 = renum[static_cast<size_t>(f.i0)];
		f.i1 = renum[static_cast<size_t>(f.i1)];
		f.i2 = renum[static_cast<size_t>(f.i2)];
	}
	o->SetFaces();
	return w;
}

void meshlocal::PlanReorderY(Strided<CVector> pos, int nVertices, Strided<int> i0, Strided<int> i1, Strided<int> i2,
                             int nFaces, ReorderPlan& plan) {
	plan.window = nVertices;
	plan.stage = 0;
	if (nVertices < 256) return;
	const Bounds b = PositionBounds(pos, nVertices);
	const int axis = LongestAxis(b);
	plan.work.resize(static_cast<size_t>(nFaces > 0 ? nFaces : 0));
	float kmin = 1e7f, kmax = -1e7f;
	for (int i = 0; i < nFaces; i++) {
		const size_t f = static_cast<size_t>(i);
		const float w = (AxisOf(pos[static_cast<size_t>(i0[f])], axis) + AxisOf(pos[static_cast<size_t>(i1[f])], axis) +
		                 AxisOf(pos[static_cast<size_t>(i2[f])], axis)) *
		                0.33333334f;
		plan.work[static_cast<size_t>(i)] = w;
		kmin = Lower(kmin, w);
		kmax = Upper(kmax, w);
	}
	plan.stage = 1;
	if (!(kmax - kmin > SMALLF2)) return;
	plan.stage = 2;
	int counts[SLICES];
	{
		const float lo = kmin - SMALLF2, hi = kmax + SMALLF2;
		ScratchVector<int>& slice = plan.slices;
		slice.resize(static_cast<size_t>(nFaces));
		for (int i = 0; i < nFaces; i++) slice[static_cast<size_t>(i)] = SliceOf(plan.work[static_cast<size_t>(i)], lo, hi);
		SliceOrder(slice, plan.faceOrder, counts);
	}
	const float lo = AxisOf(b.lo, axis) - SMALLF2, hi = AxisOf(b.hi, axis) + SMALLF2;
	ScratchVector<int>& vslice = plan.slices;
	vslice.resize(static_cast<size_t>(nVertices));
	for (int i = 0; i < nVertices; i++)
		vslice[static_cast<size_t>(i)] = SliceOf(AxisOf(pos[static_cast<size_t>(i)], axis), lo, hi);
	SliceOrder(vslice, plan.vertexOrder, counts, &plan.renum);
	int w = 0;
	for (int s = 0; s < SLICES; s++)
		if (counts[s] > w) w = counts[s];
	plan.window = w;
}

int CObject3D::ReorderY() {
	if (nVertices < 256) return nVertices;
	ReorderPlan plan;
	const Strided<int> none;
	PlanReorderY(Strided<CVector>(&Vertices[0].Stok, sizeof(CVertex)), nVertices,
	             nFaces > 0 ? Strided<int>(&Faces[0].i0, sizeof(CFace)) : none,
	             nFaces > 0 ? Strided<int>(&Faces[0].i1, sizeof(CFace)) : none,
	             nFaces > 0 ? Strided<int>(&Faces[0].i2, sizeof(CFace)) : none, nFaces, plan);
	if (plan.stage == 1)
		for (int i = 0; i < nFaces; i++) Faces[i].work = plan.work[static_cast<size_t>(i)];
	if (plan.stage < 2) return plan.window;
	std::vector<char> done;
	const int* renum = plan.renum.data();
	PermuteInPlace(Faces, plan.faceOrder.data(), plan.faceOrder.size(), done,
	               [&](CFace& dst, const CFace& src, size_t, size_t old) {
		               CFace f = src;
		               f.work = plan.work[old];
		               f.i0 = renum[f.i0];
		               f.i1 = renum[f.i1];
		               f.i2 = renum[f.i2];
		               dst = f;
	               });
	PermuteInPlace(Vertices, plan.vertexOrder, done);
	for (int k = 0; k < nKeys; k++) PermuteInPlace(Keys[k], plan.vertexOrder, done);
	SetFaces();
	return plan.window;
}

int CObject3D::ReorderYFaces() {
	if (nVertices < 256) return nVertices;
	const Bounds b = PositionBounds(Strided<CVector>(&Vertices[0].Stok, sizeof(CVertex)), nVertices);
	const int axis = LongestAxis(b);
	float cmin = 1e7f, cmax = -1e7f;
	for (int i = 0; i < nFaces; i++) {
		CFace& f = Faces[i];
		const float a = AxisOf(Vertices[f.i0].Stok, axis), b = AxisOf(Vertices[f.i1].Stok, axis),
		            c = AxisOf(Vertices[f.i2].Stok, axis);
		f.work = (a + b + c) * 0.33333334f;
		cmin = FMin(cmin, FMin(a, FMin(b, c)));
		cmax = FMax(cmax, FMax(a, FMax(b, c)));
	}
	if (!(cmax - cmin > SMALLF2)) return nVertices;
	for (int i = 0; i < nVertices; i++) Vertices[i].mass = AxisOf(Vertices[i].Stok, axis);
	const float lo = cmin - SMALLF2, hi = cmax + SMALLF2;
	std::vector<int> slice(static_cast<size_t>(nFaces));
	std::vector<int> count(SLICES, 0), faceCount(SLICES, 0);
	float e2min = 100000.0f, e2max = 0.0f;
	for (int i = 0; i < nFaces; i++) {
		const CFace& f = Faces[i];
		const int s = SliceOf(f.work, lo, hi);
		slice[static_cast<size_t>(i)] = s;
		faceCount[static_cast<size_t>(s)]++;
		count[static_cast<size_t>(s)]++;
		const CVector* c[3] = {&Vertices[f.i0].Stok, &Vertices[f.i1].Stok, &Vertices[f.i2].Stok};
		for (const CVector* p : c) count[static_cast<size_t>(SliceOf(AxisOf(*p, axis), lo, hi))]++;
		const float e[3] = {Len2(Sub(*c[1], *c[0])), Len2(Sub(*c[2], *c[0])), Len2(Sub(*c[2], *c[1]))};
		for (float l : e) {
			e2min = FMin(e2min, l);
			e2max = FMax(e2max, l);
		}
	}
	Permute(this, slice, b, axis);
	int w = 0;
	for (int s = 0; s < SLICES; s++) {
		const int c = std::max(faceCount[static_cast<size_t>(s)], count[static_cast<size_t>(s)]);
		if (c > w) w = c;
	}
	const float longest = e2max > 0.0f ? std::sqrt(e2max) : 0.0f;
	const float shortest = std::sqrt(e2min);
	int r = TruncInt(0.01f * longest / shortest);
	if (r < 1) r = 1;
	const int64_t wr = static_cast<int64_t>(w) * r;
	return wr > 0x7fffffff ? 0x7fffffff : static_cast<int>(wr);
}
