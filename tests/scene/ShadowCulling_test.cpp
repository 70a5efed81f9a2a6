// The culling tests of the shadow-map renders, against views written in the test: the on-screen reach of a
// sphere with the camera far from the origin, the map's view test, and the shadow prism against the view
// pyramid. No GL: the renderer is a plain object whose view matrix and focal distance the tests set.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "SceneTestUtil.h"
#include "render/3DAPIBase.h"
#include "scene/ZEB.h"

namespace {

class ShadowCulling : public testing::Test {
protected:
	static inline ZEB* s = nullptr;
	static inline C3DAPIBASE* r = nullptr;

	static void SetUpTestSuite() {
		s = NewScene();
		r = new C3DAPIBASE;
		s->Renderer = r;
	}
	static void TearDownTestSuite() {
		s->Renderer = nullptr;
		DeleteScene(s);
		delete r;
	}

	// A camera at eye looking along +z (no rotation): view = translation by -eye.
	static void Camera(const CVector& eye) {
		r->ViewMatrix.Id();
		r->ViewMatrix.m[12] = -eye.x;
		r->ViewMatrix.m[13] = -eye.y;
		r->ViewMatrix.m[14] = -eye.z;
		s->Eye = eye;
	}
};

// The reach as the screen sees it, from the view-space position: r where the sphere is wholly on the screen,
// the part inside the nearer edge where it crosses one, 0 off the screen or behind the eye.
float Reach(float X, float Y, float Z, float radius, float focal) {
	if (Z <= 0.0f) return 0.0f;
	const float s = focal * radius / Z, P[2] = {X / Z, Y / Z};
	if (P[0] + s < -1.0f || P[1] - s > 1.0f || P[0] - s > 1.0f || P[1] + s < -1.0f) return 0.0f;
	float e[2];
	for (int i = 0; i < 2; i++) e[i] = P[i] + s > 1.0f ? 1.0f - P[i] : P[i] - s < -1.0f ? P[i] + 1.0f : s;
	return radius * std::max(e[0], e[1]) / s;
}

TEST_F(ShadowCulling, DistanceFromViewTakesTheWorldPositionWithTheCameraAwayFromTheOrigin) {
	const CVector eye{40.0f, -25.0f, 30.0f};
	Camera(eye);
	r->Focal = 0.5f;
	const struct {
		const char* what;
		CVector offset; // from the eye, = view-space position
		float radius;
	} CASES[] = {
	    {"wholly on the screen", {0.5f, -0.2f, 10.0f}, 1.0f},
	    {"across one edge: the other axis keeps it whole", {9.8f, 0.0f, 10.0f}, 1.0f},
	    {"across a corner", {9.8f, -9.8f, 10.0f}, 1.0f},
	    {"off the screen", {40.0f, 0.0f, 10.0f}, 1.0f},
	    {"behind the eye", {0.0f, 0.0f, -5.0f}, 1.0f},
	    {"in the eye's plane", {1.0f, 0.0f, 0.0f}, 1.0f},
	};
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		CVector p = eye + c.offset;
		const float expected = Reach(c.offset.x, c.offset.y, c.offset.z, c.radius, r->Focal);
		EXPECT_NEAR(s->DistanceFromView(p, c.radius), expected, 1e-5f);
	}
	CVector centre = eye + CVector{0.5f, -0.2f, 10.0f};
	EXPECT_FLOAT_EQ(s->DistanceFromView(centre, 1.0f), 1.0f);
	CVector corner = eye + CVector{9.8f, -9.8f, 10.0f};
	EXPECT_NEAR(s->DistanceFromView(corner, 1.0f), 0.4f, 1e-4f);
}

TEST_F(ShadowCulling, TheMapsViewTestKeepsWhatTouchesTheEyesPlane) {
	const CVector eye{5.0f, -3.0f, 2.0f};
	Camera(eye);
	s->shadowLightPosition = eye;
	s->shadowLightDirection = CVector{0.0f, 0.0f, 1.0f};
	const struct {
		const char* what;
		CVector offset;
		float radius;
		bool kept;
	} CASES[] = {
	    {"ahead, centred", {0.0f, 0.0f, 10.0f}, 1.0f, true},
	    {"ahead, past the wide edge", {14.0f, 0.0f, 10.0f}, 1.0f, false},
	    {"ahead, its rim inside the wide edge", {12.5f, 0.0f, 10.0f}, 1.0f, true},
	    {"straddling the eye's plane", {30.0f, 0.0f, -0.5f}, 1.0f, true},
	    {"behind the light", {0.0f, 0.0f, -3.0f}, 1.0f, false},
	};
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		CVector p = eye + c.offset;
		EXPECT_EQ(s->OcclusionShadowMap(p, c.radius), c.kept);
	}
}

TEST_F(ShadowCulling, AShadowPrismCrossingTheViewIsVisibleEvenWithTheSphereBehindTheCamera) {
	// a view pyramid looking along +z from the origin, 100 deep
	s->viewPyramid[0] = CVector{0.0f, 0.0f, 0.0f};
	s->viewPyramid[1] = CVector{-50.0f, -50.0f, 100.0f};
	s->viewPyramid[2] = CVector{50.0f, -50.0f, 100.0f};
	s->viewPyramid[3] = CVector{50.0f, 50.0f, 100.0f};
	s->viewPyramid[4] = CVector{-50.0f, 50.0f, 100.0f};
	CVector along{0.0f, 0.0f, 1.0f};
	CVector behind{0.0f, 0.0f, -20.0f};
	EXPECT_TRUE(s->BallShadowVisible(along, behind, 1.0f)) << "the prism runs through the whole view";
	CVector aside{200.0f, 0.0f, -20.0f};
	EXPECT_FALSE(s->BallShadowVisible(along, aside, 1.0f));
	CVector across{1.0f, 0.0f, 0.0f};
	CVector left{-500.0f, 0.0f, 50.0f};
	EXPECT_TRUE(s->BallShadowVisible(across, left, 1.0f)) << "runs across the view";
	CVector beyond{-500.0f, 0.0f, 400.0f};
	EXPECT_FALSE(s->BallShadowVisible(across, beyond, 1.0f)) << "runs past the far end";
}

} // namespace
