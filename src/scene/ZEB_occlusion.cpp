// View and shadow occlusion tests: a box is reported invisible only when it is certainly off screen (all its
// corners beyond the far limit, all behind the eye, or all off one side), and visible at once when the eye or
// the target point lies inside it.
#include <algorithm>

#include "base/Tolerances.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

namespace {
// Strict on every side: a point on a face counts as outside, and a box without thickness contains
// nothing.
bool Inside(const CVector& p, const CVector& lo, const CVector& hi) {
	return lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z;
}

// Row vector times matrix, so the translation sits in elements 12 to 14.
void Row(const float in[4], const CMatrix& M, float out[4]) {
	for (int j = 0; j < 4; j++) out[j] = in[0] * M.m[j] + in[1] * M.m[4 + j] + in[2] * M.m[8 + j] + in[3] * M.m[12 + j];
}

// far is compared with the view-space depth, x and y with the projected coordinates after the
// divide.
struct Limits {
	bool hasFar;
	float far;
	float x, y; // screen half-extents
};

// The shared test; the camera rule boxes are [eyeLo, eyeHi] and [targetLo, targetHi].
bool BoxVisible(const ZEB* s, const CVector& lo, const CVector& hi, const CVector& eyeLo, const CVector& eyeHi,
                const CVector& targetLo, const CVector& targetHi, const Limits& L) {
	if (Inside(s->Eye, eyeLo, eyeHi) || Inside(s->Target, targetLo, targetHi)) return true;
	// Without a renderer there are no matrices to test with, so the box counts as visible.
	if (!s->Renderer) return true;
	const CMatrix& V = s->Renderer->ViewMatrix;
	const CMatrix& P = s->Renderer->ProjMatrix;
	int beyond = 0, behind = 0, left = 0, right = 0, below = 0, above = 0;
	for (int i = 0; i < 8; i++) {
		// The two masks pick each corner once: i = 0 to 3 gives (lo,hi), (hi,hi), (hi,lo), (lo,lo)
		// in x and y at hi.z, and 4 to 7 repeat them at lo.z.
		const float q[4] = {(0x66 >> i) & 1 ? hi.x : lo.x, (0x33 >> i) & 1 ? hi.y : lo.y, i < 4 ? hi.z : lo.z, 1.0f};
		float v[4];
		Row(q, V, v);
		const float z = v[2] / v[3];
		if (L.hasFar && z > L.far) beyond++;
		// A corner behind the eye is not projected and stays at 0, 0, so it counts for no side.
		// One such corner is therefore enough to keep a box that crosses the eye plane from being
		// rejected as off one side.
		float X = 0.0f, Y = 0.0f;
		if (z >= 0.0f) {
			const float c[4] = {v[0] / v[3], v[1] / v[3], z, 1.0f};
			float w[4];
			Row(c, P, w);
			X = w[0] / w[3];
			Y = w[1] / w[3];
		} else {
			behind++;
		}
		left += X < -L.x;
		right += X > L.x;
		below += Y < -L.y;
		above += Y > L.y;
	}
	if (beyond == 8 || behind == 8) return false;
	// All eight corners must miss on the same side. Four off the left and four off the right may
	// span the screen, so that box stays visible.
	return !(left == 8 || right == 8 || below == 8 || above == 8);
}

CVector Add(const CVector& p, float r) {
	return CVector{p.x + r, p.y + r, p.z + r};
}
} // namespace

// Names the member ViewLimits, so it expands correctly only inside ZEB methods.
#define VIEW_FAR                                                                                                       \
	Limits {                                                                                                           \
		true, SC_VR_SCALINGFACTOR *ViewLimits[1], 1.0f, 1.0f                                                           \
	}
#define NO_FAR                                                                                                         \
	Limits {                                                                                                           \
		false, 0.0f, 1.0f, 1.0f                                                                                        \
	}

bool ZEB::Occlusion(CVector& p, float r) {
	const CVector lo = Add(p, -r), hi = Add(p, r);
	return BoxVisible(this, lo, hi, lo, hi, lo, hi, VIEW_FAR);
}

bool ZEB::Occlusion(CVector& min, CVector& max) {
	return BoxVisible(this, min, max, min, max, min, max, VIEW_FAR);
}

