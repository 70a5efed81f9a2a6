// The plant's three recursive shape builders: tapered tubes (recurs), three-segment tubes without a body at the
// last branch level (recurs2), and metaball fibres (recursMeta). Every value comes from the plant's random source in
// a fixed order; a call whose level accumulator (or the metaball field) is full adds nothing and calls nothing below
// it, so no record can grow a plant without bound. Reads SMALLF through the mesh primitives; main thread only.
#include <algorithm>
#include <bit>
#include <cmath>

#include "generators/Metaballs.h"
#include "generators/Vegetal.h"
#include "generators/VegetalArrays.h"

namespace {

enum { BUILDER_TUBES = 0, BUILDER_COARSE = 1, BUILDER_META = 2 };

// The unit vector of v by a reciprocal square-root estimate refined once; a zero vector gives the world up.
CVector Unit(const CVector& v) {
	const float n2 = v.dot(v);
	if (!(n2 > 0.0f)) return CVector{0.0f, -1.0f, 0.0f};
	float y = std::bit_cast<float>(0x5f3759dfu - (std::bit_cast<uint32_t>(n2) >> 1));
	y = y * (1.5f - 0.5f * n2 * y * y);
	return v * y;
}

// The value at the cursor, then the cursor moved by 10: the reduction the metaball builder makes itself.
uint32_t TakeRanged(CRandomManager* r) {
	if (r->nValues <= 0) return 0;
	const uint32_t v = r->values[r->cursor];
	r->cursor = int((int64_t(r->cursor) + 10) % r->nValues);
	return v;
}

CVector Jitter(CRandomManager* r, int k) {
	const float x = float(r->getRand(k)), y = float(r->getRand(k)), z = float(r->getRand(k));
	return Unit(CVector{x, y, z});
}

// Whether nv vertices and nf faces still fit in a level's accumulator of cap records.
bool Fits(const CGenerator* g, int nv, int nf, int cap) {
	return g && g->nVertices + nv <= cap && g->nFaces + nf <= cap;
}

// The array of a level grown to hold need records (doubling, up to the accumulator's size); cap is what it holds.
// The arrays come from, and go back to, the ones kept from earlier generations.
CVertex* TakeLevel(CVertex*, int size) {
	return TakeLevelVertices(size);
}
CFace* TakeLevel(CFace*, int size) {
	return TakeLevelFaces(size);
}
void KeepLevel(CVertex* array, int size) {
	KeepLevelVertices(array, size);
}
void KeepLevel(CFace* array, int size) {
	KeepLevelFaces(array, size);
}

template <class T> void Grow(T*& array, int& cap, int held, int need, int most) {
	if (need <= cap) return;
	const int size = std::min(std::max({need, cap * 2, 256}), most);
	T* grown = TakeLevel(array, size);
	std::copy(array, array + held, grown);
	KeepLevel(array, cap);
	array = grown;
	cap = size;
}

// Room for nv vertices and nf faces in a level's accumulator. Its arrays grow with what is appended (their
// capacities are the generator's maxVertices and maxFaces, which bound every append): most plants use few of
// their ten levels and little of each.
bool Room(CGenerator* g, int nv, int nf, int cap) {
	if (!Fits(g, nv, nf, cap)) return false;
	Grow(g->vertices, g->maxVertices, g->nVertices, g->nVertices + nv, cap);
	Grow(g->faces, g->maxFaces, g->nFaces, g->nFaces + nf, cap);
	return true;
}

// Whether Room would refuse even one vertex and face, without making the level's arrays.
bool LevelFull(const CGenerator* g, int cap) {
	return !Fits(g, 1, 1, cap);
}

// The cursor steps of one child's draws: its position, then three ranged angles.
constexpr int CHILD_DRAW_STEPS = 1 + 3 * 10;

// Places a primitive at M with its y (leaves) or z (tubes) axis along d, and appends it to the level.
void Place(CGenerator* g, CObject3D* mesh, const CVector& M, const CVector& d, bool alongZ) {
	CMatrix pos, nrm;
	if (alongZ) {
		pos.Orientation_z(M, d);
		nrm.Orientation_z(CVector{0, 0, 0}, d);
	} else {
		pos.Orientation_y(M, d);
		nrm.Orientation_y(CVector{0, 0, 0}, d);
	}
	mesh->Calculate(&pos, &nrm);
	g->AddCalc(mesh);
}

} // namespace

int CVegetal::Levels() const {
	return std::clamp(params->levels, 0, VEGETAL_LEVELS - 1);
}

