// The effects' camera, light and morph rules on their own, against the numbers of their key tables and formulas
// worked out here.
#include "demo/EffectShadows.h"
#include "demo/Effects.h"
#include "mesh/Object3D.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Key 0 holds positions (v, 0, v/2) with normals along y, key 1 positions (v + 2, -1, v/2) with
// normals along x. Halfway, both copies must agree whichever key they start from. The plain
// average of the two normals, (0.5, 0.5, 0), is only 0.707 long, so the expected x of sqrt(0.5)
// holds only if the blend normalises it again.
TEST(DemoPoses, MonarchBlendIsTheKeyMidpointWithUnitNormals) {
	CObject3D m;
	m.Init(3, 1);
	m.nKeys = 2;
	for (int k = 0; k < 2; k++) {
		m.Keys[k] = new CShortVertex[3]();
		for (int v = 0; v < 3; v++) {
			m.Keys[k][v].InitStok((float)v + 2.0f * (float)k, -1.0f * (float)k, 0.5f * (float)v);
			m.Keys[k][v].InitNorm(k ? 1.0f : 0.0f, k ? 0.0f : 1.0f, 0.0f);
		}
	}
	CVector pos[3], nrm[3];
	for (int copy = 0; copy < 2; copy++) {
		MonarchBlend(&m, copy, 0.5f, pos, nrm);
		for (int v = 0; v < 3; v++) {
			EXPECT_NEAR(pos[v].x, (float)v + 1.0f, 1e-6) << copy << " " << v;
			EXPECT_NEAR(pos[v].y, -0.5f, 1e-6);
			EXPECT_NEAR(std::sqrt(nrm[v].x * nrm[v].x + nrm[v].y * nrm[v].y + nrm[v].z * nrm[v].z), 1.0f, 1e-3);
			EXPECT_NEAR(nrm[v].x, std::sqrt(0.5f), 1e-3);
		}
	}
	// At p = 1.25 copy 0 goes from key 1 towards key 0, copy 1 from key 0 towards key 1.
	MonarchBlend(&m, 0, 1.25f, pos, nrm);
	// A quarter of the way over the gap of 2 in x: copy 0 has come down from 2 to 1.5, copy 1 has
	// risen from 0 to 0.5.
	EXPECT_NEAR(pos[0].x, 2.0f - 0.5f, 1e-6);
	MonarchBlend(&m, 1, 1.25f, pos, nrm);
	EXPECT_NEAR(pos[0].x, 0.5f, 1e-6);
	m.Free();
}

// View 1 stands a quarter turn and view 2 half a turn from view 0, all sharing the offset of 60
// degrees. The negative elevation puts the eye below the origin, at y = 5 sin(-0.3927), about
// -1.91.
TEST(DemoPoses, MonarchViewsStartAtTheirAzimuths) {
	const float e = -0.3926991f, r = 5.0f;
	struct Case {
		int view;
		double azimuth;
	} cases[] = {{0, M_PI / 3}, {2, M_PI + M_PI / 3}, {1, M_PI / 2 + M_PI / 3}};
	for (const Case& c : cases) {
		const CVector eye = MonarchEye(c.view, e, r);
		EXPECT_NEAR(eye.x, r * std::sin(c.azimuth) * std::cos(e), 1e-4) << c.view;
		EXPECT_NEAR(eye.y, r * std::sin(e), 1e-4) << c.view;
		EXPECT_NEAR(eye.z, r * std::cos(c.azimuth) * std::cos(e), 1e-4) << c.view;
		EXPECT_NEAR(std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z), 5.0f, 1e-4);
	}
}

TEST(DemoPoses, StarsCopiesTumbleInPlaceOrAroundTheirLatticePoint) {
	const float u = 0.7f, w = -0.3f, b = 1.9f;
	CMatrix centre = StarsWorld(0, 0, 0, u, w, b), expect;
	expect.Id();
	expect.Rotation(u, u, w);
	for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(centre.m[i], expect.m[i]) << i;
	// The centre copy is a case apart: the lattice formula below would move it by 6 sin(1.9),
	// about 5.7, in x.
	EXPECT_EQ(centre.m[12], 0.0f);
	for (int i : {-5, 2}) {
		const int j = 3, k = -1;
		const CMatrix m = StarsWorld(i, j, k, u, w, b);
		const float s = (float)(i + j);
		// Each axis takes its phase from a different angle, so swapped arguments show. For i = 2,
		// x is 24 + 6 sin(5 + 1.9 - 1), about 21.8.
		EXPECT_NEAR(m.m[12], 12.0f * i + 6.0f * std::sin(s + b + k), 1e-4);
		EXPECT_NEAR(m.m[13], 12.0f * j + 6.0f * std::sin(s + u + k), 1e-4);
		EXPECT_NEAR(m.m[14], 12.0f * k + 6.0f * std::sin(s + w + k), 1e-4);
		CMatrix rot;
		rot.Id();
		rot.Rotation(s + u + k, s + u + k, s + w + k);
		for (int n = 0; n < 12; n++) EXPECT_FLOAT_EQ(m.m[n], rot.m[n]) << n;
	}
}

