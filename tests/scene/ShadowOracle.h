#pragma once
// The shadow oracle of the scene's frame tests: which pixels of a frame's receiver the light reaches, computed
// from the geometry alone by ray casts on the CPU, to hold a drawn frame against. Include after ShadowLab.h.
//
// - OracleBox: an axis-aligned box caster. OracleCasters places boxes into a scene as added objects (with their
//   vertex buffers and the light slots they are lit by) and takes them out again.
// - OracleLight: a point light (a position) or the sun (the way its light travels). A point light's shadows may be
//   those of its four maps, which leave two kinds of gap where a caster throws none: a cone of about 3 degrees
//   straight up, and bands between the downward map's sides and the others, midway between two of them.
// - OracleReceiver: a flat rectangle (centre, two half-axes, the normal of its face: the side drawn and lit).
// - OracleClasses: per frame pixel (LAB_SIZE x LAB_SIZE, bottom row first, as ReadFrame gives them) 1 where the
//   receiver is lit, 0 where it is dark (in a caster's shadow or turned away from the light), -1 where it is not
//   counted: off the receiver, behind a caster, or within a few pixels of a pixel of the other class.
// - OracleDark, OracleShadowIoU: a frame's dark pixels, and their overlap with the oracle's over the counted ones.
// - OracleSeededBoxes: boxes at seeded poses inside a region, for tables of cases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline CVector OracleUnit(const CVector& v) {
	const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
	return n > 0.0f ? CVector{v.x / n, v.y / n, v.z / n} : v;
}

struct OracleBox {
	CVector lo, hi;
};

struct OracleLight {
	bool sun = false;
	CVector at;            // the point light's position, or the way the sun's light travels
	bool fourMaps = false; // a point light seen through its four shadow maps, which leave gaps between them
};

// How far direction d (from a point light) lies inside the nearest of the four maps a point light's shadows are
// drawn with: below 1 inside one of them, above 1 in none. The maps look along the four fixed directions of the
// frame techniques (three 20.6 degrees up, 120 degrees apart, one straight down), each a square frustum of 135
// degrees, with the view's right axis horizontal (its up axis (0, 0, 1) for the one looking straight down).
inline float OracleFourMapReach(const CVector& d) {
	const CVector looks[4] = {{-1.0f / 6, -1.0f / 8, 0.28867513f},
	                          {-1.0f / 6, -1.0f / 8, -0.28867513f},
	                          {1.0f / 3, -1.0f / 8, 0.0f},
	                          {0.0f, 0.375f, 0.0f}};
	const float t = 2.41421356f; // tan(135 / 2 degrees)
	const CVector up{0.0f, -1.0f, 0.0f};
	float best = 1e9f;
	for (const CVector& look : looks) {
		const CVector f = OracleUnit(look);
		const float mu = f.dot(up);
		const CVector u = std::fabs(mu) > 0.99999f ? CVector{0.0f, 0.0f, 1.0f} : OracleUnit(up - f * mu);
		const CVector s{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
		const float z = d.dot(f);
		if (z <= 0.0f) continue;
		best = std::min(best, std::max(std::fabs(d.dot(s)), std::fabs(d.dot(u))) / (z * t));
	}
	return best;
}

struct OracleReceiver {
	CVector centre, u, v; // half-axes
	CVector normal;       // of its face
};

// The part of segment a..b (0 to 1) inside the box, or false.
inline bool OracleSegmentBox(const CVector& a, const CVector& b, const OracleBox& box, float* entry = nullptr) {
	const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
	const float lo[3] = {box.lo.x, box.lo.y, box.lo.z}, hi[3] = {box.hi.x, box.hi.y, box.hi.z};
	float t0 = 0.0f, t1 = 1.0f;
	for (int k = 0; k < 3; k++) {
		const float d = to[k] - from[k];
		if (std::fabs(d) < 1e-9f) {
			if (from[k] < lo[k] || from[k] > hi[k]) return false;
			continue;
		}
		float ta = (lo[k] - from[k]) / d, tb = (hi[k] - from[k]) / d;
		if (ta > tb) std::swap(ta, tb);
		t0 = std::max(t0, ta);
		t1 = std::min(t1, tb);
		if (t0 > t1) return false;
	}
	if (entry) *entry = t0;
	return true;
}

// Whether the light reaches point p of a surface of normal n: 1 when the surface faces the light and no box
// stands on the way (or, through four maps, no map covers the way), 0 when it does not, -1 on the rim of a map.
inline int OracleLit(const OracleLight& light, const CVector& p, const CVector& n,
                     const std::vector<OracleBox>& boxes) {
	const CVector towards = light.sun ? OracleUnit(light.at * -1.0f) : OracleUnit(light.at - p);
	if (towards.dot(n) <= 0.0f) return 0;
	if (!light.sun && light.fourMaps) {
		const float reach = OracleFourMapReach(towards * -1.0f);
		if (std::fabs(reach - 1.0f) < 0.02f) return -1;
		if (reach > 1.0f) return 1;
	}
	const CVector from = p + towards * 1e-3f;
	const CVector to = light.sun ? p + towards * 1000.0f : light.at;
	for (const OracleBox& b : boxes)
		if (OracleSegmentBox(from, to, b)) return 0;
	return 1;
}

// The classes of the frame's pixels drawn with view-projection vp; margin in pixels.
inline std::vector<int> OracleClasses(const CMatrix& vp, const OracleReceiver& rc, const OracleLight& light,
                                      const std::vector<OracleBox>& boxes, int margin) {
	const int n = LAB_SIZE;
	std::vector<int> raw((size_t)n * n, -1);
	const CMatrix inverse = vp.Inverse4x4();
	const float uu = rc.u.dot(rc.u), vv = rc.v.dot(rc.v);
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			CVector ends[2];
			PixelRay(inverse, x, y, ends);
			const CVector d = ends[1] - ends[0];
			const float den = d.dot(rc.normal);
			if (std::fabs(den) < 1e-9f) continue;
			const float t = (rc.centre - ends[0]).dot(rc.normal) / den;
			if (t < 0.0f || t > 1.0f) continue;
			const CVector p = ends[0] + d * t;
			const CVector q = p - rc.centre;
			if (std::fabs(q.dot(rc.u)) > uu || std::fabs(q.dot(rc.v)) > vv) continue;
			// only the side the frame sees of the receiver; a caster in front hides it
			if (den > 0.0f) continue;
			bool hidden = false;
			for (const OracleBox& b : boxes) hidden = hidden || OracleSegmentBox(ends[0], p, b);
			if (hidden) continue;
			raw[(size_t)y * n + x] = OracleLit(light, p, rc.normal, boxes);
		}
	std::vector<int> out(raw.size(), -1);
	for (int y = 0; y < n; y++)
		for (int x = 0; x < n; x++) {
			const int c = raw[(size_t)y * n + x];
			if (c < 0) continue;
			bool same = true;
			for (int dy = -margin; dy <= margin && same; dy++)
				for (int dx = -margin; dx <= margin && same; dx++) {
					const int X = x + dx, Y = y + dy;
					if (X < 0 || Y < 0 || X >= n || Y >= n) continue;
					const int o = raw[(size_t)Y * n + X];
					same = o < 0 || o == c;
				}
			if (same) out[(size_t)y * n + x] = c;
		}
	return out;
}