bool CVegetal::Leaf(int L, CVector M, CVector Dn) {
	// two placements of the four-vertex, two-face square
	const bool room = Room(generators[L], 8, 4, capacity);
	if (!room) return false;
	// Placing only writes the square's transformed fields, so one square serves every leaf of the generation.
	if (!leafMesh) {
		leafMesh = new CObject3D();
		leafMesh->Plane(params->leafSize);
		leafMesh->ScaleMappingCoordinate(0.1f, 0.1f);
	}
	for (const CVector& d : {Dn, Dn * -1.0f}) Place(generators[L], leafMesh, M, d, false);
	return room;
}

bool CVegetal::LeafCluster(int L, CVector M, CVector Dn) {
	// three double-sided leaves across each other
	const CVector dirs[3] = {Dn, CVector{Dn.y, Dn.z, Dn.x}, CVector{Dn.z, Dn.x, Dn.y}};
	for (const CVector& d : dirs)
		if (!Leaf(L, M, d)) return false;
	return true;
}

bool CVegetal::Tube(int builder, int L, CVector P, CVector Dn, float len, float r, float rTop) {
	const CVector M = P + Dn * (len * 0.5f);
	// Any int a record holds is a segment count: a small or negative one gives the fewest, three. The difference
	// is taken in 64 bits, where the lowest int less the level still has a value.
	const long long wanted = (static_cast<long long>(params->segments) - L) / 2;
	const int n = builder == BUILDER_COARSE ? 3 : int(std::max(3LL, wanted));
	// A record's segment count can ask for more than the level holds, or more than an int counts: refuse the
	// tube before the mesh is built rather than after.
	const long long nv = (L == 0 ? 4LL : 2LL) * (n + 1LL), nf = (L == 0 ? 6LL : 2LL) * n;
	if (nv > capacity || nf > capacity) return false;
	CObject3D* tube = new CObject3D();
	if (L == 0)
		tube->CorDeChassevoid(len, rTop, builder == BUILDER_COARSE ? 2.4f * r : 2.0f * r, n);
	else
		tube->Cylindre3void(len, rTop, r, n);
	const bool room = Room(generators[L], tube->nVertices, tube->nFaces, capacity);
	if (room) Place(generators[L], tube, M, Dn, true);
	DeleteMesh(tube);
	return room;
}

bool CVegetal::MetaBody(int L, CVector P, CVector Dn, float len, float r, float rTop) {
	CMetaballs* mb = metaballs;
	if (!mb || mb->nBalls >= METABALLS_MAX_PRIMITIVES || mb->nTubes >= METABALLS_MAX_PRIMITIVES) return false;
	CRandomManager* R = params->random;
	// the children see the draws the other builders see: this step's draws are undone
	const int saved = R->cursor;
	const int levels = Levels();
	const float f0 = L == 0 ? 0.5f : 0.7f, rf = f0 * r, rt = f0 * rTop;
	const int K5 = params->spread / 5, nF = 2 * levels + 1, e = levels - L;
	auto tubeFull = [&] { return mb->nTubes >= METABALLS_MAX_PRIMITIVES; };
	if (L == 0 || params->wave <= 0.0f) {
		if (L == 0) {
			const float bound = params->lengthRatio * 2.0f * float(nF) + 2.0f;
			for (int i = 0; float(i) < bound && mb->nBalls < METABALLS_MAX_PRIMITIVES; i++) {
				const CVector u = Jitter(R, K5);
				const float t = std::clamp(float(TakeRanged(R) % 100) * 0.01f, 0.2f, 1.0f);
				mb->AddMetaball(P + Dn * (t * len) + u * (1.5f * r), 0.6f * rf);
			}
			if (levels > 0) {
				static const int kAngles[10] = {0, 67, 125, 245, 133, 14, 177, 329, 276, 89};
				for (int i = 0; i < 4 * levels && !tubeFull(); i++) {
					const int k = int(TakeRanged(R) % 20);
					const float a = float(kAngles[k % 10]) * 0.017453294f;
					const float h = float(TakeRanged(R) % 200 + 20) * 0.02f * rTop;
					const CVector S = P + CVector{0.0f, -2.0f * rTop, 0.0f};
					mb->AddMetaballTube(S, S + CVector{std::cos(a), h, std::sin(a)} * (12.0f * rt), 1.56f * rt,
					                    1.04f * rt);
				}
			}
		}
		const float fk = L == 0 ? 0.35f : 0.5f, l = L == 0 ? len : 1.5f * len;
		for (int i = 0; i < nF && !tubeFull(); i++) {
			const CVector u1 = Jitter(R, K5), u2 = Jitter(R, K5);
			mb->AddMetaballTube(P + u1 * (fk * float(e) * rf), P + Dn * l + u2 * (0.35f * float(e) * rt),
			                    L == 0 ? 0.41599998f * rf : 0.13f * rf, 0.13f * rt);
		}
	} else {
		const float w = params->wave, q = 10.0f * w + 1.0f, k = f0 / (3.5f * w + 0.35f);
		const float A = float(2 * L + 5) * r;
		CVector B;
		B.Base(Dn, 0);
		for (int j = 0; float(j) < q && !tubeFull(); j++) {
			const float s0 = float(j) / q, s1 = float(j + 1) / q;
			const float w0 = std::sin(float(M_PI) * s0) * A, w1 = std::sin(float(M_PI) * s1) * A;
			for (int i = 0; i < nF && !tubeFull(); i++) {
				const CVector u1 = Jitter(R, K5), u2 = Jitter(R, K5);
				mb->AddMetaballTube(P + Dn * (1.5f * len * s0) + B * w0 + u1 * (0.5f * float(e) * r * k),
				                    P + Dn * (1.5f * len * s1) + B * w1 + u2 * (0.35f * float(e) * rTop * k),
				                    0.13f * k * r, 0.13f * k * rTop);
			}
		}
	}
	R->cursor = saved;
	return true;
}