TEST(DemoPoses, MeufShotsSetTheirCameraAndDrift) {
	float e = 1, a = 1, r = 1;
	MeufShot(0.3f, 1.0f, &e, &a, &r);
	EXPECT_FLOAT_EQ(e, 0.457f);
	EXPECT_FLOAT_EQ(a, -9.757f);
	EXPECT_FLOAT_EQ(r, 8.8f);
	MeufShot(2.9f, 1.0f, &e, &a, &r);
	EXPECT_FLOAT_EQ(a, -7.997f);
	EXPECT_FLOAT_EQ(r, 2.0f);
	// These shots add to the caller's angle instead of setting it, 0.02 per unit of the second
	// argument, so the angle must be kept between calls.
	for (float s : {1.5f, 3.5f, 4.5f, 5.5f}) {
		const float before = a;
		MeufShot(s, 2.5f, &e, &a, &r);
		EXPECT_NEAR(a, before + 0.05f, 1e-5) << s;
	}
	const float e0 = e, a0 = a, r0 = r;
	MeufShot(6.2f, 1.0f, &e, &a, &r); // past the script: unchanged
	EXPECT_EQ(e, e0);
	EXPECT_EQ(a, a0);
	EXPECT_EQ(r, r0);
	// One unit is 241 ticks: 5.7 units are about 1,374 ticks.
	EXPECT_NEAR(5.7f / 0.004149378f, 1373.7f, 0.5f);
}

TEST(DemoPoses, CausticShotsLastTheirTicks) {
	const float lengths[4] = {380, 1025, 700, 750};
	float total = 0;
	for (int shot = 0; shot < 4; shot++) {
		float e = 0, a = 0, r = 0;
		// The rate is the share of a shot that one tick covers, so its reciprocal is the shot's
		// length: 1/380 for shot 0.
		const float rate = CausticShot((float)shot + 0.5f, 1.0f, &e, &a, &r);
		EXPECT_NEAR(1.0f / rate, lengths[shot], 0.01f) << shot;
		total += 1.0f / rate;
	}
	EXPECT_NEAR(total, 2855.0f, 0.1f);
	float e = 0, a = 0, r = 0;
	// Past the last shot the rate is exactly zero, so it must not be inverted there.
	EXPECT_EQ(CausticShot(4.0f, 1.0f, &e, &a, &r), 0.0f);
	CausticShot(2.5f, 1.0f, &e, &a, &r);
	EXPECT_FLOAT_EQ(r, 7.8f + 1.5f);
	EXPECT_FLOAT_EQ(a, -2.3f);
	CausticShot(1.25f, 1.0f, &e, &a, &r);
	EXPECT_FLOAT_EQ(e, -0.043f - 0.25f);
}

TEST(DemoPoses, RippleAndSkullKeys) {
	float k[4];
	RippleKeys(2.5f, k);
	EXPECT_NEAR(k[0], -3.272f, 1e-4);
	EXPECT_NEAR(k[1], -0.143f, 1e-4);
	EXPECT_NEAR(k[2], 7.3f, 1e-4);
	EXPECT_NEAR(k[3], 9.2f, 1e-4);
	const CVector L = RippleLight(0.0f);
	EXPECT_NEAR(L.x, 0.0347893f, 1e-4);
	EXPECT_NEAR(L.y, -10.926335f, 1e-4);
	EXPECT_NEAR(L.z, -2.43356f, 1e-4);
	RippleKeys(4.99f, k); // between rows 4 and 5
	// Just short of row 5 the value is still interpolated, about -3.3415, and not yet the row's
	// own -3.347.
	EXPECT_NEAR(k[0], -2.797f + (-3.347f + 2.797f) * 0.99f, 1e-4);
	float s[3];
	SkullKeys(0.5f, s);
	EXPECT_NEAR(s[2], 30.0f, 1e-4);
	SkullKeys(4.5f, s);
	EXPECT_NEAR(s[2], 23.5f, 1e-4);
	EXPECT_NEAR(s[1], -0.075f, 1e-4);
}

} // namespace