// 1 where the frame's red is at or below level, else 0.
inline std::vector<int> OracleDark(const std::vector<unsigned char>& frame, int level) {
	std::vector<int> m(frame.size() / 4);
	for (size_t i = 0; i < m.size(); i++) m[i] = frame[4 * i] <= level ? 1 : 0;
	return m;
}

// Intersection over union of the oracle's dark pixels (class 0) and the frame's (dark 1), over the counted ones.
inline double OracleShadowIoU(const std::vector<int>& classes, const std::vector<int>& dark) {
	int both = 0, either = 0;
	for (size_t i = 0; i < classes.size(); i++) {
		if (classes[i] < 0) continue;
		const bool a = classes[i] == 0, b = dark[i] == 1;
		both += a && b ? 1 : 0;
		either += a || b ? 1 : 0;
	}
	return either ? (double)both / either : 1.0;
}

// count boxes of sides between size[0] and size[1], their centres inside lo..hi, from seed.
inline std::vector<OracleBox> OracleSeededBoxes(uint32_t seed, int count, CVector lo, CVector hi, const float size[2]) {
	auto next = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		return (seed >> 8) / 16777216.0f;
	};
	std::vector<OracleBox> out;
	for (int i = 0; i < count; i++) {
		const CVector c{lo.x + (hi.x - lo.x) * next(), lo.y + (hi.y - lo.y) * next(), lo.z + (hi.z - lo.z) * next()};
		const CVector h{0.5f * (size[0] + (size[1] - size[0]) * next()),
		                0.5f * (size[0] + (size[1] - size[0]) * next()),
		                0.5f * (size[0] + (size[1] - size[0]) * next())};
		out.push_back(OracleBox{c - h, c + h});
	}
	return out;
}

// Boxes placed into a scene as added objects after its last one, each lit by the three lights given (its own and
// its box's slots: an object that no world object holds), with the flags given (2: lit by the sun), shown, and
// with its vertex buffer; taken out again, buffers freed, when this goes. The scene's edge buffers are the
// caller's: free them before this goes.
struct OracleCasters {
	ZEB* s;
	int first = 0, count = 0;
	OracleCasters(ZEB* scene, const std::vector<OracleBox>& boxes, int flags, const int lights[3]) : s(scene) {
		first = s->nAddedObjects;
		for (const OracleBox& b : boxes) {
			const int i = s->nAddedObjects;
			CObject3D* o = MakeBox(b.lo, b.hi);
			for (int v = 0; v < o->nVertices; v++) o->Vertices[v].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
			o->M.Id();
			o->M.Translation(o->Coo);
			o->Radius = o->CalculateRadius();
			o->Flags = flags;
			for (int k = 0; k < 3; k++) o->lightSlots[k] = o->distanceLightSlots[k] = lights[k];
			s->AddedObjects[i] = o;
			s->nAddedObjects = i + 1;
			// a lab run before may keep buffers past the end of its objects (it makes them again where missing)
			DropBuffer(i);
			s->CreateVertexBufferAdded(i);
			s->AddedShown[i] = 1;
			o->HomeWorldObject = -1;
			count++;
		}
	}
	~OracleCasters() {
		for (int i = first + count - 1; i >= first; i--) {
			DropBuffer(i);
			s->AddedShown[i] = 0;
			s->AddedObjects[i]->Free();
			delete s->AddedObjects[i];
			s->AddedObjects[i] = nullptr;
		}
		s->nAddedObjects = first;
	}
	void DropBuffer(int i) {
		if (!s->AddedVB[i]) return;
		s->AddedVB[i]->Release();
		delete s->AddedVB[i];
		s->AddedVB[i] = nullptr;
	}
};