void CVegetal::Build(int builder, int L, CVector P, CVector D, float len) {
	const int levels = Levels();
	if (L > levels || !generators[L] || childTries > tryLimit) return;
	// a full level adds nothing and grows nothing below it
	if (!Room(generators[L], 1, 1, capacity)) return;
	const CVegetalParams& p = *params;
	CRandomManager* R = p.random;
	const float r = p.radiusRatio * len, rTop = p.lengthRatio * r;
	const CVector Dn = Unit(D);
	const CVector M = P + Dn * (len * 0.5f);
	if (L == levels) {
		Leaf(L, M, Dn);
		return;
	}
	bool room = true;
	if (builder == BUILDER_COARSE && L == levels - 1) {
		// the second build has no body at its last branch level: only the leaves below it
	} else if (L < p.leafLevel) {
		room = builder == BUILDER_META ? MetaBody(L, P, Dn, len, r, rTop) : Tube(builder, L, P, Dn, len, r, rTop);
	} else {
		room = LeafCluster(L, M, Dn);
	}
	if (!room) return;
	const double nd = std::trunc(double(p.branching) * (L == levels - 1 ? 2.0 : 5.0));
	const int n = std::isnan(nd) ? -1 : int(std::clamp(nd, -1.0, double(VEGETAL_MAX_CHILDREN)));
	const int skipEvery = builder == BUILDER_COARSE ? 6 : 4;
	for (int i = 0; i <= n; i++) {
		// Once the level below is full, the remaining children add nothing (levels only grow): only their four
		// draws still move the cursor, so a record asking for tens of thousands of children per branch finishes
		// in bounded time with the same plant.
		if (LevelFull(generators[L + 1], capacity)) {
			R->Step((n + 1 - i) * CHILD_DRAW_STEPS);
			break;
		}
		if (++childTries > tryLimit) return;
		const float t = float(uint32_t(R->getRand()) % 100) * 0.01f;
		const CVector Pc = P + Dn * (((1.0f - t) * p.childStart + t) * len);
		const float ax = float(R->getRand(p.spread)), ay = float(R->getRand(p.spread)),
		            az = float(R->getRand(p.spread));
		// a child that is not built still takes its draws, but its direction is only made for one that is
		if (L < levels - 1 || (L == levels - 1 && p.leafSize > 0.0f && i % skipEvery != 0)) {
			CMatrix rot;
			rot.RotationDegre(ax, ay, az);
			Build(builder, L + 1, Pc, TransformPoint(Dn, rot), p.lengthRatio * len);
		}
	}
	const CVector E = P + Dn * len;
	const float ax = float(R->getRand(p.spread / 5)), ay = float(R->getRand(p.spread / 5)),
	            az = float(R->getRand(p.spread / 5));
	CMatrix rot;
	rot.RotationDegre(ax, ay, az);
	if (L == levels - 1 && p.leafSize > 0.0f) Build(builder, L + 1, E, TransformPoint(Dn, rot), p.lengthRatio * len);
}

void CVegetal::recurs(int L, CVector P, CVector D, float len) {
	Build(BUILDER_TUBES, L, P, D, len);
}
void CVegetal::recurs2(int L, CVector P, CVector D, float len) {
	Build(BUILDER_COARSE, L, P, D, len);
}
void CVegetal::recursMeta(int L, CVector P, CVector D, float len) {
	Build(BUILDER_META, L, P, D, len);
}