bool ZEB::OcclusionNoZFAR(CVector& p, float r) {
	const CVector lo = Add(p, -r), hi = Add(p, r);
	return BoxVisible(this, lo, hi, lo, hi, lo, hi, NO_FAR);
}

bool ZEB::OcclusionNoZFAR(CVector& min, CVector& max) {
	return BoxVisible(this, min, max, min, max, min, max, NO_FAR);
}

// The tested box uses a, while b sets only the box around p in which the eye makes it visible at
// once. With a = 2 and b = 10, an eye less than 10 away on every axis is enough.
bool ZEB::OcclusionSpe(CVector& p, float a, float b) {
	const CVector lo = Add(p, -a), hi = Add(p, a);
	return BoxVisible(this, lo, hi, Add(p, -b), Add(p, b), lo, hi, VIEW_FAR);
}

bool ZEB::OcclusionSpeNoZFAR(CVector& p, float a, float b) {
	const CVector lo = Add(p, -a), hi = Add(p, a);
	return BoxVisible(this, lo, hi, Add(p, -b), Add(p, b), lo, hi, NO_FAR);
}

// Same test as Occlusion, but the far limit is entry 2 instead of 1.
bool ZEB::OcclusionShd(CVector& p, float r) {
	const CVector lo = Add(p, -r), hi = Add(p, r);
	return BoxVisible(this, lo, hi, lo, hi, lo, hi, Limits{true, SC_VR_SCALINGFACTOR * ViewLimits[2], 1.0f, 1.0f});
}

bool ZEB::OcclusionWO(int i, int code) {
	// An index out of range or an empty slot reports visible, so callers never lose an object
	// through this test.
	if (i < 0 || i >= MAX_WORLD_OBJECTS || !WorldObjects[i]) return true;
	const float* b = WorldObjects[i]->LinkBox;
	// LinkBox stores its bounds in pairs per axis: min x, max x, min y, max y, min z, max z.
	const CVector lo{b[0], b[2], b[4]}, hi{b[1], b[3], b[5]};
	// Code 666 replaces the screen half-extents of 1. With a margin of 1.2, a corner at 1.1 no
	// longer counts as off screen.
	const float S = code == 666 ? WorldScreenMargin : 1.0f;
	return BoxVisible(this, lo, hi, lo, hi, lo, hi, Limits{true, SC_VR_SCALINGFACTOR * ViewLimits[1], S, S});
}

bool ZEB::OcclusionADDED(int i, int) {
	if (i < 0 || i >= MAX_WORLD_OBJECTS || !AddedObjects[i]) return true;
	const CObject3D* o = AddedObjects[i];
	// Status word 512 takes the position from the matrix, any other value from Coo. The box is
	// then a cube around the bounding sphere.
	const CVector place = o->StatusWord == 512 ? o->M.Translation() : o->Coo;
	const CVector K = place + o->BoxCenter;
	const CVector lo = Add(K, -o->SphereRadius), hi = Add(K, o->SphereRadius);
	float ratio = 1.0f;
	// Widens only the horizontal limit: 1920 x 1080 gives about 1.78, while a portrait screen
	// stays at 1. The height check also avoids a division by zero.
	if (Renderer && Renderer->RecordedScreen[1] > 0)
		ratio = std::max(
		    static_cast<float>(Renderer->RecordedScreen[0]) / static_cast<float>(Renderer->RecordedScreen[1]), 1.0f);
	return BoxVisible(this, lo, hi, lo, hi, lo, hi, Limits{true, SC_VR_SCALINGFACTOR * ViewLimits[1], ratio, 1.0f});
}

bool ZEB::OcclusionM(CObject3D* m, int) {
	if (!m) return true;
	const CVector K = m->M.Translation() + m->BoxCenter;
	const CVector lo = Add(K, -m->SphereRadius), hi = Add(K, m->SphereRadius);
	return BoxVisible(this, lo, hi, lo, hi, lo, hi, VIEW_FAR);
}

// Tests a single point against the far limit alone, using the caller's matrix. Points behind or
// off to the side still give true, as does one exactly at the limit.
bool ZEB::OcclusionShadows(CVector& p, CMatrix& m) {
	const float q[4] = {p.x, p.y, p.z, 1.0f};
	float v[4];
	Row(q, m, v);
	return v[2] / v[3] <= SC_VR_SCALINGFACTOR * ViewLimits[2];
}
